// Usage reports through lp_client_report_usage against the loopback
// service: batches, retries, partial failures, how answers and statuses
// become the result, and the device identifier shared with metering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "transport/http_client.h"
#include "usage/usage_test_util.h"

namespace ombrasil {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;

// `count` events "e-<first>" ... in order.
std::string Events(int count, int first = 0) {
  std::string s = R"({"events":[)";
  for (int i = 0; i < count; ++i) {
    s += (i ? "," : "") + std::string(R"({"eventId":"e-)") + std::to_string(first + i) +
         R"(","inputTokens":)" + std::to_string(i) + "}";
  }
  return s + "]}";
}

// An answer accepting events "e-<first>" ... one by one.
std::string Accepting(int count, int first = 0) {
  std::string s = R"({"success":true,"data":{"accepted":)" + std::to_string(count) +
                  R"(,"results":[)";
  for (int i = 0; i < count; ++i) {
    s += (i ? "," : "") + std::string(R"({"eventId":"e-)") + std::to_string(first + i) +
         R"(","status":"accepted"})";
  }
  return s + "]}}";
}

// The event ids of one request body, in order.
std::vector<std::string> IdsIn(const std::string& body) {
  std::vector<std::string> ids;
  const json::Value root = test::ParseReply(body);
  const json::Value* events = root.Find("events");
  if (events == nullptr) return ids;
  for (const json::Value& e : events->items()) ids.push_back(e.Find("eventId")->text());
  return ids;
}

std::vector<std::string> Ids(int count, int first = 0) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back("e-" + std::to_string(first + i));
  return ids;
}

std::string ResultIds(const std::string& reply) {
  std::string ids;
  const json::Value root = test::ParseReply(reply);
  const json::Value* result = root.Find("result");
  if (result == nullptr) return ids;
  for (const json::Value& r : result->Find("results")->items()) {
    ids += r.Find("eventId")->text() + ",";
  }
  return ids;
}

std::string Joined(const std::vector<std::string>& ids) {
  std::string s;
  for (const std::string& id : ids) s += id + ",";
  return s;
}

class UsageReportTest : public test::UsageTest {
 protected:
  std::string EventsPath() const { return Path(UsageReportManager::kEventsPath); }
  void Answer(ScriptedAnswer a) { service_.Enqueue("POST", EventsPath(), std::move(a)); }
  void AnswerAlways(ScriptedAnswer a) { service_.SetDefault("POST", EventsPath(), std::move(a)); }
};

// 250 events go as 100, 100 and 50, in order, each with the client's
// headers; the results of the three answers follow one another.
TEST_F(UsageReportTest, BatchesInOrder) {
  Answer(ScriptedAnswer::Json(200, Accepting(100, 0)));
  Answer(ScriptedAnswer::Json(200, Accepting(100, 100)));
  Answer(ScriptedAnswer::Json(200, Accepting(50, 200)));
  const int64_t handle = Register("  LIC-0123456789\t");
  const std::string reply = Report(handle, Events(250));

  const std::vector<test::RecordedRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(IdsIn(sent[0].body), Ids(100, 0));
  EXPECT_EQ(IdsIn(sent[1].body), Ids(100, 100));
  EXPECT_EQ(IdsIn(sent[2].body), Ids(50, 200));
  for (const test::RecordedRequest& r : sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, EventsPath());
    EXPECT_EQ(r.Header("X-License-Key"), kLicense);
    EXPECT_EQ(r.Header("X-Hardware-Id"), "hw-test");
    EXPECT_EQ(r.Header("X-API-KEY"), kApiKey);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(r.Header("Authorization"));
  }
  EXPECT_EQ(reply.rfind(R"({"ok":true,"result":{"success":true,"errorCode":null,"message":null,)"
                        R"("accepted":250,"duplicates":0,"quarantined":0,"rejected":0,)"
                        R"("results":[{"eventId":"e-0","status":"accepted","code":null,)"
                        R"("message":null},)",
                        0),
            0u)
      << reply.substr(0, 300);
  EXPECT_EQ(ResultIds(reply), Joined(Ids(250)));
  const std::vector<std::string> debug = log_->Messages(LicenseLogLevel::Debug);
  ASSERT_EQ(debug.size(), 3u);
  // The key as the client holds it, masked.
  EXPECT_NE(debug[0].find("license=  LI...789\t items=100"), std::string::npos) << debug[0];
  EXPECT_NE(debug[2].find("items=50"), std::string::npos) << debug[2];
}

