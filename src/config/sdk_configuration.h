#pragma once
// Process-wide settings in force and the SDK logger.
#include "logging/license_logger.h"

namespace ombrasil {

class SdkConfiguration {
 public:
  // Replaces the SDK logger (one atomic swap, last writer wins); given
  // nullptr, installs a console logger with minimum level Information.
  static void SetLogger(LoggerPtr logger);
  // The SDK logger in force; never null.
  static LoggerPtr Logger();
};

}  // namespace ombrasil
