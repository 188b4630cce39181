#include "native/client_factory.h"

#include "logging/null_license_logger.h"

namespace ombrasil {

// Placeholders until the console and file loggers land.
LoggerPtr MakeSdkConsoleLogger() { return NullLicenseLogger::Shared(); }
LoggerPtr MakeClientFileLogger() { return NullLicenseLogger::Shared(); }

}  // namespace ombrasil
