#pragma once
// Conventions every service operation shares: the shared client, the
// authentication header, keys masked for logs, and the service's error
// texts turned into one message. Stateless apart from the shared client;
// every function may be called from any thread.
#include <optional>
#include <string>
#include <string_view>

#include "transport/http_client.h"

namespace ombrasil {

class SdkHttpHelper {
 public:
  // The process-wide HTTP client; made on first use, never destroyed.
  static HttpClient& Client() { return HttpClient::Shared(); }

  // Adds "X-API-KEY" with the API key in force, read now, when that key is
  // not empty and the request has no "X-API-KEY" yet; then "Authorization:
  // Bearer <token>" when `bearer_token` is given and not blank.
  static void AddAuthHeader(HttpRequest& request,
                            std::optional<std::string_view> bearer_token = std::nullopt);

  // The form of a key that may appear in logs: "****" for an absent key or
  // one of fewer than 16 characters, else the first 4 characters, "...",
  // the last 4. Characters are Unicode code points. Never fails.
  static std::string MaskKey(std::optional<std::string_view> key);

  // The service's own text in an error body (top-level "message",
  // "Message", "error", then "data"."message", "errorCode",
  // "data"."errorCode"; the first non-blank JSON string), or nothing.
  // Never fails.
  static std::optional<std::string> TryExtractServerTextCore(std::optional<std::string_view> body);

  // Plain variant: the first JSON string of "errorCode", "message",
  // "Message", "error", even when empty; never looks inside "data".
  static std::optional<std::string> TryExtractServerMessage(std::optional<std::string_view> body);

  // The message to show for a failed request: the service's text when it
  // has one, else a fixed text for the status. `core` picks
  // TryExtractServerTextCore (true) or TryExtractServerMessage (false).
  static std::string GetFriendlyError(int status, std::optional<std::string_view> body,
                                      bool core = true);

  // The status code's name ("BadGateway", "TooManyRequests"), or its
  // decimal number when it has none.
  static std::string StatusName(int status);
};

}  // namespace ombrasil
