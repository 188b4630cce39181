// Stands in for a host program that logs an Error entry and then exits
// while the upload is still in flight.
//
//   log_upload_host <endpoint> <logs folder> [<trusted certificate PEM>]
//
// Prints "logged" once the entry is logged, then exits normally (static
// destructors and exit handlers run) as soon as a line arrives on stdin.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "config/sdk_configuration.h"
#include "config/sdk_settings.h"
#include "logging/combined_license_logger.h"
#include "logging/null_license_logger.h"
#include "logupload/log_uploader.h"
#include "transport/http_client.h"

int main(int argc, char** argv) {
  using namespace ombrasil;
  if (argc < 3) return 2;
  SdkConfiguration::SetLogger(NullLicenseLogger::Shared());
  auto settings = std::make_shared<SdkSettings>();
  settings->SetServerBaseEndpoint(std::string(argv[1]));
  SdkConfiguration::Initialize(std::shared_ptr<const SdkSettings>(settings));
  if (argc > 3) HttpClient::TrustExtraCaForTesting(argv[3]);
  LogUploader::SetHardwareIdSourceForTesting([] { return std::string("0123456789abcdef"); });
  LogUploader::Install();

  auto logger = std::make_shared<CombinedLicenseLogger>(argv[2]);
  logger->Log(LicenseLogLevel::Error, "left in flight", nullptr);
  logger.reset();
  std::cout << "logged" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