// 503 to every attempt: the identical body three times, pauses of 500 ms
// and then 1000 ms, one warning per re-send, and the last failure returned.
TEST_F(UsageReportTest, ServiceUnavailableIsSentThreeTimes) {
  AnswerAlways(ScriptedAnswer::Status(503));
  const int64_t handle = Register();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Report(handle, Events(3)),
            R"({"ok":false,"error":{"code":"ServerError","message":"The licensing server is )"
            R"(temporarily unavailable."}})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  const std::vector<test::RecordedRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_EQ(sent[2].body, sent[0].body);
  EXPECT_EQ(log_->Messages(LicenseLogLevel::Warning),
            (std::vector<std::string>{
                "UsageReportManager.ReportAsync failed: The licensing server is temporarily "
                "unavailable. (ServerError)",
                "UsageReportManager: attempt 1/3 failed with ServerError; re-sending the same "
                "event ids.",
                "UsageReportManager.ReportAsync failed: The licensing server is temporarily "
                "unavailable. (ServerError)",
                "UsageReportManager: attempt 2/3 failed with ServerError; re-sending the same "
                "event ids.",
                "UsageReportManager.ReportAsync failed: The licensing server is temporarily "
                "unavailable. (ServerError)"}));
}

// The second of three batches fails after its attempts: the third is not
// sent and the reply is "ok" with the first batch's results.
TEST_F(UsageReportTest, LaterBatchFailingKeepsEarlierResults) {
  Answer(ScriptedAnswer::Json(200, Accepting(100, 0)));
  AnswerAlways(ScriptedAnswer::Status(500));
  const int64_t handle = Register();
  const std::string reply = Report(handle, Events(250));
  EXPECT_EQ(service_.RequestCount(), 4u);
  EXPECT_EQ(reply.rfind(R"({"ok":true,"result":{"success":false,"errorCode":"ServerError",)"
                        R"("message":"The licensing server encountered an error.","accepted":100,)"
                        R"("duplicates":0,"quarantined":0,"rejected":0,"results":[)",
                        0),
            0u)
      << reply.substr(0, 300);
  EXPECT_EQ(ResultIds(reply), Joined(Ids(100)));
}

TEST_F(UsageReportTest, FirstBatchFailingIsAnErrorReply) {
  Answer(ScriptedAnswer::Status(401));
  const int64_t handle = Register();
  EXPECT_EQ(Report(handle, Events(150)),
            R"({"ok":false,"error":{"code":"Unauthorized","message":"Authorization failed. )"
            R"(Please check your API key."}})");
  EXPECT_EQ(service_.RequestCount(), 1u);
}

// The counts come from the statuses, compared exactly, not from the
// service's own counts; null entries are no verdicts.
TEST_F(UsageReportTest, StatusesCountedCaseSensitively) {
  Answer(ScriptedAnswer::Json(
      200, R"({"success":false,"data":{"accepted":99,"rejected":7,"RESULTS":[)"
           R"({"eventId":"a","status":"accepted"},{"eventId":"b","status":"Accepted"},null,)"
           R"({"EVENTID":"c","Status":"duplicate","code":"Dup","message":"seen"},)"
           R"({"status":"quarantined"},{"eventId":"e","status":"rejected","code":null},)"
           R"({"eventId":"f","status":"later"},{"eventId":null,"status":null}]}})"));
  const int64_t handle = Register();
  EXPECT_EQ(
      Report(handle, Events(2)),
      R"({"ok":true,"result":{"success":true,"errorCode":null,"message":null,"accepted":1,)"
      R"("duplicates":1,"quarantined":1,"rejected":1,"results":[)"
      R"({"eventId":"a","status":"accepted","code":null,"message":null},)"
      R"({"eventId":"b","status":"Accepted","code":null,"message":null},)"
      R"({"eventId":"c","status":"duplicate","code":"Dup","message":"seen"},)"
      R"({"eventId":"","status":"quarantined","code":null,"message":null},)"
      R"({"eventId":"e","status":"rejected","code":null,"message":null},)"
      R"({"eventId":"f","status":"later","code":null,"message":null},)"
      R"({"eventId":"","status":"","code":null,"message":null}]}})");
}

