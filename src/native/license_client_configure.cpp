#include "native/license_client.h"

namespace ombrasil {

// Placeholder until the configuration step lands: keeps the options' key.
void LicenseClient::ConfigureSdk() {
  MarkConfigured(options_.ApiKey ? std::make_shared<const std::string>(*options_.ApiKey) : nullptr);
}

}  // namespace ombrasil
