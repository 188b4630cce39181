// Meter consume through the C exports against the loopback service, which
// answers every consume at once with a success. The responder runs in this
// process, so its threads share the cores with the callers.
//
// Extra flags: --rss_cycles=N sets the create/consume/dispose cycles of the
// memory benchmark (default 100000).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/sdk_folders.h"
#include "ombrasil/ombrasil.h"
#include "support/loopback_service.h"
#include "support/temp_dir.h"

namespace {

using ombrasil::test::LoopbackService;
using ombrasil::test::RecordedRequest;
using ombrasil::test::ScriptedAnswer;

constexpr const char* kPath = "/api/meter/consume";
constexpr const char* kAnswer =
    R"({"success":true,"data":{"success":true,"balance":7,"costApplied":1}})";
constexpr const char* kConsume = R"({"feature":"ocr","operationId":"op-bench-0001"})";
// Requests the service keeps between clearings; its record would otherwise
// grow through the whole run.
constexpr int kClearEvery = 1000;

std::unique_ptr<LoopbackService> StartResponder() {
  auto service = std::make_unique<LoopbackService>();
  service->SetDefault("POST", kPath, ScriptedAnswer::Json(200, kAnswer));
  return service;
}

LoopbackService& SharedResponder() {
  static const std::unique_ptr<LoopbackService> service = StartResponder();
  return *service;
}

std::string OptionsFor(const LoopbackService& service) {
  return R"({"licenseKey":"LIC-0123456789","serverEndpoint":")" + service.BaseUrl() +
         R"(","apiKey":"api-key-0123456789"})";
}

// 0 when the reply holds no handle.
int64_t CreateClient(const std::string& options) {
  char* reply = lp_client_create(options.c_str());
  int64_t handle = 0;
  if (reply != nullptr) {
    if (const char* at = std::strstr(reply, "\"handle\":")) handle = std::strtoll(at + 9, nullptr, 10);
  }
  lp_free(reply);
  return handle;
}

bool Consume(int64_t handle) {
  char* reply = lp_client_meter_consume(handle, kConsume);
  const bool ok = reply != nullptr && std::strstr(reply, R"("result":{"success":true)") != nullptr;
  lp_free(reply);
  return ok;
}

void Dispose(int64_t handle) { lp_free(lp_client_dispose(handle)); }

// The service notes the client's port of each request: one port, one
// connection.
size_t DistinctConnections(const LoopbackService& service) {
  std::set<int> ports;
  for (const RecordedRequest& r : service.Requests()) ports.insert(r.remote_port);
  return ports.size();
}

