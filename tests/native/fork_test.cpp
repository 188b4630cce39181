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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "config/sdk_folders.h"
#include "ombrasil/ombrasil.h"
#include "support/loopback_service.h"
#include "support/temp_dir.h"
#include "transport/http_client.h"

namespace ombrasil::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kConsumePath = "/api/meter/consume";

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

std::string Options(const LoopbackService& service) {
  return R"({"licenseKey":"LIC-0123456789","apiKey":"api-key-0123456789","serverEndpoint":")" +
         service.BaseUrl() + R"("})";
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
      LoopbackService service(https ? LoopbackService::Scheme::Https
                                    : LoopbackService::Scheme::Http);
      EchoOperationIds(service);
      if (https) HttpClient::TrustExtraCaForTesting(service.CertificatePemPath());
      const std::string options = Options(service);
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
      if (status && *status != 0) std::fprintf(stderr, "child status %d\n", *status);
      _exit(!status ? 3 : (*status > 255 ? 5 : *status));
    }
    const std::optional<int> status = ExitStatus(host, 60s);
    ASSERT_TRUE(status.has_value()) << "round " << round << ": the host hung";
    ASSERT_NE(*status, 3) << "round " << round << ": the child of a fork hung";
    ASSERT_NE(*status, 4) << "round " << round << ": fork failed";
    ASSERT_EQ(*status, 0) << "round " << round << ": the child's calls failed";
  }
}

}  // namespace
}  // namespace ombrasil::test