// How one answer becomes the outcome, and how often it was sent; retryable
// failures get one more answer, a success.
TEST_F(UsageReportTest, AnswerTable) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    size_t requests;
    std::string reply;
  };
  auto error = [](std::string code, std::string message) {
    return R"({"ok":false,"error":{"code":")" + code + R"(","message":")" + message + "\"}}";
  };
  const std::string empty_success =
      R"({"ok":true,"result":{"success":true,"errorCode":null,"message":null,"accepted":0,)"
      R"("duplicates":0,"quarantined":0,"rejected":0,"results":[]}})";
  const std::string one_accepted =
      R"({"ok":true,"result":{"success":true,"errorCode":null,"message":null,"accepted":1,)"
      R"("duplicates":0,"quarantined":0,"rejected":0,"results":[{"eventId":"e-0",)"
      R"("status":"accepted","code":null,"message":null}]}})";
  const std::string unexpected = error("InvalidResponse", "The server returned an unexpected usage response.");
  std::vector<Case> cases;
  cases.push_back({"200 without data", ScriptedAnswer::Json(200, R"({"success":true})"), 1, unexpected});
  cases.push_back({"200 not JSON", ScriptedAnswer::Json(200, "<html/>"), 1, unexpected});
  cases.push_back({"200 empty", ScriptedAnswer::Status(200), 1, unexpected});
  cases.push_back({"200 with a count as a string",
                   ScriptedAnswer::Json(200, R"({"data":{"accepted":"1","results":[]}})"), 1,
                   unexpected});
  cases.push_back({"200 with a null count",
                   ScriptedAnswer::Json(200, R"({"data":{"rejected":null}})"), 1, unexpected});
  cases.push_back({"200 with a result that is not an object",
                   ScriptedAnswer::Json(200, R"({"data":{"results":[5]}})"), 1, unexpected});
  cases.push_back({"200 with counts and no results",
                   ScriptedAnswer::Json(200, R"({"data":{"accepted":3,"duplicates":1}})"), 1,
                   empty_success});
  cases.push_back({"200 with success false",
                   ScriptedAnswer::Json(200, R"({"success":false,"data":{"results":[]}})"), 1,
                   empty_success});
  cases.push_back({"404", ScriptedAnswer::Status(404), 1, error("NotFound", "License not found.")});
  cases.push_back({"401 with the service's text",
                   ScriptedAnswer::Json(401, R"({"message":"Key revoked"})"), 1,
                   error("Unauthorized", "Key revoked")});
  cases.push_back({"AppReportingDisabled",
                   ScriptedAnswer::Json(400, R"({"errorCode":"AppReportingDisabled"})"), 1,
                   error("AppReportingDisabled",
                         "This product does not accept usage reported by the app.")});
  cases.push_back({"429 is re-sent", ScriptedAnswer::Status(429), 2, one_accepted});
  cases.push_back({"408 is re-sent", ScriptedAnswer::Status(408), 2, one_accepted});
  cases.push_back({"502 is re-sent", ScriptedAnswer::Status(502), 2, one_accepted});
  cases.push_back({"a retryable code in another case is not re-sent",
                   ScriptedAnswer::Json(500, R"({"errorCode":"servererror"})"), 1,
                   error("servererror", "servererror")});

  const int64_t handle = Register();
  AnswerAlways(ScriptedAnswer::Json(200, Accepting(1)));
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.ClearRequests();
    Answer(std::move(c.answer));
    EXPECT_EQ(Report(handle, Events(1)), c.reply);
    EXPECT_EQ(service_.RequestCount(), c.requests);
  }
}

