// Meter balance through lp_client_meter_balance against the loopback
// service: the request, how answers become the "balance" object, the
// low-balance rule, dates, and the failure statuses.
#include <gtest/gtest.h>

#include "metering/metering_test_util.h"

namespace ombrasil {
namespace {

using test::ScriptedAnswer;

constexpr const char* kPath = "/api/meter/balance";

std::string Reply(const std::string& balance) { return "{\"ok\":true,\"balance\":" + balance + "}"; }

// The "balance" object of a readable answer: `fields` are the members from
// "meteringMode" to "nextRenewalAt".
std::string Read(const std::string& message, const std::string& fields, bool low) {
  return R"({"success":true,"errorCode":null,"message":)" + message + "," + fields +
         R"(,"isLowBalance":)" + (low ? "true" : "false") + "}";
}
std::string Plain(const std::string& balance, const std::string& threshold) {
  return R"("meteringMode":"","balance":)" + balance + R"(,"lowBalanceThreshold":)" + threshold +
         R"(,"unitLabel":null,"planName":null,"allowanceAmount":null,"allowancePeriod":null,)"
         R"("allowanceUsed":null,"allowanceRemaining":null,"periodStart":null,"nextRenewalAt":null)";
}
std::string Failed(const std::string& code, const std::string& message) {
  return R"({"success":false,"errorCode":")" + code + R"(","message":")" + message +
         R"(","meteringMode":"","balance":0,"lowBalanceThreshold":null,"unitLabel":null,)"
         R"("planName":null,"allowanceAmount":null,"allowancePeriod":null,"allowanceUsed":null,)"
         R"("allowanceRemaining":null,"periodStart":null,"nextRenewalAt":null,"isLowBalance":false})";
}

class MeterBalanceTest : public test::MeteringTest {};

TEST_F(MeterBalanceTest, RequestOnTheWire) {
  service_.SetDefault("GET", kPath, ScriptedAnswer::Json(200, R"({"data":{"balance":1}})"));
  // Blanks around a header value are not part of it in HTTP, so the peer
  // sees inner ones only.
  const int64_t handle = Register("LIC 0123  456789");
  Balance(handle);
  const std::vector<test::RecordedRequest> sent = service_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, kPath);
  EXPECT_EQ(sent[0].body, "");
  EXPECT_FALSE(sent[0].Header("Content-Type"));
  EXPECT_EQ(sent[0].Header("X-License-Key"), "LIC 0123  456789");
  EXPECT_EQ(sent[0].Header("X-API-KEY"), kApiKey);
  EXPECT_FALSE(sent[0].Header("Authorization"));
  EXPECT_EQ(log_->Messages(LicenseLogLevel::Debug),
            std::vector<std::string>{"MeterManager.GetBalanceAsync: license=LIC ...6789"});
}

// Readable answers on a success status, and what makes one unreadable.
TEST_F(MeterBalanceTest, AnswerTable) {
  const std::string unexpected =
      Failed("InvalidResponse", "The server returned an unexpected balance response.");
  struct Case {
    const char* body;
    std::string balance;
  };
  const Case cases[] = {
      {R"({"success":true,"data":{"balance":5,"lowBalanceThreshold":5}})",
       Read("null", Plain("5", "5"), true)},
      {R"({"data":{"balance":12.50}})", Read("null", Plain("12.50", "null"), false)},
      {R"({"data":{"balance":10.00,"lowBalanceThreshold":10}})",
       Read("null", Plain("10.00", "10"), true)},
      {R"({"data":{"balance":10.01,"lowBalanceThreshold":10.0}})",
       Read("null", Plain("10.01", "10.0"), false)},
      {R"({"data":{"balance":-3}})", Read("null", Plain("-3", "null"), false)},
      {R"({"data":{}})", Read("null", Plain("0", "null"), false)},
      {R"({"data":{"balance":0,"lowBalanceThreshold":null}})",
       Read("null", Plain("0", "null"), false)},
      {R"({"success":false,"message":"Stale.","data":{"balance":2}})",
       Read("\"Stale.\"", Plain("2", "null"), false)},
      {R"({"Message":"m","DATA":{"LICENSEID":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
       R"("licenseKey":"k","meteringMode":"Allowance","Balance":40.5,"lowbalancethreshold":4,)"
       R"("balanceUnitLabel":"credits","planName":"Pro","allowanceAmount":100,)"
       R"("allowancePeriod":"Monthly","allowanceUsed":59.50,"allowanceRemaining":40.50,)"
       R"("periodStart":"2025-03-01T00:00:00Z","nextRenewalAt":null,"other":[1]}})",
       Read("\"m\"",
            R"("meteringMode":"Allowance","balance":40.5,"lowBalanceThreshold":4,)"
            R"("unitLabel":"credits","planName":"Pro","allowanceAmount":100,)"
            R"("allowancePeriod":"Monthly","allowanceUsed":59.50,"allowanceRemaining":40.50,)"
            R"("periodStart":"2025-03-01T00:00:00.0000000Z","nextRenewalAt":null)",
            false)},
      {R"({"success":true,"data":null})", unexpected},
      {R"({"success":true})", unexpected},
      {"not json", unexpected},
      {"", unexpected},
      {"[1]", unexpected},
      {R"({"data":[]})", unexpected},
      {R"({"data":{"balance":"5"}})", unexpected},
      {R"({"data":{"balance":null}})", unexpected},
      {R"({"data":{"balance":1e30}})", unexpected},
      {R"({"data":{"lowBalanceThreshold":"1"}})", unexpected},
      {R"({"data":{"licenseId":null}})", unexpected},
      {R"({"data":{"licenseId":"0f8fad5bd9cb469fa16570867728950e"}})", unexpected},
      {R"({"data":{"licenseId":"{0f8fad5b-d9cb-469f-a165-70867728950e}"}})", unexpected},
      {R"({"data":{"licenseId":5}})", unexpected},
      {R"({"data":{"planName":3}})", unexpected},
      {R"({"data":{"periodStart":"yesterday"}})", unexpected},
      {R"({"data":{"nextRenewalAt":12}})", unexpected},
      {R"({"success":"yes","data":{"balance":1}})", unexpected},
  };
  const int64_t handle = Register();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    service_.Enqueue("GET", kPath, ScriptedAnswer::Json(200, c.body));
    EXPECT_EQ(Balance(handle), Reply(c.balance));
  }
}

