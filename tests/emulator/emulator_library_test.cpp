// The library against the emulator, end to end, through the exported
// functions only.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "emulator_test_util.h"

namespace ombrasil::test {
namespace {

// Sends charges and usage reports through a LibraryClient to an emulator started by the same test,
// and compares the JSON replies as exact text, so 7.50 and 7.5 differ here. Each test creates its
// RunningEmulator first, because the client needs its endpoint, and the LIC wallet starts at
// 10.00. Operation ids and event ids tie the calls together: a repeated id must find the earlier
// record instead of being counted again.
TEST(EmulatorWithLibrary, OperationIdReplaysTheFirstChargeAndRefusesADifferentOne) {
  RunningEmulator emulator;
  LibraryClient client(emulator.Endpoint(), "LIC", "app-key");

  json::Value first = client.Consume("export", "order-1");
  EXPECT_EQ(Text(first, "success"), "true");
  EXPECT_EQ(Text(first, "balance"), "7.50");
  EXPECT_EQ(Text(first, "costApplied"), "2.50");
  EXPECT_EQ(Text(first, "idempotentReplay"), "false");

  json::Value again = client.Consume("export", "order-1");
  EXPECT_EQ(Text(again, "success"), "true");
  EXPECT_EQ(Text(again, "idempotentReplay"), "true");
  EXPECT_EQ(Text(again, "balance"), "7.50");

  // The id is bound to the whole request: the first pair changes the quantity, the second the
  // feature. Either difference must give a conflict, not a replay of the 2.50 charge.
  for (auto [feature, quantity] : {std::pair{"export", 2}, std::pair{"tiny", 1}}) {
    json::Value conflict = client.Consume(feature, "order-1", quantity);
    EXPECT_EQ(Text(conflict, "success"), "false") << feature;
    EXPECT_EQ(Text(conflict, "errorCode"), "IdempotencyConflict") << feature;
  }
  EXPECT_EQ(Text(client.Balance(), "balance"), "7.50");
}

// Mixes prices with different numbers of decimals. The steps build on one another, so changing one
// charge shifts the later figures: 10.00 - 0.30 = 9.70, then 4.70, 3.70 and 3.690.
TEST(EmulatorWithLibrary, BalancesAreExactAfterManyCharges) {
  RunningEmulator emulator;
  LibraryClient client(emulator.Endpoint(), "LIC", "app-key");
  // Thirty cents charged one at a time: binary floating point would drift.
  for (int i = 0; i < 30; ++i) {
    // The ids run from cent-0 to cent-29; a repeated one would be answered as a replay and take
    // nothing.
    EXPECT_EQ(Text(client.Consume("tiny", "cent-" + std::to_string(i)), "success"), "true");
  }
  json::Value last = client.Consume("export", "pair", 2);
  EXPECT_EQ(Text(last, "costApplied"), "5.00");
  EXPECT_EQ(Text(last, "balance"), "4.70");

  // Prices of other scales: the result takes the finer one.
  EXPECT_EQ(Text(client.Consume("whole", "whole-1"), "balance"), "3.70");
  json::Value milli = client.Consume("milli", "milli-1", 2);
  // 2 x 0.005 is written 0.010, keeping the third decimal, so 3.70 - 0.010 gives 3.690 and the
  // balance has three decimals from then on.
  EXPECT_EQ(Text(milli, "costApplied"), "0.010");
  EXPECT_EQ(Text(milli, "balance"), "3.690");

  json::Value balance = client.Balance();
  EXPECT_EQ(Text(balance, "success"), "true");
  EXPECT_EQ(Text(balance, "balance"), "3.690");
  EXPECT_EQ(Text(balance, "lowBalanceThreshold"), "2");
  EXPECT_EQ(Text(balance, "unitLabel"), "credits");
  EXPECT_EQ(Text(balance, "planName"), "Test");
  EXPECT_EQ(Text(balance, "isLowBalance"), "false");
}

// Covers two ways to run out: one charge larger than the full wallet, and a small charge after the
// wallet has been spent to exactly zero.
TEST(EmulatorWithLibrary, AnExhaustedWalletRefusesWithItsBalance) {
  RunningEmulator emulator;
  LibraryClient client(emulator.Endpoint(), "LIC", "app-key");
  json::Value too_much = client.Consume("big", "big-1");
  EXPECT_EQ(Text(too_much, "success"), "false");
  EXPECT_EQ(Text(too_much, "errorCode"), "InsufficientBalance");
  EXPECT_EQ(Text(too_much, "isInsufficientBalance"), "true");
  EXPECT_EQ(Text(too_much, "balance"), "10.00");
  EXPECT_EQ(Text(too_much, "costApplied"), "0");

  // 4 x 2.50 equals the whole 10.00: a charge may use up the balance exactly.
  EXPECT_EQ(Text(client.Consume("export", "all", 4), "balance"), "0.00");
  json::Value empty = client.Consume("tiny", "one-more");
  EXPECT_EQ(Text(empty, "errorCode"), "InsufficientBalance");
  EXPECT_EQ(Text(empty, "balance"), "0.00");
  // A refused charge is not recorded, so its operation id stays free.
  EXPECT_EQ(Text(client.Consume("tiny", "one-more"), "errorCode"), "InsufficientBalance");
  json::Value balance = client.Balance();
  EXPECT_EQ(Text(balance, "balance"), "0.00");
  EXPECT_EQ(Text(balance, "isLowBalance"), "true");
}

// Runs each case through both a charge and a balance read. Key, licence and wallet problems stop
// both calls with the same code; a feature without a price stops only the charge, because a
// balance read names no feature.
TEST(EmulatorWithLibrary, RefusalsCarryTheServiceCodes) {
  RunningEmulator emulator;
  struct Case {
    const char* license;
    const char* api_key;
    const char* feature;
    const char* consume_code;
    const char* balance_code;  // nullptr: the balance is read
  };
  const Case cases[] = {
      {"LIC", "wrong-key", "export", "Unauthorized", "Unauthorized"},
      {"LIC", "other-key", "export", "ProductAccessDenied", "ProductAccessDenied"},
      {"MISSING", "app-key", "export", "LicenseNotFound", "LicenseNotFound"},
      {"NO-WALLET", "app-key", "export", "WalletNotFound", "WalletNotFound"},
      {"LIC", "app-key", "unpriced", "PricingNotConfigured", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.license) + " " + c.api_key + " " + c.feature);
    // Fresh client per case: the API key in force is the last configured one.
    LibraryClient client(emulator.Endpoint(), c.license, c.api_key);
    json::Value consume = client.Consume(c.feature, "refused");
    EXPECT_EQ(Text(consume, "success"), "false");
    EXPECT_EQ(Text(consume, "errorCode"), c.consume_code);
    EXPECT_NE(Text(consume, "message"), "<null>");
    json::Value balance = client.Balance();
    if (c.balance_code == nullptr) {
      EXPECT_EQ(Text(balance, "success"), "true");
      EXPECT_EQ(Text(balance, "balance"), "10.00");
    } else {
      EXPECT_EQ(Text(balance, "errorCode"), c.balance_code);
    }
  }
}

// Sixteen threads share one client and one wallet, sending 192 charges under ids of their own and
// 192 attempts at a single shared one. A lost update would leave the balance too high, a double
// charge too low.
TEST(EmulatorWithLibrary, ConcurrentChargesAreEachMadeOnce) {
  RunningEmulator emulator;
  LibraryClient client(emulator.Endpoint(), "LIC", "app-key");
  constexpr int kThreads = 16;
  constexpr int kPerThread = 12;
  std::atomic<int> charged{0}, first_charges{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the thread runs; the rest is captured
    // by reference and has to outlive the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The dash keeps ids apart: without it thread 1 at step 11 and thread 11 at step 1 would
        // both send t111, and one would be a replay.
        if (Text(client.Consume("tiny", "t" + std::to_string(t) + "-" + std::to_string(i)),
                 "success") == "true") {
          ++charged;
        }
        // Every thread also sends the one shared operation.
        json::Value shared = client.Consume("tiny", "shared");
        if (Text(shared, "success") == "true" && Text(shared, "idempotentReplay") == "false") {
          ++first_charges;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(charged.load(), kThreads * kPerThread);
  EXPECT_EQ(first_charges.load(), 1);
  // 10.00 - (192 + 1) x 0.01
  EXPECT_EQ(Text(client.Balance(), "balance"), "8.07");
}

// The six events are, in order, accepted, accepted, duplicate, accepted, rejected for the empty id
// and quarantined for the negative count.
TEST(EmulatorWithLibrary, ReportedUsageComesBackInTheTotals) {
  RunningEmulator emulator;
  LibraryClient client(emulator.Endpoint(), "LIC", "app-key");
  const std::string events = R"({"events":[
    {"eventId":"r-1","model":"m1","inputTokens":1200,"outputTokens":310,"occurredAt":"2025-03-01T09:15:00Z"},
    {"eventId":"r-2","model":"m2","inputTokens":800,"reasoningTokens":40,"occurredAt":"2025-03-02T09:15:00Z"},
    {"eventId":"r-1","model":"m1","inputTokens":1200,"outputTokens":310,"occurredAt":"2025-03-01T09:15:00Z"},
    {"eventId":"r-3","meter":"pages","quantity":12,"occurredAt":"2025-03-03T09:15:00Z"},
    {"eventId":"","inputTokens":5},
    {"eventId":"r-4","inputTokens":-5}
  ]})";
  json::Value reply = client.Report(events);
  ASSERT_EQ(Text(reply, "ok"), "true") << json::Serialize(reply);
  const json::Value& result = *reply.Find("result");
  EXPECT_EQ(Text(result, "success"), "true");
  EXPECT_EQ(Text(result, "accepted"), "3");
  EXPECT_EQ(Text(result, "duplicates"), "1");
  EXPECT_EQ(Text(result, "rejected"), "1");
  EXPECT_EQ(Text(result, "quarantined"), "1");
  const json::Value& results = *result.Find("results");
  ASSERT_EQ(results.items().size(), 6u);
  EXPECT_EQ(Text(results.items()[2], "status"), "duplicate");
  EXPECT_EQ(Text(results.items()[4], "code"), "MissingEventId");

