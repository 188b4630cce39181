#pragma once
// A plain-HTTP service on 127.0.0.1 for load tests that misbehaves on
// purpose: it can close a new connection before reading anything, wait
// before answering, and close a connection after reading a request without
// answering it. What each request gets is decided by a handler.
//
// HTTP/1.1 with keep-alive, bodies by Content-Length only (what libcurl
// sends for the library's requests). One thread per connection; all of
// them end before the destructor returns.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ombrasil::test {

struct FaultyRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
};

struct FaultyAnswer {
  int status = 200;
  std::string body;                    // sent as application/json
  std::chrono::milliseconds delay{0};  // wait before answering
  bool drop = false;                   // close without answering
};

class FaultyService {
 public:
  using Handler = std::function<FaultyAnswer(const FaultyRequest&)>;

  // Every `drop_before_read_every`-th new connection (0: none) is closed
  // at once, before a byte of it is read.
  FaultyService(Handler handler, int drop_before_read_every);
  ~FaultyService();
  FaultyService(const FaultyService&) = delete;
  FaultyService& operator=(const FaultyService&) = delete;

  int port() const;
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>"
  int DroppedBeforeRead() const;

  // Stops accepting, closes every connection and waits for their threads.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrasil::test
