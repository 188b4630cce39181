// Meter consume through lp_client_meter_consume against the loopback
// service: argument rules, the request on the wire, the retry loop and how
// each kind of answer becomes the "result" object.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <stop_token>
#include <thread>

#include "metering/metering_test_util.h"
#include "transport/http_client.h"

namespace ombrasil {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;

constexpr const char* kPath = "/api/meter/consume";
constexpr const char* kFieldsRequired =
    "{\"ok\":false,\"error\":{\"code\":\"InvalidArgument\",\"message\":\"feature and operationId "
    "are required, and quantity must be at least 1.\"}}";
constexpr const char* kSucceeded =
    "{\"success\":true,\"data\":{\"success\":true,\"balance\":7,\"costApplied\":1}}";

std::string Reply(const std::string& result) { return "{\"ok\":true,\"result\":" + result + "}"; }

class MeterConsumeTest : public test::MeteringTest {
 protected:
  void SetUp() override {
    MeteringTest::SetUp();
    service_.SetDefault("POST", kPath, ScriptedAnswer::Json(200, kSucceeded));
  }
  std::vector<test::RecordedRequest> Sent() const { return service_.Requests(); }
  // For calls straight into MeterManager: the test service's endpoint in
  // force and the test's logger as the metering logger.
  void ConfigureDirectCalls() {
    ClientRegistry::Find(Register())->EnsureMeterConfigured();
    MeterManager::SetLogger(log_);
  }
};

// What the export makes of its argument: an error reply (nothing sent), or
// the quantity that goes out.
TEST_F(MeterConsumeTest, ArgumentTable) {
  struct Case {
    const char* request;
    std::string reply_starts;  // error replies; empty when it is sent
    int quantity;              // sent quantity
  };
  const std::string invalid =
      "{\"ok\":false,\"error\":{\"code\":\"InvalidArgument\",\"message\":\"Invalid consume request: ";
  const Case cases[] = {
      {nullptr, kFieldsRequired, 0},
      {"", kFieldsRequired, 0},
      {" \n\t", kFieldsRequired, 0},
      {"{}", kFieldsRequired, 0},
      {R"({"feature":"ocr"})", kFieldsRequired, 0},
      {R"({"operationId":"op-1"})", kFieldsRequired, 0},
      {R"({"feature":"","operationId":"op-1"})", kFieldsRequired, 0},
      {R"({"feature":5,"operationId":"op-1"})", kFieldsRequired, 0},
      {R"({"Feature":"ocr","operationId":"op-1"})", kFieldsRequired, 0},
      {R"({"feature":"ocr","operationId":"op-1","quantity":0})", kFieldsRequired, 0},
      {R"({"feature":"ocr","operationId":"op-1","quantity":-4})", kFieldsRequired, 0},
      {R"({"feature":"ocr","operationId":"op-1","quantity":-0})", kFieldsRequired, 0},
      {"[]", invalid, 0},
      {"\"ocr\"", invalid, 0},
      {"{", invalid, 0},
      {R"({"feature":"ocr","operationId":"op-1",})", invalid, 0},
      {R"({"feature":"ocr","operationId":"op-1"} x)", invalid, 0},
      {R"({"feature":"ocr","operationId":"op-1","quantity":2.5})", invalid, 0},
      {R"({"feature":"ocr","operationId":"op-1","quantity":1.0})", invalid, 0},
      {R"({"feature":"ocr","operationId":"op-1","quantity":1e0})", invalid, 0},
      {R"({"feature":"ocr","operationId":"op-1","quantity":3000000000})", invalid, 0},
      {R"({"feature":"ocr","operationId":"op-1","quantity":-2147483649})", invalid, 0},
      {R"({"feature":"ocr","operationId":"op-1"})", "", 1},
      {R"({"feature":"ocr","operationId":"op-1","quantity":"5"})", "", 1},
      {R"({"feature":"ocr","operationId":"op-1","quantity":null})", "", 1},
      {R"({"feature":"ocr","operationId":"op-1","quantity":true})", "", 1},
      {R"({"feature":"ocr","operationId":"op-1","quantity":[5]})", "", 1},
      {R"({"feature":"ocr","operationId":"op-1","quantity":7,"extra":{}})", "", 7},
      {R"({"feature":"ocr","operationId":"op-1","quantity":1,"quantity":2147483647})", "",
       2147483647},
  };
  const int64_t handle = Register();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request ? c.request : "(null)");
    service_.ClearRequests();
    const std::string reply = Consume(handle, c.request);
    if (!c.reply_starts.empty()) {
      EXPECT_EQ(reply.rfind(c.reply_starts, 0), 0u) << reply;
      if (c.reply_starts == invalid) {
        EXPECT_GT(reply.size(), invalid.size() + 3) << "no description";
      }
      EXPECT_EQ(service_.RequestCount(), 0u);
      continue;
    }
    EXPECT_EQ(reply, Reply(R"({"success":true,"errorCode":null,"message":null,"balance":7,)"
                           R"("meteringMode":"","costApplied":1,"idempotentReplay":false,)"
                           R"("isInsufficientBalance":false})"));
    ASSERT_EQ(service_.RequestCount(), 1u);
    EXPECT_NE(Sent()[0].body.find("\"quantity\":" + std::to_string(c.quantity) + ","),
              std::string::npos)
        << Sent()[0].body;
  }
}

