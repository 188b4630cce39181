// The client's usage wrappers: its licence key, its one-time configuration
// and its logger, then UsageReportManager.
#include "common/text.h"
#include "native/license_client.h"
#include "usage/usage_report_manager.h"

namespace ombrasil {

UsageReportResult LicenseClient::ReportUsageAsync(const std::vector<UsageEvent>& events,
                                                  std::stop_token cancel) {
  const std::string key = ResolveLicenseKey();
  // A blank key is answered before the configuration step, so such a call reads no settings file
  // and leaves the process-wide endpoint and API key as they were.
  if (text::IsBlank(key)) {
    return UsageReportResult::Failure(std::string(UsageReportManager::kNoLicenseKeyMessage),
                                      "InvalidLicense");
  }
  // A settings validation error thrown here is not turned into a result; it travels up to
  // NativeApi::Run, which makes it an "Exception" reply.
  EnsureMeterConfigured();
  // EnsureMeterConfigured hands the logger to MeterManager only, so UsageReportManager gets it
  // separately, before the report starts.
  UsageReportManager::SetLogger(logger_);
  return UsageReportManager::ReportAsync(key, events, UsageReportManager::kDefaultMaxAttempts,
                                         std::move(cancel));
}

LicenseUsageResult LicenseClient::GetUsageAsync(const std::optional<DateTime>& from,
                                                const std::optional<DateTime>& to,
                                                std::stop_token cancel) {
  const std::string key = ResolveLicenseKey();
  if (text::IsBlank(key)) {
    return LicenseUsageResult::Failure(std::string(UsageReportManager::kNoLicenseKeyMessage),
                                       "InvalidLicense");
  }
  // Same order as in ReportUsageAsync: the endpoint and API key must be in force before the query
  // is sent.
  EnsureMeterConfigured();
  UsageReportManager::SetLogger(logger_);
  return UsageReportManager::GetUsageAsync(key, from, to, std::move(cancel));
}

}  // namespace ombrasil
