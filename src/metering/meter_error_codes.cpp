// Error codes of metering answers and the messages shown for them.
//
// Three comparisons, each on purpose: the retryable set and the
// insufficient-balance flag ignore case (the service's spelling varies), the
// description table is exact, and FriendlyMessage compares the service's
// text with the code ignoring case to spot a text that only repeats it.
#include <array>
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "common/uuid.h"
#include "metering/meter_manager.h"
#include "transport/sdk_http_helper.h"

namespace ombrasil {
namespace {

// "Conflict" is deliberately a different code from "ConcurrencyConflict": a bare 409 is not
// re-sent, while a body naming the latter is. Adding a code here makes the consume loop re-send
// it.
constexpr std::array<std::string_view, 4> kRetryableCodes = {
    "NetworkError", "ConcurrencyConflict", "ServerError", "InternalError"};

struct CodeDescription {
  std::string_view code;
  std::string_view description;
};

// Not every code in use has an entry: "NotFound", "RequestFailed" and "InvalidResponse" have none,
// so a lookup for them finds nothing.
constexpr CodeDescription kDescriptions[] = {
    {"Conflict", "The server rejected this meter call as conflicting."},
    {"ServerError", "The licensing server encountered an error."},
    {"InternalError", "The licensing server encountered an error."},
    {"AccessDenied", "The server refused this meter call."},
    {"NetworkError", "Could not reach the licensing server."},
    {"Unauthorized", "The API key is not valid for this product."},
    {"InvalidLicense", "No license key was available for this meter call."},
    {"InvalidRequest", "The meter request was missing a required value."},
    {"WalletNotFound", "This license has no meter wallet yet."},
    {"LicenseNotFound", "No license was found for this key."},
    {"MissingOperationId", "An operation id is required for meter consume."},
    {"IdempotencyConflict", "This operation id was already used for a different operation."},
    {"InsufficientBalance", "The meter balance is not enough for this operation."},
    {"ConcurrencyConflict",
     "The balance was being updated at the same time. Retry the same operation."},
    {"ProductAccessDenied", "The API key is not authorized for this license's product."},
    {"PricingNotConfigured",
     "This feature has no price configured, so it cannot be billed yet."},
};

}  // namespace

bool MeterManager::IsBlankBody(std::string_view body) { return text::IsBlank(body); }

// The whole code is compared and not trimmed, so "servererror" matches but "ServerError " does
// not.
bool MeterManager::IsRetryableCode(std::string_view code) {
  for (std::string_view retryable : kRetryableCodes) {
    if (json::EqualsIgnoreCase(code, retryable)) return true;
  }
  return false;
}

// Looks at the root first and then inside "data": {"errorCode":"A","data":{"errorCode":"B"}} gives
// "A". A body that is absent, blank, not strict JSON or not an object gives nullopt, and so does
// an exception, so callers can pass any failure body.
std::optional<std::string> MeterManager::TryExtractErrorCode(std::optional<std::string_view> body) {
  try {
    if (!body || text::IsBlank(*body)) return std::nullopt;
    json::Value root;
    json::ParseError error;
    if (!json::Parse(*body, json::Syntax::Strict, root, error) || !root.is_object()) {
      return std::nullopt;
    }
    if (const std::string* code = root.FindString("errorCode")) return *code;
    const json::Value* data = root.Find("data");
    if (data != nullptr && data->is_object()) {
      if (const std::string* code = data->FindString("errorCode")) return *code;
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

// A code named in the body beats the status: a 409 with "IdempotencyConflict" keeps that code, a
// bare 409 becomes "Conflict". A blank code counts as none.
std::string MeterManager::MapStatusToErrorCode(int status, std::optional<std::string_view> body) {
  std::optional<std::string> code = TryExtractErrorCode(body);
  if (code && !text::IsBlank(*code)) return std::move(*code);
  switch (status) {
    case 401: return "Unauthorized";
    case 402: return "InsufficientBalance";
    case 403: return "AccessDenied";
    case 404: return "NotFound";
    case 408: return "NetworkError";
    case 409: return "Conflict";
    case 422: return "PricingNotConfigured";
    // 500 and above become the retryable "ServerError"; what remains, such as 400, becomes
    // "RequestFailed" and is not re-sent. Both ReadAnswer functions deal with 2xx before calling
    // this.
    default: return status >= 500 ? "ServerError" : "RequestFailed";
  }
}

std::optional<std::string> MeterManager::DescribeErrorCode(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  for (const CodeDescription& entry : kDescriptions) {
    if (entry.code == *code) return std::string(entry.description);
  }
  return std::nullopt;
}

std::string MeterManager::FriendlyMessage(int status, std::optional<std::string_view> body,
                                          const std::optional<std::string>& code) {
  std::string text = SdkHttpHelper::GetFriendlyError(status, body, true);
  const bool repeats_code = code && json::EqualsIgnoreCase(text, *code);
  // The local named text does not hide the namespace here, because a name before :: is looked up
  // among namespaces and types only.
  if (!text::IsBlank(text) && !repeats_code) return text;
  if (std::optional<std::string> description = DescribeErrorCode(code)) return *description;
  // Without a description the text is returned as it is, even if blank or only repeating the code.
  return text;
}

// Leaves the balance at its default of zero, as no amount is known.
MeterConsumeResult MeterManager::Fail(std::string message, std::string error_code) {
  return MeterConsumeResult::Failure(std::move(message), std::move(error_code));
}

// Each call makes a new id, so a caller must keep the one it got and pass it again when repeating
// an operation.
std::string MeterManager::CreateOperationId() { return NewUuid(); }

}  // namespace ombrasil