TEST(UsageErrorMappingTest, CodeAndMessage) {
  struct Case {
    int status;
    const char* body;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {401, "", "Unauthorized", "Authorization failed. Please check your API key."},
      {403, "", "AccessDenied", "Access denied."},
      {404, "", "NotFound", "License not found."},
      {408, "", "NetworkError", "Request failed with status: RequestTimeout"},
      {429, "", "RateLimited", "Request failed with status: TooManyRequests"},
      {429, R"({"errorCode":"RateLimited"})", "RateLimited",
       "Too many usage reports; try again shortly."},
      {418, "  ", "RequestFailed", "Request failed with status: 418"},
      {400, "not json", "RequestFailed", "The request was rejected by the server."},
      {500, "", "ServerError", "The licensing server encountered an error."},
      {503, "", "ServerError", "The licensing server is temporarily unavailable."},
      {599, "[]", "ServerError", "Request failed with status: 599"},
      {200, R"({"errorCode":"AppReportingDisabled","message":"Reporting is off"})",
       "AppReportingDisabled", "Reporting is off"},
      {403, R"({"errorCode":"UsageDisabled"})", "UsageDisabled",
       "The usage counter is turned off for this product."},
      {404, R"({"errorCode":"LicenseNotFound"})", "LicenseNotFound",
       "No license was found for this key."},
      {403, R"({"errorCode":"ApiKeyNotForProduct","message":"apikeynotforproduct"})",
       "ApiKeyNotForProduct", "This API key does not belong to the product of this license."},
      {400, R"({"errorCode":"Odd"})", "Odd", "Odd"},
      {400, R"({"errorCode":"  ","message":"Bad batch"})", "RequestFailed", "Bad batch"},
      {400, R"({"errorCode":7})", "RequestFailed", "The request was rejected by the server."},
      {502, R"({"data":{"errorCode":"X"}})", "ServerError", "X"},
      {500, R"({"data":{"message":"Inner"},"errorCode":"Outer"})", "Outer", "Inner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const std::string code = UsageReportManager::ErrorCode(c.status, c.body);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(UsageReportManager::Message(c.status, c.body, code), c.message);
  }
}

TEST_F(UsageReportTest, TimeOutIsAnExceptionReply) {
  AnswerAlways(ScriptedAnswer::Json(200, Accepting(1)).WithDelay(3s));
  HttpClient::SetTimeoutForTesting(300ms);
  const int64_t handle = Register();
  const std::string reply = Report(handle, Events(1));
  HttpClient::SetTimeoutForTesting(0ms);
  EXPECT_EQ(reply.rfind(R"({"ok":false,"error":{"code":"Exception","message":")", 0), 0u) << reply;
  EXPECT_EQ(service_.RequestCount(), 1u);
  EXPECT_TRUE(log_->Messages(LicenseLogLevel::Error).empty());
}

TEST_F(UsageReportTest, UnreachableService) {
  const int64_t handle = Register(kLicense, test::UnreachableEndpoint());
  EXPECT_EQ(Report(handle, Events(1)),
            R"({"ok":false,"error":{"code":"NetworkError","message":"Could not reach the )"
            R"(licensing server to report usage. Send the same reports again."}})");
  const std::vector<std::string> errors = log_->Messages(LicenseLogLevel::Error);
  ASSERT_EQ(errors.size(), 3u);
  for (const std::string& line : errors) {
    EXPECT_EQ(line.rfind("UsageReportManager.ReportAsync error: ", 0), 0u) << line;
  }
  EXPECT_EQ(log_->Messages(LicenseLogLevel::Warning).size(), 2u);
}

// Keys that would split the request are refused before anything is sent,
// as a fault of the key; a client without a key sends nothing either.
TEST_F(UsageReportTest, UnusableKeysSendNothing) {
  struct Case {
    std::string license, api_key;
    const char* code;
  };
  const Case cases[] = {
      {"LIC-01\r\nX-Evil: 1", kApiKey, "InvalidLicense"},
      {std::string("LIC-01\0x", 8), kApiKey, "InvalidLicense"},
      {kLicense, "key\nX-Evil: 1", "Unauthorized"},
      {" \t", kApiKey, "InvalidLicense"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const int64_t handle = Register(c.license, std::nullopt, c.api_key);
    const std::string reply = Report(handle, Events(1));
    EXPECT_EQ(reply.rfind(R"({"ok":false,"error":{"code":")" + std::string(c.code) + "\"", 0), 0u)
        << reply;
    EXPECT_EQ(reply.find("X-Evil"), std::string::npos);
  }
  EXPECT_EQ(service_.RequestCount(), 0u);
  EXPECT_EQ(test::ParseReply(Report(Register(" "), Events(1))).Find("error")->Find("message")->text(),
            "No license key is available for this client.");
}

