// The client's metering wrappers: its licence key, its one-time
// configuration and its logger, then MeterManager.
#include "common/text.h"
#include "metering/meter_manager.h"
#include "native/license_client.h"

namespace ombrasil {

MeterConsumeResult LicenseClient::ConsumeMeterWithRetryAsync(const std::string& feature,
                                                             int32_t quantity,
                                                             const std::string& operation_id) {
  const std::string key = ResolveLicenseKey();
  if (text::IsBlank(key)) {
    return MeterConsumeResult::Failure(std::string(MeterManager::kNoLicenseKeyMessage),
                                       "InvalidLicense");
  }
  EnsureMeterConfigured();
  return MeterManager::ConsumeWithRetryCoreAsync(key, feature, operation_id, quantity,
                                                 MeterManager::kDefaultMaxAttempts);
}

MeterBalanceResult LicenseClient::GetBalanceAsync() {
  const std::string key = ResolveLicenseKey();
  if (text::IsBlank(key)) {
    return MeterBalanceResult::Failure(std::string(MeterManager::kNoLicenseKeyMessage),
                                       "InvalidLicense");
  }
  EnsureMeterConfigured();
  return MeterManager::GetBalanceCoreAsync(key);
}

}  // namespace ombrasil
