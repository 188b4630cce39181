// Deterministic counts for one consume: run as
//   ombrasil_consume_count library|raw CALLS
// it makes a warm-up of calls, then CALLS calls inside measured_calls(),
// and prints the heap allocations (malloc, calloc, realloc, aligned) made
// on the way, per call. The instructions come from the same run under
// callgrind with --toggle-collect=measured_calls (bench/count_consume.sh).
// The service runs in a process of its own.
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "config/sdk_folders.h"
#include "ombrasil/ombrasil.h"
#include "raw_post.h"
#include "service_process.h"
#include "support/temp_dir.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
inline void Note() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// Every allocation of the process, libcurl's and OpenSSL's included.
extern "C" {
void* malloc(size_t n) {
  Note();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  Note();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  Note();
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  Note();
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  Note();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  Note();
  *out = __libc_memalign(a, n);
  return *out != nullptr ? 0 : 12;
}
void free(void* p) { __libc_free(p); }
}

namespace {

using ombrasil::bench::Consume;
using ombrasil::bench::CreateClient;
using ombrasil::bench::RawPost;

int64_t g_handle = 0;
RawPost* g_raw = nullptr;

}  // namespace

int Calls(int calls) {
  int ok = 0;
  for (int i = 0; i < calls; ++i) ok += g_raw != nullptr ? g_raw->Send() : Consume(g_handle);
  return ok;
}

// What callgrind collects: exactly the measured calls, none of the warm-up.
extern "C" __attribute__((noinline)) int measured_calls(int calls) { return Calls(calls); }

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s library|raw CALLS\n", argv[0]);
    return 2;
  }
  const bool raw = std::strcmp(argv[1], "raw") == 0;
  const int calls = std::atoi(argv[2]);
  ombrasil::test::TempDir home("ombrasil-count");
  std::filesystem::create_directories(home / "data");
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ombrasil::SdkFolders::SetBaseDirectoryForTesting(home.path().string() + "/");

  ombrasil::bench::ServiceProcess service;
  if (!service.ok()) return 1;
  const std::string hardware_id = ombrasil::bench::HardwareId();
  RawPost post(service.BaseUrl(), hardware_id);
  if (raw) g_raw = &post;
  else g_handle = CreateClient(ombrasil::bench::OptionsFor(service.BaseUrl()));

  constexpr int kWarmUp = 200;
  if (Calls(kWarmUp) != kWarmUp) return 1;
  g_allocations = 0;
  g_counting = true;
  const int ok = measured_calls(calls);
  g_counting = false;
  if (ok != calls) return 1;
  std::printf("%s: %d calls, %.2f allocations per call\n", raw ? "raw libcurl" : "library", calls,
              static_cast<double>(g_allocations.load()) / calls);
  return 0;
}
