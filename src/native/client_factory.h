#pragma once
// The loggers a client creation with logging on puts in place.
#include "logging/license_logger.h"

namespace ombrasil {

// The process-wide SDK logger: console, minimum level Information.
LoggerPtr MakeSdkConsoleLogger();
// A client's own logger: the day's log file in the logs folder, minimum
// level Debug, Error and Critical entries uploaded, no application name.
LoggerPtr MakeClientFileLogger();

}  // namespace ombrasil