TEST_F(MeterConsumeTest, UnknownHandle) {
  EXPECT_EQ(Consume(0, R"({"feature":"ocr","operationId":"op-1"})"),
            R"({"ok":false,"error":{"code":"InvalidHandle","message":"No client with handle 0."}})");
}

// Members in order, the operation id trimmed, the rest as given; only the
// API key travels in a header.
TEST_F(MeterConsumeTest, RequestOnTheWire) {
  const int64_t handle = Register(" LIC-0123456789 ");
  Consume(handle, R"({"feature":" ocr ","operationId":"  op-7 ","quantity":2})");
  const std::vector<test::RecordedRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, kPath);
  EXPECT_EQ(sent[0].body,
            R"({"licenseKey":" LIC-0123456789 ","featureName":" ocr ","idempotencyKey":"op-7",)"
            R"("quantity":2,"hardwareId":"hw-test","activationId":null})");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(sent[0].Header("X-API-KEY"), kApiKey);
  EXPECT_FALSE(sent[0].Header("X-License-Key"));
  EXPECT_FALSE(sent[0].Header("Authorization"));
  EXPECT_EQ(log_->Messages(LicenseLogLevel::Debug),
            std::vector<std::string>{"MeterManager.ConsumeAsync: license= LIC...789  feature= ocr  qty=2"});
}

// A blank feature passes the export's emptiness check and is refused one
// level down, before anything is sent or logged.
TEST_F(MeterConsumeTest, BlankFeatureIsRefusedWithoutRequest) {
  const int64_t handle = Register();
  EXPECT_EQ(Consume(handle, R"({"feature":"   ","operationId":"op-1"})"),
            Reply(R"({"success":false,"errorCode":"InvalidRequest","message":"A feature name is )"
                  R"(required to consume the meter.","balance":0,"meteringMode":"","costApplied":0,)"
                  R"("idempotentReplay":false,"isInsufficientBalance":false})"));
  EXPECT_EQ(service_.RequestCount(), 0u);
  EXPECT_TRUE(log_->Entries().empty());
}

TEST_F(MeterConsumeTest, ClientWithoutLicenseKeySendsNothing) {
  const int64_t handle = Register("  ");
  const std::string reply = Consume(handle, R"({"feature":"ocr","operationId":"op-1"})");
  EXPECT_EQ(reply, Reply(R"({"success":false,"errorCode":"InvalidLicense","message":"No license )"
                         R"(key is available for this client.","balance":0,"meteringMode":"",)"
                         R"("costApplied":0,"idempotentReplay":false,"isInsufficientBalance":false})"));
  EXPECT_EQ(service_.RequestCount(), 0u);
  EXPECT_FALSE(ClientRegistry::Find(handle)->configured());
}

