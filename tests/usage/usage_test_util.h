#pragma once
// Shared set-up of the usage tests: a private home for the process, a
// loopback service per test, clients registered with a logger the test can
// read, and the exports' replies as text.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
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
#include "store/hardware_id_cache.h"
#include "support/loopback_service.h"
#include "support/private_home.h"
#include "support/recording_logger.h"
#include "support/temp_dir.h"
#include "usage/usage_report_manager.h"

namespace ombrasil::test {

inline PrivateHome usage_private_home{"ombrasil-usage"};

class UsageTest : public ::testing::Test {
 protected:
  static constexpr const char* kApiKey = "api-key-0123456789";
  static constexpr const char* kLicense = "LIC-0123456789";

  void SetUp() override {
    SdkFolders::SetBaseDirectoryForTesting(base_.path().string() + "/");
    SdkConfiguration::ResetForTesting();
    SdkApiKey::ResetForTesting();
    SdkConfiguration::SetLogger(NullLicenseLogger::Shared());
    HardwareIdCache::ResetForTesting([] { return std::string("hw-test"); });
  }
  void TearDown() override {
    for (int64_t handle : handles_) lp_free(lp_client_dispose(handle));
    UsageReportManager::SetLogger(nullptr);
    MeterManager::SetLogger(nullptr);
    HardwareIdCache::ResetForTesting();
    SdkConfiguration::ResetForTesting();
    SdkApiKey::ResetForTesting();
    SdkFolders::ResetBaseDirectoryForTesting();
  }

  // A registered client whose logger is the test's; the endpoint is the
  // test service's unless given.
  int64_t Register(std::string license_key = kLicense,
                   std::optional<std::string> endpoint = std::nullopt,
                   std::string api_key = kApiKey) {
    LicenseClientOptions options;
    options.LicenseKey = std::move(license_key);
    options.ServerEndpoint = endpoint ? *endpoint : service_.BaseUrl();
    options.ApiKey = std::move(api_key);
    options.Logger = log_;
    const int64_t handle = ClientRegistry::NextHandle();
    ClientRegistry::Add(handle, std::make_shared<LicenseClient>(std::move(options), log_));
    handles_.push_back(handle);
    return handle;
  }

  // The service's base path as the configuration step resolves it.
  std::string Path(std::string_view path) const { return "/api" + std::string(path); }

  std::string Report(int64_t handle, const char* events) {
    return TakeReply(lp_client_report_usage(handle, events));
  }
  std::string Report(int64_t handle, const std::string& events) {
    return Report(handle, events.c_str());
  }
  std::string Usage(int64_t handle, const char* query) {
    return TakeReply(lp_client_usage(handle, query));
  }

  std::vector<RecordedRequest> Sent() const { return service_.Requests(); }

  LoopbackService service_;
  TempDir base_{"ombrasil-usage-base"};
  std::shared_ptr<RecordingLogger> log_ = RecordingLogger::Make();
  std::vector<int64_t> handles_;
};

}  // namespace ombrasil::test
