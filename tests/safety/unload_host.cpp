// A host program that loads libombrasil.so by path, uses it with usage
// tracking switched on by a settings file next to itself, unloads it and
// then lives on past the tracking timer's first tick.
//   unload_host <library path> <service base url> <milliseconds to live on>
// Prints "mapped" or "unmapped" (whether the library's code stayed in the
// process after dlclose) and exits with 0, or with 3 when it was unmapped.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: unload_host <library> <url> <milliseconds>\n");
    return 2;
  }
  char resolved[4096];
  if (::realpath(argv[1], resolved) == nullptr) return 2;
  void* library = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
    return 2;
  }
  using Create = char* (*)(const char*);
  using Call = char* (*)(int64_t, const char*);
  using Dispose = char* (*)(int64_t);
  using Free = void (*)(void*);
  auto create = reinterpret_cast<Create>(::dlsym(library, "lp_client_create"));
  auto consume = reinterpret_cast<Call>(::dlsym(library, "lp_client_meter_consume"));
  auto dispose = reinterpret_cast<Dispose>(::dlsym(library, "lp_client_dispose"));
  auto release = reinterpret_cast<Free>(::dlsym(library, "lp_free"));
  if (!create || !consume || !dispose || !release) return 2;

  const std::string options =
      std::string(R"({"licenseKey":"LK-unload-host","serverEndpoint":")") + argv[2] + R"("})";
  char* reply = create(options.c_str());
  std::printf("%s\n", reply);
  release(reply);
  // The first service operation loads the settings and starts the timer.
  reply = consume(1, R"({"feature":"f","quantity":1,"operationId":"unload-1"})");
  std::printf("%s\n", reply);
  release(reply);
  release(dispose(1));

  if (::dlclose(library) != 0) {
    std::fprintf(stderr, "dlclose: %s\n", ::dlerror());
    return 2;
  }
  const bool mapped = Mapped(resolved);
  std::printf("%s\n", mapped ? "mapped" : "unmapped");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
  return mapped ? 0 : 3;
}
