#include "config/sdk_settings.h"

#include "common/json.h"
#include "common/text.h"
#include "config/endpoint_uri.h"
#include "config/sdk_errors.h"

namespace ombrasil {
namespace {

std::string Sample() {
  std::string out = "auto settings = std::make_shared<ombrasil::SdkSettings>();\n";
  out += "settings->SetServerBaseEndpoint(\"";
  out += SdkSettings::kExampleServerBaseEndpoint;
  out += "\");\n";
  out += "settings->EnableUsageTracking = false;\n";
  out += "settings->UsageSyncIntervalMinutes = 30;\n";
  out += "ombrasil::SdkConfiguration::Initialize(settings);";
  return out;
}

std::string ExampleLine() {
  std::string out = "ServerBaseEndpoint = \"";
  out += SdkSettings::kExampleServerBaseEndpoint;
  out += "\"";
  return out;
}

std::string CurrentValue(std::string_view endpoint) {
  std::string out = "\n\nCurrent value: '";
  out += endpoint;
  out += "'";
  return out;
}

// Schemes are case-insensitive: "HTTPS://host" is https.
bool IsHttpScheme(std::string_view scheme) {
  return json::EqualsIgnoreCase(scheme, "http") || json::EqualsIgnoreCase(scheme, "https");
}

}  // namespace

namespace SdkSettingsMessages {

std::string NotConfigured() {
  return "SDK Error: ServerBaseEndpoint is not configured.\n\n"
         "Please initialize the SDK with your API URL:\n\n" +
         Sample();
}

std::string NotConfiguredBeforeApiCalls() {
  return "SDK Error: ServerBaseEndpoint is not configured.\n\n"
         "Please initialize the SDK before making API calls:\n\n" +
         Sample();
}

std::string PlaceholderValue(std::string_view endpoint) {
  return "SDK Error: ServerBaseEndpoint contains a placeholder value." + CurrentValue(endpoint) +
         "\n\nPlease set it to your actual API URL:\n" + ExampleLine();
}

std::string NotAValidUrl(std::string_view endpoint) {
  return "SDK Error: ServerBaseEndpoint is not a valid URL." + CurrentValue(endpoint) +
         "\n\nPlease provide a valid absolute URL:\n" + ExampleLine();
}

std::string MustUseHttpOrHttps(std::string_view endpoint) {
  return "SDK Error: ServerBaseEndpoint must use http or https." + CurrentValue(endpoint);
}

}  // namespace SdkSettingsMessages

void SdkSettings::SetServerBaseEndpoint(std::optional<std::string_view> value) {
  std::string_view v = value.value_or(std::string_view());
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  server_base_endpoint_.assign(v);
}

void SdkSettings::Validate() const {
  const std::string& endpoint = server_base_endpoint_;
  if (text::IsBlank(endpoint)) throw InvalidOperationError(SdkSettingsMessages::NotConfigured());
  // The documentation domain counts only as the host or a domain above it:
  // "myexample.com" is somebody's real service.
  std::string_view host = EndpointHostText(endpoint);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kDocumentationDomain = "example.com";
  const bool documentation_host =
      host == kDocumentationDomain ||
      (host.size() > kDocumentationDomain.size() && host.ends_with(kDocumentationDomain) &&
       host[host.size() - kDocumentationDomain.size() - 1] == '.');
  if (documentation_host || endpoint.find("your-api-url") != std::string::npos ||
      endpoint.find("placeholder") != std::string::npos) {
    throw InvalidOperationError(SdkSettingsMessages::PlaceholderValue(endpoint));
  }
  const std::optional<AbsoluteUri> uri = ParseAbsoluteUri(endpoint);
  // "https:api" and "https://" are absolute URIs but name no host to call.
  const bool http = uri && IsHttpScheme(uri->scheme);
  if (!uri || (http && (!uri->has_authority || uri->host.empty()))) {
    throw InvalidOperationError(SdkSettingsMessages::NotAValidUrl(endpoint));
  }
  if (!http) throw InvalidOperationError(SdkSettingsMessages::MustUseHttpOrHttps(endpoint));
}

}  // namespace ombrasil
