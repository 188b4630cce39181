// Usage events: how lp_client_report_usage reads its argument, how each
// event is normalised, and the request body on the wire.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "native/native_api.h"
#include "native/usage_events_reader.h"
#include "usage/usage_test_util.h"

namespace ombrasil {
namespace {

using test::ScriptedAnswer;

constexpr const char* kAnswer = R"({"success":true,"data":{"results":[]}})";

std::string Event(std::string id = "", std::string meter = "llm", std::string model = "",
                  std::array<int64_t, 6> counts = {}, std::string at = "null") {
  static constexpr const char* kCounts[] = {"inputTokens",      "outputTokens",
                                            "cachedInputTokens", "cacheWriteTokens",
                                            "reasoningTokens",   "quantity"};
  std::string s = R"({"eventId":")" + id + R"(","meter":")" + meter + R"(","model":")" + model +
                  "\"";
  for (size_t i = 0; i < counts.size(); ++i) {
    s += ",\"" + std::string(kCounts[i]) + "\":" + std::to_string(counts[i]);
  }
  return s + ",\"occurredAt\":" + at + "}";
}

std::string Body(const std::vector<std::string>& events) {
  std::string s = R"({"events":[)";
  for (size_t i = 0; i < events.size(); ++i) s += (i ? "," : "") + events[i];
  return s + "]}";
}

std::string Deep(int arrays) {
  return R"({"events":[{"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}]}";
}

class UsageEventsTest : public test::UsageTest {
 protected:
  void SetUp() override {
    UsageTest::SetUp();
    service_.SetDefault("POST", Path(UsageReportManager::kEventsPath),
                        ScriptedAnswer::Json(200, kAnswer));
  }
};

// Each row is one rule of reading the argument: an error reply with
// nothing sent, or the body that goes out.
TEST_F(UsageEventsTest, ArgumentRules) {
  struct Case {
    const char* rule;
    std::string events;
    bool null_text = false;
    std::string error;  // the whole message, or its start when it ends in "..."
    std::string body;   // when sent
  };
  const std::string no_array = "Invalid usage events: expected an object with an events array";
  const std::string not_object = "Invalid usage events: each event must be an object";
  const std::string invalid = "Invalid usage events: ...";
  const std::string one_default = Body({Event()});
  const std::vector<Case> cases = {
      {"missing text", "", true, no_array, ""},
      {"blank text", " \t\r\n", false, no_array, ""},
      {"object without events", "{}", false, no_array, ""},
      {"events not an array", R"({"events":{}})", false, no_array, ""},
      {"events null", R"({"events":null})", false, no_array, ""},
      {"top level neither array nor object", "5", false, no_array, ""},
      {"events named in another case", R"({"Events":[{}]})", false, no_array, ""},
      {"the last events key counts", R"({"events":[1],"events":[{}]})", false, "", one_default},
      {"element not an object", "[1]", false, not_object, ""},
      {"null element, after a good one", R"({"events":[{},null]})", false, not_object, ""},
      {"not JSON", R"({"events":[)", false, invalid, ""},
      {"trailing comma", R"({"events":[{},]})", false, invalid, ""},
      {"comment", R"([{}] // x)", false, invalid, ""},
      {"text after the value", "[{}] []", false, invalid, ""},
      {"nesting of 64 is read", Deep(61), false, "", one_default},
      {"nesting of 65 fails", Deep(62), false, invalid, ""},
      {"bare array like events object", R"([{"eventId":"a"},{"eventId":"b"}])", false, "",
       Body({Event("a"), Event("b")})},
      {"other top-level keys ignored", R"({"other":1,"events":[{"eventId":"a"}],"x":[1]})", false,
       "", Body({Event("a")})},
      {"every key read", R"([{"eventId":"e","meter":"m","model":"g","inputTokens":1,)"
                          R"("outputTokens":2,"cachedInputTokens":3,"cacheWriteTokens":4,)"
                          R"("reasoningTokens":5,"quantity":6,"occurredAt":"2025-03-01T09:15:00Z"}])",
       false, "", Body({Event("e", "m", "g", {1, 2, 3, 4, 5, 6}, "\"2025-03-01T09:15:00Z\"")})},
      {"counts of the wrong type count as missing",
       R"([{"inputTokens":"12","outputTokens":true,"quantity":null,"reasoningTokens":[1]}])", false,
       "", one_default},
      {"keys are case-sensitive", R"([{"InputTokens":7,"EventId":"x"}])", false, "", one_default},
      {"the last occurrence of a key counts, unread before",
       R"([{"inputTokens":12.5,"inputTokens":2,"meter":"a","meter":5}])", false, "",
       Body({Event("", "llm", "", {2, 0, 0, 0, 0, 0})})},
      {"a fraction fails", R"([{"inputTokens":12.5}])", false, invalid, ""},
      {"a whole fraction fails", R"([{"quantity":12.0}])", false, invalid, ""},
      {"an exponent fails", R"([{"outputTokens":1e3}])", false, invalid, ""},
      {"beyond 64 bits fails", R"([{"cacheWriteTokens":9223372036854775808}])", false, invalid,
       ""},
      {"the 64-bit ends and negatives pass",
       R"([{"inputTokens":-5,"outputTokens":9223372036854775807,)"
       R"("cachedInputTokens":-9223372036854775808}])",
       false, "", Body({Event("", "llm", "", {-5, INT64_MAX, INT64_MIN, 0, 0, 0})})},
      {"texts trimmed, blank meter is llm",
       R"([{"eventId":"  e-1 ","meter":"  chat  ","model":"\u00a0m\t"},{"meter":""},{"meter":" "}])",
       false, "", Body({Event("e-1", "chat", "m"), Event(), Event()})},
      {"occurredAt with an offset in UTC", R"([{"occurredAt":"2025-03-01T12:00:00+02:00"}])", false,
       "", Body({Event("", "llm", "", {}, "\"2025-03-01T10:00:00Z\"")})},
      {"occurredAt without zone taken as UTC, fraction trimmed",
       R"([{"occurredAt":"2025-03-01T12:00:00.2500000"}])", false, "",
       Body({Event("", "llm", "", {}, "\"2025-03-01T12:00:00.25Z\"")})},
      {"occurredAt a date alone", R"([{"occurredAt":"2025-03-01"}])", false, "",
       Body({Event("", "llm", "", {}, "\"2025-03-01T00:00:00Z\"")})},
      {"occurredAt empty or not a string is null", R"([{"occurredAt":""},{"occurredAt":5}])", false,
       "", Body({Event(), Event()})},
      {"occurredAt not a date fails", R"([{"occurredAt":"soon"}])", false, invalid, ""},
      {"occurredAt blank fails", R"([{"occurredAt":"  "}])", false, invalid, ""},
  };
  const int64_t handle = Register();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    service_.ClearRequests();
    const std::string reply = c.null_text ? Report(handle, nullptr) : Report(handle, c.events);
    if (!c.error.empty()) {
      const json::Value root = test::ParseReply(reply);
      const json::Value* error = root.Find("error");
      ASSERT_NE(error, nullptr) << reply;
      EXPECT_EQ(error->Find("code")->text(), "InvalidArgument");
      const std::string& message = error->Find("message")->text();
      if (c.error.ends_with("...")) {
        const std::string prefix = c.error.substr(0, c.error.size() - 3);
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_GT(message.size(), prefix.size() + 3) << "no description: " << message;
      } else {
        EXPECT_EQ(message, c.error);
      }
      EXPECT_EQ(service_.RequestCount(), 0u);
      continue;
    }
    EXPECT_EQ(reply, R"({"ok":true,"result":{"success":true,"errorCode":null,"message":null,)"
                     R"("accepted":0,"duplicates":0,"quarantined":0,"rejected":0,"results":[]}})");
    ASSERT_EQ(service_.RequestCount(), 1u);
    EXPECT_EQ(Sent()[0].body, c.body);
  }
}

