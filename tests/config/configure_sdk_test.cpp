// The configuration step and SdkConfiguration in one process: which endpoint
// and API key win for first and later clients, what a refused endpoint
// leaves behind, and the log lines on the way. The base directory points at
// a fresh folder per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "config/sdk_api_key.h"
#include "config/sdk_configuration.h"
#include "config/sdk_errors.h"
#include "config/sdk_folders.h"
#include "config/usage_tracking_timer.h"
#include "logging/console_license_logger.h"
#include "logging/null_license_logger.h"
#include "native/license_client.h"
#include "support/recording_logger.h"
#include "support/temp_dir.h"

namespace ombrasil {
namespace {

constexpr const char* kDefault = "https://api.ombrasil.tech/api";

class ConfigureSdkTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void Reset() {
    log_->Clear();
    SdkFolders::SetBaseDirectoryForTesting(dir_.path().string() + "/");
    SdkConfiguration::ResetForTesting();
    SdkApiKey::ResetForTesting();
    SdkConfiguration::SetLogger(log_);
  }
  void TearDown() override {
    UsageTrackingTimer::Stop();
    SdkConfiguration::SetMinuteForTesting(std::nullopt);
    SdkConfiguration::ResetForTesting();
    SdkApiKey::ResetForTesting();
    SdkFolders::ResetBaseDirectoryForTesting();
    SdkConfiguration::SetLogger(NullLicenseLogger::Shared());
  }

  static std::shared_ptr<LicenseClient> Client(std::optional<std::string> endpoint,
                                               std::optional<std::string> api_key) {
    LicenseClientOptions options;
    options.LicenseKey = "LIC";
    options.ServerEndpoint = std::move(endpoint);
    options.ApiKey = std::move(api_key);
    options.Logger = NullLicenseLogger::Shared();
    return std::make_shared<LicenseClient>(std::move(options), NullLicenseLogger::Shared());
  }

  static std::string KeyInForce() { return *SdkApiKey::Current(); }
  static std::string EndpointInForce() { return SdkConfiguration::ServerBaseEndpoint(); }

