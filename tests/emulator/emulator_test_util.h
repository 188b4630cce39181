#pragma once
// Shared set-up of the emulator and tool tests: a private home for the
// process, an emulator per test on a free port, and clients of the library
// pointed at it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "native/reply_test_util.h"
#include "seed.h"
#include "server.h"
#include "support/temp_dir.h"

namespace ombrasil::test {

// Points HOME and XDG_DATA_HOME into a folder of this process before any
// test runs, so the device identifier's store is not the real user's.
class EmulatorTestHome {
 public:
  EmulatorTestHome() {
    std::filesystem::create_directories(root_ / "data");
    setenv("HOME", root_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }

 private:
  TempDir root_{"ombrasil-emulator-home"};
};
inline EmulatorTestHome emulator_test_home;

// Two products ("app" reports usage, "other" does not), an API key for each,
// a licence with 10.00 credits, one without a wallet, one of "other".
inline constexpr std::string_view kTestSeed = R"({
  "products": [
    {"id": "app", "prices": {"export": 2.50, "tiny": 0.01, "big": 1000, "whole": 1, "milli": 0.005}},
    {"id": "other", "appReportingAllowed": false, "prices": {"export": 1}}
  ],
  "apiKeys": [
    {"key": "app-key", "product": "app"},
    {"key": "other-key", "product": "other"}
  ],
  "licenses": [
    {"key": "LIC", "product": "app",
     "wallet": {"balance": 10.00, "lowBalanceThreshold": 2, "unitLabel": "credits", "planName": "Test"}},
    {"key": "NO-WALLET", "product": "app"},
    {"key": "OTHER", "product": "other", "wallet": {"balance": 5}}
  ]
})";

class RunningEmulator {
 public:
  explicit RunningEmulator(std::string_view seed_text = kTestSeed, emulator::Faults faults = {}) {
    emulator::Seed seed;
    std::string error;
    if (!emulator::ParseSeed(seed_text, seed, error)) throw std::runtime_error(error);
    server_ = std::make_unique<emulator::Server>(std::move(seed), faults, false);
    port_ = server_->Bind("127.0.0.1", 0);
    server_->Start();
  }
  std::string Endpoint() const { return server_->BaseEndpoint(); }
  int port() const { return port_; }

 private:
  std::unique_ptr<emulator::Server> server_;
  int port_ = 0;
};

// A client of the library; disposed with the object.
class LibraryClient {
 public:
  LibraryClient(const std::string& endpoint, std::string_view license_key,
                std::string_view api_key) {
    const std::string options = "{\"serverEndpoint\":\"" + endpoint + "\",\"licenseKey\":\"" +
                                std::string(license_key) + "\",\"apiKey\":\"" +
                                std::string(api_key) + "\"}";
    handle_ = CreateClient(options.c_str());
    EXPECT_GT(handle_, 0);
  }
  ~LibraryClient() { lp_free(lp_client_dispose(handle_)); }
  LibraryClient(const LibraryClient&) = delete;
  LibraryClient& operator=(const LibraryClient&) = delete;

  // The "result" object of a consume reply.
  json::Value Consume(std::string_view feature, std::string_view operation_id, int quantity = 1) {
    const std::string request = "{\"feature\":\"" + std::string(feature) + "\",\"operationId\":\"" +
                                std::string(operation_id) +
                                "\",\"quantity\":" + std::to_string(quantity) + "}";
    return Payload(TakeReply(lp_client_meter_consume(handle_, request.c_str())), "result");
  }
  // The "balance" object of a balance reply.
  json::Value Balance() { return Payload(TakeReply(lp_client_meter_balance(handle_)), "balance"); }
  // Whole replies of the usage operations.
  json::Value Report(const std::string& events) {
    return ParseReply(TakeReply(lp_client_report_usage(handle_, events.c_str())));
  }
  json::Value Usage(const std::string& query = "{}") {
    return ParseReply(TakeReply(lp_client_usage(handle_, query.c_str())));
  }

 private:
  static json::Value Payload(const std::string& reply, std::string_view name) {
    json::Value root = ParseReply(reply);
    for (json::Member& m : root.members()) {
      if (m.name == name) return std::move(m.value);
    }
    ADD_FAILURE() << "no " << name << " in " << reply;
    return json::Value();
  }

  int64_t handle_ = 0;
};

// Member text (a string's value or a number's literal); "<absent>" or
// "<null>" otherwise, so expectations read plainly.
inline std::string Text(const json::Value& object, std::string_view name) {
  const json::Value* v = object.Find(name);
  if (v == nullptr) return "<absent>";
  if (v->is_null()) return "<null>";
  if (v->is_bool()) return v->as_bool() ? "true" : "false";
  return v->text();
}

}  // namespace ombrasil::test
