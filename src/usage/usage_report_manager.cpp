// UsageReportManager's process-wide state, the usage logger slot, and the
// error codes and messages of failed usage requests.
//
// Two comparisons, each on purpose: the description table is exact, and
// Message compares the service's text with the code ignoring case to spot a
// text that only repeats it.
#include "usage/usage_report_manager.h"

#include <memory>

#include "common/json.h"
#include "common/shared_slot.h"
#include "logging/null_license_logger.h"
#include "transport/sdk_http_helper.h"

namespace ombrasil {
namespace {

struct UsageState {
  SharedSlot<ILicenseLogger> logger{NullLicenseLogger::Shared()};
};

// Leaked on purpose: a report still running on some host thread at exit
// must not meet a destroyed logger slot.
UsageState& State() {
  static UsageState* state = new UsageState;
  return *state;
}

struct CodeDescription {
  std::string_view code;
  std::string_view description;
};

constexpr CodeDescription kDescriptions[] = {
    {"RateLimited", "Too many usage reports; try again shortly."},
    {"UsageDisabled", "The usage counter is turned off for this product."},
    {"LicenseNotFound", "No license was found for this key."},
    {"ApiKeyNotForProduct", "This API key does not belong to the product of this license."},
    {"AppReportingDisabled", "This product does not accept usage reported by the app."},
};

}  // namespace

void UsageReportManager::SetLogger(LoggerPtr logger) {
  State().logger.store(logger ? std::move(logger) : NullLicenseLogger::Shared());
}

LoggerPtr UsageReportManager::Logger() {
  LoggerPtr logger = State().logger.load();
  return logger ? logger : NullLicenseLogger::Shared();
}

std::optional<std::string> UsageReportManager::MeterManagerErrorCode(
    std::optional<std::string_view> body) {
  try {
    if (!body || text::IsBlank(*body)) return std::nullopt;
    json::Value root;
    if (!SdkJson::ParseStrict(*body, root)) return std::nullopt;
    if (const std::string* code = root.FindString("errorCode")) return *code;
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

std::string UsageReportManager::ErrorCode(int status, std::optional<std::string_view> body) {
  std::optional<std::string> code = MeterManagerErrorCode(body);
  if (code && !text::IsBlank(*code)) return std::move(*code);
  switch (status) {
    case 401: return "Unauthorized";
    case 403: return "AccessDenied";
    case 404: return "NotFound";
    case 408: return "NetworkError";
    case 429: return "RateLimited";
    default: return status >= 500 ? "ServerError" : "RequestFailed";
  }
}

std::string UsageReportManager::Message(int status, std::optional<std::string_view> body,
                                        const std::string& code) {
  std::string friendly = SdkHttpHelper::GetFriendlyError(status, body, true);
  if (!text::IsBlank(friendly) && !json::EqualsIgnoreCase(friendly, code)) return friendly;
  for (const CodeDescription& entry : kDescriptions) {
    if (entry.code == code) return std::string(entry.description);
  }
  if (!friendly.empty()) return friendly;
  return "The usage request failed.";
}

UsageTotals UsageReportManager::ToTotals(const std::optional<TotalsPayload>& p) {
  UsageTotals t;
  if (!p) return t;
  t.Meter = p->Meter;
  t.Model = p->Model;
  t.EventCount = p->EventCount;
  t.InputTokens = p->InputTokens;
  t.OutputTokens = p->OutputTokens;
  t.CachedInputTokens = p->CachedInputTokens;
  t.CacheWriteTokens = p->CacheWriteTokens;
  t.ReasoningTokens = p->ReasoningTokens;
  t.Quantity = p->Quantity;
  return t;
}

}  // namespace ombrasil
