// Exactly-once under load with faults: 32 threads over 8 clients make
// consumes and usage reports (new operation and event ids, and re-sends of
// earlier ones) while the service answers some requests 503, delays some,
// and drops some connections before and after reading the request. The
// service charges an operation id at most once and counts an event id at
// most once, as the real one does; the checks are that the library never
// lets a fault turn into a wrong answer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "load/faulty_service.h"
#include "ombrasil/ombrasil.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace ombrasil {
namespace {

using namespace std::chrono_literals;
using test::FaultyAnswer;
using test::FaultyRequest;

constexpr int kThreads = 32;
constexpr int kClients = 8;
constexpr int kOperationsPerThread = 16;

// A private home for the device identifier's store, before anything runs.
struct PrivateHome {
  PrivateHome() {
    ::setenv("HOME", root.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", root.path().c_str(), 1);
  }
  test::TempDir root{"ombrasil-load"};
};
PrivateHome private_home;

// Everything the service did, per operation id and per event id (the two
// kinds of ids never look alike).
struct Ledger {
  std::mutex lock;
  std::map<std::string, int> charged;             // times charged: at most 1
  std::map<std::string, int> counted;             // times an event was counted: at most 1
  std::map<std::string, std::string> shape;       // what its first request said about it
  std::map<std::string, std::set<std::string>> failures_given;  // codes answered
  std::map<std::string, int> dropped_after_read;
  std::vector<std::string> anomalies;             // requests that should not exist
};

const std::vector<json::Value> kNoItems;

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class LedgerService {
 public:
  LedgerService()
      : service_([this](const FaultyRequest& r) { return Answer(r); }, /*drop_before_read_every=*/17) {}

  test::FaultyService& service() { return service_; }
  Ledger& ledger() { return ledger_; }

 private:
  // What happens to one request: 0-9 answered 503, 10-17 dropped after
  // reading, 18-23 applied and then dropped, 24-35 delayed, the rest answered.
  uint64_t Roll() { return Mix(++requests_) % 100; }

  FaultyAnswer Answer(const FaultyRequest& request) {
    if (request.method == "POST" && request.target == "/api/usage/v1/app/events") return Report(request);
    if (request.method != "POST" || request.target != "/api/meter/consume") {
      return {200, R"({"success":true})"};  // anything else the library may send (log uploads)
    }
    json::Value body;
    json::ParseError error;
    const bool parsed = json::Parse(request.body, json::Syntax::Strict, body, error);
    const std::string* id = parsed ? body.FindString("idempotencyKey") : nullptr;
    const std::string* license = parsed ? body.FindString("licenseKey") : nullptr;
    const std::string* feature = parsed ? body.FindString("featureName") : nullptr;
    const json::Value* quantity = parsed ? body.Find("quantity") : nullptr;
    std::lock_guard<std::mutex> guard(ledger_.lock);
    if (id == nullptr || license == nullptr || feature == nullptr || quantity == nullptr) {
      ledger_.anomalies.push_back("unreadable request: " + request.body);
      return {400, R"({"success":false,"message":"bad request","errorCode":"InvalidRequest"})"};
    }
    const std::string shape = *license + "|" + *feature + "|" + quantity->text();
    auto [known, first] = ledger_.shape.emplace(*id, shape);
    if (!first && known->second != shape) {
      ledger_.anomalies.push_back("operation " + *id + " sent as " + shape + " after " + known->second);
    }
    const uint64_t roll = Roll();
    if (roll < 10) {
      ledger_.failures_given[*id].insert("ServerError");
      return {503, ""};
    }
    if (roll < 18) {
      ++ledger_.dropped_after_read[*id];
      return {0, "", 0ms, true};
    }
    const bool fresh = ledger_.charged[*id] == 0;
    ledger_.charged[*id] = 1;
    const std::string answer =
        R"({"success":true,"data":{"success":true,"message":"charged )" + *id +
        R"(","balance":1000,"costApplied":)" + quantity->text() + R"(,"idempotentReplay":)" +
        (fresh ? "false" : "true") + R"(,"meteringMode":"credits"}})";
    if (roll < 24) {
      ++ledger_.dropped_after_read[*id];
      return {0, "", 0ms, true};  // charged, but the answer is lost
    }
    const auto delay = roll < 36 ? std::chrono::milliseconds(20 + roll * 3) : 0ms;
    return {200, answer, delay, false};
  }