  // Sent again whole, as after a lost answer: nothing is counted twice.
  json::Value resent = client.Report(events);
  ASSERT_EQ(Text(resent, "ok"), "true");
  // All but the event without an id: r-1 twice, r-2, r-3 and also r-4, whose id was kept when it
  // was quarantined.
  EXPECT_EQ(Text(*resent.Find("result"), "duplicates"), "5");

  json::Value usage = client.Usage(R"({"from":"2025-03-01","to":"2025-04-01"})");
  ASSERT_EQ(Text(usage, "ok"), "true") << json::Serialize(usage);
  const json::Value& u = *usage.Find("usage");
  EXPECT_EQ(Text(u, "from"), "2025-03-01T00:00:00.0000000Z");
  EXPECT_EQ(Text(u, "lastEventAt"), "2025-03-03T09:15:00.0000000Z");
  EXPECT_EQ(Text(u, "appReportingAllowed"), "true");
  const json::Value& total = *u.Find("total");
  EXPECT_EQ(Text(total, "eventCount"), "3");
  EXPECT_EQ(Text(total, "inputTokens"), "2000");
  EXPECT_EQ(Text(total, "outputTokens"), "310");
  EXPECT_EQ(Text(total, "reasoningTokens"), "40");
  EXPECT_EQ(Text(total, "quantity"), "12");
  // 2000 + 310 + 40; the 12 pages are a quantity and stay out of the token sum.
  EXPECT_EQ(Text(total, "totalTokens"), "2350");
  const json::Value& by_model = *u.Find("byModel");
  ASSERT_EQ(by_model.items().size(), 3u);
  // Index 0 is left to r-3, which names no model. m1 sums 1200 + 310 and m2 800 + 40.
  EXPECT_EQ(Text(by_model.items()[1], "model"), "m1");
  EXPECT_EQ(Text(by_model.items()[1], "totalTokens"), "1510");
  EXPECT_EQ(Text(by_model.items()[2], "model"), "m2");
  EXPECT_EQ(Text(by_model.items()[2], "totalTokens"), "840");

