#pragma once
// The settings record: the service base endpoint and the usage tracking
// switch. Records in force are immutable snapshots (see SdkConfiguration);
// a copy may be changed freely.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrasil {

class SdkSettings {
 public:
  // The vendor's hosted service.
  static constexpr std::string_view kDefaultServerBaseEndpoint = "https://api.ombrasil.tech/api";
  // Shown in the messages of Validate; itself refused as a placeholder.
  static constexpr std::string_view kExampleServerBaseEndpoint =
      "https://your-server.example.com/api";

  // The address to which every request path is appended; never ends in "/".
  const std::string& ServerBaseEndpoint() const { return server_base_endpoint_; }
  // Stores `value` without its trailing "/"s; nullopt stores "".
  void SetServerBaseEndpoint(std::optional<std::string_view> value);

  bool EnableUsageTracking = false;
  int32_t UsageSyncIntervalMinutes = 30;

  // Throws InvalidOperationError with one of the endpoint messages when
  // ServerBaseEndpoint cannot be used; returns when it can.
  void Validate() const;

  bool operator==(const SdkSettings&) const = default;

 private:
  std::string server_base_endpoint_{kDefaultServerBaseEndpoint};
};

// The multi-line messages of the endpoint checks, exactly as raised.
namespace SdkSettingsMessages {
std::string NotConfigured();               // by SdkSettings::Validate
std::string NotConfiguredBeforeApiCalls();  // by SdkConfiguration::ServerBaseEndpoint
std::string PlaceholderValue(std::string_view endpoint);
std::string NotAValidUrl(std::string_view endpoint);
std::string MustUseHttpOrHttps(std::string_view endpoint);
}  // namespace SdkSettingsMessages

}  // namespace ombrasil
