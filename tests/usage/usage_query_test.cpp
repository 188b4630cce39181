// The usage query through lp_client_usage against the loopback service:
// the address, the reply with each kind of time stamp, and the failures.
#include <gtest/gtest.h>

#include <chrono>

#include "transport/http_client.h"
#include "usage/usage_test_util.h"

namespace ombrasil {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;

constexpr const char* kMinimal = R"({"data":{}})";

class UsageQueryTest : public test::UsageTest {
 protected:
  std::string UsagePath() const { return Path(UsageReportManager::kUsagePath); }
  void Answer(ScriptedAnswer a) { service_.Enqueue("GET", UsagePath(), std::move(a)); }
};

// What the query text makes of the address: the bounds in UTC round-trip
// form, percent-encoded, "from" before "to"; or an error with nothing sent.
TEST_F(UsageQueryTest, AddressTable) {
  struct Case {
    const char* query;
    std::string query_string;  // after the path; "!" for an InvalidArgument reply
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {" \n", ""},
      {"{}", ""},
      {"[]", ""},
      {"5", ""},
      {R"({"from":"","to":20250301,"From":"2025-03-01"})", ""},
      {R"({"from":"2025-03-01"})", "?from=2025-03-01T00%3A00%3A00.0000000Z"},
      {R"({"to":"2025-03-01T12:00:00+02:00"})", "?to=2025-03-01T10%3A00%3A00.0000000Z"},
      {R"({"to":"2025-04-01T00:00:00.1234567Z","from":"2025-03-01T23:59:59"})",
       "?from=2025-03-01T23%3A59%3A59.0000000Z&to=2025-04-01T00%3A00%3A00.1234567Z"},
      {R"({"from":"2025-03-01","from":"2025-03-02"})", "?from=2025-03-02T00%3A00%3A00.0000000Z"},
      {R"({"from":"soon"})", "!"},
      {R"({"to":" "})", "!"},
      {R"({"from":)", "!"},
  };
  service_.SetDefault("GET", UsagePath(), ScriptedAnswer::Json(200, kMinimal));
  const int64_t handle = Register(" LIC-0123456789 ");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query ? c.query : "(null)");
    service_.ClearRequests();
    const std::string reply = Usage(handle, c.query);
    if (c.query_string == "!") {
      const std::string prefix =
          R"({"ok":false,"error":{"code":"InvalidArgument","message":"Invalid usage query: )";
      EXPECT_EQ(reply.rfind(prefix, 0), 0u) << reply;
      EXPECT_GT(reply.size(), prefix.size() + 5) << "no description";
      EXPECT_EQ(service_.RequestCount(), 0u);
      continue;
    }
    EXPECT_EQ(reply.rfind(R"({"ok":true,"usage":)", 0), 0u) << reply;
    ASSERT_EQ(service_.RequestCount(), 1u);
    const test::RecordedRequest sent = Sent()[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, UsagePath() + c.query_string);
    EXPECT_EQ(sent.Header("X-License-Key"), kLicense);
    EXPECT_EQ(sent.Header("X-API-KEY"), kApiKey);
    EXPECT_FALSE(sent.Header("X-Hardware-Id"));
    EXPECT_TRUE(sent.body.empty());
  }
}

TEST(UsageTargetTest, LocalBoundsInUtc) {
  // The machine's zone is UTC+3 (see the fixture's home).
  const DateTime local = *DateTime::FromParts(2025, 3, 1, 3, 0, 0, 0, DateTimeKind::Local);
  const DateTime unmarked = *DateTime::FromParts(2025, 3, 1, 3, 0, 0, 0, DateTimeKind::Unspecified);
  EXPECT_EQ(UsageReportManager::UsageTarget(local, unmarked),
            "/usage/v1/app/usage?from=2025-03-01T00%3A00%3A00.0000000Z&to=2025-03-01T03%3A00%3A00."
            "0000000Z");
  EXPECT_EQ(UsageReportManager::UsageTarget(std::nullopt, std::nullopt), "/usage/v1/app/usage");
}