// The single attempt's own checks, in their order.
TEST_F(MeterConsumeTest, AttemptInputChecks) {
  struct Case {
    std::optional<std::string> key, feature, operation_id;
    int32_t quantity;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 0, "InvalidLicense",
       "A license key is required to consume the meter."},
      {" ", "ocr", "op", 1, "InvalidLicense", "A license key is required to consume the meter."},
      {"LIC", "\t", std::nullopt, 0, "InvalidRequest",
       "A feature name is required to consume the meter."},
      {"LIC", "ocr", std::nullopt, 0, "InvalidRequest", "Quantity must be greater than zero."},
      {"LIC", "ocr", " ", 1, "MissingOperationId",
       "An operation id (idempotency key) is required for meter consume. Use "
       "MeterManager.CreateOperationId() and reuse it when retrying the same operation."},
  };
  MeterManager::SetLogger(log_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const MeterConsumeResult r =
        MeterManager::ConsumeCoreAsync(c.key, c.feature, c.quantity, c.operation_id, "hw");
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ErrorCode, c.code);
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(r.Balance.ToString(), "0");
  }
  EXPECT_EQ(service_.RequestCount(), 0u);
  EXPECT_TRUE(log_->Entries().empty());
}

// 503 to every attempt: three identical requests, pauses of 500 ms and then
// 1000 ms between them, one Warning line per re-send.
TEST_F(MeterConsumeTest, ServiceUnavailableIsSentThreeTimes) {
  service_.SetDefault("POST", kPath, ScriptedAnswer::Status(503));
  const int64_t handle = Register();
  EXPECT_EQ(Consume(handle, R"({"feature":"ocr","operationId":"op-503"})"),
            Reply(R"({"success":false,"errorCode":"ServerError","message":"The licensing server )"
                  R"(is temporarily unavailable.","balance":0,"meteringMode":"","costApplied":0,)"
                  R"("idempotentReplay":false,"isInsufficientBalance":false})"));
  const std::vector<test::RecordedRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_EQ(sent[2].body, sent[0].body);

  EXPECT_EQ(log_->Messages(LicenseLogLevel::Warning),
            (std::vector<std::string>{
                "MeterManager.ConsumeWithRetryAsync: attempt 1/3 failed with ServerError; "
                "re-sending the same operation id.",
                "MeterManager.ConsumeWithRetryAsync: attempt 2/3 failed with ServerError; "
                "re-sending the same operation id."}));
  // Each attempt logs its Debug line just before it sends.
  std::vector<std::chrono::steady_clock::time_point> attempts;
  for (const auto& e : log_->Entries()) {
    if (e.level == LicenseLogLevel::Debug) attempts.push_back(e.at);
  }
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_GE(attempts[1] - attempts[0], 500ms);
  EXPECT_GE(attempts[2] - attempts[1], 1000ms);
}

// How one kind of answer becomes the result, and whether it is re-sent.
TEST_F(MeterConsumeTest, AnswerTable) {
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> answers;  // then the default success
    size_t requests;
    std::string result;
    size_t warnings;  // Warning lines of both kinds
  };
  const std::string succeeded =
      R"({"success":true,"errorCode":null,"message":null,"balance":7,"meteringMode":"",)"
      R"("costApplied":1,"idempotentReplay":false,"isInsufficientBalance":false})";
  auto failed = [](std::string code, std::string message, std::string balance = "0",
                   bool insufficient = false) {
    return R"({"success":false,"errorCode":")" + code + R"(","message":)" + message +
           R"(,"balance":)" + balance + R"(,"meteringMode":"","costApplied":0,)" +
           R"("idempotentReplay":false,"isInsufficientBalance":)" +
           (insufficient ? "true" : "false") + "}";
  };
  const std::string concurrency = R"({"errorCode":"ConcurrencyConflict"})";
  std::vector<Case> cases;
  cases.push_back({"409 ConcurrencyConflict is re-sent",
                   {ScriptedAnswer::Json(409, concurrency)}, 2, succeeded, 1});
  cases.push_back({"409 without body", {ScriptedAnswer::Status(409)}, 1,
                   failed("Conflict", "\"Request failed with status: Conflict\""), 0});
  cases.push_back({"409 IdempotencyConflict",
                   {ScriptedAnswer::Json(409, R"({"errorCode":"IdempotencyConflict"})")}, 1,
                   failed("IdempotencyConflict",
                          "\"This operation id was already used for a different operation.\""),
                   0});
  cases.push_back(
      {"402 with a payload",
       {ScriptedAnswer::Json(402, R"({"success":false,"data":{"success":false,)"
                                  R"("errorCode":"InsufficientBalance","balance":3.25}})")},
       1,
       failed("InsufficientBalance", "\"The meter balance is not enough for this operation.\"",
              "3.25", true),
       1});
  cases.push_back({"200 that is not JSON", {ScriptedAnswer::Json(200, "<html>ok</html>")}, 1,
                   failed("InvalidResponse", "\"The server returned an unexpected consume response.\""),
                   0});
  cases.push_back({"200 with null data", {ScriptedAnswer::Json(200, R"({"success":true,"data":null})")},
                   1,
                   failed("InvalidResponse", "\"The server returned an unexpected consume response.\""),
                   0});
  cases.push_back({"200 with a string balance",
                   {ScriptedAnswer::Json(200, R"({"data":{"success":true,"balance":"5"}})")}, 1,
                   failed("InvalidResponse", "\"The server returned an unexpected consume response.\""),
                   0});
  cases.push_back({"200 with a null flag",
                   {ScriptedAnswer::Json(200, R"({"data":{"success":null}})")}, 1,
                   failed("InvalidResponse", "\"The server returned an unexpected consume response.\""),
                   0});
  cases.push_back({"200 with a balance beyond the decimal range",
                   {ScriptedAnswer::Json(200, R"({"data":{"success":true,"balance":1e29}})")}, 1,
                   failed("InvalidResponse", "\"The server returned an unexpected consume response.\""),
                   0});
  cases.push_back(
      {"200 replay, amounts kept as written",
       {ScriptedAnswer::Json(200, R"({"data":{"success":true,"balance":10.50,"costApplied":2,)"
                                  R"("idempotentReplay":true}})")},
       1,
       R"({"success":true,"errorCode":null,"message":null,"balance":10.50,"meteringMode":"",)"
       R"("costApplied":2,"idempotentReplay":true,"isInsufficientBalance":false})",
       0});
  cases.push_back(
      {"names in any case, payload message first",
       {ScriptedAnswer::Json(200, R"({"MESSAGE":"env","Data":{"SUCCESS":true,"message":"")"
                                  R"(,"meteringmode":"Wallet","COSTAPPLIED":0.000,"bAlAnCe":1.10}})")},
       1,
       R"({"success":true,"errorCode":null,"message":"","balance":1.10,"meteringMode":"Wallet",)"
       R"("costApplied":0.000,"idempotentReplay":false,"isInsufficientBalance":false})",
       0});
  cases.push_back(
      {"envelope message when the payload has none",
       {ScriptedAnswer::Json(402, R"({"message":"Top up first.","data":{"success":false,)"
                                  R"("errorCode":"insufficientbalance","balance":0.5}})")},
       1, failed("insufficientbalance", "\"Top up first.\"", "0.5", true), 1});
  cases.push_back(
      {"a code of the retryable set in any case, without description",
       {ScriptedAnswer::Json(200, R"({"data":{"errorCode":"concurrencyconflict"}})"),
        ScriptedAnswer::Json(200, R"({"data":{"errorCode":"concurrencyconflict"}})"),
        ScriptedAnswer::Json(200, R"({"data":{"errorCode":"concurrencyconflict"}})")},
       3, failed("concurrencyconflict", "null"), 5});
  cases.push_back({"401 without body", {ScriptedAnswer::Status(401)}, 1,
                   failed("Unauthorized", "\"Authorization failed. Please check your API key.\""),
                   0});
  cases.push_back({"403 that only names its code",
                   {ScriptedAnswer::Json(403, R"({"errorCode":"ProductAccessDenied"})")}, 1,
                   failed("ProductAccessDenied",
                          "\"The API key is not authorized for this license's product.\""),
                   0});
  cases.push_back({"422 without body", {ScriptedAnswer::Status(422)}, 1,
                   failed("PricingNotConfigured",
                          "\"Request failed with status: UnprocessableEntity\""),
                   0});
  cases.push_back({"429 with a blank message", 
                   {ScriptedAnswer::Json(429, R"({"message":"  ","errorCode":"RateLimited"})")}, 1,
                   failed("RateLimited", "\"RateLimited\""), 0});
  cases.push_back({"408 is re-sent", {ScriptedAnswer::Status(408)}, 2, succeeded, 1});
  cases.push_back({"500 naming a code that is not retried",
                   {ScriptedAnswer::Json(500, R"({"errorCode":"LicenseNotFound"})")}, 1,
                   failed("LicenseNotFound", "\"No license was found for this key.\""), 0});

  const int64_t handle = Register();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.ClearRequests();
    log_->Clear();
    for (ScriptedAnswer& a : c.answers) service_.Enqueue("POST", kPath, std::move(a));
    EXPECT_EQ(Consume(handle, R"({"feature":"ocr","operationId":"op-1"})"), Reply(c.result));
    EXPECT_EQ(service_.RequestCount(), c.requests);
    EXPECT_EQ(log_->Messages(LicenseLogLevel::Warning).size(), c.warnings);
  }
}

