// The client's metering wrappers: its licence key, its one-time
// configuration and its logger, then MeterManager.
#include "common/text.h"
#include "metering/meter_exchange.h"
#include "metering/meter_manager.h"
#include "native/license_client.h"

namespace ombrasil {

MeterConsumeResult LicenseClient::ConsumeMeterWithRetryAsync(
    std::string_view feature, std::string_view operation_id, int32_t quantity, int max_attempts,
    std::stop_token cancel, std::optional<std::chrono::milliseconds> retry_delay) {
  const std::string& key = options_.LicenseKey;
  if (text::IsBlank(key)) {
    return MeterConsumeResult::Failure(std::string(MeterManager::kNoLicenseKeyMessage),
                                       "InvalidLicense");
  }
  EnsureMeterConfigured();
  // The client's logger is the metering logger the call just installed.
  return MeterManager::ConsumeForClient(*meter_exchange_, *logger_, key, feature, operation_id,
                                        quantity, max_attempts, retry_delay, std::move(cancel));
}

MeterBalanceResult LicenseClient::GetBalanceAsync(std::stop_token cancel) {
  const std::string& key = options_.LicenseKey;
  if (text::IsBlank(key)) {
    return MeterBalanceResult::Failure(std::string(MeterManager::kNoLicenseKeyMessage),
                                       "InvalidLicense");
  }
  EnsureMeterConfigured();
  return MeterManager::GetBalanceForClient(*meter_exchange_, *logger_, key, std::move(cancel));
}

}  // namespace ombrasil