long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) {
      kib = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

void BM_ConsumeSequential(benchmark::State& state) {
  LoopbackService& service = SharedResponder();
  const int64_t handle = CreateClient(OptionsFor(service));
  if (handle == 0 || !Consume(handle)) {
    state.SkipWithError("the first consume failed");
    Dispose(handle);
    return;
  }
  service.ClearRequests();
  for (auto _ : state) {
    if (!Consume(handle)) {
      state.SkipWithError("a consume failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["connections"] = static_cast<double>(DistinctConnections(service));
  service.ClearRequests();
  Dispose(handle);
}
BENCHMARK(BM_ConsumeSequential)->UseRealTime()->Unit(benchmark::kMicrosecond);

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The library's own consume request as the service received it; empty
// body when none could be made.
const RecordedRequest& LibraryRequest() {
  static const RecordedRequest model = [] {
    LoopbackService& service = SharedResponder();
    const int64_t handle = CreateClient(OptionsFor(service));
    service.ClearRequests();
    const bool sent = handle != 0 && Consume(handle);
    Dispose(handle);
    const std::vector<RecordedRequest> seen = service.Requests();
    return sent && seen.size() == 1 ? seen[0] : RecordedRequest{};
  }();
  return model;
}

// The same body and headers as the library's request over one easy handle
// kept for all calls, so over one connection.
class RawPost {
 public:
  RawPost(const LoopbackService& service, const RecordedRequest& model) : body_(model.body) {
    for (const char* name : {"Content-Type", "X-API-KEY"}) {
      const std::string line = std::string(name) + ": " + model.Header(name).value_or("");
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    // The library suppresses these two of curl's defaults as well.
    headers_ = curl_slist_append(headers_, "Accept:");
    headers_ = curl_slist_append(headers_, "Expect:");
    h_ = curl_easy_init();
    curl_easy_setopt(h_, CURLOPT_URL, service.Url(kPath).c_str());
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h_, CURLOPT_POST, 1L);
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &answer_);
  }
  ~RawPost() {
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
  }
  RawPost(const RawPost&) = delete;
  RawPost& operator=(const RawPost&) = delete;

  bool Send() {
    answer_.clear();
    long status = 0;
    const bool ok = curl_easy_perform(h_) == CURLE_OK &&
                    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                    status == 200;
    benchmark::DoNotOptimize(answer_.data());
    return ok;
  }

 private:
  std::string body_;
  curl_slist* headers_ = nullptr;
  CURL* h_ = nullptr;
  std::string answer_;
};

void BM_RawCurlSequential(benchmark::State& state) {
  LoopbackService& service = SharedResponder();
  const RecordedRequest& model = LibraryRequest();
  if (model.body.empty()) {
    state.SkipWithError("no library request to copy");
    return;
  }
  RawPost post(service, model);
  service.ClearRequests();
  for (auto _ : state) {
    if (!post.Send()) {
      state.SkipWithError("a raw POST failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["connections"] = static_cast<double>(DistinctConnections(service));
  service.ClearRequests();
}
BENCHMARK(BM_RawCurlSequential)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What the responder and the machine give to threads that each keep their
// own connection. Not run with 16 threads: the responder's fixed pool has
// one worker per open connection (max(8, hardware threads - 1) workers), so
// threads beyond it would wait out a 30 s keep-alive time-out.
void BM_RawCurlThreads(benchmark::State& state) {
  LoopbackService& service = SharedResponder();
  const RecordedRequest& model = LibraryRequest();
  if (state.thread_index() == 0) service.ClearRequests();
  RawPost post(service, model);
  int64_t failed = model.body.empty() ? 1 : 0;
  for (auto _ : state) {
    if (!post.Send()) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  if (failed > 0) state.SkipWithError("a raw POST failed");
  if (state.thread_index() == 0) {
    state.counters["connections"] = static_cast<double>(DistinctConnections(service));
    service.ClearRequests();
  }
}
BENCHMARK(BM_RawCurlThreads)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Every thread consumes through its own client; items_per_second is the
// calls per second of all threads together. A thread never leaves the loop
// early, as the others wait for it at its end.
void BM_ConsumeThreads(benchmark::State& state) {
  LoopbackService& service = SharedResponder();
  if (state.thread_index() == 0) service.ClearRequests();
  const int64_t handle = CreateClient(OptionsFor(service));
  int64_t failed = handle != 0 && Consume(handle) ? 0 : 1;
  for (auto _ : state) {
    if (!Consume(handle)) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  if (failed > 0) state.SkipWithError("a consume failed");
  // Past the loop every thread has finished its calls.
  if (state.thread_index() == 0) {
    state.counters["connections"] = static_cast<double>(DistinctConnections(service));
    service.ClearRequests();
  }
  Dispose(handle);
}
BENCHMARK(BM_ConsumeThreads)
    ->Threads(1)
    ->Threads(4)
    // Around curl's default cap of 5 cached connections.
    ->Threads(5)
    ->Threads(6)
    ->Threads(8)
    ->Threads(16)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A service of its own, so every connection it saw came from these calls.
void BM_ConnectionsPer1000Consumes(benchmark::State& state) {
  const std::unique_ptr<LoopbackService> service = StartResponder();
  const int64_t handle = CreateClient(OptionsFor(*service));
  constexpr int kCalls = 1000;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      if (!Consume(handle)) {
        state.SkipWithError("a consume failed");
        break;
      }
    }
  }
  state.counters["requests"] = static_cast<double>(service->RequestCount());
  state.counters["connections"] = static_cast<double>(DistinctConnections(*service));
  Dispose(handle);
}
BENCHMARK(BM_ConnectionsPer1000Consumes)->Iterations(1)->Unit(benchmark::kMillisecond);

// Growth of the resident set over create/consume/dispose cycles, after a
// warm-up that brings every cache and pool to its working size.
void BM_CreateConsumeDisposeMemory(benchmark::State& state) {
  LoopbackService& service = SharedResponder();
  const std::string options = OptionsFor(service);
  const int64_t cycles = state.range(0);
  bool failed = false;
  auto cycle = [&](int64_t i) {
    const int64_t handle = CreateClient(options);
    if (handle == 0 || !Consume(handle)) failed = true;
    Dispose(handle);
    if ((i + 1) % kClearEvery == 0) service.ClearRequests();
  };
  constexpr int64_t kWarmUp = 5000;
  for (int64_t i = 0; i < kWarmUp && !failed; ++i) cycle(i);
  service.ClearRequests();
  const long before = ResidentKiB();
  for (auto _ : state) {
    for (int64_t i = 0; i < cycles && !failed; ++i) cycle(i);
  }
  service.ClearRequests();
  const long after = ResidentKiB();
  if (failed) {
    state.SkipWithError("a cycle failed");
    return;
  }
  state.SetItemsProcessed(cycles);
  state.counters["cycles"] = static_cast<double>(cycles);
  state.counters["rss_before_KiB"] = static_cast<double>(before);
  state.counters["rss_growth_KiB"] = static_cast<double>(after - before);
}

// HOME, the per-user data folder and the folder beside the program all
// point into a folder of this run, so nothing lands in the user's home.
class PrivateHome {
 public:
  PrivateHome() {
    std::filesystem::create_directories(dir_ / "data");
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ombrasil::SdkFolders::SetBaseDirectoryForTesting(dir_.path().string() + "/");
  }

 private:
  ombrasil::test::TempDir dir_{"ombrasil-bench"};
};

}  // namespace

int main(int argc, char** argv) {
  int64_t rss_cycles = 100000;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.rfind("--rss_cycles=", 0) == 0) {
      rss_cycles = std::strtoll(argv[i] + 13, nullptr, 10);
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());

  PrivateHome home;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::RegisterBenchmark("BM_CreateConsumeDisposeMemory", BM_CreateConsumeDisposeMemory)
      ->Arg(rss_cycles)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
