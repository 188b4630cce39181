#include "native/client_factory.h"

#include "config/sdk_folders.h"
#include "logging/combined_license_logger.h"
#include "logging/console_license_logger.h"
#include "logupload/log_uploader.h"

namespace ombrasil {

LoggerPtr MakeSdkConsoleLogger() {
  return std::make_shared<ConsoleLicenseLogger>(LicenseLogLevel::Information);
}

LoggerPtr MakeClientFileLogger() {
  LogUploader::Install();
  return std::make_shared<CombinedLicenseLogger>(SdkFolders::LogsFolder(), LicenseLogLevel::Debug,
                                                 LicenseLogLevel::Error, std::nullopt);
}

}  // namespace ombrasil
