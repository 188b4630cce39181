#pragma once
#include "logging/license_logger.h"

namespace ombrasil {

// Drops everything. One shared instance serves the whole process.
class NullLicenseLogger final : public ILicenseLogger {
 public:
  void Log(LicenseLogLevel, std::string_view, const std::exception_ptr&) override {}
  using ILicenseLogger::Log;
  bool IsEnabled(LicenseLogLevel) const override { return false; }

  // Never destroyed, so loggers captured by background work stay valid at exit.
  static const LoggerPtr& Shared();
};

}  // namespace ombrasil
