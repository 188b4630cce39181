#include "logging/combined_license_logger.h"

#include <cerrno>

#include "common/posix_file.h"
#include "common/shared_slot.h"
#include "logging/log_line.h"
#include "logging/log_output.h"

namespace ombrasil {
namespace {

using HookPtr = std::shared_ptr<const CombinedLicenseLogger::UploadHook>;

// Leaked on purpose: uploads may still be started during exit.
SharedSlot<const CombinedLicenseLogger::UploadHook>& HookSlot() {
  static auto* slot = new SharedSlot<const CombinedLicenseLogger::UploadHook>();
  return *slot;
}

std::string JoinFile(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

CombinedLicenseLogger::CombinedLicenseLogger(std::string logs_folder,
                                             LicenseLogLevel minimum_level,
                                             LicenseLogLevel upload_level,
                                             std::optional<std::string> application_name)
    : CombinedLicenseLogger(std::move(logs_folder), std::chrono::system_clock::now(),
                            minimum_level, upload_level, std::move(application_name)) {}

CombinedLicenseLogger::CombinedLicenseLogger(std::string logs_folder,
                                             std::chrono::system_clock::time_point created_at,
                                             LicenseLogLevel minimum_level,
                                             LicenseLogLevel upload_level,
                                             std::optional<std::string> application_name)
    : log_folder_(std::move(logs_folder)),
      log_file_path_(JoinFile(log_folder_, FileNameFor(created_at))),
      file_lock_(logging::LogFileLock(log_file_path_)),
      application_name_(std::move(application_name)),
      minimum_level_(minimum_level),
      upload_level_(upload_level) {}

void CombinedLicenseLogger::Log(LicenseLogLevel level, std::string_view message,
                                const std::exception_ptr& failure) {
  if (level < minimum_level_) return;
  WriteToFile(level, message, failure);
  if (level < upload_level_) return;
  try {
    SendToServerAsync(level, message, failure);
  } catch (...) {
    // An override that throws must not reach the caller either.
  }
}

void CombinedLicenseLogger::WriteToFile(LicenseLogLevel level, std::string_view message,
                                        const std::exception_ptr& failure) {
  try {
    const std::string timestamp = logging::FormatLogTimestamp(std::chrono::system_clock::now());
    std::string text = logging::LogLine(timestamp, level, message);
    text.push_back('\n');
    if (failure) {
      text += logging::FailureLine(timestamp, level, failure);
      text.push_back('\n');
    }
    // The folder may be the temporary fallback that could not be made when
    // the logger was created, or may have been removed since.
    if (!logging::AppendToLogFile(log_file_path_, file_lock_, text) && errno == ENOENT &&
        MakeDirectories(log_folder_)) {
      logging::AppendToLogFile(log_file_path_, file_lock_, text);
    }
  } catch (...) {
    // The entry is lost; logging never fails towards its caller.
  }
}

void CombinedLicenseLogger::SendToServerAsync(LicenseLogLevel level, std::string_view message,
                                              const std::exception_ptr& failure) {
  try {
    const HookPtr hook = HookSlot().load();
    if (hook && *hook) (*hook)(*this, level, message, failure);
  } catch (...) {
  }
}

std::optional<std::string> CombinedLicenseLogger::GetAppName() { return std::nullopt; }

std::string CombinedLicenseLogger::FileNameFor(std::chrono::system_clock::time_point at) {
  return "ombrasil-" + logging::FormatLogDate(at) + ".log";
}

void CombinedLicenseLogger::SetUploadHook(UploadHook hook) {
  HookSlot().store(hook ? std::make_shared<const UploadHook>(std::move(hook)) : HookPtr());
}

}  // namespace ombrasil
