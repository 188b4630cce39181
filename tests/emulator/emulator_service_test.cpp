// The emulator over plain HTTP: what it answers to requests the library
// would never send, usage reporting and totals, log upload, seeds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator_test_util.h"
#include "service.h"

namespace ombrasil::test {
namespace {

// Sends hand-made HTTP requests to an emulator and checks status, error code and JSON body, then
// checks the seed parser directly without a server. In the fixture every request goes through one
// helper that turns a reply into an Exchange; a refusal has its code at the top level of the body,
// while a success keeps its result under data. The emulator belongs to the fixture, so charges,
// event ids and logs build up within one test and start fresh in the next.
struct Exchange {
  int status = 0;  // 0: no answer
  json::Value body;
};

class EmulatorHttp : public ::testing::Test {
 protected:
  // Adds the /api prefix and uses a new client for each call. A method other than GET or PUT is
  // sent as POST, and GET ignores the body. Without an answer the Exchange keeps status 0, so a
  // caller's status check fails; a reply that isn't a JSON object fails the test here but is still
  // returned.
  Exchange Send(const std::string& method, const std::string& path, const std::string& body = "",
                httplib::Headers headers = {{"X-API-KEY", "app-key"}, {"X-License-Key", "LIC"}}) {
    httplib::Client client("127.0.0.1", emulator_.port());
    client.set_read_timeout(20, 0);
    httplib::Result r = method == "GET" ? client.Get(("/api" + path).c_str(), headers)
                        : method == "PUT"
                            ? client.Put(("/api" + path).c_str(), headers, body, "application/json")
                            : client.Post(("/api" + path).c_str(), headers, body, "application/json");
    Exchange e;
    if (!r) return e;
    e.status = r->status;
    e.body = ParseReply(r->body);
    EXPECT_TRUE(e.body.is_object()) << path << ": " << r->body;
    return e;
  }
  static std::string Code(const Exchange& e) { return Text(e.body, "errorCode"); }
  // Returns a reference into e, so the Exchange has to outlive it. Without a data member it refers
  // to a static empty value, which stays valid after the return.
  static const json::Value& Data(const Exchange& e) {
    static const json::Value none;
    const json::Value* d = e.body.Find("data");
    return d ? *d : none;
  }
  static std::string Events(const std::string& items) { return "{\"events\":[" + items + "]}"; }

