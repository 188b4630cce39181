// The settings reader either refuses a text with SettingsFormatError or
// gives a record whose endpoint has no trailing "/"; the endpoint checks,
// the normalisation and the log masking take whatever it gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config/endpoint_uri.h"
#include "config/sdk_errors.h"
#include "config/settings_file_reader.h"
#include "native/license_client.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ombrasil::SdkSettings settings;
  try {
    settings = ombrasil::ParseSettingsText(text);
  } catch (const ombrasil::SettingsFormatError& e) {
    Check(e.what()[0] != '\0');
    return 0;
  }
  const std::string& endpoint = settings.ServerBaseEndpoint();
  Check(endpoint.empty() || endpoint.back() != '/');
  try {
    settings.Validate();
  } catch (const ombrasil::InvalidOperationError&) {
  }
  const std::string resolved = ombrasil::LicenseClient::ResolveServerEndpoint(endpoint, endpoint);
  Check(resolved.size() >= 4);
  (void)ombrasil::MaskEndpointForLog(endpoint);
  return 0;
}
