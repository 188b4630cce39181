// A host program that calls exit() while its other threads are inside the
// library: some loop lp_hardware_id, some make HTTPS consumes. Built twice:
// statically linked (exit_host) and linked with libombrasil.so
// (exit_host_shared).
//   exit_host <service base url> <certificate pem> <microseconds before exit>
// It exits with status 7; anything else (a signal above all) means the
// library broke the host's exit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ombrasil/ombrasil.h"
#ifndef EXIT_HOST_SHARED
#include "transport/http_client.h"
#endif

extern "C" {

// ThreadSanitizer sees libcrypto's own reference counting (not instrumented)
// as a race between concurrent handshakes; what this host tests is its exit.
__attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libcrypto.so\n";
}

}  // extern "C"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: exit_host <url> <pem> <microseconds>\n");
    return 2;
  }
#ifndef EXIT_HOST_SHARED
  ombrasil::HttpClient::TrustExtraCaForTesting(argv[2]);
#endif  // linked with libombrasil.so, it cannot trust the test certificate:
        // its handshakes fail after running, and the consumes are retried
  const std::string options = std::string(R"({"licenseKey":"LK-exit-host","serverEndpoint":")") +
                              argv[1] + R"("})";
  char* created = lp_client_create(options.c_str());
  const int64_t handle = 1;
  lp_free(created);

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (;;) lp_free(lp_hardware_id());
    });
    threads.emplace_back([i, handle] {
      for (long n = 0;; ++n) {
        const std::string request = R"({"feature":"f","quantity":1,"operationId":"op-)" +
                                    std::to_string(i) + "-" + std::to_string(n) + R"("})";
        lp_free(lp_client_meter_consume(handle, request.c_str()));
      }
    });
  }
  for (std::thread& t : threads) t.detach();
  std::this_thread::sleep_for(std::chrono::microseconds(std::atol(argv[3])));
  std::exit(7);
}
