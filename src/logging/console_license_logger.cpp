#include "logging/console_license_logger.h"

#include <chrono>

#include "logging/log_line.h"
#include "logging/log_output.h"

namespace ombrasil {

void ConsoleLicenseLogger::Log(LicenseLogLevel level, std::string_view message,
                               const std::exception_ptr& failure) {
  try {
    if (level < minimum_level_) return;
    const std::string timestamp =
        logging::FormatLogTimestamp(std::chrono::system_clock::now());
    std::string line = logging::LogLine(timestamp, level, message);
    line.push_back('\n');
    logging::WriteToStdout(line);
    if (failure) {
      line = logging::FailureLine(timestamp, level, failure);
      line.push_back('\n');
      logging::WriteToStdout(line);
    }
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

}  // namespace ombrasil
