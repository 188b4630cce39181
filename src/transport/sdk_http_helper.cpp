#include "transport/sdk_http_helper.h"

#include <algorithm>
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "config/sdk_api_key.h"

namespace ombrasil {

namespace {

constexpr std::string_view kApiKeyHeader = "X-API-KEY";
constexpr std::string_view kAuthorizationHeader = "Authorization";
// Shorter keys would show most of themselves around the "...".
constexpr size_t kMinMaskedKeyChars = 16;
constexpr size_t kShownChars = 4;

struct StatusNameEntry {
  int code;
  std::string_view name;
};

constexpr StatusNameEntry kStatusNames[] = {
    {100, "Continue"}, {101, "SwitchingProtocols"}, {102, "Processing"}, {103, "EarlyHints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "NonAuthoritativeInformation"},
    {204, "NoContent"}, {205, "ResetContent"}, {206, "PartialContent"}, {207, "MultiStatus"},
    {208, "AlreadyReported"}, {226, "IMUsed"},
    {300, "MultipleChoices"}, {301, "MovedPermanently"}, {302, "Found"}, {303, "SeeOther"},
    {304, "NotModified"}, {305, "UseProxy"}, {306, "Unused"}, {307, "TemporaryRedirect"},
    {308, "PermanentRedirect"},
    {400, "BadRequest"}, {401, "Unauthorized"}, {402, "PaymentRequired"}, {403, "Forbidden"},
    {404, "NotFound"}, {405, "MethodNotAllowed"}, {406, "NotAcceptable"},
    {407, "ProxyAuthenticationRequired"}, {408, "RequestTimeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "LengthRequired"}, {412, "PreconditionFailed"},
    {413, "RequestEntityTooLarge"}, {414, "RequestUriTooLong"}, {415, "UnsupportedMediaType"},
    {416, "RequestedRangeNotSatisfiable"}, {417, "ExpectationFailed"},
    {421, "MisdirectedRequest"}, {422, "UnprocessableEntity"}, {423, "Locked"},
    {424, "FailedDependency"}, {426, "UpgradeRequired"}, {428, "PreconditionRequired"},
    {429, "TooManyRequests"}, {431, "RequestHeaderFieldsTooLarge"},
    {451, "UnavailableForLegalReasons"},
    {500, "InternalServerError"}, {501, "NotImplemented"}, {502, "BadGateway"},
    {503, "ServiceUnavailable"}, {504, "GatewayTimeout"}, {505, "HttpVersionNotSupported"},
    {506, "VariantAlsoNegotiates"}, {507, "InsufficientStorage"}, {508, "LoopDetected"},
    {510, "NotExtended"}, {511, "NetworkAuthenticationRequired"},
};

bool ParseObject(std::optional<std::string_view> body, json::Value& root) {
  if (!body || text::IsBlank(*body)) return false;
  json::ParseError error;
  return json::Parse(*body, json::Syntax::Strict, root, error) && root.is_object();
}

const std::string* NonBlankStringMember(const json::Value& object, std::string_view name) {
  const std::string* s = object.FindString(name);
  return (s != nullptr && !text::IsBlank(*s)) ? s : nullptr;
}

const json::Value* DataObject(const json::Value& root) {
  const json::Value* data = root.Find("data");
  return (data != nullptr && data->is_object()) ? data : nullptr;
}

bool StartsCodePoint(unsigned char c) { return (c & 0xC0) != 0x80; }

}  // namespace

void SdkHttpHelper::AddAuthHeader(HttpRequest& request,
                                  std::optional<std::string_view> bearer_token) {
  const std::shared_ptr<const std::string> key = SdkApiKey::Current();
  if (key && !key->empty() && !request.HasHeader(kApiKeyHeader)) {
    request.AddHeader(std::string(kApiKeyHeader), *key);
  }
  if (bearer_token && !text::IsBlank(*bearer_token)) {
    // Setting the authorisation replaces any there was.
    std::erase_if(request.headers, [](const HttpHeader& h) {
      return json::EqualsIgnoreCase(h.name, kAuthorizationHeader);
    });
    request.AddHeader(std::string(kAuthorizationHeader), "Bearer " + std::string(*bearer_token));
  }
}

std::string SdkHttpHelper::MaskKey(std::optional<std::string_view> key) {
  if (!key) return "****";
  const std::string_view k = *key;
  std::vector<size_t> starts;  // byte offset of every code point
  for (size_t i = 0; i < k.size(); ++i) {
    if (StartsCodePoint(static_cast<unsigned char>(k[i]))) starts.push_back(i);
  }
  if (starts.size() < kMinMaskedKeyChars) return "****";
  const size_t head_end = starts[kShownChars];
  const size_t tail_begin = starts[starts.size() - kShownChars];
  return std::string(k.substr(0, head_end)) + "..." + std::string(k.substr(tail_begin));
}

std::optional<std::string> SdkHttpHelper::TryExtractServerTextCore(
    std::optional<std::string_view> body) {
  try {
    json::Value root;
    if (!ParseObject(body, root)) return std::nullopt;
    const json::Value* data = DataObject(root);
    for (std::string_view name : {"message", "Message", "error"}) {
      if (const std::string* s = NonBlankStringMember(root, name)) return *s;
    }
    if (data != nullptr) {
      if (const std::string* s = NonBlankStringMember(*data, "message")) return *s;
    }
    if (const std::string* s = NonBlankStringMember(root, "errorCode")) return *s;
    if (data != nullptr) {
      if (const std::string* s = NonBlankStringMember(*data, "errorCode")) return *s;
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> SdkHttpHelper::TryExtractServerMessage(
    std::optional<std::string_view> body) {
  try {
    json::Value root;
    if (!ParseObject(body, root)) return std::nullopt;
    for (std::string_view name : {"errorCode", "message", "Message", "error"}) {
      if (const std::string* s = root.FindString(name)) return *s;
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

std::string SdkHttpHelper::GetFriendlyError(int status, std::optional<std::string_view> body,
                                            bool core) {
  const std::optional<std::string> text =
      core ? TryExtractServerTextCore(body) : TryExtractServerMessage(body);
  if (text && !text::IsBlank(*text)) return *text;
  switch (status) {
    case 400:
      return text ? *text : "The request was rejected by the server.";
    case 401:
      return "Authorization failed. Please check your API key.";
    case 403:
      return text ? *text : "Access denied.";
    case 404:
      return "License not found.";
    case 500:
      return "The licensing server encountered an error.";
    case 503:
      return "The licensing server is temporarily unavailable.";
    default:
      return text ? *text : "Request failed with status: " + StatusName(status);
  }
}

std::string SdkHttpHelper::StatusName(int status) {
  for (const StatusNameEntry& e : kStatusNames) {
    if (e.code == status) return std::string(e.name);
  }
  return std::to_string(status);
}

}  // namespace ombrasil
