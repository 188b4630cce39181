#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <stdexcept>
#include <ostream>
#include <string>

#include "logging/console_license_logger.h"

namespace ombrasil {
namespace {

// Runs `body` with file descriptor 1 pointed at a temporary file and returns
// what was written there.
std::string CaptureStdout(const std::function<void()>& body) {
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  if (capture == nullptr) return "<no capture>";
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  body();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  std::rewind(capture);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, capture)) > 0) out.append(buf, n);
  std::fclose(capture);
  return out;
}

const std::regex kLine(
    R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\] \[INFORMATION\] Ombrasil: SDK initialized\. Endpoint: https://x\.example/\n)");

TEST(ConsoleLoggerTest, PrintsOneLineAtOrAboveTheMinimum) {
  ConsoleLicenseLogger logger;  // Information, as every console logger here
  const std::string out = CaptureStdout([&] {
    logger.Log(LicenseLogLevel::Debug, "dropped {0}", {"x"});
    logger.Log(LicenseLogLevel::Information, "SDK initialized. Endpoint: {0}",
               {"https://x.example/"});
  });
  EXPECT_TRUE(std::regex_match(out, kLine)) << out;
  EXPECT_FALSE(logger.IsEnabled(LicenseLogLevel::Debug));
  EXPECT_TRUE(logger.IsEnabled(LicenseLogLevel::Critical));
}

TEST(ConsoleLoggerTest, FailureLineFollowsWithSameTimestamp) {
  ConsoleLicenseLogger logger(LicenseLogLevel::Warning);
  const std::string out = CaptureStdout([&] {
    logger.Log(LicenseLogLevel::Information, "dropped", nullptr);
    logger.Log(LicenseLogLevel::Warning, "bad\nnews",
               std::make_exception_ptr(std::runtime_error("why\r\n")));
  });
  const std::regex two(
      R"(\[([0-9:. -]{23})\] \[WARNING    \] Ombrasil: bad\\nnews\n\[([0-9:. -]{23})\] \[WARNING    \] Exception: std::runtime_error: why\\r\\n\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, two)) << out;
  EXPECT_EQ(m[1].str(), m[2].str());
}

// What a child does before logging to a pipe whose reader has gone.
struct PipeCase {
  const char* name;
  bool block_before;    // SIGPIPE already blocked by the host thread
  bool pending_before;  // ... and one already pending
  bool raw_write;       // control: a plain write() must die of SIGPIPE here
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class ConsoleSigpipeTest : public ::testing::TestWithParam<PipeCase> {};

// Child exit codes: 0 all well, other values name the broken promise.
enum ChildResult { kOk = 0, kMaskChanged = 10, kPendingChanged = 11, kDispositionChanged = 12 };

[[noreturn]] void RunChild(const PipeCase& c) {
  signal(SIGPIPE, SIG_DFL);
  int fds[2];
  if (pipe(fds) != 0) _exit(2);
  close(fds[0]);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);

  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  if (c.block_before) pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  if (c.pending_before) raise(SIGPIPE);
  sigset_t mask_before;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);

  if (c.raw_write) {
    (void)!write(STDOUT_FILENO, "x\n", 2);
    _exit(kOk);
  }
  ConsoleLicenseLogger logger;
  for (int i = 0; i < 3; ++i) {
    logger.Log(LicenseLogLevel::Error, "nobody reads this",
               std::make_exception_ptr(std::runtime_error("gone")));
  }

  sigset_t mask_after;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  if (sigismember(&mask_after, SIGPIPE) != sigismember(&mask_before, SIGPIPE)) _exit(kMaskChanged);
  sigset_t pending;
  sigpending(&pending);
  if ((sigismember(&pending, SIGPIPE) == 1) != c.pending_before) _exit(kPendingChanged);
  struct sigaction now;
  sigaction(SIGPIPE, nullptr, &now);
  if (now.sa_handler != SIG_DFL) _exit(kDispositionChanged);
  _exit(kOk);
}

TEST_P(ConsoleSigpipeTest, ClosedReaderDoesNotKillTheHost) {
  const PipeCase& c = GetParam();
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) RunChild(c);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (c.raw_write) {
    ASSERT_TRUE(WIFSIGNALED(status)) << "the set-up does not raise SIGPIPE";
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    return;
  }
  ASSERT_FALSE(WIFSIGNALED(status)) << "child died of signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kOk);
}

const PipeCase kPipeCases[] = {
    {"RawWriteDies", false, false, true},
    {"Unblocked", false, false, false},
    {"AlreadyBlocked", true, false, false},
    {"AlreadyPendingStaysPending", true, true, false},
};

INSTANTIATE_TEST_SUITE_P(Table, ConsoleSigpipeTest, ::testing::ValuesIn(kPipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrasil
