// The library in the child of a fork(): its own connections and answers,
// and no lock left held by a parent thread that the child does not have.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "config/sdk_configuration.h"
#include "config/sdk_folders.h"
#include "config/sdk_settings.h"
#include "config/usage_tracking_timer.h"
#include "logging/combined_license_logger.h"
#include "logging/log_output.h"
#include "logging/null_license_logger.h"
#include "logupload/log_uploader.h"
#include "ombrasil/ombrasil.h"
#include "support/loopback_service.h"
#include "support/temp_dir.h"
#include "transport/http_client.h"

namespace ombrasil::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kConsumePath = "/api/meter/consume";
constexpr const char* kLogsPath = "/api/sdk/logs";
// Uploads of messages that start with it wait for the service's hold.
constexpr const char* kHeldMark = "held-by-service-";

// HOME, the per-user data folder and the folder beside the program in a
// folder of this process.
class PrivateHome {
 public:
  PrivateHome() {
    std::filesystem::create_directories(root_ / "data");
    setenv("HOME", root_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    SdkFolders::SetBaseDirectoryForTesting(root_.path().string() + "/");
  }

 private:
  TempDir root_{"ombrasil-fork"};
};

// Answers every consume with its own idempotency key as the message, so a
// caller can tell whether the answer it got was meant for it.
void EchoOperationIds(LoopbackService& service) {
  service.SetResponder("POST", kConsumePath, [](const RecordedRequest& r) {
    json::Value body;
    json::ParseError error;
    std::string key = "?";
    if (json::Parse(r.body, json::Syntax::Strict, body, error)) {
      if (const std::string* k = body.FindString("idempotencyKey")) key = *k;
    }
    return ScriptedAnswer::Json(
        200, R"({"success":true,"data":{"success":true,"message":")" + key +
                 R"(","balance":1,"costApplied":1}})");
  });
}

std::string Options(const std::string& base_url) {
  return R"({"licenseKey":"LIC-0123456789","apiKey":"api-key-0123456789","serverEndpoint":")" +
         base_url + R"("})";
}

std::string Options(const LoopbackService& service) { return Options(service.BaseUrl()); }

// An echoing service in a process of its own, so that the forking host holds
// no OpenSSL state but the library's: a test server's own TLS work in the
// host could be inside an OpenSSL lock at the fork, which no library can
// guard. Gives its base address and certificate path; it ends when `done`
// (the write end of a pipe it reads) is closed.
struct ServiceProcess {
  pid_t pid = -1;
  std::string base_url;
  std::string certificate;
  int done = -1;
};

std::optional<ServiceProcess> StartServiceProcess(bool https) {
  int ready[2];
  int done[2];
  if (pipe(ready) != 0) return std::nullopt;
  if (pipe(done) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(ready[0]);
    close(done[1]);
    {
      LoopbackService service(https ? LoopbackService::Scheme::Https
                                    : LoopbackService::Scheme::Http);
      EchoOperationIds(service);
      const std::string line =
          service.BaseUrl() + "\n" + (https ? service.CertificatePemPath() : "") + "\n";
      if (write(ready[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
      close(ready[1]);
      char byte;
      while (read(done[0], &byte, 1) > 0) {
      }
    }
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(ready[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(ready[0]);
  const size_t first = text.find('\n');
  const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos) {
    close(done[1]);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return ServiceProcess{pid, text.substr(0, first), text.substr(first + 1, second - first - 1),
                        done[1]};
}

void StopServiceProcess(const ServiceProcess& service) {
  close(service.done);
  waitpid(service.pid, nullptr, 0);
}

// No gtest assertions here: these run in children too.
int64_t Create(const std::string& options) {
  char* reply = lp_client_create(options.c_str());
  if (reply == nullptr) return 0;
  json::Value root;
  json::ParseError error;
  int64_t handle = 0;
  if (json::Parse(reply, json::Syntax::Strict, root, error)) {
    if (const json::Value* h = root.Find("handle")) handle = h->as_int64().value_or(0);
  }
  lp_free(reply);
  return handle;
}

// Whether a consume under `operation_id` succeeded with the answer meant
// for it.
bool ConsumeGetsOwnAnswer(int64_t handle, const std::string& operation_id) {
  const std::string request = R"({"feature":"ocr","operationId":")" + operation_id + R"("})";
  char* reply = lp_client_meter_consume(handle, request.c_str());
  if (reply == nullptr) return false;
  json::Value root;
  json::ParseError error;
  bool own = false;
  if (json::Parse(reply, json::Syntax::Strict, root, error)) {
    const json::Value* result = root.Find("result");
    const std::string* message = result != nullptr ? result->FindString("message") : nullptr;
    own = message != nullptr && *message == operation_id;
  }
  lp_free(reply);
  return own;
}

bool HardwareIdWorks() {
  char* reply = lp_hardware_id();
  const bool ok = reply != nullptr && std::string(reply).rfind(R"({"ok":true,)", 0) == 0;
  lp_free(reply);
  return ok;
}

// The exit status of `pid`, or nullopt (and the process killed) when it
// has not ended by then: a hang, not a slow run, as the work is tiny.
std::optional<int> ExitStatus(pid_t pid, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return 256 + errno;
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
}

class ForkTest : public ::testing::Test {
 protected:
  PrivateHome home_;
};

// The parent has a kept-alive connection when it forks; afterwards parent
// threads and the child consume at the same time. Each must get the
// answers to its own requests, over connections of its own.
TEST_F(ForkTest, ParentAndChildEachGetTheirOwnAnswers) {
  LoopbackService service;
  EchoOperationIds(service);
  const std::string options = Options(service);
  const int64_t handle = Create(options);
  ASSERT_NE(handle, 0);
  ASSERT_TRUE(ConsumeGetsOwnAnswer(handle, "before-fork"));

  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    int wrong = 0;
    const int64_t own = Create(options);
    for (int i = 0; i < 150; ++i) {
      if (!ConsumeGetsOwnAnswer(handle, "child-" + std::to_string(i))) ++wrong;
      if (!ConsumeGetsOwnAnswer(own, "child-own-" + std::to_string(i))) ++wrong;
    }
    _exit(wrong == 0 ? 0 : 1);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> parent_wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        const std::string id = "parent-" + std::to_string(t) + "-" + std::to_string(i);
        if (!ConsumeGetsOwnAnswer(handle, id)) ++parent_wrong;
      }
    });
  }
  const std::optional<int> status = ExitStatus(child, 60s);
  stop = true;
  for (std::thread& th : threads) th.join();
  ASSERT_TRUE(status.has_value()) << "the child hung";
  EXPECT_EQ(*status, 0) << "the child got answers meant for the parent, or failed";
  EXPECT_EQ(parent_wrong.load(), 0);
  EXPECT_TRUE(ConsumeGetsOwnAnswer(handle, "after-fork"));
  lp_free(lp_client_dispose(handle));
}

// Forks while other threads are inside the library for the first time in
// their process (key derivation of the device identifier, the first TLS
// handshake, client creation); the child must then be able to do all of it
// itself. Each round is a fresh host process, so the first-time work is
// really in progress, forked at a different moment each time.
TEST_F(ForkTest, ChildIsNeverBlockedByWorkInProgressAtTheFork) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' own allocators keep locks that a fork amid other
  // threads' allocations leaves held in the child; that hang is theirs.
  GTEST_SKIP() << "fork amid allocating threads is not supported by the sanitizer runtime";
#endif
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    fflush(nullptr);
    const pid_t host = fork();
    ASSERT_NE(host, -1);
    if (host == 0) {
      const bool https = round % 2 == 1;
      const std::optional<ServiceProcess> service = StartServiceProcess(https);
      if (!service) _exit(6);
      if (https) HttpClient::TrustExtraCaForTesting(service->certificate);
      const std::string options = Options(service->base_url);
      std::atomic<bool> stop{false};
      std::vector<std::thread> busy;
      busy.emplace_back([] { HardwareIdWorks(); });
      busy.emplace_back([&] {
        const int64_t h = Create(options);
        for (int i = 0; !stop.load(); ++i) ConsumeGetsOwnAnswer(h, "host-" + std::to_string(i));
      });
      busy.emplace_back([&] {
        while (!stop.load()) lp_free(lp_client_dispose(Create(options)));
      });
      std::this_thread::sleep_for(std::chrono::microseconds(250 * (round / 2)));
      const pid_t child = fork();
      if (child == 0) {
        const int64_t h = Create(options);
        const bool ok = h != 0 && HardwareIdWorks() && ConsumeGetsOwnAnswer(h, "child");
        _exit(ok ? 0 : 1);
      }
      const std::optional<int> status = child > 0 ? ExitStatus(child, 20s) : std::optional<int>(4);
      stop = true;
      for (std::thread& th : busy) th.join();
      StopServiceProcess(*service);
      if (status && *status != 0) std::fprintf(stderr, "child status %d\n", *status);
      _exit(!status ? 3 : (*status > 255 ? 5 : *status));
    }
    const std::optional<int> status = ExitStatus(host, 60s);
    ASSERT_TRUE(status.has_value()) << "round " << round << ": the host hung";
    ASSERT_NE(*status, 3) << "round " << round << ": the child of a fork hung";
    ASSERT_NE(*status, 4) << "round " << round << ": fork failed";
    ASSERT_NE(*status, 6) << "round " << round << ": the service process did not start";
    ASSERT_EQ(*status, 0) << "round " << round << ": the child's calls failed";
  }
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot start a thread in the child of a fork amid other
// threads (it finds the thread's id still taken); such children leave out
// the steps that start one: an upload, the usage timer.
constexpr bool kChildStartsThreads = false;
#else
constexpr bool kChildStartsThreads = true;
#endif

// A parent whose threads log to a file, upload log entries and run the
// usage timer; its child logs to the same file, uploads its own entries
// and has a timer only once its own configuration starts one.
class ForkedLoggingTest : public ForkTest {
 protected:
  void SetUp() override {
    SdkConfiguration::SetLogger(NullLicenseLogger::Shared());
    EchoOperationIds(service_);
    // The parent's entries wait for the hold when their message asks for
    // it; all others are answered at once.
    service_.SetResponder("POST", kLogsPath, [](const RecordedRequest& r) {
      ScriptedAnswer answer = ScriptedAnswer::Status(200);
      if (r.body.find(kHeldMark) != std::string::npos) return std::move(answer).Held();
      return answer;
    });
    LogUploader::Install();
    logger_ = std::make_shared<CombinedLicenseLogger>(logs_.path().string(), LicenseLogLevel::Debug,
                                                      LicenseLogLevel::Error, std::nullopt);
    // Usage tracking on for every configuration step from here on.
    auto settings = std::make_shared<SdkSettings>();
    settings->SetServerBaseEndpoint(service_.BaseUrl() + "/api");
    settings->EnableUsageTracking = true;
    settings->UsageSyncIntervalMinutes = 60;
    SdkConfiguration::Initialize(std::shared_ptr<const SdkSettings>(std::move(settings)));
  }

  void TearDown() override {
    service_.OpenHold();
    EXPECT_TRUE(LogUploader::WaitUntilIdleForTesting(60s));
    UsageTrackingTimer::Stop();
    SdkConfiguration::ResetForTesting();
  }

  // How many times the service received each uploaded message.
  std::map<std::string, size_t> Uploads() const {
    std::map<std::string, size_t> counts;
    for (const RecordedRequest& r : service_.Requests()) {
      json::Value body;
      json::ParseError error;
      if (r.path != kLogsPath || !json::Parse(r.body, json::Syntax::Strict, body, error)) continue;
      if (const std::string* message = body.FindString("Message")) ++counts[*message];
    }
    return counts;
  }

  // Runs in the child (no gtest assertions): logs a line to the parent's
  // file, uploads one entry of its own, and makes a call, on `inherited`
  // (a client of the parent) when given. A bit set in the result for each
  // step that failed; a step that hangs is seen by the parent.
  int ChildWork(const std::string& tag, int64_t inherited = 0) {
    int failed = 0;
    // The parent's timer thread is not here, and so neither is its timer.
    if (UsageTrackingTimer::Running()) failed |= 1;
    const std::string line = tag + "-line";
    logger_->Log(LicenseLogLevel::Information, line, nullptr);
    if (test::ReadFileText(logger_->log_file_path()).find(line) == std::string::npos) failed |= 2;
    if (inherited != 0 && !ConsumeGetsOwnAnswer(inherited, tag + "-inherited-call")) failed |= 8;
    if (!kChildStartsThreads) return failed;
    logger_->Log(LicenseLogLevel::Error, tag + "-entry", nullptr);
    if (!LogUploader::WaitUntilIdleForTesting(30s)) failed |= 4;
    const int64_t handle = Create(Options(service_));
    if (handle == 0 || !ConsumeGetsOwnAnswer(handle, tag + "-call")) failed |= 8;
    // Its own configuration step started a timer of its own.
    if (!UsageTrackingTimer::Running()) failed |= 16;
    return failed;
  }

  LoopbackService service_;
  TempDir logs_{"ombrasil-fork-logs"};
  std::shared_ptr<CombinedLicenseLogger> logger_;
};

// At the fork a parent thread is inside an append to the day's file, the
// parent's uploads are in flight and waiting (held by the service), and its
// usage timer runs. Each of these is set up for certain before the fork, so
// the case needs no luck to meet them.
TEST_F(ForkedLoggingTest, ChildIsFreeOfTheParentsAppendUploadsAndTimer) {
  const int64_t handle = Create(Options(service_));
  ASSERT_NE(handle, 0);
  ASSERT_TRUE(ConsumeGetsOwnAnswer(handle, "before-fork"));  // configured here
  ASSERT_TRUE(UsageTrackingTimer::Running());
  constexpr size_t kParentEntries = LogUploader::kMaxWorkers + 2;
  for (size_t i = 0; i < kParentEntries; ++i) {
    logger_->Log(LicenseLogLevel::Error, kHeldMark + std::to_string(i), nullptr);
  }
  ASSERT_TRUE(service_.WaitForRequests(LogUploader::kMaxWorkers, 60s));

  // Holds the file's lock as an append would, a little while into the fork.
  std::atomic<bool> held{false};
  std::thread appender([&] {
    std::lock_guard<std::mutex> lock(logging::LogFileLock(logger_->log_file_path()));
    held = true;
    std::this_thread::sleep_for(200ms);
  });
  while (!held.load()) std::this_thread::sleep_for(1ms);
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(ChildWork("child", handle));
  appender.join();

  const std::optional<int> status = ExitStatus(child, 60s);
  ASSERT_TRUE(status.has_value()) << "the child hung";
  EXPECT_EQ(*status, 0) << "1: timer inherited, 2: line not written, 4: upload not done, "
                           "8: call failed, 16: no timer of its own";
  service_.OpenHold();
  ASSERT_TRUE(LogUploader::WaitUntilIdleForTesting(60s));
  std::map<std::string, size_t> uploads = Uploads();
  EXPECT_EQ(uploads["child-entry"], kChildStartsThreads ? 1u : 0u);
  for (size_t i = 0; i < kParentEntries; ++i) {
    EXPECT_EQ(uploads[kHeldMark + std::to_string(i)], 1u) << "parent entry " << i;
  }
  EXPECT_TRUE(UsageTrackingTimer::Running());
  lp_free(lp_client_dispose(handle));
}

// The same met by chance: parent threads log, upload and configure without
// pause while the parent forks again and again, so each child meets them
// at a different moment (a file lock, the queue's lock, the timer's).
TEST_F(ForkedLoggingTest, ChildOfABusyParentLogsUploadsAndCalls) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "fork amid allocating threads is not supported by the sanitizer runtime";
#endif
  const std::string options = Options(service_);
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 2; ++t) {
    busy.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        logger_->Log(LicenseLogLevel::Information, "parent line", nullptr);
        if (i % 8 == t) {
          logger_->Log(LicenseLogLevel::Error,
                       "parent-" + std::to_string(t) + "-" + std::to_string(i), nullptr);
        }
        std::this_thread::sleep_for(10us);
      }
    });
  }
  // Each configuration step restarts the usage timer.
  busy.emplace_back([&] {
    while (!stop.load()) lp_free(lp_client_dispose(Create(options)));
  });

  constexpr int kRounds = 40;
  int round = 0;
  for (; round < kRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 7));
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(ChildWork("child-" + std::to_string(round)));
    const std::optional<int> status = child > 0 ? ExitStatus(child, 60s) : std::optional<int>(-1);
    if (!status || *status != 0) {
      ADD_FAILURE() << "round " << round << ": "
                    << (status ? "child status " + std::to_string(*status) : "the child hung");
      break;
    }
  }
  stop = true;
  for (std::thread& th : busy) th.join();
  ASSERT_TRUE(LogUploader::WaitUntilIdleForTesting(60s));
  std::map<std::string, size_t> uploads = Uploads();
  for (int r = 0; r < round; ++r) {
    EXPECT_EQ(uploads["child-" + std::to_string(r) + "-entry"], 1u) << "round " << r;
  }
  // None of the parent's entries went twice, once from a child.
  size_t parent_uploads = 0;
  for (const auto& [message, count] : uploads) {
    if (message.rfind("parent-", 0) != 0) continue;
    EXPECT_EQ(count, 1u) << message;
    parent_uploads += count;
  }
  EXPECT_GT(parent_uploads, 0u);
}

}  // namespace
}  // namespace ombrasil::test
