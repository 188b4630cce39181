// Client creation, options, handles and disposal.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "logging/null_license_logger.h"
#include "native/client_registry.h"
#include "native/license_client.h"
#include "native/native_api.h"
#include "reply_test_util.h"

namespace ombrasil {
namespace {

using test::CreateClient;
using test::InFreshProcess;
using test::TakeReply;

// Runs in a fresh process because the handle counter is shared by the whole process, and earlier
// tests would have moved it on. Null, empty, blank and empty-object options each draw a number, 1
// to 4. Disposing 2 does not put it back in circulation, and the rejected text leaves no gap, so
// the next client gets 5.
TEST(ClientRegistryTest, HandlesCountFromOneAndAreNeverReused) {
  InFreshProcess([] {
    EXPECT_EQ(TakeReply(lp_client_create(nullptr)), "{\"ok\":true,\"handle\":1}");
    EXPECT_EQ(CreateClient(""), 2);
    EXPECT_EQ(CreateClient("  "), 3);
    EXPECT_EQ(TakeReply(lp_client_dispose(2)), "{\"ok\":true}");
    EXPECT_EQ(CreateClient("{}"), 4);
    EXPECT_EQ(TakeReply(lp_client_dispose(2)),
              "{\"ok\":false,\"error\":{\"code\":\"InvalidHandle\",\"message\":\"No client with handle 2.\"}}");
    EXPECT_EQ(TakeReply(lp_client_meter_balance(2)),
              "{\"ok\":false,\"error\":{\"code\":\"InvalidHandle\",\"message\":\"No client with handle 2.\"}}");
    // Text that is not JSON draws no handle.
    const std::string bad = TakeReply(lp_client_create("{"));
    // Finding the text at position 0 makes this a prefix check, which leaves the parser's own
    // wording after the colon open.
    EXPECT_EQ(bad.rfind("{\"ok\":false,\"error\":{\"code\":\"InvalidArgument\",\"message\":\"Invalid client options: ", 0), 0u) << bad;
    EXPECT_EQ(CreateClient("{}"), 5);
  });
}

// Options never fail on well-formed JSON: a root that is not an object, an unknown name, a
// different letter case or a value of the wrong type just leaves the default. Values are kept as
// written, so the key keeps its blanks and the endpoint its final slash.
TEST(ClientRegistryTest, OptionsAreReadByTheirRules) {
  struct Case {
    const char* json;
    std::string license_key;
    std::optional<std::string> endpoint;
    std::optional<std::string> api_key;
    bool logging;
  };
  // Of two members with the same name the last decides, even when its type is wrong: "a" then "b"
  // gives "b", but "a" then 7 gives an empty key rather than "a". An empty apiKey stays an empty
  // string, distinct from an absent one.
  const Case cases[] = {
      {"{}", "", std::nullopt, std::nullopt, false},
      {"[]", "", std::nullopt, std::nullopt, false},
      {"42", "", std::nullopt, std::nullopt, false},
      {"\"licenseKey\"", "", std::nullopt, std::nullopt, false},
      {"null", "", std::nullopt, std::nullopt, false},
      {"{\"licenseKey\":\"  K-1 \",\"serverEndpoint\":\"https://h/api/\",\"apiKey\":\"A\"}",
       "  K-1 ", "https://h/api/", "A", false},
      {"{\"licenseKey\":null,\"apiKey\":123,\"serverEndpoint\":[\"x\"]}", "", std::nullopt, std::nullopt, false},
      {"{\"LicenseKey\":\"K\",\"APIKEY\":\"A\"}", "", std::nullopt, std::nullopt, false},
      {"{\"licenseKey\":\"a\",\"licenseKey\":\"b\"}", "b", std::nullopt, std::nullopt, false},
      {"{\"licenseKey\":\"a\",\"licenseKey\":7}", "", std::nullopt, std::nullopt, false},
      {"{\"enableLogging\":\"true\"}", "", std::nullopt, std::nullopt, false},
      {"{\"enableLogging\":1}", "", std::nullopt, std::nullopt, false},
      {"{\"enableLogging\":false}", "", std::nullopt, std::nullopt, false},
      {"{\"enableLogging\":null}", "", std::nullopt, std::nullopt, false},
      {"{\"unknown\":{\"deep\":[1,2]},\"apiKey\":\"\"}", "", std::nullopt, "", false},
      {"{\"enableLogging\":true}", "", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const int64_t handle = CreateClient(c.json);
    ASSERT_GT(handle, 0);
    std::shared_ptr<LicenseClient> client = ClientRegistry::Find(handle);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->options().LicenseKey, c.license_key);
    EXPECT_EQ(client->options().ServerEndpoint, c.endpoint);
    EXPECT_EQ(client->options().ApiKey, c.api_key);
    // This check and the next run in opposite directions. With enableLogging true, the options
    // carry no logger and the client uses one other than the shared null logger; otherwise the
    // options do carry a logger and the client uses the shared null one.
    EXPECT_EQ(client->logger() != NullLicenseLogger::Shared(), c.logging);
    EXPECT_EQ(client->options().Logger == nullptr, c.logging);
    // Creating a client does not configure it.
    EXPECT_FALSE(client->configured());
    TakeReply(lp_client_dispose(handle));
  }
}

// Sixteen threads with 200 rounds each must yield 3200 different handles, while creation, use and
// disposal overlap in the registry.
TEST(ClientRegistryTest, ConcurrentCreateUseDispose) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 200;
  // Sized before the threads start, and each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < kRounds; ++i) {
        const int64_t handle = CreateClient("{\"licenseKey\":\"\"}");
        seen[t].push_back(handle);
        TakeReply(lp_client_meter_balance(handle));
        EXPECT_EQ(TakeReply(lp_client_dispose(handle)), "{\"ok\":true}");
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int64_t> all;
  for (const auto& v : seen) all.insert(v.begin(), v.end());
  // The set drops duplicates, so its size falls short if two calls ever returned the same handle.
  EXPECT_EQ(all.size(), size_t{kThreads * kRounds});
  EXPECT_EQ(all.count(0), 0u);
}

// Each round races two disposals of a new handle. The threads spin on go so that their calls start
// close together, and many rounds give the overlap more chances to occur.
TEST(ClientRegistryTest, OfTwoConcurrentDisposalsExactlyOneSucceeds) {
  for (int round = 0; round < 200; ++round) {
    const int64_t handle = CreateClient(nullptr);
    std::atomic<int> ok{0}, invalid{0};
    std::atomic<bool> go{false};
    auto dispose = [&] {
      while (!go.load()) std::this_thread::yield();
      const std::string reply = TakeReply(lp_client_dispose(handle));
      if (reply == "{\"ok\":true}") ++ok;
      else if (reply.find("\"InvalidHandle\"") != std::string::npos) ++invalid;
    };
    std::thread a(dispose), b(dispose);
    go = true;
    a.join();
    b.join();
    // Checked only after both joins: a failing ASSERT returns at once, and destroying a thread
    // that is still joinable would terminate the program.
    ASSERT_EQ(ok.load(), 1) << "round " << round;
    ASSERT_EQ(invalid.load(), 1) << "round " << round;
  }
}

TEST(ClientRegistryTest, RunningOperationOutlivesDisposal) {
  const int64_t handle = CreateClient(nullptr);
  // Only a weak reference is kept, so the test itself does not prolong the client's life and the
  // expiry checks below mean something.
  std::weak_ptr<LicenseClient> watch = ClientRegistry::Find(handle);
  std::mutex m;
  std::condition_variable cv;
  // Both flags are guarded by m and tested in the wait predicates, so a notification sent before
  // the other side waits is not lost.
  bool started = false, disposed = false;
  std::string reply;
  std::thread op([&] {
    reply = NativeApi::WithClient(handle, [&](LicenseClient& client) {
      std::unique_lock lock(m);
      started = true;
      cv.notify_all();
      cv.wait(lock, [&] { return disposed; });
      // Still alive and usable although no longer registered.
      return NativeApi::Ok([&](json::Writer& w) {
        w.Key("licenseKey");
        w.String(client.ResolveLicenseKey());
      });
    });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started; });
  }
  // The operation is still inside its callback here and waits for disposed, which is set only
  // afterwards. A disposal that waited for running operations would therefore deadlock.
  EXPECT_EQ(TakeReply(lp_client_dispose(handle)), "{\"ok\":true}");
  EXPECT_FALSE(watch.expired());
  {
    std::lock_guard lock(m);
    disposed = true;
  }
  cv.notify_all();
  op.join();
  EXPECT_EQ(reply, "{\"ok\":true,\"licenseKey\":\"\"}");
  // The operation held the last reference, so the client is gone once its thread has been joined.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ombrasil
