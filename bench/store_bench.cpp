// The protected store's cost is one full key derivation per read or write.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "store/local_data_protector.h"
#include "store/secure_local_store.h"

namespace {

using ombrasil::LocalDataProtector;
using ombrasil::SecureLocalStore;

void BM_DeriveKey(benchmark::State& state) {
  for (auto _ : state) {
    ombrasil::ProtectionKey key = LocalDataProtector::DeriveKey();
    benchmark::DoNotOptimize(key.bytes().data());
  }
}
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond);

void BM_TryGetString(benchmark::State& state) {
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrasil-bench-XXXXXX";
  if (mkdtemp(root.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const SecureLocalStore store(std::string_view("hwid"), root);
  store.SetString("device-fingerprint", std::string(64, 'a'));
  std::string value;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.TryGetString("device-fingerprint", value));
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_TryGetString)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
