#pragma once
// The process-wide settings in force and the SDK logger.
//
// Threads: every member may be called from any thread. The settings in
// force are an immutable snapshot swapped atomically; an operation takes one
// snapshot (Settings()) and keeps it for its duration. Loading on first use
// is double-checked: the initialised flag is read without the lock, and the
// file is read only under the lock with the flag checked again. Both
// Initialize forms and ApplySettings run under one re-entrant lock, because
// the first-use loader holds it while it calls Initialize(file path).
// The SDK logger is swapped without the lock; a line goes to the logger in
// force when it is written.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/sdk_settings.h"
#include "logging/license_logger.h"

namespace ombrasil {

class SdkConfiguration {
 public:
  // The settings in force; never null. The first call of the process loads
  // them from the settings files unless a record has been installed.
  static std::shared_ptr<const SdkSettings> Settings();

  // ServerBaseEndpoint of the settings in force. Throws InvalidOperationError
  // (SdkSettingsMessages::NotConfiguredBeforeApiCalls) when it is blank.
  static std::string ServerBaseEndpoint();

  // UsageSyncIntervalMinutes of the settings in force as a duration, in
  // 64-bit milliseconds (so no minute count overflows).
  static std::chrono::milliseconds UsageSyncInterval();

  // Replaces the SDK logger (one atomic swap, last writer wins); given
  // nullptr, installs a new console logger with minimum level Information.
  static void SetLogger(LoggerPtr logger);
  // The SDK logger in force; never null.
  static LoggerPtr Logger();

  // Loads the settings from one file and installs them; a missing or
  // unusable file installs the defaults (logged, not thrown). Throws
  // ArgumentNullError ("filePath") for nullopt, ArgumentError for a blank
  // path, and whatever ApplySettings throws.
  static void Initialize(std::optional<std::string_view> file_path);

  // Validates and installs `settings`, then applies them. Throws
  // ArgumentNullError ("settings") for null, the InvalidOperationError of
  // SdkSettings::Validate (nothing changes then), and whatever
  // ApplySettings throws (the record stays installed then).
  static void Initialize(std::shared_ptr<const SdkSettings> settings);

  // The first-use loader: "ombrasil.settings.json", else "appsettings.json"
  // in the base directory, else the defaults. Never throws for a file.
  static void TryLoadFromDefaultFile();

  // Hands the settings in force to what depends on them: (re)starts the
  // usage tracking timer when it is switched on. Throws ArgumentError for a
  // negative period.
  static void ApplySettings();

  // Test seams, not part of the library's behaviour: forget the settings
  // and the initialised flag (the timer keeps running); make one "minute"
  // of UsageSyncIntervalMinutes last `minute` instead (nullopt: 60 s).
  static void ResetForTesting();
  static void SetMinuteForTesting(std::optional<std::chrono::milliseconds> minute);
};

}  // namespace ombrasil
