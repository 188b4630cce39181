#pragma once
// A real HTTP or HTTPS server on 127.0.0.1 for tests, standing in for the
// vendor's service. It listens on an ephemeral port from construction until
// destruction, answers from a script, and records every request.
//
// Script: per method and path (query excluded), a queue of answers used
// one per request, then that route's default answer, then 404 with an
// empty body. An answer may wait before it is sent, or drop the connection
// without answering.
//
// HTTPS: the service makes a self-signed certificate for 127.0.0.1 and
// localhost at run time; CertificatePemPath() gives its PEM file for the
// client's trust seam.
//
// All members may be called from any thread while requests arrive.
#include <chrono>
#include <functional>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrasil::test {

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // not sent when body is empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait before answering (cut short at shutdown)
  bool drop = false;                   // close the connection without answering
  bool chunked = false;                // body in chunks, without Content-Length
  bool held = false;                   // wait until OpenHold() (or shutdown) before answering

  static ScriptedAnswer Json(int status, std::string body);
  static ScriptedAnswer Status(int status);  // empty body
  static ScriptedAnswer Dropped();
  ScriptedAnswer&& WithDelay(std::chrono::milliseconds d) && { delay = d; return std::move(*this); }
  ScriptedAnswer&& Held() && { held = true; return std::move(*this); }
  ScriptedAnswer&& WithHeader(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  // Every header as received (names as the client wrote them; the order is
  // the server library's, not the wire's).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;  // one value per connection

  // Header value by name, ignoring case; nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
  // Lower-cased header names, sorted.
  std::vector<std::string> HeaderNames() const;
};

class LoopbackService {
 public:
  enum class Scheme { Http, Https };

  explicit LoopbackService(Scheme scheme = Scheme::Http);
  ~LoopbackService();
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" (or https), no trailing "/".
  std::string BaseUrl() const;
  std::string Url(std::string_view path) const { return BaseUrl() + std::string(path); }
  // PEM file of the certificate (HTTPS only; empty for HTTP).
  std::string CertificatePemPath() const;

  // Script. `method` is upper case ("GET", "POST", ...).
  void Enqueue(std::string_view method, std::string_view path, ScriptedAnswer answer);
  void SetDefault(std::string_view method, std::string_view path, ScriptedAnswer answer);
  // The route's answers made from each request (after its queue is used up;
  // instead of its default). Runs on the server's threads, without the
  // service's lock (it may call the service).
  using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;
  void SetResponder(std::string_view method, std::string_view path, Responder responder);

  // Requests received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Waits until at least `count` requests were received; false on timeout.
  bool WaitForRequests(size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void ClearRequests();

  // Lets every held answer go, those waiting now and those to come (a latch
  // that stays open).
  void OpenHold();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens: one the kernel handed out and
// that was closed again at once.
int ClosedLoopbackPort();

// An address where nothing listens.
inline std::string UnreachableEndpoint() {
  return "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
}

}  // namespace ombrasil::test
