/*
 * Drives real license clients through the C exports against a loopback service, with the SDK's
 * static state reset around each test. Register puts a client straight into the registry and
 * returns its handle; Consume and Balance pass that handle to an export and return its reply as
 * text. Clients share the fixture's logger unless a test brings its own, so a test can read what
 * was logged and when. TearDown disposes the registered handles first and only then resets the
 * statics.
 */
#pragma once
// Shared set-up of the metering tests: a private home for the process, a
// loopback service per test, clients registered with a logger the test can
// read, and the exports' replies as text.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/sdk_api_key.h"
#include "config/sdk_configuration.h"
#include "config/sdk_folders.h"
#include "logging/null_license_logger.h"
#include "metering/meter_manager.h"
#include "native/client_registry.h"
#include "native/license_client.h"
#include "native/reply_test_util.h"
#include "ombrasil/ombrasil.h"
#include "support/loopback_service.h"
#include "support/private_home.h"
#include "support/temp_dir.h"

namespace ombrasil::test {

// Being inline, this is one object for the whole test program, however many files include the
// header.
inline PrivateHome private_home{"ombrasil-metering"};

// Keeps every entry with the monotonic time it arrived.
class TimedLogger final : public ILicenseLogger {
 public:
  struct Entry {
    LicenseLogLevel level;
    std::string message;
    std::chrono::steady_clock::time_point at;
  };
  using ILicenseLogger::Log;
  void Log(LicenseLogLevel level, std::string_view message, const std::exception_ptr&) override {
    std::lock_guard<std::mutex> guard(lock_);
    // The time is read under the lock, so the order of the entries and their times agree even when
    // several threads log.
    entries_.push_back({level, std::string(message), std::chrono::steady_clock::now()});
  }
  // Returns a copy, so a caller can walk the entries while clients go on logging.
  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
  }
  // Takes no lock itself: Entries does, and the mutex is not recursive.
  std::vector<std::string> Messages(LicenseLogLevel level) const {
    std::vector<std::string> out;
    for (const Entry& e : Entries()) {
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
};

class MeteringTest : public ::testing::Test {
 protected:
  static constexpr const char* kApiKey = "api-key-0123456789";

  void SetUp() override {
    SdkFolders::SetBaseDirectoryForTesting(base_.path().string() + "/");
    SdkConfiguration::ResetForTesting();
    SdkApiKey::ResetForTesting();
    SdkConfiguration::SetLogger(NullLicenseLogger::Shared());
    MeterManager::ResetHardwareIdForTesting([] { return std::string("hw-test"); });
  }
  void TearDown() override {
    // A handle the test has already disposed just yields an InvalidHandle reply here, freed like
    // any other.
    for (int64_t handle : handles_) lp_free(lp_client_dispose(handle));
    MeterManager::SetLogger(nullptr);
    MeterManager::ResetHardwareIdForTesting();
    SdkConfiguration::ResetForTesting();
    SdkApiKey::ResetForTesting();
    SdkFolders::ResetBaseDirectoryForTesting();
  }

  // A registered client whose logger is `log`; the endpoint is the test
  // service's unless given.
  int64_t Register(std::string license_key = "LIC-0123456789",
                   std::optional<std::string> endpoint = std::nullopt,
                   std::shared_ptr<ILicenseLogger> log = nullptr) {
    LicenseClientOptions options;
    options.LicenseKey = std::move(license_key);
    // Only a missing endpoint falls back to the service; an empty string counts as given.
    options.ServerEndpoint = endpoint ? *endpoint : service_.BaseUrl();
    options.ApiKey = std::string(kApiKey);
    LoggerPtr logger = log ? std::move(log) : std::static_pointer_cast<ILicenseLogger>(log_);
    options.Logger = logger;
    const int64_t handle = ClientRegistry::NextHandle();
    // Added directly rather than through lp_client_create, whose JSON options cannot carry a
    // logger object.
    ClientRegistry::Add(handle, std::make_shared<LicenseClient>(std::move(options), logger));
    handles_.push_back(handle);
    return handle;
  }

  std::string Consume(int64_t handle, const char* request) {
    return TakeReply(lp_client_meter_consume(handle, request));
  }
  std::string Balance(int64_t handle) { return TakeReply(lp_client_meter_balance(handle)); }

  LoopbackService service_;
  TempDir base_{"ombrasil-metering-base"};
  std::shared_ptr<TimedLogger> log_ = std::make_shared<TimedLogger>();
  std::vector<int64_t> handles_;
};

}  // namespace ombrasil::test