// Each time stamp comes back with the mark it arrived with: "Z" stays UTC,
// no zone stays unmarked, an offset becomes the machine's local time.
TEST_F(UsageQueryTest, ReplyShapeKeepsTheMarks) {
  Answer(ScriptedAnswer::Json(
      200, R"({"success":false,"data":{"from":"2025-03-01T00:00:00Z","TO":"2025-04-01T00:00:00",)"
           R"("lastEventAt":"2025-03-31T23:30:00.5+01:00","appReportingAllowed":true,)"
           R"("total":{"meter":"llm","eventCount":2,"inputTokens":100,"outputTokens":40,)"
           R"("reasoningTokens":10,"extra":"x"},"byModel":[{"Model":"m1","CachedInputTokens":5,)"
           R"("CacheWriteTokens":6,"Quantity":3},null]}})"));
  const int64_t handle = Register();
  EXPECT_EQ(
      Usage(handle, "{}"),
      R"({"ok":true,"usage":{"from":"2025-03-01T00:00:00.0000000Z","to":"2025-04-01T00:00:00.0000000",)"
      R"("lastEventAt":"2025-04-01T01:30:00.5000000+03:00","appReportingAllowed":true,)"
      R"("total":{"meter":"llm","model":null,"eventCount":2,"inputTokens":100,"outputTokens":40,)"
      R"("cachedInputTokens":0,"cacheWriteTokens":0,"reasoningTokens":10,"quantity":0,)"
      R"("totalTokens":150},"byModel":[{"meter":null,"model":"m1","eventCount":0,"inputTokens":0,)"
      R"("outputTokens":0,"cachedInputTokens":5,"cacheWriteTokens":6,"reasoningTokens":0,)"
      R"("quantity":3,"totalTokens":11},{"meter":null,"model":null,"eventCount":0,)"
      R"("inputTokens":0,"outputTokens":0,"cachedInputTokens":0,"cacheWriteTokens":0,)"
      R"("reasoningTokens":0,"quantity":0,"totalTokens":0}]}})");
}

TEST_F(UsageQueryTest, DataWithoutTotalsGivesDefaults) {
  Answer(ScriptedAnswer::Json(200, kMinimal));
  EXPECT_EQ(Usage(Register(), nullptr),
            R"({"ok":true,"usage":{"from":"0001-01-01T00:00:00.0000000","to":)"
            R"("0001-01-01T00:00:00.0000000","lastEventAt":null,"appReportingAllowed":false,)"
            R"("total":{"meter":null,"model":null,"eventCount":0,"inputTokens":0,"outputTokens":0,)"
            R"("cachedInputTokens":0,"cacheWriteTokens":0,"reasoningTokens":0,"quantity":0,)"
            R"("totalTokens":0},"byModel":[]}})");
}

TEST(UsageTotalsTest, TotalTokens) {
  struct Case {
    std::array<int64_t, 5> tokens;
    int64_t quantity, events, total;
  };
  const Case cases[] = {
      {{100, 40, 0, 0, 10}, 0, 2, 150},
      {{0, 0, 0, 0, 0}, 7, 1, 0},
      {{-5, 2, 0, 0, 0}, 0, 0, -3},
      // Beyond the range the sum wraps as 64-bit arithmetic does.
      {{INT64_MAX, 1, 0, 0, 0}, 0, 0, INT64_MIN},
      {{INT64_MIN, -1, 0, 0, 0}, 0, 0, INT64_MAX},
      {{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX}, 0, 0, INT64_MAX - 4},
  };
  for (const Case& c : cases) {
    UsageTotals t;
    t.InputTokens = c.tokens[0];
    t.OutputTokens = c.tokens[1];
    t.CachedInputTokens = c.tokens[2];
    t.CacheWriteTokens = c.tokens[3];
    t.ReasoningTokens = c.tokens[4];
    t.Quantity = c.quantity;
    t.EventCount = c.events;
    EXPECT_EQ(t.TotalTokens(), c.total);
  }
}