// "Z" stays UTC, an offset becomes the machine's local time with its
// offset (+03:00 in these tests), no zone stays without one.
TEST_F(MeterBalanceTest, Dates) {
  struct Case {
    const char* sent;
    const char* written;
  };
  const Case cases[] = {
      {"2025-03-01T00:00:00Z", "2025-03-01T00:00:00.0000000Z"},
      {"2025-03-01T10:15:30.1234567+01:00", "2025-03-01T12:15:30.1234567+03:00"},
      {"2025-03-01T23:30:00-02:00", "2025-03-02T04:30:00.0000000+03:00"},
      {"2025-03-01T10:15:30.5", "2025-03-01T10:15:30.5000000"},
  };
  const int64_t handle = Register();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    service_.Enqueue("GET", kPath,
                     ScriptedAnswer::Json(200, std::string(R"({"data":{"periodStart":")") + c.sent +
                                                   R"(","nextRenewalAt":")" + c.sent + "\"}}"));
    const std::string reply = Balance(handle);
    EXPECT_NE(reply.find(std::string(R"("periodStart":")") + c.written + R"(","nextRenewalAt":")" +
                         c.written + "\""),
              std::string::npos)
        << reply;
  }
}

// A failure status yields no amounts, whatever its body holds; none is
// re-sent.
TEST_F(MeterBalanceTest, FailureStatusTable) {
  struct Case {
    ScriptedAnswer answer;
    std::string balance;
  };
  Case cases[] = {
      {ScriptedAnswer::Json(404, R"({"errorCode":"WalletNotFound","message":"x"})"),
       Failed("WalletNotFound", "No meter balance was found for this license.")},
      {ScriptedAnswer::Status(404),
       Failed("NotFound", "No meter balance was found for this license.")},
      {ScriptedAnswer::Status(401),
       Failed("Unauthorized", "Authorization failed. Please check your API key.")},
      {ScriptedAnswer::Json(401, R"({"message":"Key revoked."})"),
       Failed("Unauthorized", "Key revoked.")},
      {ScriptedAnswer::Json(403, R"({"errorCode":"ProductAccessDenied"})"),
       Failed("ProductAccessDenied", "The API key is not authorized for this license's product.")},
      {ScriptedAnswer::Status(403), Failed("AccessDenied", "Access denied.")},
      {ScriptedAnswer::Status(503),
       Failed("ServerError", "The licensing server is temporarily unavailable.")},
      {ScriptedAnswer::Json(402, R"({"data":{"balance":3,"errorCode":"InsufficientBalance"}})"),
       Failed("InsufficientBalance", "The meter balance is not enough for this operation.")},
  };
  const int64_t handle = Register();
  for (Case& c : cases) {
    SCOPED_TRACE(c.balance);
    service_.ClearRequests();
    service_.Enqueue("GET", kPath, std::move(c.answer));
    EXPECT_EQ(Balance(handle), Reply(c.balance));
    EXPECT_EQ(service_.RequestCount(), 1u);
  }
}

TEST_F(MeterBalanceTest, UnreachableService) {
  const int64_t handle = Register("LIC-0123456789", test::UnreachableEndpoint());
  EXPECT_EQ(Balance(handle),
            Reply(Failed("NetworkError", "Could not reach the licensing server to read the meter balance.")));
  const std::vector<std::string> errors = log_->Messages(LicenseLogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("MeterManager.GetBalanceAsync error: ", 0), 0u) << errors[0];
  EXPECT_TRUE(log_->Messages(LicenseLogLevel::Warning).empty());
}

TEST_F(MeterBalanceTest, ClientWithoutLicenseKeySendsNothing) {
  const int64_t handle = Register("");
  EXPECT_EQ(Balance(handle),
            Reply(Failed("InvalidLicense", "No license key is available for this client.")));
  EXPECT_EQ(service_.RequestCount(), 0u);
  EXPECT_TRUE(log_->Entries().empty());
}

// A key that would split the request is refused before it is sent and is
// told as a fault of the key.
TEST_F(MeterBalanceTest, LicenseKeyWithLineBreakIsRefusedBeforeSending) {
  const int64_t handle = Register("LIC-0123\r\nX-Evil: 1");
  const std::string reply = Balance(handle);
  EXPECT_NE(reply.find(R"("success":false,"errorCode":"InvalidLicense")"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("X-Evil"), std::string::npos);
  EXPECT_EQ(service_.RequestCount(), 0u);
}

TEST_F(MeterBalanceTest, UnknownHandle) {
  EXPECT_EQ(Balance(-3),
            R"({"ok":false,"error":{"code":"InvalidHandle","message":"No client with handle -3."}})");
}

}  // namespace
}  // namespace ombrasil
