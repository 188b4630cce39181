// The settings record: endpoint checks and their messages, the stored form
// of the endpoint, its normalisation by the configuration step, and its
// masking in log lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/endpoint_uri.h"
#include "config/sdk_errors.h"
#include "config/sdk_settings.h"
#include "native/license_client.h"

namespace ombrasil {
namespace {

enum class Verdict { Accepted, NotConfigured, Placeholder, NotAValidUrl, NotHttp };

struct ValidateCase {
  std::string endpoint;
  Verdict verdict;
};

// `stored` is the endpoint as the record holds it (no trailing "/").
std::string Expected(Verdict verdict, const std::string& stored) {
  switch (verdict) {
    case Verdict::Accepted: return "";
    case Verdict::NotConfigured: return SdkSettingsMessages::NotConfigured();
    case Verdict::Placeholder: return SdkSettingsMessages::PlaceholderValue(stored);
    case Verdict::NotAValidUrl: return SdkSettingsMessages::NotAValidUrl(stored);
    case Verdict::NotHttp: return SdkSettingsMessages::MustUseHttpOrHttps(stored);
  }
  return "?";
}

TEST(SdkSettingsValidate, EndpointTable) {
  const ValidateCase cases[] = {
      {"https://api.ombrasil.tech/api", Verdict::Accepted},
      {"http://127.0.0.1:8080/api", Verdict::Accepted},
      {"HTTPS://HOST.TEST/api", Verdict::Accepted},
      {"http://[::1]:5000/api", Verdict::Accepted},
      {"https://user:pw@host.test/api?x=1", Verdict::Accepted},
      {"https://host.test/PLACEHOLDER/api", Verdict::Accepted},  // the check is case-sensitive
      {"https://EXAMPLE.COM/api", Verdict::Accepted},
      {"", Verdict::NotConfigured},
      {" \t\r\n", Verdict::NotConfigured},
      {"\xC2\xA0", Verdict::NotConfigured},  // a no-break space is white space too
      {"https://your-api-url/api", Verdict::Placeholder},
      {"https://api.example.com/api", Verdict::Placeholder},
      {"https://example.com/api", Verdict::Placeholder},
      {"https://example.com:8443/api", Verdict::Placeholder},
      {"https://u:p@a.b.example.com./api", Verdict::Placeholder},
      {"https://licensing.myexample.com/api", Verdict::Accepted},  // only the domain itself counts
      {"https://example.com.h.test/api", Verdict::Accepted},
      {"https://h.test/example.com/api", Verdict::Accepted},
      {"https://h.test/api?next=example.com", Verdict::Accepted},
      {"https://host.test/placeholder/api", Verdict::Placeholder},
      {"not a url", Verdict::NotAValidUrl},
      {"ftp:placeholder", Verdict::Placeholder},  // placeholders are checked before the form
      {"/relative/api", Verdict::NotAValidUrl},
      {"host.test/api", Verdict::NotAValidUrl},
      {"https://", Verdict::NotAValidUrl},  // stored as "https:"
      {"https:///api", Verdict::NotAValidUrl},
      {"https:api", Verdict::NotAValidUrl},
      {"https:/api", Verdict::NotAValidUrl},
      {"https:", Verdict::NotAValidUrl},
      {"https://:443/api", Verdict::NotAValidUrl},
      {"http://host.test:99999/api", Verdict::NotAValidUrl},
      {"https://ho st.test/api", Verdict::NotAValidUrl},
      {"https://host.test/api#part", Verdict::NotAValidUrl},
      {"https://host.test/a%zz", Verdict::NotAValidUrl},
      {"https://[zz]/api", Verdict::NotAValidUrl},
      {" https://host.test/api", Verdict::NotAValidUrl},
      {"1http://host.test/api", Verdict::NotAValidUrl},
      {"ftp://host.test/api", Verdict::NotHttp},
      {"mailto:someone", Verdict::NotHttp},
      {"file:///etc/api", Verdict::NotHttp},
      {"httpx://host.test/api", Verdict::NotHttp},
  };
  for (const ValidateCase& c : cases) {
    SdkSettings settings;
    settings.SetServerBaseEndpoint(c.endpoint);
    std::string message;
    try {
      settings.Validate();
    } catch (const InvalidOperationError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, Expected(c.verdict, settings.ServerBaseEndpoint())) << "endpoint: '" << c.endpoint << "'";
  }
}

TEST(SdkSettingsValidate, MessagesAsWritten) {
  const std::string sample =
      "auto settings = std::make_shared<ombrasil::SdkSettings>();\n"
      "settings->SetServerBaseEndpoint(\"https://your-server.example.com/api\");\n"
      "settings->EnableUsageTracking = false;\n"
      "settings->UsageSyncIntervalMinutes = 30;\n"
      "ombrasil::SdkConfiguration::Initialize(settings);";
  const std::string example = "ServerBaseEndpoint = \"https://your-server.example.com/api\"";
  EXPECT_EQ(SdkSettingsMessages::NotConfigured(),
            "SDK Error: ServerBaseEndpoint is not configured.\n\n"
            "Please initialize the SDK with your API URL:\n\n" + sample);
  EXPECT_EQ(SdkSettingsMessages::NotConfiguredBeforeApiCalls(),
            "SDK Error: ServerBaseEndpoint is not configured.\n\n"
            "Please initialize the SDK before making API calls:\n\n" + sample);
  EXPECT_EQ(SdkSettingsMessages::PlaceholderValue("https://x.example.com/api"),
            "SDK Error: ServerBaseEndpoint contains a placeholder value.\n\n"
            "Current value: 'https://x.example.com/api'\n\n"
            "Please set it to your actual API URL:\n" + example);
  EXPECT_EQ(SdkSettingsMessages::NotAValidUrl("https:api"),
            "SDK Error: ServerBaseEndpoint is not a valid URL.\n\n"
            "Current value: 'https:api'\n\n"
            "Please provide a valid absolute URL:\n" + example);
  EXPECT_EQ(SdkSettingsMessages::MustUseHttpOrHttps("ftp://h/api"),
            "SDK Error: ServerBaseEndpoint must use http or https.\n\nCurrent value: 'ftp://h/api'");

  // The example shown to users is itself refused, so it cannot be pasted
  // into a working configuration by accident.
  SdkSettings example_settings;
  example_settings.SetServerBaseEndpoint(SdkSettings::kExampleServerBaseEndpoint);
  EXPECT_THROW(example_settings.Validate(), InvalidOperationError);
  SdkSettings defaults;
  EXPECT_NO_THROW(defaults.Validate());
}

TEST(SdkSettings, StoredEndpointLosesTrailingSlashes) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"https://h.test/api///", "https://h.test/api"},
      {"https://h.test/api", "https://h.test/api"},
      {"///", ""},
      {" https://h.test/ ", " https://h.test/ "},  // only slashes at the very end go
      {std::nullopt, ""},
  };
  for (const auto& [given, stored] : cases) {
    SdkSettings settings;
    if (given) settings.SetServerBaseEndpoint(std::string_view(*given));
    else settings.SetServerBaseEndpoint(std::nullopt);
    EXPECT_EQ(settings.ServerBaseEndpoint(), stored) << given.value_or("(null)");
  }
  SdkSettings defaults;
  EXPECT_EQ(defaults.ServerBaseEndpoint(), "https://api.ombrasil.tech/api");
  EXPECT_FALSE(defaults.EnableUsageTracking);
  EXPECT_EQ(defaults.UsageSyncIntervalMinutes, 30);
}