TEST_F(UsageReportTest, DirectReportChecks) {
  UsageReportManager::SetLogger(log_);
  const UsageReportResult no_key = UsageReportManager::ReportAsync(std::nullopt, {UsageEvent{}}, 3);
  EXPECT_EQ(no_key.ErrorCode, "InvalidLicense");
  EXPECT_EQ(no_key.Message, "A license key is required to report usage.");
  const std::optional<std::vector<std::optional<UsageEvent>>> absent_only =
      std::vector<std::optional<UsageEvent>>{std::nullopt, std::nullopt};
  for (const auto& events : {absent_only, std::optional<std::vector<std::optional<UsageEvent>>>()}) {
    const UsageReportResult r = UsageReportManager::ReportAsync("LIC", events, 3);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ErrorCode, "InvalidBatch");
    EXPECT_EQ(r.Message, "There is no usage to report.");
  }
  EXPECT_EQ(service_.RequestCount(), 0u);
}

// Cancellation inside the pause between attempts ends the report at once.
TEST_F(UsageReportTest, CancellationDuringThePause) {
  AnswerAlways(ScriptedAnswer::Status(503));
  ClientRegistry::Find(Register())->EnsureMeterConfigured();
  UsageReportManager::SetLogger(log_);
  std::stop_source stop;
  std::thread canceller([&] {
    while (log_->Messages(LicenseLogLevel::Warning).size() < 2) std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  EXPECT_THROW(UsageReportManager::ReportAsync("LIC", std::vector<UsageEvent>(1), 3, stop.get_token()),
               OperationCanceledError);
  canceller.join();
  EXPECT_EQ(service_.RequestCount(), 1u);
}

// A consume and a report racing as the first users of the device
// identifier: the store is asked once and both send its answer.
TEST_F(UsageReportTest, MeteringAndUsageAskTheStoreOnce) {
  std::atomic<int> asked{0};
  HardwareIdCache::ResetForTesting([&] {
    ++asked;
    std::this_thread::sleep_for(50ms);
    return std::string("hw-once");
  });
  service_.SetDefault("POST", Path("/meter/consume"),
                      ScriptedAnswer::Json(200, R"({"data":{"success":true,"balance":1}})"));
  AnswerAlways(ScriptedAnswer::Json(200, Accepting(1)));
  const int64_t handle = Register();
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { Report(handle, Events(1)); });
    threads.emplace_back([&, i] {
      test::TakeReply(lp_client_meter_consume(
          handle, ("{\"feature\":\"ocr\",\"operationId\":\"op-" + std::to_string(i) + "\"}").c_str()));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(asked.load(), 1);
  const std::vector<test::RecordedRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 6u);
  for (const test::RecordedRequest& r : sent) {
    if (r.path == EventsPath()) EXPECT_EQ(r.Header("X-Hardware-Id"), "hw-once");
    else EXPECT_NE(r.body.find(R"("hardwareId":"hw-once")"), std::string::npos) << r.body;
  }
}

// An empty identifier is kept, and the header is then left out.
TEST_F(UsageReportTest, EmptyDeviceIdentifierLeavesTheHeaderOut) {
  HardwareIdCache::ResetForTesting([] { return std::string(); });
  AnswerAlways(ScriptedAnswer::Json(200, Accepting(1)));
  Report(Register(), Events(1));
  ASSERT_EQ(service_.RequestCount(), 1u);
  EXPECT_FALSE(Sent()[0].Header("X-Hardware-Id"));
}

}  // namespace
}  // namespace ombrasil
