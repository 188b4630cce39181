#pragma once
// The logger of a client with logging on: appends entries to the daily log
// file and hands the serious ones to the log upload.
//
// Threads: Log and WriteToFile may be called from any thread at once. The
// appends to one file are serialised by a process-wide lock of its path, so
// the lines of one entry stay together and loggers sharing the file (one per
// client created on the same UTC day) write the byte-order mark once.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "logging/license_logger.h"

namespace ombrasil {

class CombinedLicenseLogger : public ILicenseLogger,
                              public std::enable_shared_from_this<CombinedLicenseLogger> {
 public:
  // Starts the upload of one entry and returns without waiting for the
  // network. Installed once by the log-upload component; it must not throw
  // (a throw is swallowed) and must not log through `logger.Log` (only
  // `logger.WriteToFile`), so an upload never causes another one. An upload
  // that outlives the call keeps the logger alive through
  // `logger.weak_from_this()` (empty when the logger is not owned by a
  // std::shared_ptr).
  using UploadHook = std::function<void(CombinedLicenseLogger& logger, LicenseLogLevel level,
                                        std::string_view message,
                                        const std::exception_ptr& failure)>;

  // `logs_folder` is where the file goes (the caller passes
  // SdkFolders::LogsFolder()); the file name takes the UTC date of this
  // moment and never changes afterwards. Creates nothing.
  explicit CombinedLicenseLogger(std::string logs_folder,
                                 LicenseLogLevel minimum_level = LicenseLogLevel::Debug,
                                 LicenseLogLevel upload_level = LicenseLogLevel::Error,
                                 std::optional<std::string> application_name = std::nullopt);
  // As above with the construction time given (tests).
  CombinedLicenseLogger(std::string logs_folder, std::chrono::system_clock::time_point created_at,
                        LicenseLogLevel minimum_level, LicenseLogLevel upload_level,
                        std::optional<std::string> application_name);

  // Drops entries below the minimum level, appends the rest to the file and
  // starts the upload of those at or above the upload level. Never fails and
  // never blocks on the network.
  void Log(LicenseLogLevel level, std::string_view message,
           const std::exception_ptr& failure) override;
  using ILicenseLogger::Log;
  bool IsEnabled(LicenseLogLevel level) const override { return level >= minimum_level_; }

  // Appends the lines of one entry to the file whatever the minimum level.
  // Creates the folder again first when it is missing. Never fails; a line
  // that cannot be written is dropped.
  void WriteToFile(LicenseLogLevel level, std::string_view message,
                   const std::exception_ptr& failure);

  // Starts the upload of one entry through the installed hook; does nothing
  // while none is installed. Never fails.
  virtual void SendToServerAsync(LicenseLogLevel level, std::string_view message,
                                 const std::exception_ptr& failure);

  // The name of the program's entry module; a library loaded into a host
  // program has none, so always nullopt.
  static std::optional<std::string> GetAppName();

  // "ombrasil-" + yyyyMMdd (UTC) + ".log".
  static std::string FileNameFor(std::chrono::system_clock::time_point at);

  // Replaces the process-wide upload hook (one atomic swap; an empty
  // function removes it). Safe from any thread.
  static void SetUploadHook(UploadHook hook);

  const std::string& log_folder() const { return log_folder_; }
  const std::string& log_file_path() const { return log_file_path_; }
  const std::optional<std::string>& application_name() const { return application_name_; }
  LicenseLogLevel minimum_level() const { return minimum_level_; }
  LicenseLogLevel upload_level() const { return upload_level_; }

 private:
  const std::string log_folder_;
  const std::string log_file_path_;
  // The process-wide lock of log_file_path_, looked up once.
  std::mutex& file_lock_;
  const std::optional<std::string> application_name_;
  const LicenseLogLevel minimum_level_;
  const LicenseLogLevel upload_level_;
};

}  // namespace ombrasil
