// The ombrasil program: its output and exit status for a success, a
// refusal, a library error and a wrong command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator_test_util.h"
#include "support/child_process.h"

namespace ombrasil::test {
namespace {

class CliTest : public ::testing::Test {
 protected:
  ProgramResult Run(std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string> argv = {OMBRASIL_CLI_PROGRAM, "--endpoint", emulator_.Endpoint(),
                                     "--license-key", "LIC", "--api-key", "app-key"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, input);
  }
  static size_t Lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
  }

  RunningEmulator emulator_;
};

TEST_F(CliTest, ASuccessPrintsTheIndentedReplyAndExitsZero) {
  ProgramResult r = Run({"consume", "--feature", "export", "--operation-id", "cli-1", "--quantity", "2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("{\n  \"ok\": true,\n  \"result\": {\n    \"success\": true,", 0), 0u) << r.out;
  // Amounts stay numbers with their scale.
  EXPECT_NE(r.out.find("\n    \"balance\": 5.00,\n"), std::string::npos) << r.out;

  ProgramResult raw = Run({"--raw", "balance"});
  EXPECT_EQ(raw.exit_code, 0) << raw.err;
  EXPECT_EQ(raw.out.rfind("{\"ok\":true,\"balance\":{\"success\":true,", 0), 0u) << raw.out;
  EXPECT_NE(raw.out.find("\"balance\":5.00,"), std::string::npos) << raw.out;
  EXPECT_EQ(Lines(raw.out), 1u);

  // The key read from a file instead of the command line.
  TempDir dir;
  const std::string key_file = dir.WriteFile("key", "app-key\n");
  ProgramResult from_file = RunProgram({OMBRASIL_CLI_PROGRAM, "--endpoint", emulator_.Endpoint(),
                                        "--license-key", "LIC", "--api-key-file", key_file,
                                        "--raw", "balance"});
  EXPECT_EQ(from_file.exit_code, 0) << from_file.out << from_file.err;
}

TEST_F(CliTest, FailuresExitOneWithOneLineOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      // Refused by the service inside an "ok" true reply.
      {{"consume", "--feature", "big", "--operation-id", "cli-2"}, "",
       "ombrasil: consume failed: InsufficientBalance: "},
      // An error reply of the library.
      {{"report", "-"}, "{\"events\":{}}",
       "ombrasil: report failed: InvalidArgument: Invalid usage events: "},
      {{"usage", "--from", "soon"}, "", "ombrasil: usage failed: InvalidArgument: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    ProgramResult r = Run(c.args, c.input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.out.find("\"ok\""), std::string::npos) << r.out;
  }
}

TEST_F(CliTest, ReportsFromAFileAndReadsTotals) {
  TempDir dir;
  const std::string file = dir.WriteFile(
      "events.json", R"([{"eventId":"f-1","inputTokens":3},{"eventId":"f-1","inputTokens":3}])");
  ProgramResult report = Run({"--raw", "report", file});
  EXPECT_EQ(report.exit_code, 0) << report.err;
  EXPECT_NE(report.out.find("\"accepted\":1,\"duplicates\":1,"), std::string::npos) << report.out;
  ProgramResult usage = Run({"--raw", "usage"});
  EXPECT_EQ(usage.exit_code, 0) << usage.err;
  EXPECT_NE(usage.out.find("\"inputTokens\":3,"), std::string::npos) << usage.out;
}

TEST_F(CliTest, AWrongCommandLineExitsTwoWithoutCallingTheLibrary) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"consume", "--feature", "export"},
      {"consume", "--feature", "export", "--operation-id", "x", "--quantity", "many"},
      {"frobnicate"},
      {"report", "/nonexistent/events.json"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.front());
    ProgramResult r = RunProgram([&] {
      std::vector<std::string> argv = {OMBRASIL_CLI_PROGRAM};
      argv.insert(argv.end(), args.begin(), args.end());
      return argv;
    }());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ombrasil: ", 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
  }
  ProgramResult help = RunProgram({OMBRASIL_CLI_PROGRAM, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("consume"), std::string::npos);
}

}  // namespace
}  // namespace ombrasil::test