  FaultyAnswer Report(const FaultyRequest& request) {
    json::Value body;
    json::ParseError error;
    const json::Value* events = nullptr;
    if (json::Parse(request.body, json::Syntax::Strict, body, error)) events = body.Find("events");
    std::lock_guard<std::mutex> guard(ledger_.lock);
    std::vector<std::string> ids;
    for (const json::Value& e : events != nullptr ? events->items() : kNoItems) {
      const std::string* id = e.FindString("eventId");
      if (id == nullptr) continue;
      ids.push_back(*id);
      auto [known, first] = ledger_.shape.emplace(*id, json::Serialize(e));
      if (!first && known->second != json::Serialize(e)) {
        ledger_.anomalies.push_back("event " + *id + " sent as " + json::Serialize(e) + " after " +
                                    known->second);
      }
    }
    if (ids.empty()) {
      ledger_.anomalies.push_back("unreadable report: " + request.body);
      return {400, R"({"success":false,"message":"bad request","errorCode":"InvalidBatch"})"};
    }
    const uint64_t roll = Roll();
    if (roll < 10) {
      for (const std::string& id : ids) ledger_.failures_given[id].insert("ServerError");
      return {503, ""};
    }
    if (roll < 18) {
      for (const std::string& id : ids) ++ledger_.dropped_after_read[id];
      return {0, "", 0ms, true};
    }
    int accepted = 0, duplicates = 0;
    std::string results;
    for (const std::string& id : ids) {
      const bool fresh = ledger_.counted[id] == 0;
      ledger_.counted[id] = 1;
      (fresh ? accepted : duplicates) += 1;
      results += (results.empty() ? "" : ",") + std::string(R"({"eventId":")") + id +
                 R"(","status":")" + (fresh ? "accepted" : "duplicate") + "\"}";
    }
    const std::string answer = R"({"success":true,"data":{"accepted":)" + std::to_string(accepted) +
                               R"(,"duplicates":)" + std::to_string(duplicates) +
                               R"(,"quarantined":0,"rejected":0,"results":[)" + results + "]}}";
    if (roll < 24) {
      for (const std::string& id : ids) ++ledger_.dropped_after_read[id];
      return {0, "", 0ms, true};  // counted, but the answer is lost
    }
    const auto delay = roll < 36 ? std::chrono::milliseconds(20 + roll * 3) : 0ms;
    return {200, answer, delay, false};
  }

  Ledger ledger_;
  uint64_t requests_ = 0;  // under ledger_.lock
  test::FaultyService service_;
};

int CountEntries(const char* folder) {
  int n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// Open descriptors, leaving out TCP sockets with `port` at either end: the
// service's own, and the connections the library's shared connection
// cache keeps to it for later calls.
int DescriptorsBesidesConnectionsOf(int port) {
  std::set<std::string> of_port;  // socket inodes
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  std::getline(tcp, line);
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  const auto ends_with_port = [&](const std::string& address) {
    return address.size() >= 5 && address.compare(address.size() - 5, 5, hex) == 0;
  };
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (ends_with_port(local) || ends_with_port(remote)) of_port.insert(inode);
  }
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[256] = {};
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t len = ::readlink(path.c_str(), target, sizeof target - 1);
      const std::string link(target, len > 0 ? static_cast<size_t>(len) : 0);
      const bool connection = link.rfind("socket:[", 0) == 0 &&
                              of_port.count(link.substr(8, link.size() - 9)) == 1;
      n += !connection;
    }
    ::closedir(d);
  }
  return n - 1;  // the folder's own descriptor
}