TEST(ResolveServerEndpoint, Table) {
  const std::string b = "http://svc.test";
  struct Case {
    std::optional<std::string> requested;
    std::string in_force;
    std::string resolved;
  };
  const Case cases[] = {
      {"  " + b + "/  ", "", b + "/api"},
      {b + "/API", "", b + "/API"},
      {b + "/api/next", "", b + "/api/next/api"},
      {b + "/myapi", "", b + "/myapi/api"},
      {b + "/api///", "", b + "/api"},
      {b, "http://other.test/api", b + "/api"},                 // the request wins
      {std::nullopt, " http://other.test/api/ ", "http://other.test/api"},
      {"   ", "http://other.test", "http://other.test/api"},  // a blank request counts as none
      {std::nullopt, "", "https://api.ombrasil.tech/api"},
      {std::nullopt, " \t", "https://api.ombrasil.tech/api"},
      {"///", "", "/api"},  // refused later by the check, not here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LicenseClient::ResolveServerEndpoint(c.requested, c.in_force), c.resolved)
        << c.requested.value_or("(none)") << " | " << c.in_force;
  }
}

TEST(MaskEndpointForLog, UserInfoAndQueryMasked) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:s3cret@h.test/api", "https://****@h.test/api"},
      {"https://user:s3cret@h.test", "https://****@h.test"},
      {"https://user:a:b@h.test/api?q=@", "https://****@h.test/api?****"},
      {"https://tok3n@h.test/api", "https://****@h.test/api"},  // a user name alone is often a token
      {"https://h.test/api?u=a:b@c", "https://h.test/api?****"},
      {"https://h.test/api?key=s3cret&x=1", "https://h.test/api?****"},
      {"https://h.test/api?", "https://h.test/api?****"},
      {"https://h.test:443/api", "https://h.test:443/api"},
      {"https://h.test/a@b/api", "https://h.test/a@b/api"},  // an "@" in the path is no user-info
      {"ht tp://user:s3cret@h.test", "ht tp://****@h.test"},  // masked also when invalid
      {"https:h.test?key=s3cret", "https:h.test?****"},
      {"not a url", "not a url"},
  };
  for (const auto& [endpoint, shown] : cases) EXPECT_EQ(MaskEndpointForLog(endpoint), shown);
}

}  // namespace
}  // namespace ombrasil
