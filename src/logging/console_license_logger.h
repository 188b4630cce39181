#pragma once
#include "logging/license_logger.h"

namespace ombrasil {

// Prints entries on the standard output, one write per line. Takes no lock:
// each line arrives whole, but another thread's line may fall between an
// entry's log line and its failure line. Safe from any thread; never fails
// and never raises SIGPIPE in the host when the output's reader is gone.
class ConsoleLicenseLogger final : public ILicenseLogger {
 public:
  explicit ConsoleLicenseLogger(LicenseLogLevel minimum_level = LicenseLogLevel::Information)
      : minimum_level_(minimum_level) {}

  void Log(LicenseLogLevel level, std::string_view message,
           const std::exception_ptr& failure) override;
  using ILicenseLogger::Log;
  bool IsEnabled(LicenseLogLevel level) const override { return level >= minimum_level_; }

  LicenseLogLevel minimum_level() const { return minimum_level_; }

 private:
  const LicenseLogLevel minimum_level_;
};

}  // namespace ombrasil