  // One bound leaves the period open on the other side.
  for (auto [query, count] : {std::pair{R"({"to":"2025-03-02"})", "1"},
                              std::pair{R"({"from":"2025-03-02"})", "2"}}) {
    // Up to midnight on 2 March only r-1 qualifies, as r-2 falls at 09:15 that day; from that
    // midnight on, r-2 and r-3 do.
    json::Value open = client.Usage(query);
    ASSERT_EQ(Text(open, "ok"), "true") << query << " " << json::Serialize(open);
    EXPECT_EQ(Text(*open.Find("usage")->Find("total"), "eventCount"), count) << query;
  }
}

// For a key of another product the usage calls answer ApiKeyNotForProduct, where the metering
// calls answer ProductAccessDenied. In the last case reporting is switched off: the report is
// refused while the totals can still be read.
TEST(EmulatorWithLibrary, UsageRefusalsCarryTheServiceCodes) {
  RunningEmulator emulator;
  struct Case {
    const char* license;
    const char* api_key;
    const char* report_code;
    const char* usage_code;  // nullptr: the totals are read
  };
  const Case cases[] = {
      {"LIC", "wrong-key", "Unauthorized", "Unauthorized"},
      {"MISSING", "app-key", "LicenseNotFound", "LicenseNotFound"},
      {"LIC", "other-key", "ApiKeyNotForProduct", "ApiKeyNotForProduct"},
      {"OTHER", "other-key", "AppReportingDisabled", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.license) + " " + c.api_key);
    LibraryClient client(emulator.Endpoint(), c.license, c.api_key);
    json::Value report = client.Report(R"([{"eventId":"e-1","inputTokens":1}])");
    EXPECT_EQ(Text(report, "ok"), "false");
    EXPECT_EQ(Text(*report.Find("error"), "code"), c.report_code);
    json::Value usage = client.Usage();
    if (c.usage_code == nullptr) {
      EXPECT_EQ(Text(usage, "ok"), "true");
      EXPECT_EQ(Text(*usage.Find("usage"), "appReportingAllowed"), "false");
    } else {
      EXPECT_EQ(Text(*usage.Find("error"), "code"), c.usage_code);
    }
  }
}

