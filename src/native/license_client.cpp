#include "native/license_client.h"

#include "metering/meter_exchange.h"
#include "metering/meter_manager.h"

namespace ombrasil {

LicenseClient::LicenseClient(LicenseClientOptions options, LoggerPtr logger)
    : options_(std::move(options)),
      logger_(std::move(logger)),
      meter_exchange_(std::make_unique<MeterExchange>(options_.LicenseKey)) {}

LicenseClient::~LicenseClient() = default;

void LicenseClient::EnsureMeterConfigured() {
  if (!configured()) ConfigureSdk();
  MeterManager::SetLogger(logger_);
}

void LicenseClient::Dispose() noexcept {
  // Nothing to release eagerly: loggers and options go with the last
  // reference, which a running operation may still hold.
}

}  // namespace ombrasil
