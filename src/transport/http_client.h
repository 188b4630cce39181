#pragma once
// The one HTTP client of the process, over libcurl.
//
// Threads: there is no worker pool and no queue. Send runs the whole
// exchange on the calling thread and blocks it until the answer body has
// been read, the exchange failed, or the time-out expired. Any number of
// threads may send at once; each exchange uses its own easy handle, and the
// handles share one connection cache, DNS cache and TLS session cache, so
// sequential requests to one host reuse one connection. No lock of ours is
// held while a request is on the wire (curl takes the share locks only for
// the short moments it touches the shared caches). A pause between retries
// is the caller's own sleep and blocks only its own operation.
//
// Lifetime: made once, on first use, and deliberately never destroyed, so
// a request still running on some thread when the host exits cannot touch
// freed state. curl_global_init runs once, inside that first use.
//
// What goes on the wire: the request's own headers in their order, plus
// only what HTTP needs (Host, Content-Length, and Content-Type when there is
// a body). curl's "Accept" and "Expect: 100-continue" are suppressed; no
// User-Agent, no cookies, no compression. Certificates are verified against
// the system's trusted roots; redirects are not followed (a 302 comes back
// as a 302); only http and https addresses are accepted. Nothing is logged.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "transport/http_errors.h"

namespace ombrasil {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request body and its media type, as SdkJson::Content makes them.
struct HttpContent {
  std::string body;
  std::string content_type;
};

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", ...
  std::string url;             // absolute http or https address
  std::vector<HttpHeader> headers;  // sent in this order
  std::optional<std::string> body;  // absent: no body at all
  std::string content_type;         // sent with a body; empty: none

  // ASCII case-insensitive, as HTTP header names are.
  bool HasHeader(std::string_view name) const;
  void AddHeader(std::string name, std::string value);
  void SetContent(HttpContent content);
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final answer, in order
  // The answer body as text: UTF-8, a leading byte-order mark removed,
  // malformed sequences replaced by U+FFFD. Never more than kMaxBodyBytes.
  std::string body;
};

class HttpClient {
 public:
  // Whole exchange, from connecting to the last byte of the answer body.
  static constexpr std::chrono::milliseconds kTimeout{30000};
  // Larger answers are cut off and the exchange fails with HttpRequestError.
  static constexpr size_t kMaxBodyBytes = 8u * 1024u * 1024u;

  // The process-wide client (SdkHttpHelper::Client returns it).
  static HttpClient& Shared();

  // Sends one request and reads the whole answer, whatever its status.
  // Blocks the calling thread; safe to call from any thread at once.
  // Throws HttpTimeoutError when the time-out expires, OperationCanceledError
  // when `cancel` is requested, InvalidHeaderValueError (before anything is
  // sent) for a header value holding CR, LF or NUL, and HttpRequestError
  // for every other transport failure. Any HTTP status is a response.
  HttpResponse Send(const HttpRequest& request, std::stop_token cancel = {});

  // Test seams, not part of the library's interface.
  // Replaces the time-out for later requests; zero or negative restores it.
  static void SetTimeoutForTesting(std::chrono::milliseconds timeout);
  // Trusts one more certificate (PEM file) besides the system's roots for
  // later connections; an empty path removes it.
  static void TrustExtraCaForTesting(const std::string& pem_path);

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

 private:
  HttpClient();
  ~HttpClient() = delete;  // leaked on purpose, see above
  struct Impl;
  Impl* impl_;
};

}  // namespace ombrasil
