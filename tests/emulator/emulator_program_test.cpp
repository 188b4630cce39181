// The ombrasil-emulator program: what scripts and other tests rely on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <regex>
#include <string>

#include "emulator_test_util.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ombrasil::test {
namespace {

// Runs the emulator as a child process and checks what a script sees of it: the first output line,
// the exit code and the error text. A good start prints the endpoint on stdout, serves requests
// until SIGTERM or SIGINT and then exits with 0. A bad seed or argument ends it with code 2 and
// nothing on stdout.
TEST(EmulatorProgram, PrintsItsEndpointFirstAndStopsCleanlyOnSignals) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    // Port 0 lets the system pick a free port, so the number is known only from the printed line,
    // captured by the pattern below.
    ChildProgram emulator({OMBRASIL_EMULATOR_PROGRAM, "--host", "127.0.0.1", "--port", "0",
                           "--seed", OMBRASIL_SEED_EXAMPLE});
    const std::optional<std::string> line = emulator.ReadLine();
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/api)"))) << *line;

    httplib::Client client("127.0.0.1", std::stoi(m[1]));
    // Kept open, so stopping must also end an idle keep-alive connection.
    client.set_keep_alive(true);
    httplib::Result r = client.Get("/api/meter/balance", {{"X-API-KEY", "demo-api-key"},
                                                         {"X-License-Key", "DEMO-LICENSE-KEY"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("\"balance\":10.00"), std::string::npos) << r->body;

    emulator.Signal(signal_number);
    EXPECT_EQ(emulator.Wait(), 0);
  }
}

TEST(EmulatorProgram, RefusesBadSeedsAndArgumentsWithUsageErrors) {
  TempDir dir;
  const std::string bad_seed = dir.WriteFile("seed.json", R"({"products":[],"licenses":[{"key":"k"}]})");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--seed", bad_seed}, "seed.licenses[0].product"},
      {{"--seed", (dir / "missing.json").string()}, "cannot read the seed file"},
      {{"--port", "70000"}, "--port"},
      {{"--fail-rate", "2"}, "--fail-rate"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {OMBRASIL_EMULATOR_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramResult result = RunProgram(argv);
    EXPECT_EQ(result.exit_code, 2) << c.message;
    // A script that reads the first line as the endpoint must not mistake an error for it, so
    // messages go to stderr.
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace ombrasil::test
