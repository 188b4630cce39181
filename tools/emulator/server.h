#pragma once
// The emulator's HTTP server: the service under "/api", with optional
// faults for trying a client's retries.
#include <memory>
#include <string>

#include "seed.h"

namespace ombrasil::emulator {

struct Faults {
  double fail_rate = 0;  // share of requests answered 503 without being carried out
  double drop_rate = 0;  // share of requests carried out, then closed without an answer
  int latency_ms = 0;    // wait before each request is handled
};

// Largest request body taken; larger ones get 413.
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;

class Server {
 public:
  Server(Seed seed, Faults faults, bool log_requests);
  ~Server();  // stops and waits
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on host:port (port 0: a free one) and returns the port. Clients
  // may connect from here on; they are served once Run or Start runs.
  // Throws std::runtime_error when the address cannot be bound.
  int Bind(const std::string& host, int port);
  // "http://<host>:<port>/api"
  std::string BaseEndpoint() const;

  void Run();    // serves on the calling thread until Stop
  void Start();  // serves on a thread of its own
  // Stops serving; may be called from any thread, more than once.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrasil::emulator
