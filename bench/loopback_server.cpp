// The loopback service of the tests as a process of its own, so that a
// benchmark's client measures only itself. Prints its port on one line,
// then serves until its standard input closes.
//
// Routes: POST /api/meter/consume answers every consume at once with a
// success; GET /stats answers {"requests":N,"connections":M} (connections:
// distinct client ports seen); POST /clear forgets the requests seen.
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "support/loopback_service.h"

using ombrasil::test::LoopbackService;
using ombrasil::test::RecordedRequest;
using ombrasil::test::ScriptedAnswer;

int main() {
  LoopbackService service;
  service.SetDefault("POST", "/api/meter/consume",
                     ScriptedAnswer::Json(
                         200, R"({"success":true,"data":{"success":true,"balance":7,"costApplied":1}})"));
  service.SetResponder("GET", "/stats", [&service](const RecordedRequest&) {
    std::set<int> ports;
    size_t counted = 0;
    for (const RecordedRequest& r : service.Requests()) {
      if (r.path == "/stats" || r.path == "/clear") continue;
      ports.insert(r.remote_port);
      ++counted;
    }
    return ScriptedAnswer::Json(200, R"({"requests":)" + std::to_string(counted) +
                                         R"(,"connections":)" + std::to_string(ports.size()) + "}");
  });
  service.SetResponder("POST", "/clear", [&service](const RecordedRequest&) {
    service.ClearRequests();
    return ScriptedAnswer::Status(204);
  });
  std::printf("%d\n", service.port());
  std::fflush(stdout);
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}
