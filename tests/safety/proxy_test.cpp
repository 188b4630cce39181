// libcurl honours the standard proxy variables: a consume to an HTTPS
// service goes through the CONNECT proxy that https_proxy names, unless
// no_proxy exempts the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ombrasil/ombrasil.h"
#include "support/connect_proxy.h"
#include "support/loopback_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "transport/http_client.h"

namespace ombrasil {
namespace {

using test::LoopbackService;
using test::ScopedEnv;
using test::ScriptedAnswer;

// Copies the text before lp_free takes the buffer back, so callers own what they get. A null reply
// becomes "(null)" because building a std::string from a null pointer is undefined.
std::string Take(char* reply) {
  std::string text = reply != nullptr ? reply : "(null)";
  lp_free(reply);
  return text;
}

struct ProxyCase {
  const char* name;
  bool exempt;  // no_proxy names the service's host
};

class ProxyTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyTest, ConsumeGoesThroughTheProxyThatHttpsProxyNames) {
  const ProxyCase& c = GetParam();
  test::TempDir home("ombrasil-proxy");
  ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
  LoopbackService service(LoopbackService::Scheme::Https);
  service.SetDefault("POST", "/api/meter/consume",
                     ScriptedAnswer::Json(200, R"({"success":true,"data":{"success":true,"balance":7}})"));
  HttpClient::TrustExtraCaForTesting(service.CertificatePemPath());
  test::ConnectProxy proxy;
  ScopedEnv https_proxy("https_proxy", proxy.Url());
  // The other spellings are cleared so that settings inherited from the machine running the tests
  // cannot add a proxy or an exemption of their own.
  ScopedEnv upper("HTTPS_PROXY", std::nullopt);
  ScopedEnv all("ALL_PROXY", std::nullopt);
  ScopedEnv all_lower("all_proxy", std::nullopt);
  ScopedEnv no_proxy("no_proxy", c.exempt ? std::optional<std::string>("127.0.0.1") : std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);

  const std::string created = Take(lp_client_create(
      (R"({"licenseKey":"LK-proxy-test","serverEndpoint":")" + service.BaseUrl() + R"("})").c_str()));
  // The searched text is 9 characters long, so the substring starts at the number; stoll stops at
  // the first character after the digits.
  const int64_t handle = std::stoll(created.substr(created.find("\"handle\":") + 9));
  const std::string reply = Take(lp_client_meter_consume(
      handle, R"({"feature":"f","quantity":1,"operationId":"proxied-1"})"));
  Take(lp_client_dispose(handle));
  HttpClient::TrustExtraCaForTesting("");

  EXPECT_NE(reply.find(R"("ok":true,"result":{"success":true)"), std::string::npos) << reply;
  // One request in both cases: the call arrived whichever way it went, and was not repeated.
  EXPECT_EQ(service.RequestCount(), 1u);
  const std::vector<std::string> expected =
      c.exempt ? std::vector<std::string>{}
               : std::vector<std::string>{"127.0.0.1:" + std::to_string(service.port())};
  EXPECT_EQ(proxy.Targets(), expected);
}

const ProxyCase kProxyCases[] = {{"Proxied", false}, {"ExemptByNoProxy", true}};
// The case name becomes part of the test name, where gtest accepts letters, digits and underscores
// but no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Table, ProxyTest, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrasil
