// Meter consume through the C exports against the loopback service, which
// runs in a process of its own (ombrasil_loopback_server) and answers every
// consume at once with a success; next to it the same request made with
// bare libcurl. Times are wall-clock; the CPU column is the calling
// threads' own CPU time.
//
// Extra flags: --rss_cycles=N sets the create/consume/dispose cycles of the
// memory benchmark (default 100000).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ombrasil/ombrasil.h"
#include "private_home.h"
#include "raw_post.h"
#include "service_process.h"

namespace {

using ombrasil::bench::Consume;
using ombrasil::bench::CreateClient;
using ombrasil::bench::Dispose;
using ombrasil::bench::RawPost;
using ombrasil::bench::ServiceProcess;

// Requests the service keeps between clearings; its record would otherwise
// grow through the whole run.
constexpr int kClearEvery = 1000;

ServiceProcess& Service() {
  static ServiceProcess* service = new ServiceProcess();
  return *service;
}

std::string Options() { return ombrasil::bench::OptionsFor(Service().BaseUrl()); }

const std::string& HardwareId() {
  static const std::string id = ombrasil::bench::HardwareId();
  return id;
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
  ServiceProcess& service = Service();
  const int64_t handle = CreateClient(Options());
  if (handle == 0 || !Consume(handle)) {
    state.SkipWithError("the first consume failed");
    Dispose(handle);
    return;
  }
  service.Clear();
  for (auto _ : state) {
    if (!Consume(handle)) {
      state.SkipWithError("a consume failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["connections"] = static_cast<double>(service.Read().connections);
  service.Clear();
  Dispose(handle);
}
BENCHMARK(BM_ConsumeSequential)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RawCurlSequential(benchmark::State& state) {
  ServiceProcess& service = Service();
  RawPost post(service.BaseUrl(), HardwareId());
  if (!post.Send()) {
    state.SkipWithError("the first raw POST failed");
    return;
  }
  service.Clear();
  for (auto _ : state) {
    if (!post.Send()) {
      state.SkipWithError("a raw POST failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["connections"] = static_cast<double>(service.Read().connections);
  service.Clear();
}
BENCHMARK(BM_RawCurlSequential)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What the service and the machine give to threads that each keep their
// own connection. items_per_second is the calls per second of all threads.
void BM_RawCurlThreads(benchmark::State& state) {
  ServiceProcess& service = Service();
  RawPost post(service.BaseUrl(), HardwareId());
  int64_t failed = post.Send() ? 0 : 1;
  for (auto _ : state) {
    if (!post.Send()) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  if (failed > 0) state.SkipWithError("a raw POST failed");
}
BENCHMARK(BM_RawCurlThreads)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Every thread consumes through its own client. A thread never leaves the
// loop early, as the others wait for it at its end.
void BM_ConsumeThreads(benchmark::State& state) {
  const int64_t handle = CreateClient(Options());
  int64_t failed = handle != 0 && Consume(handle) ? 0 : 1;
  for (auto _ : state) {
    if (!Consume(handle)) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  if (failed > 0) state.SkipWithError("a consume failed");
  Dispose(handle);
}
BENCHMARK(BM_ConsumeThreads)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->Threads(16)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Every connection the service saw between the clearings came from these
// calls.
void BM_ConnectionsPer1000Consumes(benchmark::State& state) {
  ServiceProcess& service = Service();
  const int64_t handle = CreateClient(Options());
  service.Clear();
  constexpr int kCalls = 1000;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      if (!Consume(handle)) {
        state.SkipWithError("a consume failed");
        break;
      }
    }
  }
  const ServiceProcess::Stats stats = service.Read();
  state.counters["requests"] = static_cast<double>(stats.requests);
  state.counters["connections"] = static_cast<double>(stats.connections);
  service.Clear();
  Dispose(handle);
}
BENCHMARK(BM_ConnectionsPer1000Consumes)->Iterations(1)->Unit(benchmark::kMillisecond);

// Growth of the resident set over create/consume/dispose cycles, after a
// warm-up that brings every cache and pool to its working size.
void BM_CreateConsumeDisposeMemory(benchmark::State& state) {
  ServiceProcess& service = Service();
  const std::string options = Options();
  const int64_t cycles = state.range(0);
  bool failed = false;
  auto cycle = [&](int64_t i) {
    const int64_t handle = CreateClient(options);
    if (handle == 0 || !Consume(handle)) failed = true;
    Dispose(handle);
    if ((i + 1) % kClearEvery == 0) service.Clear();
  };
  constexpr int64_t kWarmUp = 5000;
  for (int64_t i = 0; i < kWarmUp && !failed; ++i) cycle(i);
  service.Clear();
  const long before = ResidentKiB();
  for (auto _ : state) {
    for (int64_t i = 0; i < cycles && !failed; ++i) cycle(i);
  }
  service.Clear();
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

  ombrasil::bench::PrivateHome home;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!Service().ok()) {
    std::fprintf(stderr, "ombrasil_loopback_server did not start\n");
    return 1;
  }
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
