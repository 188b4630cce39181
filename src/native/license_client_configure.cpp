// The configuration step: the client's options, the settings files and the
// built-in defaults become the process-wide endpoint and API key.
//
// It is not serialised: concurrent steps of different clients each read the
// files, swap the API key and install their settings, and the last to finish
// stays in force. The settings are installed under SdkConfiguration's lock.
#include <memory>

#include "common/json.h"
#include "common/text.h"
#include "config/api_key_reader.h"
#include "config/sdk_api_key.h"
#include "config/sdk_configuration.h"
#include "config/sdk_settings.h"
#include "native/license_client.h"

namespace ombrasil {
namespace {

std::optional<std::string> NonBlankValue(const LayeredConfiguration& config, std::string_view key) {
  const auto it = config.find(key);
  if (it == config.end() || !it->second || text::IsBlank(*it->second)) return std::nullopt;
  return it->second;
}

bool EndsWithApi(std::string_view s) {
  return s.size() >= 4 && json::EqualsIgnoreCase(s.substr(s.size() - 4), "/api");
}

}  // namespace

void LicenseClient::ConfigureSdk() {
  const std::optional<std::string> file_key = TryReadDefaultSettingsFile();

  std::optional<std::string> key;
  if (options_.ApiKey && !text::IsBlank(*options_.ApiKey)) key = std::string(text::Trim(*options_.ApiKey));
  else if (file_key) key = file_key;  // untrimmed, as written in the file
  else key = TryGetLoadedApiKey();

  // In force at once, and not undone if the endpoint below is refused.
  SdkApiKey::Store(key.value_or(std::string()));

  const std::shared_ptr<const SdkSettings> in_force = SdkConfiguration::Settings();
  auto settings = std::make_shared<SdkSettings>(*in_force);
  settings->SetServerBaseEndpoint(
      ResolveServerEndpoint(options_.ServerEndpoint, in_force->ServerBaseEndpoint()));
  // A refused endpoint leaves the one in force and this client unconfigured.
  settings->Validate();
  SdkConfiguration::Initialize(std::shared_ptr<const SdkSettings>(std::move(settings)));

  MarkConfigured(key ? std::make_shared<const std::string>(*key) : nullptr);
}

std::string LicenseClient::ResolveServerEndpoint(const std::optional<std::string>& requested,
                                                 const std::string& in_force) {
  std::string endpoint;
  if (requested && !text::IsBlank(*requested)) endpoint = text::Trim(*requested);
  else if (text::IsBlank(in_force)) endpoint = SdkSettings::kDefaultServerBaseEndpoint;
  else endpoint = text::Trim(in_force);
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  if (EndsWithApi(endpoint)) return endpoint;
  return endpoint + "/api";
}

std::optional<std::string> LicenseClient::TryReadDefaultSettingsFile() {
  try {
    const std::optional<LayeredConfiguration> config = ReadSettingsFilesConfiguration();
    if (!config) return std::nullopt;
    if (auto key = NonBlankValue(*config, "LicensingSecrets:ApiKey")) return key;
    return NonBlankValue(*config, "LicensingSettings:ApiKey");
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> LicenseClient::TryGetLoadedApiKey() {
  const std::shared_ptr<const std::string> key = SdkApiKey::Current();
  if (!key || text::IsBlank(*key)) return std::nullopt;
  return *key;
}

}  // namespace ombrasil
