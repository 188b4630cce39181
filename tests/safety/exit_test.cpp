// A host that exits while its threads are inside the library ends with its
// own exit status, however far those threads got.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_service.h"
#include "support/temp_dir.h"

namespace ombrasil {
namespace {

using test::LoopbackService;
using test::ScriptedAnswer;

struct ExitHostCase {
  const char* name;
  const char* host;
};

class HostExit : public ::testing::TestWithParam<ExitHostCase> {};

TEST_P(HostExit, ExitWhileThreadsAreInsideTheLibraryKeepsTheHostsStatus) {
  LoopbackService service(LoopbackService::Scheme::Https);
  service.SetDefault("POST", "/api/meter/consume",
                     ScriptedAnswer::Json(200, R"({"success":true,"data":{"success":true,"balance":7}})"));
  // Exits spread over the first derivation of the device identifier, the
  // first handshakes and the steady state after them.
  int clean = 0;
  std::vector<std::string> failures;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Each run keeps eight threads busy; the plain build is the one that
  // shows the fault, the sanitized ones only check the path stays clean.
  constexpr int kRuns = 4;
#else
  constexpr int kRuns = 16;
#endif
  for (int run = 0; run < kRuns; ++run) {
    test::TempDir home("ombrasil-exit");
    const std::string delay = std::to_string(2000 + run * (56000 / kRuns));
    const test::ChildResult result = test::RunChild(
        {GetParam().host, service.BaseUrl(), service.CertificatePemPath(), delay},
        {{"HOME", home.path().string()}, {"XDG_DATA_HOME", home.path().string()}});
    if (result.exited && result.status == 7) {
      ++clean;
    } else {
      failures.push_back("delay " + delay + " us: " + result.Describe());
    }
  }
  EXPECT_EQ(clean, kRuns) << [&] {
    std::string all;
    for (const std::string& f : failures) all += f + "\n";
    return all;
  }();
}

const ExitHostCase kExitHosts[] = {
    {"Static", EXIT_HOST_PATH},
    {"SharedLibrary", EXIT_HOST_SHARED_PATH},
};
INSTANTIATE_TEST_SUITE_P(Hosts, HostExit, ::testing::ValuesIn(kExitHosts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrasil
