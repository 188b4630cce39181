#include "config/sdk_configuration.h"

#include <atomic>
#include <mutex>

#include "common/configuration_epoch.h"
#include "common/failure_text.h"
#include "common/fork_safety.h"
#include "common/shared_slot.h"
#include "common/text.h"
#include "config/endpoint_uri.h"
#include "config/sdk_errors.h"
#include "config/sdk_folders.h"
#include "config/settings_file_reader.h"
#include "config/usage_tracking_timer.h"
#include "logging/console_license_logger.h"

namespace ombrasil {
namespace {

constexpr int64_t kMillisecondsPerMinute = 60 * 1000;

struct State {
  // Guards loading, installing and applying. Re-entrant: the first-use
  // loader holds it while it calls Initialize(file path).
  std::recursive_mutex lock;
  SharedSlot<const SdkSettings> settings{std::make_shared<const SdkSettings>()};
  // Set once settings have been loaded or installed; never cleared.
  std::atomic<bool> initialised{false};
  SharedSlot<ILicenseLogger> logger{
      std::make_shared<ConsoleLicenseLogger>(LicenseLogLevel::Information)};
  std::atomic<int64_t> minute_ms{kMillisecondsPerMinute};
};

// Never destroyed: background work may read the settings or log while the
// host exits.
State& state() {
  static auto* s = [] {
    auto* fresh = new State;
    // A settings file being loaded at a fork is waited for.
    ForkSafety::RegisterLock(ForkSafety::kOuterLocks, fresh->lock);
    return fresh;
  }();
  return *s;
}

// Made when the library is loaded, so no thread is ever inside its first
// use when the host forks.
[[maybe_unused]] const bool g_made = (state(), true);

void Install(State& s, std::shared_ptr<const SdkSettings> settings) {
  s.settings.store(std::move(settings));
  ConfigurationEpoch::Advance();
}

std::chrono::milliseconds IntervalOf(const SdkSettings& settings) {
  return std::chrono::milliseconds(static_cast<int64_t>(settings.UsageSyncIntervalMinutes) *
                                   state().minute_ms.load(std::memory_order_relaxed));
}

}  // namespace

std::shared_ptr<const SdkSettings> SdkConfiguration::Settings() {
  State& s = state();
  if (!s.initialised.load(std::memory_order_acquire)) {
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.initialised.load(std::memory_order_acquire)) TryLoadFromDefaultFile();
  }
  return s.settings.load();
}

std::string SdkConfiguration::ServerBaseEndpoint() {
  const std::shared_ptr<const SdkSettings> settings = Settings();
  if (text::IsBlank(settings->ServerBaseEndpoint())) {
    throw InvalidOperationError(SdkSettingsMessages::NotConfiguredBeforeApiCalls());
  }
  return settings->ServerBaseEndpoint();
}

std::chrono::milliseconds SdkConfiguration::UsageSyncInterval() { return IntervalOf(*Settings()); }

void SdkConfiguration::SetLogger(LoggerPtr logger) {
  if (!logger) logger = std::make_shared<ConsoleLicenseLogger>(LicenseLogLevel::Information);
  state().logger.store(std::move(logger));
}

LoggerPtr SdkConfiguration::Logger() { return state().logger.load(); }

void SdkConfiguration::Initialize(std::optional<std::string_view> file_path) {
  if (!file_path) throw ArgumentNullError("filePath");
  if (text::IsBlank(*file_path)) {
    throw ArgumentError("The value cannot be an empty string or composed entirely of whitespace.",
                        "filePath");
  }
  const std::string path(*file_path);
  State& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  try {
    if (!SettingsFileExists(path)) {
      Logger()->Log(LicenseLogLevel::Warning, "Settings file not found: {0}, using defaults", {path});
      Install(s, std::make_shared<const SdkSettings>());
    } else {
      // Read as UTF-8 text: malformed sequences become U+FFFD.
      const std::string bytes = ReadWholeFile(path);
      const std::string text = text::SanitizeUtf8(text::WithoutByteOrderMark(bytes));
      Install(s, std::make_shared<const SdkSettings>(ParseSettingsText(text)));
      Logger()->Log(LicenseLogLevel::Information, "SDK configuration loaded from file: {0}", {path});
    }
  } catch (...) {
    LogError(*Logger(), std::current_exception(), "Failed to load settings from file");
    Install(s, std::make_shared<const SdkSettings>());
  }
  // The endpoint read from a file is checked by the configuration step that
  // resolves it, not here.
  s.initialised.store(true, std::memory_order_release);
  ApplySettings();
}

void SdkConfiguration::Initialize(std::shared_ptr<const SdkSettings> settings) {
  if (!settings) throw ArgumentNullError("settings");
  State& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  settings->Validate();
  const std::string endpoint = MaskEndpointForLog(settings->ServerBaseEndpoint());
  Install(s, std::move(settings));
  s.initialised.store(true, std::memory_order_release);
  ApplySettings();
  Logger()->Log(LicenseLogLevel::Information, "SDK initialized. Endpoint: {0}", {endpoint});
}

void SdkConfiguration::TryLoadFromDefaultFile() {
  State& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // Without the executable's directory there is nowhere to look; the
  // working directory is not a stand-in.
  if (const std::optional<std::string> base = SdkFolders::BaseDirectory()) {
    for (std::string_view name : {kSettingsFileName, kAppSettingsFileName}) {
      const std::string path = *base + std::string(name);
      if (!SettingsFileExists(path)) continue;
      try {
        Initialize(std::optional<std::string_view>(path));
        return;
      } catch (...) {
        Logger()->Log(LicenseLogLevel::Warning, "Failed to load settings from {0}: {1}",
                      {path, FailureText(std::current_exception())});
      }
    }
  }
  // The defaults switch nothing on, so they are not applied.
  Install(s, std::make_shared<const SdkSettings>());
  s.initialised.store(true, std::memory_order_release);
  Logger()->Log(LicenseLogLevel::Information, "SDK initialized with default settings",
                std::exception_ptr());
}

void SdkConfiguration::ApplySettings() {
  State& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const std::shared_ptr<const SdkSettings> settings = s.settings.load();
  // Switched off means left alone: a timer of an earlier application runs on.
  if (settings->EnableUsageTracking) UsageTrackingTimer::Restart(IntervalOf(*settings));
  Logger()->Log(LicenseLogLevel::Debug, "SDK settings applied. Endpoint: {0}",
                {MaskEndpointForLog(settings->ServerBaseEndpoint())});
}

void SdkConfiguration::ResetForTesting() {
  State& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Install(s, std::make_shared<const SdkSettings>());
  s.initialised.store(false, std::memory_order_release);
}

void SdkConfiguration::SetMinuteForTesting(std::optional<std::chrono::milliseconds> minute) {
  state().minute_ms.store(minute ? minute->count() : kMillisecondsPerMinute,
                          std::memory_order_relaxed);
}

}  // namespace ombrasil