  RunningEmulator emulator_;
};

// Each case must be refused with its own status and code, and none may charge the wallet or stop
// the server. A charge takes its licence from the body: the case without one fails although the
// default headers name LIC.
TEST_F(EmulatorHttp, MalformedRequestsGetClearRefusals) {
  const std::string consume = "/meter/consume";
  const std::string ok_body =
      R"({"licenseKey":"LIC","featureName":"export","idempotencyKey":"k","quantity":1})";
  // A hundred thousand open brackets would exhaust the stack of a parser that recursed without a
  // limit.
  std::string deep(100000, '[');
  std::string many;
  // The <= makes 101 events, one above the limit. They share one id, but the batch is refused as a
  // whole, so no event gets a verdict.
  for (int i = 0; i <= 100; ++i) many += (i ? "," : "") + std::string("{\"eventId\":\"e\"}");
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;
    const char* code;
  };
  // Two rows are less obvious. The bad UTF-8 passes the parser and fails at the licence lookup,
  // which comes before any complaint about the missing feature name, hence 404. An operation id
  // made only of spaces counts as missing.
  const std::vector<Case> cases = {
      {"not JSON", "POST", consume, "{\"licenseKey\":", 400, "InvalidRequest"},
      {"not an object", "POST", consume, "[1,2]", 400, "InvalidRequest"},
      {"deep nesting", "POST", consume, deep, 400, "InvalidRequest"},
      {"bad UTF-8", "POST", consume, "{\"licenseKey\":\"\xff\xfe\"}", 404, "LicenseNotFound"},
      {"no licence", "POST", consume, R"({"featureName":"export","idempotencyKey":"k"})", 400, "InvalidLicense"},
      {"quantity 0", "POST", consume, R"({"licenseKey":"LIC","featureName":"export","idempotencyKey":"k","quantity":0})", 400, "InvalidRequest"},
      {"quantity text", "POST", consume, R"({"licenseKey":"LIC","featureName":"export","idempotencyKey":"k","quantity":"1"})", 400, "InvalidRequest"},
      {"quantity fraction", "POST", consume, R"({"licenseKey":"LIC","featureName":"export","idempotencyKey":"k","quantity":1.5})", 400, "InvalidRequest"},
      {"no operation id", "POST", consume, R"({"licenseKey":"LIC","featureName":"export","idempotencyKey":"  "})", 400, "MissingOperationId"},
      {"hardware id number", "POST", consume, R"({"licenseKey":"LIC","featureName":"export","idempotencyKey":"k","hardwareId":5})", 400, "InvalidRequest"},
      {"too large", "POST", consume, std::string(emulator::kMaxBodyBytes + 1, ' '), 413, "PayloadTooLarge"},
      {"wrong method", "GET", consume, "", 405, "MethodNotAllowed"},
      {"unknown path", "GET", "/meter/nothing", "", 404, "NotFound"},
      {"no events array", "POST", "/usage/v1/app/events", R"({"events":{}})", 400, "InvalidRequest"},
      {"101 events", "POST", "/usage/v1/app/events", Events(many), 400, "BatchTooLarge"},
      {"bad from", "GET", "/usage/v1/app/usage?from=soon", "", 400, "InvalidRequest"},
      {"from after to", "GET", "/usage/v1/app/usage?from=2025-02-01&to=2025-01-01", "", 400, "InvalidRequest"},
      {"log not an object", "POST", "/sdk/logs", "\"x\"", 400, "InvalidRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange e = Send(c.method, c.path, c.body);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(Code(e), c.code);
    EXPECT_EQ(Text(e.body, "success"), "false");
    EXPECT_NE(Text(e.body, "message"), "<null>");
  }
  // Still serving, and nothing was charged.
  Exchange balance = Send("GET", "/meter/balance");
  EXPECT_EQ(balance.status, 200);
  EXPECT_EQ(Text(Data(balance), "balance"), "10.00");
  // The id k also appeared in refused requests above; it works here because a refusal doesn't use
  // it up.
  EXPECT_EQ(Send("POST", consume, ok_body).status, 200);
}

// The header alone decides: the body x isn't valid gzip and the request names no licence, yet the
// answer is 415 and not a complaint about either.
TEST_F(EmulatorHttp, CompressedBodiesAreRefusedUnread) {
  Exchange e = Send("POST", "/meter/consume", "x",
                    {{"X-API-KEY", "app-key"}, {"Content-Encoding", "gzip"}});
  EXPECT_EQ(e.status, 415);
}

// Eight items give eight verdicts in the same order, and the counts add up: 3 + 1 + 1 + 3. A
// negative count is quarantined, while a fraction, an empty id or an item that isn't an object is
// rejected.
TEST_F(EmulatorHttp, EventsGetOneVerdictEachAndTotalsCountTheAcceptedOnes) {
  Exchange first = Send("POST", "/usage/v1/app/events",
                        Events(R"({"eventId":"a","model":"m1","inputTokens":100,"outputTokens":40,"occurredAt":"2025-03-01T10:00:00Z"},)"
                               R"({"eventId":"b","model":"m2","inputTokens":5,"reasoningTokens":7,"occurredAt":"2025-03-02T12:00:00+02:00"},)"
                               R"({"eventId":"q","meter":"pages","quantity":9,"occurredAt":"2025-03-03T00:00:00Z"},)"
                               R"({"eventId":"a","model":"m1","inputTokens":100},)"
                               R"({"eventId":"","inputTokens":1},)"
                               R"({"eventId":"n","outputTokens":-3},)"
                               R"({"eventId":"f","inputTokens":1.5},)"
                               R"(7)"));
  ASSERT_EQ(first.status, 200);
  const json::Value& data = Data(first);
  EXPECT_EQ(Text(data, "accepted"), "3");
  EXPECT_EQ(Text(data, "duplicates"), "1");
  EXPECT_EQ(Text(data, "quarantined"), "1");
  EXPECT_EQ(Text(data, "rejected"), "3");
  const char* expected[][2] = {{"a", "accepted"},   {"b", "accepted"},    {"q", "accepted"},
                               {"a", "duplicate"},  {"", "rejected"},     {"n", "quarantined"},
                               {"f", "rejected"},   {"", "rejected"}};
  const json::Value* results = data.Find("results");
  ASSERT_TRUE(results && results->is_array());
  ASSERT_EQ(results->items().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(Text(results->items()[i], "eventId"), expected[i][0]) << i;
    EXPECT_EQ(Text(results->items()[i], "status"), expected[i][1]) << i;
  }
  EXPECT_EQ(Text(results->items()[4], "code"), "MissingEventId");
  EXPECT_EQ(Text(results->items()[5], "code"), "NegativeCount");

  // A quarantined event's id counts as recorded.
  Exchange again = Send("POST", "/usage/v1/app/events", Events(R"({"eventId":"n"},{"eventId":"b"})"));
  EXPECT_EQ(Text(Data(again), "duplicates"), "2");

  // %3A is an encoded colon. The bounds use two accepted forms, a full timestamp and a bare date,
  // which is read as midnight UTC.
  Exchange usage = Send("GET", "/usage/v1/app/usage?from=2025-03-01T00%3A00%3A00.0000000Z&to=2025-04-01");
  ASSERT_EQ(usage.status, 200);
  const json::Value& u = Data(usage);
  EXPECT_EQ(Text(u, "from"), "2025-03-01T00:00:00.0000000Z");
  EXPECT_EQ(Text(u, "to"), "2025-04-01T00:00:00.0000000Z");
  EXPECT_EQ(Text(u, "lastEventAt"), "2025-03-03T00:00:00.0000000Z");
  EXPECT_EQ(Text(u, "appReportingAllowed"), "true");
  const json::Value* total = u.Find("total");
  ASSERT_TRUE(total);
  EXPECT_EQ(Text(*total, "eventCount"), "3");
  // 100 from a and 5 from b; counting the duplicate of a as well would have made it 205.
  EXPECT_EQ(Text(*total, "inputTokens"), "105");
  EXPECT_EQ(Text(*total, "outputTokens"), "40");
  EXPECT_EQ(Text(*total, "reasoningTokens"), "7");
  EXPECT_EQ(Text(*total, "quantity"), "9");
  EXPECT_EQ(Text(*total, "meter"), "<null>");  // llm and pages
  const json::Value* by_model = u.Find("byModel");
  // One entry each for m1 and m2, and one at index 0 for q, which names no model.
  ASSERT_TRUE(by_model && by_model->items().size() == 3);
  EXPECT_EQ(Text(by_model->items()[1], "model"), "m1");
  // The event named no meter, so llm is the default.
  EXPECT_EQ(Text(by_model->items()[1], "meter"), "llm");
  EXPECT_EQ(Text(by_model->items()[1], "inputTokens"), "100");

  // The period bounds events: from inclusive, to exclusive.
  Exchange narrow = Send("GET", "/usage/v1/app/usage?from=2025-03-02T10:00:00Z&to=2025-03-03T00:00:00Z");
  // b was sent as 12:00+02:00, which is 10:00Z and so exactly at from; q lies exactly at to and
  // drops out, and a is a day earlier.
  EXPECT_EQ(Text(*Data(narrow).Find("total"), "eventCount"), "1");
  EXPECT_EQ(Text(*Data(narrow).Find("total"), "reasoningTokens"), "7");
}

// The cases fail one check after another: an unknown key, an unknown licence, a key and licence of
// different products, and a product that doesn't allow reporting.
TEST_F(EmulatorHttp, UsageEndpointsCheckKeysAndProducts) {
  struct Case {
    const char* api_key;
    const char* license;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"bad", "LIC", 401, "Unauthorized"},
      {"app-key", "NOPE", 404, "LicenseNotFound"},
      {"other-key", "LIC", 403, "ApiKeyNotForProduct"},
      {"other-key", "OTHER", 403, "AppReportingDisabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.api_key) + " " + c.license);
    Exchange e = Send("POST", "/usage/v1/app/events", Events(R"({"eventId":"x"})"),
                      {{"X-API-KEY", c.api_key}, {"X-License-Key", c.license}});
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(Code(e), c.code);
  }
  // Reading totals is allowed where reporting is not, and says so.
  Exchange usage = Send("GET", "/usage/v1/app/usage", "",
                        {{"X-API-KEY", "other-key"}, {"X-License-Key", "OTHER"}});
  EXPECT_EQ(usage.status, 200);
  EXPECT_EQ(Text(Data(usage), "appReportingAllowed"), "false");
}

// The store drops its oldest entries once it is full. Messages are numbered from 0 to the limit +
// 4, so five are dropped and the list starts at 5. The first request has no API key and is
// refused.
TEST_F(EmulatorHttp, LogUploadKeepsTheLatestEntries) {
  EXPECT_EQ(Send("POST", "/sdk/logs", "{}", {}).status, 401);
  for (size_t i = 0; i < emulator::kMaxStoredLogs + 5; ++i) {
    ASSERT_EQ(Send("POST", "/sdk/logs", "{\"Level\":\"Error\",\"Message\":\"" + std::to_string(i) + "\"}")
                  .status,
              200);
  }
  Exchange list = Send("GET", "/sdk/logs");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(Text(Data(list), "count"), std::to_string(emulator::kMaxStoredLogs));
  const json::Value* entries = Data(list).Find("entries");
  ASSERT_TRUE(entries && entries->items().size() == emulator::kMaxStoredLogs);
  EXPECT_EQ(Text(entries->items().front(), "Message"), "5");
  EXPECT_EQ(Text(entries->items().back(), "Message"), std::to_string(emulator::kMaxStoredLogs + 4));
}

TEST(EmulatorSeed, FaultySeedsAreRefusedSayingWhere) {
  struct Case {
    const char* seed;
    const char* where;
  };
  const Case cases[] = {
      {"{", "not valid JSON"},
      {R"({"products":[],"licenses":[],"extra":1})", "unknown member \"extra\""},
      {R"({"products":[{"id":"p","prices":{"f":-1}}],"licenses":[]})", "seed.products[0].prices.f"},
      {R"({"products":[{"id":"p","prices":{"f":"1"}}],"licenses":[]})", "seed.products[0].prices.f"},
      {R"({"products":[{"id":"p"},{"id":"p"}],"licenses":[]})", "seed.products[1].id"},
      {R"({"products":[],"licenses":[{"key":"k","product":"none"}]})", "seed.licenses[0].product"},
      {R"({"products":[{"id":"p"}],"licenses":[{"key":"k","product":"p","id":"123"}]})", "seed.licenses[0].id"},
      {R"({"products":[{"id":"p"}],"licenses":[{"key":"k","product":"p","wallet":{}}]})", "seed.licenses[0].wallet.balance"},
      {R"({"products":[{"id":"p"}],"licenses":[{"key":"k","product":"p","wallet":{"balance":1,"periodStart":"soon"}}]})", "periodStart"},
      {R"({"products":[{"id":"p"}],"apiKeys":[{"key":"a","product":"q"}],"licenses":[]})", "seed.apiKeys[0].product"},
  };
  for (const Case& c : cases) {
    emulator::Seed seed;
    std::string error;
    EXPECT_FALSE(emulator::ParseSeed(c.seed, seed, error)) << c.seed;
    EXPECT_NE(error.find(c.where), std::string::npos) << c.seed << " -> " << error;
  }
}

// The example file and the built-in text are two copies that have to be changed together, down to
// the last byte. Binary mode keeps line endings from being translated before the comparison.
TEST(EmulatorSeed, TheShippedExampleIsTheBuiltInSeed) {
  std::ifstream file(OMBRASIL_SEED_EXAMPLE, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), emulator::DefaultSeedText());
  emulator::Seed seed;
  std::string error;
  EXPECT_TRUE(emulator::ParseSeed(text.str(), seed, error)) << error;
  EXPECT_EQ(seed.licenses.count("DEMO-LICENSE-KEY"), 1u);
}

}  // namespace
}  // namespace ombrasil::test