// An empty events array reads as no events; the report then refuses it.
TEST_F(UsageEventsTest, EmptyEventsAreNothingToReport) {
  const int64_t handle = Register();
  for (const char* events : {"[]", R"({"events":[]})"}) {
    SCOPED_TRACE(events);
    EXPECT_TRUE(NativeApi::ParseUsageEvents(std::string(events)).empty());
    EXPECT_EQ(Report(handle, events),
              R"({"ok":false,"error":{"code":"InvalidBatch","message":"There is no usage to report."}})");
  }
  EXPECT_EQ(service_.RequestCount(), 0u);
}

// The streaming reader gives the document reader's events, or gives up and
// leaves the text to it; it never gives other events.
TEST(UsageEventsReaderTest, StreamingAgreesWithTheTree) {
  struct Case {
    const char* text;
    bool streams;
  };
  const Case cases[] = {
      {R"([])", true},
      {R"({"x":{"events":5},"events":[],"y":[[{}]]})", true},
      {R"([{"eventId":"a","meter":"m","model":"g","inputTokens":-1,"quantity":9223372036854775807,)"
       R"("occurredAt":"2025-03-01T12:00:00+02:00","extra":{"inputTokens":5,"k":[1,{"a":null}]}}])",
       true},
      // A later occurrence of the wrong type resets what an earlier one set.
      {R"([{"meter":"a","meter":5,"eventId":"x","eventId":null,"model":"m","model":[],)"
       R"("inputTokens":3,"inputTokens":"3","outputTokens":4,"outputTokens":{},)"
       R"("occurredAt":"2025-03-01","occurredAt":true,"quantity":1,"quantity":2}])",
       true},
      {R"([{"occurredAt":"2025-03-01","occurredAt":""}])", true},
      {R"([{"inputTokens":12.5,"inputTokens":2}])", false},
      {R"({"events":[1],"events":[{}]})", false},
      {R"({"events":[{"extra":-1E+400}]})", false},
      {R"({"other":1e400,"events":[{}]})", false},
      {R"([{"occurredAt":"soon","occurredAt":"2025-03-01"}])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::vector<UsageEvent>> streamed = usage_events::TryReadStreaming(c.text);
    EXPECT_EQ(streamed.has_value(), c.streams);
    const std::vector<UsageEvent> tree = usage_events::ReadTree(c.text);
    if (streamed) EXPECT_EQ(*streamed, tree);
  }
  for (const std::string text : {Deep(61), Deep(62), std::string("[{}]\0", 5), std::string("[{},]")}) {
    const std::optional<std::vector<UsageEvent>> streamed = usage_events::TryReadStreaming(text);
    if (text == Deep(61)) EXPECT_TRUE(streamed);
    else EXPECT_FALSE(streamed) << text;
  }
}

TEST(UsageNormalisationTest, Table) {
  const DateTime utc = *DateTime::FromParts(2025, 3, 1, 9, 15, 0, 2'500'000, DateTimeKind::Utc);
  const DateTime unmarked =
      *DateTime::FromParts(2025, 3, 1, 9, 15, 0, 2'500'000, DateTimeKind::Unspecified);
  // The machine's zone is UTC+3 (see the fixture's home).
  const DateTime local = *DateTime::FromParts(2025, 3, 1, 12, 15, 0, 2'500'000, DateTimeKind::Local);
  struct Case {
    const char* name;
    UsageEvent in;
    std::string event_id, meter, model;
    std::optional<DateTime> at;
  };
  auto event = [](std::string id, std::string meter, std::string model,
                  std::optional<DateTime> at = std::nullopt) {
    UsageEvent e;
    e.EventId = std::move(id);
    e.Meter = std::move(meter);
    e.Model = std::move(model);
    e.OccurredAt = at;
    return e;
  };
  const Case cases[] = {
      {"defaults", UsageEvent{}, "", "llm", "", std::nullopt},
      {"texts trimmed of white space of every kind",
       event(" \te-1\u3000", "\u00a0chat\n", "  gpt  "), "e-1", "chat", "gpt", std::nullopt},
      {"empty meter", event("", "", ""), "", "llm", "", std::nullopt},
      {"blank meter", event("", "\u2003 ", ""), "", "llm", "", std::nullopt},
      {"inner blanks kept", event("a b", "m n", "x  y"), "a b", "m n", "x  y", std::nullopt},
      {"UTC unchanged", event("", "llm", "", utc), "", "llm", "", utc},
      {"unmarked marked UTC, clock kept", event("", "llm", "", unmarked), "", "llm", "", utc},
      {"local converted", event("", "llm", "", local), "", "llm", "", utc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsageEvent in = c.in;
    in.InputTokens = -1;
    in.OutputTokens = 2;
    in.CachedInputTokens = 3;
    in.CacheWriteTokens = 4;
    in.ReasoningTokens = INT64_MAX;
    in.Quantity = INT64_MIN;
    const UsageReportEvent out = UsageReportEvent::From(in);
    EXPECT_EQ(out.EventId, c.event_id);
    EXPECT_EQ(out.Meter, c.meter);
    EXPECT_EQ(out.Model, c.model);
    EXPECT_EQ(out.InputTokens, -1);
    EXPECT_EQ(out.OutputTokens, 2);
    EXPECT_EQ(out.CachedInputTokens, 3);
    EXPECT_EQ(out.CacheWriteTokens, 4);
    EXPECT_EQ(out.ReasoningTokens, INT64_MAX);
    EXPECT_EQ(out.Quantity, INT64_MIN);
    EXPECT_EQ(out.OccurredAt, c.at);
    // The body written straight from the event is the record's own text.
    EXPECT_EQ(UsageReportManager::RequestBody(std::span<const UsageEvent>(&in, 1)),
              SdkJson::Serialize(UsageReportRequest{{out}}));
  }
}

TEST(UsageWireFormTest, OccurredAtFraction) {
  struct Case {
    int64_t fraction_ticks;
    const char* text;
  };
  const Case cases[] = {{0, "2025-03-01T09:15:00Z"},
                        {1, "2025-03-01T09:15:00.0000001Z"},
                        {1'000'000, "2025-03-01T09:15:00.1Z"},
                        {9'999'990, "2025-03-01T09:15:00.999999Z"}};
  for (const Case& c : cases) {
    UsageReportEvent e;
    e.EventId = "req-1";
    e.Meter = "llm";
    e.OccurredAt = DateTime::FromParts(2025, 3, 1, 9, 15, 0, c.fraction_ticks, DateTimeKind::Utc);
    EXPECT_EQ(SdkJson::Serialize(UsageReportRequest{{e}}),
              Body({Event("req-1", "llm", "", {}, "\"" + std::string(c.text) + "\"")}));
  }
}

}  // namespace
}  // namespace ombrasil