std::string Take(char* reply) {
  std::string text = reply != nullptr ? reply : "(null)";
  lp_free(reply);
  return text;
}

// The reply is one compact JSON object with "ok" first; returns it.
json::Value Envelope(const std::string& reply, std::vector<std::string>& problems) {
  json::Value root;
  json::ParseError error;
  if (!json::Parse(reply, json::Syntax::Strict, root, error) || !root.is_object() ||
      root.members().empty() || root.members().front().name != "ok" ||
      !root.members().front().value.is_bool() || json::Serialize(root) != reply) {
    problems.push_back("malformed envelope: " + reply);
    return json::Value();
  }
  return root;
}

// A consume (one operation id) or a usage report (its event ids).
struct Operation {
  std::string id;  // the operation id; empty for a report
  int quantity = 0;
  std::vector<std::string> events;  // event ids of a report, in order
  std::string request;              // the argument JSON
};

struct Outcome {
  Operation op;
  std::string reply;
};

Operation Consume(std::string id, int quantity) {
  Operation op{std::move(id), quantity, {}, {}};
  op.request = R"({"feature":"tokens","operationId":")" + op.id + R"(","quantity":)" +
               std::to_string(quantity) + "}";
  return op;
}

Operation Report(const std::string& prefix, int count) {
  Operation op;
  op.request = R"({"events":[)";
  for (int k = 0; k < count; ++k) {
    op.events.push_back(prefix + "-" + std::to_string(k));
    op.request += (k ? "," : "") + std::string(R"({"eventId":")") + op.events.back() +
                  R"(","model":"m1","inputTokens":)" + std::to_string(10 + k) +
                  R"(,"outputTokens":3,"occurredAt":"2026-12-01T10:00:00Z"})";
  }
  op.request += "]}";
  return op;
}

std::string ClientOptions(const std::string& endpoint, bool logging) {
  return R"({"licenseKey":")" + std::string(test::kScanLicenseKey) + R"(","apiKey":")" +
         std::string(test::kScanApiKey) + R"(","serverEndpoint":")" + endpoint +
         R"(","enableLogging":)" + (logging ? "true" : "false") + "}";
}

int64_t Handle(const std::string& created) {
  const size_t at = created.find("\"handle\":");
  return at == std::string::npos ? 0 : std::stoll(created.substr(at + 9));
}

