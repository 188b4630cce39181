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

  for (auto [feature, quantity] : {std::pair{"export", 2}, std::pair{"tiny", 1}}) {
    json::Value conflict = client.Consume(feature, "order-1", quantity);
    EXPECT_EQ(Text(conflict, "success"), "false") << feature;
    EXPECT_EQ(Text(conflict, "errorCode"), "IdempotencyConflict") << feature;
  }
  EXPECT_EQ(Text(client.Balance(), "balance"), "7.50");
}

TEST(EmulatorWithLibrary, BalancesAreExactAfterManyCharges) {
  RunningEmulator emulator;
  LibraryClient client(emulator.Endpoint(), "LIC", "app-key");
  // Thirty cents charged one at a time: binary floating point would drift.
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(Text(client.Consume("tiny", "cent-" + std::to_string(i)), "success"), "true");
  }
  json::Value last = client.Consume("export", "pair", 2);
  EXPECT_EQ(Text(last, "costApplied"), "5.00");
  EXPECT_EQ(Text(last, "balance"), "4.70");

  json::Value balance = client.Balance();
  EXPECT_EQ(Text(balance, "success"), "true");
  EXPECT_EQ(Text(balance, "balance"), "4.70");
  EXPECT_EQ(Text(balance, "lowBalanceThreshold"), "2");
  EXPECT_EQ(Text(balance, "unitLabel"), "credits");
  EXPECT_EQ(Text(balance, "planName"), "Test");
  EXPECT_EQ(Text(balance, "isLowBalance"), "false");
}

TEST(EmulatorWithLibrary, AnExhaustedWalletRefusesWithItsBalance) {
  RunningEmulator emulator;
  LibraryClient client(emulator.Endpoint(), "LIC", "app-key");
  json::Value too_much = client.Consume("big", "big-1");
  EXPECT_EQ(Text(too_much, "success"), "false");
  EXPECT_EQ(Text(too_much, "errorCode"), "InsufficientBalance");
  EXPECT_EQ(Text(too_much, "isInsufficientBalance"), "true");
  EXPECT_EQ(Text(too_much, "balance"), "10.00");
  EXPECT_EQ(Text(too_much, "costApplied"), "0");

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

TEST(EmulatorWithLibrary, ConcurrentChargesAreEachMadeOnce) {
  RunningEmulator emulator;
  LibraryClient client(emulator.Endpoint(), "LIC", "app-key");
  constexpr int kThreads = 16;
  constexpr int kPerThread = 12;
  std::atomic<int> charged{0}, first_charges{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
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