// Failures are error replies, each sent once: a query is never retried.
TEST_F(UsageQueryTest, FailureTable) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* code;
    const char* message;
  };
  const char* unexpected = "The server returned an unexpected usage response.";
  std::vector<Case> cases;
  cases.push_back({"200 without data", ScriptedAnswer::Json(200, R"({"success":true})"),
                   "InvalidResponse", unexpected});
  cases.push_back({"200 with a null date", ScriptedAnswer::Json(200, R"({"data":{"from":null}})"),
                   "InvalidResponse", unexpected});
  cases.push_back({"200 with a date that is no date",
                   ScriptedAnswer::Json(200, R"({"data":{"to":"soon"}})"), "InvalidResponse",
                   unexpected});
  cases.push_back({"200 with a count as text",
                   ScriptedAnswer::Json(200, R"({"data":{"total":{"eventCount":"1"}}})"),
                   "InvalidResponse", unexpected});
  cases.push_back({"200 with a model entry that is not an object",
                   ScriptedAnswer::Json(200, R"({"data":{"byModel":[1]}})"), "InvalidResponse",
                   unexpected});
  cases.push_back({"401", ScriptedAnswer::Status(401), "Unauthorized",
                   "Authorization failed. Please check your API key."});
  cases.push_back({"503 is not re-sent", ScriptedAnswer::Status(503), "ServerError",
                   "The licensing server is temporarily unavailable."});
  cases.push_back({"429 is not re-sent", ScriptedAnswer::Json(429, R"({"errorCode":"RateLimited"})"),
                   "RateLimited", "Too many usage reports; try again shortly."});
  const int64_t handle = Register();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.ClearRequests();
    Answer(std::move(c.answer));
    EXPECT_EQ(Usage(handle, "{}"), R"({"ok":false,"error":{"code":")" + std::string(c.code) +
                                       R"(","message":")" + c.message + "\"}}");
    EXPECT_EQ(service_.RequestCount(), 1u);
  }
  EXPECT_TRUE(log_->Messages(LicenseLogLevel::Warning).empty());
  EXPECT_TRUE(log_->Messages(LicenseLogLevel::Error).empty());
}

TEST_F(UsageQueryTest, UnreachableService) {
  const int64_t handle = Register(kLicense, test::UnreachableEndpoint());
  EXPECT_EQ(Usage(handle, "{}"),
            R"({"ok":false,"error":{"code":"NetworkError","message":"Could not reach the )"
            R"(licensing server to read usage."}})");
  const std::vector<std::string> errors = log_->Messages(LicenseLogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("UsageReportManager.GetUsageAsync error: ", 0), 0u) << errors[0];
}

TEST_F(UsageQueryTest, TimeOutIsAnExceptionReply) {
  Answer(ScriptedAnswer::Json(200, kMinimal).WithDelay(3s));
  HttpClient::SetTimeoutForTesting(300ms);
  const std::string reply = Usage(Register(), "{}");
  HttpClient::SetTimeoutForTesting(0ms);
  EXPECT_EQ(reply.rfind(R"({"ok":false,"error":{"code":"Exception","message":")", 0), 0u) << reply;
  EXPECT_EQ(service_.RequestCount(), 1u);
}

TEST_F(UsageQueryTest, UnusableKeys) {
  EXPECT_EQ(Usage(Register(""), "{}"),
            R"({"ok":false,"error":{"code":"InvalidLicense","message":"No license key is )"
            R"(available for this client."}})");
  EXPECT_EQ(test::ParseReply(Usage(Register("LIC\n1"), "{}")).Find("error")->Find("code")->text(),
            "InvalidLicense");
  EXPECT_EQ(service_.RequestCount(), 0u);
  const LicenseUsageResult blank = UsageReportManager::GetUsageAsync(" ", std::nullopt, std::nullopt);
  EXPECT_EQ(blank.ErrorCode, "InvalidLicense");
  EXPECT_EQ(blank.Message, "A license key is required to read usage.");
}

}  // namespace
}  // namespace ombrasil