  test::TempDir dir_{"ombrasil-configure"};
  std::shared_ptr<test::RecordingLogger> log_ = test::RecordingLogger::Make();
};

TEST_F(ConfigureSdkTest, NoFilesNoOptions) {
  auto client = Client(std::nullopt, std::nullopt);
  client->ConfigureSdk();
  EXPECT_TRUE(client->configured());
  EXPECT_EQ(client->api_key(), nullptr);
  EXPECT_EQ(KeyInForce(), "");
  EXPECT_EQ(EndpointInForce(), kDefault);
  EXPECT_EQ(log_->Messages(LicenseLogLevel::Information),
            (std::vector<std::string>{"SDK initialized with default settings",
                                      std::string("SDK initialized. Endpoint: ") + kDefault}));
  EXPECT_EQ(log_->Messages(LicenseLogLevel::Debug),
            (std::vector<std::string>{std::string("SDK settings applied. Endpoint: ") + kDefault}));
}

// The first client of a process: option, else file, else default.
TEST_F(ConfigureSdkTest, FirstClientTable) {
  struct Case {
    const char* name;
    std::optional<std::string> endpoint_option, key_option;
    std::string settings_file;  // ombrasil.settings.json; empty: none
    std::string app_file;       // appsettings.json; empty: none
    std::string endpoint;
    std::string key;  // in force, and the client's (absent when empty)
  };
  const Case cases[] = {
      {"options win", " http://opt.test/ ", " K1 ",
       R"({"Ombrasil":{"ServerBaseEndpoint":"http://file.test"},"LicensingSecrets":{"ApiKey":"F"}})", "",
       "http://opt.test/api", "K1"},
      {"file endpoint and key", std::nullopt, std::nullopt,
       R"({"Ombrasil":{"ServerBaseEndpoint":"http://file.test/v2"},"LicensingSecrets":{"ApiKey":" F "}})", "",
       "http://file.test/v2/api", " F "},
      {"blank options count as none", "  ", "\t",
       R"({"Ombrasil":{"ServerBaseEndpoint":"http://file.test/api"},"LicensingSettings":{"ApiKey":"S"}})", "",
       "http://file.test/api", "S"},
      {"secrets before settings", std::nullopt, std::nullopt,
       R"({"LicensingSettings":{"ApiKey":"S"}})", R"({"LicensingSecrets":{"ApiKey":"A"}})", kDefault, "A"},
      {"unusable settings file, key still read", std::nullopt, std::nullopt,
       "{\"Ombrasil\":{\"ServerBaseEndpoint\":\"http://file.test\"},\n// note\n"
       "\"LicensingSecrets\":{\"ApiKey\":\"C\"}}",
       "", kDefault, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::filesystem::remove(dir_ / "ombrasil.settings.json");
    std::filesystem::remove(dir_ / "appsettings.json");
    if (!c.settings_file.empty()) dir_.WriteFile("ombrasil.settings.json", c.settings_file);
    if (!c.app_file.empty()) dir_.WriteFile("appsettings.json", c.app_file);
    auto client = Client(c.endpoint_option, c.key_option);
    client->ConfigureSdk();
    EXPECT_EQ(EndpointInForce(), c.endpoint);
    EXPECT_EQ(KeyInForce(), c.key);
    ASSERT_NE(client->api_key(), nullptr);
    EXPECT_EQ(*client->api_key(), c.key);
  }
}

TEST_F(ConfigureSdkTest, LaterClientsKeepWhatIsInForce) {
  dir_.WriteFile("ombrasil.settings.json", R"({"Ombrasil":{"ServerBaseEndpoint":"http://file.test/api"}})");
  auto a = Client("http://e1.test", "K1");
  a->ConfigureSdk();
  auto b = Client(std::nullopt, std::nullopt);
  b->ConfigureSdk();
  EXPECT_EQ(EndpointInForce(), "http://e1.test/api");  // not the file's: it is not read again
  EXPECT_EQ(KeyInForce(), "K1");
  ASSERT_NE(b->api_key(), nullptr);
  EXPECT_EQ(*b->api_key(), "K1");

  auto c = Client("http://e2.test/api", std::nullopt);
  c->ConfigureSdk();
  EXPECT_EQ(EndpointInForce(), "http://e2.test/api");  // what A's requests use from now on
  EXPECT_EQ(KeyInForce(), "K1");

  // A file key found later beats the key in force.
  dir_.WriteFile("appsettings.json", R"({"LicensingSecrets":{"ApiKey":"FILE"}})");
  Client(std::nullopt, std::nullopt)->ConfigureSdk();
  EXPECT_EQ(KeyInForce(), "FILE");
}

TEST_F(ConfigureSdkTest, RefusedEndpointLeavesTheOneInForce) {
  Client("http://e1.test/api", "K1")->ConfigureSdk();
  log_->Clear();
  const struct {
    std::string endpoint;
    std::string message;
  } refused[] = {
      {"ftp://files.test/api", SdkSettingsMessages::MustUseHttpOrHttps("ftp://files.test/api")},
      {"https://placeholder.test", SdkSettingsMessages::PlaceholderValue("https://placeholder.test/api")},
      {"https://", SdkSettingsMessages::NotAValidUrl("https:/api")},
  };
  for (const auto& r : refused) {
    auto b = Client(r.endpoint, "KB");
    for (int attempt = 0; attempt < 2; ++attempt) {  // the next operation runs the whole step again
      try {
        b->ConfigureSdk();
        ADD_FAILURE() << r.endpoint << " was accepted";
      } catch (const InvalidOperationError& e) {
        EXPECT_EQ(std::string(e.what()), r.message);
      }
      EXPECT_FALSE(b->configured());
      EXPECT_EQ(EndpointInForce(), "http://e1.test/api");
      // The key was swapped before the endpoint was checked and stays.
      EXPECT_EQ(KeyInForce(), "KB");
    }
  }
  EXPECT_EQ(log_->Count(), 0u);
}

TEST_F(ConfigureSdkTest, RefusedPeriodTravelsToTheCaller) {
  SdkConfiguration::SetMinuteForTesting(std::chrono::milliseconds(1));
  auto settings = std::make_shared<SdkSettings>();
  settings->EnableUsageTracking = true;
  settings->UsageSyncIntervalMinutes = -1;
  EXPECT_THROW(SdkConfiguration::Initialize(std::shared_ptr<const SdkSettings>(settings)), ArgumentError);
  // Installed although it could not be applied.
  EXPECT_EQ(SdkConfiguration::Settings()->UsageSyncIntervalMinutes, -1);

  auto client = Client("http://e1.test", "K");
  EXPECT_THROW(client->ConfigureSdk(), ArgumentError);
  EXPECT_FALSE(client->configured());
  EXPECT_EQ(EndpointInForce(), "http://e1.test/api");  // installed, not applied
  EXPECT_FALSE(log_->Contains("SDK initialized. Endpoint"));
}

TEST_F(ConfigureSdkTest, SecretsNeverLogged) {
  Client("https://user:s3cret@h.test", "APIKEY-VALUE")->ConfigureSdk();
  EXPECT_TRUE(log_->Contains("SDK initialized. Endpoint: https://****@h.test/api"));
  EXPECT_FALSE(log_->Contains("s3cret"));
  EXPECT_FALSE(log_->Contains("user"));
  EXPECT_FALSE(log_->Contains("APIKEY-VALUE"));
  // The endpoint in force keeps its password: requests need it.
  EXPECT_EQ(EndpointInForce(), "https://user:s3cret@h.test/api");
}

TEST_F(ConfigureSdkTest, InitializeArguments) {
  try {
    SdkConfiguration::Initialize(std::optional<std::string_view>());
    ADD_FAILURE();
  } catch (const ArgumentNullError& e) {
    EXPECT_EQ(e.param_name(), "filePath");
  }
  for (const char* blank : {"", "  \t"}) {
    try {
      SdkConfiguration::Initialize(std::optional<std::string_view>(blank));
      ADD_FAILURE();
    } catch (const ArgumentNullError&) {
      ADD_FAILURE() << "blank is not null";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The value cannot be an empty string or composed entirely of whitespace.");
      EXPECT_EQ(e.param_name(), "filePath");
    }
  }
  try {
    SdkConfiguration::Initialize(std::shared_ptr<const SdkSettings>());
    ADD_FAILURE();
  } catch (const ArgumentNullError& e) {
    EXPECT_EQ(e.param_name(), "settings");
  }
  // Nothing was installed by the refusals: the first use still loads.
  SdkConfiguration::Settings();
  EXPECT_EQ(log_->Messages(), (std::vector<std::string>{"SDK initialized with default settings"}));
}

TEST_F(ConfigureSdkTest, InitializeFromFile) {
  const std::string missing = (dir_ / "missing.json").string();
  SdkConfiguration::Initialize(std::optional<std::string_view>(missing));
  EXPECT_EQ(log_->Messages(LicenseLogLevel::Warning),
            (std::vector<std::string>{"Settings file not found: " + missing + ", using defaults"}));
  EXPECT_EQ(EndpointInForce(), kDefault);

  // A null endpoint from a file is not checked on loading; asking for it is
  // what fails.
  const std::string file = dir_.WriteFile("custom.json", R"({"Ombrasil":{"ServerBaseEndpoint":null}})").string();
  SdkConfiguration::Initialize(std::optional<std::string_view>(file));
  try {
    EndpointInForce();
    ADD_FAILURE();
  } catch (const InvalidOperationError& e) {
    EXPECT_EQ(std::string(e.what()), SdkSettingsMessages::NotConfiguredBeforeApiCalls());
  }
  // The configuration step puts the default in its place.
  Client(std::nullopt, std::nullopt)->ConfigureSdk();
  EXPECT_EQ(EndpointInForce(), kDefault);
}

TEST_F(ConfigureSdkTest, RefusedRecordChangesNothing) {
  Client("http://e1.test", std::nullopt)->ConfigureSdk();
  const auto before = SdkConfiguration::Settings();
  auto bad = std::make_shared<SdkSettings>();
  bad->SetServerBaseEndpoint("gopher://x");
  bad->EnableUsageTracking = true;
  EXPECT_THROW(SdkConfiguration::Initialize(std::shared_ptr<const SdkSettings>(bad)), InvalidOperationError);
  EXPECT_EQ(SdkConfiguration::Settings(), before);
  EXPECT_FALSE(UsageTrackingTimer::Running());
}

TEST_F(ConfigureSdkTest, SnapshotOutlivesReplacement) {
  Client("http://e1.test", std::nullopt)->ConfigureSdk();
  const std::shared_ptr<const SdkSettings> held = SdkConfiguration::Settings();
  Client("http://e2.test", std::nullopt)->ConfigureSdk();
  EXPECT_EQ(held->ServerBaseEndpoint(), "http://e1.test/api");
  EXPECT_EQ(EndpointInForce(), "http://e2.test/api");
}

// Concurrent steps of different clients: the last to finish is in force,
// and every value seen on the way is one that some step chose, whole.
TEST_F(ConfigureSdkTest, ConcurrentSteps) {
  constexpr int kThreads = 4, kRounds = 50;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &torn] {
      const std::string mine = "http://c" + std::to_string(t) + ".test/api";
      for (int i = 0; i < kRounds; ++i) {
        Client(mine, "KEY-" + std::to_string(t))->ConfigureSdk();
        const std::string seen = SdkConfiguration::ServerBaseEndpoint();
        const std::string key = *SdkApiKey::Current();
        if (seen.size() != mine.size() || seen.rfind("http://c", 0) != 0 || key.rfind("KEY-", 0) != 0) {
          torn = true;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(torn);
}

TEST_F(ConfigureSdkTest, NullLoggerGivesAConsoleLogger) {
  SdkConfiguration::SetLogger(nullptr);
  auto console = std::dynamic_pointer_cast<ConsoleLicenseLogger>(SdkConfiguration::Logger());
  ASSERT_NE(console, nullptr);
  EXPECT_EQ(console->minimum_level(), LicenseLogLevel::Information);
  SdkConfiguration::SetLogger(NullLicenseLogger::Shared());
  EXPECT_EQ(SdkConfiguration::Logger(), NullLicenseLogger::Shared());
}

}  // namespace
}  // namespace ombrasil
