#pragma once
// What the emulator serves: products with their prices, API keys, licences
// and their wallets, read from a JSON seed file or the built-in default.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/date_time.h"
#include "common/decimal.h"

namespace ombrasil::emulator {

struct Product {
  std::string id;
  std::string name;
  bool app_reporting_allowed = true;
  std::map<std::string, Decimal> prices;  // feature -> price of one unit
};

struct Wallet {
  Decimal balance;
  std::string metering_mode = "Prepaid";
  std::optional<Decimal> low_balance_threshold;
  std::optional<std::string> unit_label;
  std::optional<std::string> plan_name;
  std::optional<Decimal> allowance_amount;
  std::optional<std::string> allowance_period;
  std::optional<Decimal> allowance_used;
  std::optional<Decimal> allowance_remaining;
  std::optional<DateTime> period_start;  // UTC
  std::optional<DateTime> next_renewal_at;
};

struct License {
  std::string key;
  std::string id;  // a GUID
  std::string product;
  std::optional<Wallet> wallet;
};

struct Seed {
  std::map<std::string, Product> products;      // by id
  std::map<std::string, std::string> api_keys;  // key -> product id
  std::map<std::string, License> licenses;      // by key
};

// Reads a seed text (JSON; comments and trailing commas allowed). Unknown
// members, missing required ones, wrong types and dangling references are
// refused: false, with `error` saying where.
bool ParseSeed(std::string_view text, Seed& out, std::string& error);

// The built-in seed, as JSON text.
std::string_view DefaultSeedText();

}  // namespace ombrasil::emulator