TEST(LoadWithFaults, ConsumesAndReportsApplyExactlyOnceAndLeaveNothingBehind) {
  // A sanitizer may start a helper thread of its own with the first thread.
  std::thread([] {}).join();
  const int threads_before = CountEntries("/proc/self/task");
  const int descriptors_before = DescriptorsBesidesConnectionsOf(-1);
  auto service = std::make_unique<LedgerService>();
  const int port = service->service().port();
  const std::string endpoint = service->service().BaseUrl();

  std::vector<int64_t> handles;
  for (int c = 0; c < kClients; ++c) handles.push_back(Handle(Take(lp_client_create(
      ClientOptions(endpoint, /*logging=*/c == 0).c_str()))));

  std::mutex lock;
  std::vector<Outcome> outcomes;
  std::vector<Operation> consumed, reported;  // for re-sends, from any thread
  std::vector<std::string> problems;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      const int64_t handle = handles[static_cast<size_t>(t % kClients)];
      for (int j = 0; j < kOperationsPerThread; ++j) {
        const std::string name = std::to_string(t) + "-" + std::to_string(j);
        const bool report = j % 4 == 3;
        Operation op = report ? Report("ev-" + name, 1 + (t + j) % 4) : Consume("op-" + name, 1 + t % 3);
        {
          std::lock_guard<std::mutex> guard(lock);
          std::vector<Operation>& earlier = report ? reported : consumed;
          if (j % 3 == 2 && !earlier.empty()) op = earlier[random() % earlier.size()];
        }
        // Some threads also bring a client of their own and dispose it.
        int64_t own = 0;
        if (t % 8 == 7 && j % 4 == 0) {
          own = Handle(Take(lp_client_create(ClientOptions(endpoint, true).c_str())));
        }
        const int64_t client = own != 0 ? own : handle;
        std::string reply = Take(report ? lp_client_report_usage(client, op.request.c_str())
                                        : lp_client_meter_consume(client, op.request.c_str()));
        if (own != 0) {
          const std::string disposed = Take(lp_client_dispose(own));
          if (disposed != R"({"ok":true})") {
            std::lock_guard<std::mutex> guard(lock);
            problems.push_back("dispose: " + disposed);
          }
        }
        std::lock_guard<std::mutex> guard(lock);
        (report ? reported : consumed).push_back(op);
        outcomes.push_back({std::move(op), std::move(reply)});
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int64_t h : handles) {
    const std::string disposed = Take(lp_client_dispose(h));
    if (disposed != R"({"ok":true})") problems.push_back("dispose: " + disposed);
  }

  // The transport keeps a bounded pool of idle request handles for later
  // calls; past that, one more round of clients created, used and disposed
  // from every thread leaves the process as it found it.
  const int descriptors_after_run = DescriptorsBesidesConnectionsOf(port);
  {
    std::vector<std::thread> round;
    for (int t = 0; t < kThreads; ++t) {
      round.emplace_back([&, t] {
        const int64_t own = Handle(Take(lp_client_create(ClientOptions(endpoint, t % 2 == 0).c_str())));
        const std::string request = R"({"feature":"tokens","operationId":"round-)" +
                                    std::to_string(t) + R"(","quantity":1})";
        Take(lp_client_meter_consume(own, request.c_str()));
        Take(lp_client_dispose(own));
      });
    }
    for (std::thread& t : round) t.join();
  }
  EXPECT_EQ(DescriptorsBesidesConnectionsOf(port), descriptors_after_run);
  service->service().Stop();

  Ledger& ledger = service->ledger();
  std::map<std::string, int> fresh_charges_reported, acceptances_reported;
  int succeeded = 0, failed = 0, reports_succeeded = 0, reports_failed = 0;
  // A failure is one the service gave (503 reads as ServerError) or a
  // connection it dropped (NetworkError) for that id.
  const auto check_failure = [&](const std::string& id, const std::string* code,
                                 const std::string& reply) {
    if (code == nullptr) {
      problems.push_back(id + ": failure without a code: " + reply);
    } else if (*code == "ServerError") {
      if (ledger.failures_given[id].count("ServerError") == 0) {
        problems.push_back(id + ": ServerError the service never gave");
      }
    } else if (*code == "NetworkError") {
      if (ledger.dropped_after_read[id] == 0 && service->service().DroppedBeforeRead() == 0) {
        problems.push_back(id + ": NetworkError without a dropped connection");
      }
    } else {
      problems.push_back(id + ": unexpected failure: " + reply);
    }
  };
  for (const Outcome& o : outcomes) {
    if (!o.op.events.empty()) {
      const json::Value root = Envelope(o.reply, problems);
      if (!root.is_object()) continue;
      // A report that failed before any batch went through is an error reply.
      if (!root.members().front().value.as_bool()) {
        ++reports_failed;
        const json::Value* error = root.Find("error");
        check_failure(o.op.events[0], error != nullptr ? error->FindString("code") : nullptr, o.reply);
        continue;
      }
      const json::Value* result = root.Find("result");
      if (result == nullptr || !result->is_object()) {
        problems.push_back(o.op.events[0] + ": not a result: " + o.reply);
        continue;
      }
      const json::Value* success = result->Find("success");
      if (success == nullptr || !success->is_bool() || !success->as_bool()) {
        ++reports_failed;
        check_failure(o.op.events[0], result->FindString("errorCode"), o.reply);
        continue;
      }
      ++reports_succeeded;
      const json::Value* results = result->Find("results");
      std::vector<std::string> ids;
      for (const json::Value& r : results != nullptr ? results->items() : kNoItems) {
        const std::string* id = r.FindString("eventId");
        const std::string* status = r.FindString("status");
        if (id == nullptr || status == nullptr) continue;
        ids.push_back(*id);
        if (ledger.counted[*id] != 1) problems.push_back(*id + ": verdict for an event never counted");
        if (*status == "accepted") ++acceptances_reported[*id];
        else if (*status != "duplicate") problems.push_back(*id + ": status " + *status);
      }
      if (ids != o.op.events) problems.push_back(o.op.events[0] + ": verdicts of other events: " + o.reply);
      continue;
    }
    const json::Value root = Envelope(o.reply, problems);
    if (!root.is_object()) continue;
    const json::Value* result = root.Find("result");
    if (!root.members().front().value.as_bool() || result == nullptr || !result->is_object()) {
      problems.push_back(o.op.id + ": not a result: " + o.reply);
      continue;
    }
    const json::Value* success = result->Find("success");
    const std::string* code = result->FindString("errorCode");
    const std::string* message = result->FindString("message");
    if (success != nullptr && success->is_bool() && success->as_bool()) {
      ++succeeded;
      if (ledger.charged[o.op.id] != 1) problems.push_back(o.op.id + ": success never charged");
      if (message == nullptr || *message != "charged " + o.op.id) {
        problems.push_back(o.op.id + ": another operation's answer: " + o.reply);
      }
      const json::Value* replay = result->Find("idempotentReplay");
      if (replay != nullptr && replay->is_bool() && !replay->as_bool()) ++fresh_charges_reported[o.op.id];
      continue;
    }
    ++failed;
    check_failure(o.op.id, code, o.reply);
  }
  for (const auto& [id, n] : acceptances_reported) {
    if (n > 1) problems.push_back(id + ": reported as accepted " + std::to_string(n) + " times");
  }
  for (const auto& [id, n] : ledger.counted) {
    if (n > 1) problems.push_back(id + ": counted " + std::to_string(n) + " times");
  }
  for (const auto& [id, n] : fresh_charges_reported) {
    if (n > 1) problems.push_back(id + ": reported as freshly charged " + std::to_string(n) + " times");
  }
  for (const auto& [id, n] : ledger.charged) {
    if (n > 1) problems.push_back(id + ": charged " + std::to_string(n) + " times");
  }
  problems.insert(problems.end(), ledger.anomalies.begin(), ledger.anomalies.end());

  int server_errors = 0, dropped_after_read = 0;
  for (const auto& [id, codes] : ledger.failures_given) server_errors += static_cast<int>(codes.size());
  for (const auto& [id, n] : ledger.dropped_after_read) dropped_after_read += n;
  std::printf("consumes: %d succeeded, %d failed; reports: %d succeeded, %d failed; ids answered "
              "503: %d, connections dropped before reading: %d, ids dropped after reading: %d\n",
              succeeded, failed, reports_succeeded, reports_failed, server_errors,
              service->service().DroppedBeforeRead(), dropped_after_read);
  EXPECT_EQ(outcomes.size(), static_cast<size_t>(kThreads * kOperationsPerThread));
  EXPECT_GT(succeeded, failed);  // the faults are rarer than the successes
  EXPECT_GT(reports_succeeded, reports_failed);
  EXPECT_GT(service->service().DroppedBeforeRead(), 0);
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;

  // The service's own threads have ended; the library has none left.
  service.reset();
  EXPECT_EQ(CountEntries("/proc/self/task"), threads_before);
  // Each idle request handle of the pool (at most 64) holds a socket pair.
  EXPECT_LE(DescriptorsBesidesConnectionsOf(port), descriptors_before + 2 * 64);
}

}  // namespace
}  // namespace ombrasil
