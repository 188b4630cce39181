#include "logging/null_license_logger.h"

namespace ombrasil {

const LoggerPtr& NullLicenseLogger::Shared() {
  // Leaked on purpose: background work may still log during exit.
  static const auto* shared = new LoggerPtr(std::make_shared<NullLicenseLogger>());
  return *shared;
}

}  // namespace ombrasil