// Nothing listens: every attempt logs its failure, the loop re-sends twice.
TEST_F(MeterConsumeTest, UnreachableService) {
  const int64_t handle = Register("LIC-0123456789", test::UnreachableEndpoint());
  EXPECT_EQ(Consume(handle, R"({"feature":"ocr","operationId":"op-1"})"),
            Reply(R"({"success":false,"errorCode":"NetworkError","message":"Could not reach the )"
                  R"(licensing server to consume the meter. Retry with the same operation id.",)"
                  R"("balance":0,"meteringMode":"","costApplied":0,"idempotentReplay":false,)"
                  R"("isInsufficientBalance":false})"));
  const std::vector<std::string> errors = log_->Messages(LicenseLogLevel::Error);
  ASSERT_EQ(errors.size(), 3u);
  for (const std::string& line : errors) {
    EXPECT_EQ(line.rfind("MeterManager.ConsumeAsync error: ", 0), 0u) << line;
    EXPECT_GT(line.size(), std::string("MeterManager.ConsumeAsync error: ").size());
  }
  const std::vector<std::string> warnings = log_->Messages(LicenseLogLevel::Warning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("attempt 1/3 failed with NetworkError"), std::string::npos);
  EXPECT_NE(warnings[1].find("attempt 2/3 failed with NetworkError"), std::string::npos);
}

