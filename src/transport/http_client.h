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
//
// Fork: the client's handles, connections and caches belong to the process
// that made them. A child of fork() makes its own on first use and leaves
// the parent's alone (never used, shut down or cleaned up there); an
// exchange waits for the network outside a ForkSafety section, so a fork is
// never held up by a request in flight.
#include <atomic>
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

// A request whose method, address, headers and options are checked and set
// up once (HttpClient::Prepare) and then sent many times, each time with
// only its body. It keeps its own connection between sends, so it costs
// neither shared-cache locks nor option setting per call. One send at a
// time; keep one per concurrent caller.
class PreparedRequest {
 public:
  ~PreparedRequest();  // hands the handle and its connection back for reuse
  PreparedRequest(const PreparedRequest&) = delete;
  PreparedRequest& operator=(const PreparedRequest&) = delete;

  // Sends `body` (ignored for a GET) and reads the whole answer, whatever
  // its status, which it returns. Throws as HttpClient::Send does. The
  // answer stays readable until the next send; it is raw bytes (see
  // AnswerText).
  int Send(std::string_view body, std::stop_token cancel = {});
  const std::string& answer() const;

  // The answer as HttpResponse::body would hold it: a leading byte-order
  // mark removed, malformed UTF-8 replaced. A view of answer() unless a
  // change was needed, which is then made in `scratch`.
  std::string_view AnswerText(std::string& scratch) const;

  // The process this was prepared in (ForkSafety::Generation()).
  uint64_t generation() const { return generation_; }

  struct State;  // internal

 private:
  friend class HttpClient;
  explicit PreparedRequest(State* state, uint64_t generation)
      : state_(state), generation_(generation) {}
  State* state_;
  const uint64_t generation_;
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

  // Checks and sets up `request` (its body is not used) for repeated
  // sends. Throws, before anything is sent, what Send would throw for it;
  // it takes no cancellation, so that check is the send's.
  std::unique_ptr<PreparedRequest> Prepare(const HttpRequest& request);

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
  friend class PreparedRequest;
  // This process's state; made again after a fork.
  Impl& impl();
  std::atomic<Impl*> impl_;
};

}  // namespace ombrasil
