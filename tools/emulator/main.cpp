// ombrasil-emulator: a local stand-in for the vendor's licensing and usage
// service, for developing and testing against the library offline.
//
// The first line on standard output is the base endpoint to give clients,
// e.g. "http://127.0.0.1:43125/api". SIGINT and SIGTERM stop it cleanly.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "seed.h"
#include "server.h"

using namespace ombrasil::emulator;

namespace {

constexpr int kUsageError = 2;

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Local emulator of the licensing and usage service.", "ombrasil-emulator"};
  std::string host = "127.0.0.1";
  int port = 0;
  std::string seed_path;
  Faults faults;
  bool verbose = false;
  bool print_seed = false;
  app.add_option("--host", host, "Address to listen on")->capture_default_str();
  app.add_option("--port", port, "Port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--seed", seed_path, "JSON seed file (products, API keys, licences, wallets)");
  app.add_option("--fail-rate", faults.fail_rate, "Share of requests answered 503, from 0 to 1")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--drop-rate", faults.drop_rate,
                 "Share of requests carried out, then closed without an answer, from 0 to 1")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--latency-ms", faults.latency_ms, "Wait before handling each request")
      ->check(CLI::Range(0, 60000));
  app.add_flag("--verbose", verbose, "Print one line per request on standard error");
  app.add_flag("--print-default-seed", print_seed, "Print the built-in seed and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kUsageError;
  }

  if (print_seed) {
    std::cout << DefaultSeedText();
    return 0;
  }
  std::string seed_text(DefaultSeedText());
  if (!seed_path.empty() && !ReadFile(seed_path, seed_text)) {
    std::cerr << "ombrasil-emulator: cannot read the seed file " << seed_path << "\n";
    return kUsageError;
  }
  Seed seed;
  std::string error;
  if (!ParseSeed(seed_text, seed, error)) {
    std::cerr << "ombrasil-emulator: " << (seed_path.empty() ? "built-in seed" : seed_path)
              << ": " << error << "\n";
    return kUsageError;
  }

  // Every thread started from here on inherits the blocked signals; one
  // thread waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    Server server(std::move(seed), faults, verbose);
    server.Bind(host, port);
    std::printf("%s\n", server.BaseEndpoint().c_str());
    std::fflush(stdout);
    std::thread watcher([&] {
      int received = 0;
      sigwait(&stop_signals, &received);
      server.Stop();
    });
    server.Run();
    // Run also ends without a signal when the accept loop fails.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
  } catch (const std::exception& e) {
    std::cerr << "ombrasil-emulator: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