// An API key that would split the request is never sent; it is a fault of
// the key, not a reason to re-send.
TEST_F(MeterConsumeTest, ApiKeyWithLineBreakIsRefusedBeforeSending) {
  LicenseClientOptions options;
  options.LicenseKey = "LIC-0123456789";
  options.ServerEndpoint = service_.BaseUrl();
  options.ApiKey = std::string("key\r\nX-Evil: 1");
  const int64_t handle = ClientRegistry::NextHandle();
  ClientRegistry::Add(handle, std::make_shared<LicenseClient>(std::move(options), log_));
  handles_.push_back(handle);
  const std::string reply = Consume(handle, R"({"feature":"ocr","operationId":"op-1"})");
  EXPECT_NE(reply.find(R"("success":false,"errorCode":"Unauthorized")"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("X-Evil"), std::string::npos);
  EXPECT_EQ(service_.RequestCount(), 0u);
  EXPECT_EQ(log_->Messages(LicenseLogLevel::Error).size(), 1u);
}

// The whole-exchange time-out ends the consume as a failure, not a result,
// and it is not re-sent.
TEST_F(MeterConsumeTest, TimeOutIsAnExceptionReply) {
  service_.SetDefault("POST", kPath,
                      ScriptedAnswer::Json(200, kSucceeded).WithDelay(std::chrono::seconds(3)));
  HttpClient::SetTimeoutForTesting(300ms);
  const int64_t handle = Register();
  const std::string reply = Consume(handle, R"({"feature":"ocr","operationId":"op-1"})");
  HttpClient::SetTimeoutForTesting(0ms);
  EXPECT_EQ(reply.rfind(R"({"ok":false,"error":{"code":"Exception","message":")", 0), 0u) << reply;
  EXPECT_EQ(service_.RequestCount(), 1u);
  EXPECT_TRUE(log_->Messages(LicenseLogLevel::Error).empty());
  // The client stays usable.
  service_.SetDefault("POST", kPath, ScriptedAnswer::Json(200, kSucceeded));
  EXPECT_NE(Consume(handle, R"({"feature":"ocr","operationId":"op-2"})").find("\"success\":true"),
            std::string::npos);
}

TEST_F(MeterConsumeTest, RefusedEndpointIsAnExceptionReply) {
  const int64_t handle = Register("LIC-0123456789", std::string("ftp://127.0.0.1/"));
  const std::string reply = Consume(handle, R"({"feature":"ocr","operationId":"op-1"})");
  EXPECT_EQ(reply.rfind(R"({"ok":false,"error":{"code":"Exception","message":")", 0), 0u) << reply;
  EXPECT_EQ(service_.RequestCount(), 0u);
}

// Cancellation during a pause or an exchange leaves the loop at once.
TEST_F(MeterConsumeTest, CancellationEndsTheLoop) {
  ConfigureDirectCalls();
  for (const bool during_exchange : {false, true}) {
    SCOPED_TRACE(during_exchange ? "during the exchange" : "during the pause");
    service_.ClearRequests();
    log_->Clear();
    service_.SetDefault("POST", kPath,
                        during_exchange ? ScriptedAnswer::Status(503).WithDelay(5s)
                                        : ScriptedAnswer::Status(503));
    std::stop_source stop;
    std::thread canceller([&] {
      service_.WaitForRequests(1);
      if (!during_exchange) {
        // Past the first result, inside the 10 s pause.
        while (log_->Messages(LicenseLogLevel::Warning).empty()) std::this_thread::sleep_for(5ms);
      }
      stop.request_stop();
    });
    EXPECT_THROW(MeterManager::ConsumeWithRetryCoreAsync("LIC", "ocr", "op-1", 1, 3, "hw",
                                                         std::chrono::milliseconds(10000),
                                                         stop.get_token()),
                 OperationCanceledError);
    canceller.join();
    EXPECT_EQ(service_.RequestCount(), 1u);
    EXPECT_TRUE(log_->Messages(LicenseLogLevel::Error).empty());
  }
}

TEST_F(MeterConsumeTest, AttemptCountBelowOneMeansOneAttempt) {
  service_.SetDefault("POST", kPath, ScriptedAnswer::Status(503));
  ConfigureDirectCalls();
  for (const int attempts : {0, -2}) {
    service_.ClearRequests();
    const MeterConsumeResult r =
        MeterManager::ConsumeWithRetryCoreAsync("LIC", "ocr", "op-1", 1, attempts, "hw", 0ms);
    EXPECT_EQ(r.ErrorCode, "ServerError");
    EXPECT_EQ(service_.RequestCount(), 1u);
  }
}

// A disposal while the consume is on the wire does not cut it short.
TEST_F(MeterConsumeTest, DisposeDuringConsumeStillReplies) {
  service_.SetDefault("POST", kPath, ScriptedAnswer::Json(200, kSucceeded).WithDelay(500ms));
  const int64_t handle = Register();
  std::string reply;
  std::thread consumer([&] { reply = Consume(handle, R"({"feature":"ocr","operationId":"op-1"})"); });
  ASSERT_TRUE(service_.WaitForRequests(1));
  EXPECT_EQ(test::TakeReply(lp_client_dispose(handle)), R"({"ok":true})");
  consumer.join();
  EXPECT_NE(reply.find(R"("result":{"success":true)"), std::string::npos) << reply;
  EXPECT_EQ(Consume(handle, R"({"feature":"ocr","operationId":"op-2"})").find("InvalidHandle") !=
                std::string::npos,
            true);
}

// The identifier is asked for once per process, also when several first
// consumes race, and an empty one is kept and sent as "".
TEST_F(MeterConsumeTest, DeviceIdentifierObtainedOnce) {
  std::atomic<int> asked{0};
  MeterManager::ResetHardwareIdForTesting([&] {
    ++asked;
    std::this_thread::sleep_for(50ms);
    return std::string();
  });
  const int64_t handle = Register();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      Consume(handle, ("{\"feature\":\"ocr\",\"operationId\":\"op-" + std::to_string(i) + "\"}").c_str());
    });
  }
  for (std::thread& t : threads) t.join();
  Consume(handle, R"({"feature":"ocr","operationId":"op-last"})");
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(MeterManager::TryGetHardwareId(), "");
  for (const test::RecordedRequest& r : Sent()) {
    EXPECT_NE(r.body.find(R"("hardwareId":"",)"), std::string::npos) << r.body;
  }
}

