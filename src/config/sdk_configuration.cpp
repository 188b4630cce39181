#include "config/sdk_configuration.h"

#include <atomic>

#include "logging/null_license_logger.h"

namespace ombrasil {
namespace {

std::atomic<std::shared_ptr<ILicenseLogger>>& logger_slot() {
  // Never destroyed: background work may log while the host exits.
  static auto* slot = new std::atomic<std::shared_ptr<ILicenseLogger>>(NullLicenseLogger::Shared());
  return *slot;
}

}  // namespace

void SdkConfiguration::SetLogger(LoggerPtr logger) {
  if (!logger) logger = NullLicenseLogger::Shared();
  logger_slot().store(std::move(logger));
}

LoggerPtr SdkConfiguration::Logger() { return logger_slot().load(); }

}  // namespace ombrasil