// The service refuses a request with more than 100 events, so 250 can only be accepted if the
// library splits them into at least three requests and adds up the answers.
TEST(EmulatorWithLibrary, ReportsOfMoreThanOneBatchAreAllRecorded) {
  RunningEmulator emulator;
  LibraryClient client(emulator.Endpoint(), "LIC", "app-key");
  std::string events = "[";
  for (int i = 0; i < 250; ++i) {
    events += (i ? "," : "") + std::string("{\"eventId\":\"b-") + std::to_string(i) +
              "\",\"inputTokens\":2,\"occurredAt\":\"2025-05-05T00:00:00Z\"}";
  }
  events += "]";
  json::Value reply = client.Report(events);
  ASSERT_EQ(Text(reply, "ok"), "true");
  EXPECT_EQ(Text(*reply.Find("result"), "accepted"), "250");
  json::Value usage = client.Usage(R"({"from":"2025-05-01","to":"2025-06-01"})");
  ASSERT_EQ(Text(usage, "ok"), "true");
  EXPECT_EQ(Text(*usage.Find("usage")->Find("total"), "inputTokens"), "500");
}

// Each case sets one fault field to 1.0 and leaves the others at zero, and that choice decides the
// code the caller finally sees: ServerError for the first field, NetworkError for the second.
TEST(EmulatorWithLibrary, InjectedFailuresAreRetriedThenReported) {
  struct Case {
    emulator::Faults faults;
    const char* code;
  };
  const Case cases[] = {
      {{1.0, 0.0, 0}, "ServerError"},
      {{0.0, 1.0, 0}, "NetworkError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RunningEmulator emulator(kTestSeed, c.faults);
    LibraryClient client(emulator.Endpoint(), "LIC", "app-key");
    json::Value result = client.Consume("export", "flaky");
    EXPECT_EQ(Text(result, "success"), "false");
    EXPECT_EQ(Text(result, "errorCode"), c.code);
  }
}

}  // namespace
}  // namespace ombrasil::test