// Without a test source the identifier comes from the protected store, the
// same one lp_hardware_id reports.
TEST_F(MeterConsumeTest, DeviceIdentifierFromTheStore) {
  test::InFreshProcess([&] {
    MeterManager::ResetHardwareIdForTesting();
    const int64_t handle = Register();
    Consume(handle, R"({"feature":"ocr","operationId":"op-1"})");
    const json::Value id = test::ParseReply(test::TakeReply(lp_hardware_id()));
    ASSERT_TRUE(id.Find("hardwareId") != nullptr);
    const std::string expected = id.Find("hardwareId")->text();
    EXPECT_EQ(expected.size(), 64u);
    ASSERT_EQ(service_.RequestCount(), 1u);
    EXPECT_NE(Sent()[0].body.find("\"hardwareId\":\"" + expected + "\","), std::string::npos)
        << Sent()[0].body;
  });
}

// 16 threads through 4 clients; the first answers are 503s, so some
// operations are re-sent. Every operation id reaches the service as often
// as its answers asked for, always with the same body.
TEST_F(MeterConsumeTest, ConcurrentConsumes) {
  constexpr int kThreads = 16, kClients = 4, kPerThread = 8, kBusy = 12;
  for (int i = 0; i < kBusy; ++i) service_.Enqueue("POST", kPath, ScriptedAnswer::Status(503));
  std::vector<int64_t> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(Register());
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string op = "op-" + std::to_string(t) + "-" + std::to_string(i);
        const std::string reply =
            Consume(clients[t % kClients],
                    ("{\"feature\":\"ocr\",\"operationId\":\"" + op + "\"}").c_str());
        if (reply.find(R"("result":{"success":true)") != std::string::npos) ++succeeded;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), kThreads * kPerThread);

  std::map<std::string, std::vector<std::string>> bodies;  // by idempotency key
  for (const test::RecordedRequest& r : Sent()) {
    const size_t at = r.body.find("\"idempotencyKey\":\"") + 18;
    bodies[r.body.substr(at, r.body.find('"', at) - at)].push_back(r.body);
  }
  ASSERT_EQ(bodies.size(), static_cast<size_t>(kThreads * kPerThread));
  size_t resent = 0;
  for (const auto& [op, sent] : bodies) {
    EXPECT_LE(sent.size(), 3u) << op;
    for (const std::string& b : sent) EXPECT_EQ(b, sent[0]) << op;
    resent += sent.size() - 1;
  }
  EXPECT_EQ(resent, static_cast<size_t>(kBusy));
  EXPECT_EQ(log_->Messages(LicenseLogLevel::Warning).size(), static_cast<size_t>(kBusy));
}

}  // namespace
}  // namespace ombrasil
