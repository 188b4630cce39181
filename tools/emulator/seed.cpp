#include "seed.h"

#include <initializer_list>
#include <stdexcept>

#include "common/json.h"
#include "common/text.h"
#include "common/uuid.h"

namespace ombrasil::emulator {

namespace {

constexpr std::string_view kDefaultSeed = R"json({
  "products": [
    {
      "id": "demo-app",
      "name": "Demo App",
      "appReportingAllowed": true,
      "prices": { "export": 2.50, "ocr": 0.10, "translate": 1 }
    },
    {
      "id": "server-app",
      "name": "Server App",
      "appReportingAllowed": false,
      "prices": { "export": 1.00 }
    }
  ],
  "apiKeys": [
    { "key": "demo-api-key", "product": "demo-app" },
    { "key": "server-api-key", "product": "server-app" }
  ],
  "licenses": [
    {
      "key": "DEMO-LICENSE-KEY",
      "id": "3f0e8c9a-5b1d-4c7e-9a26-7d41b2c8e010",
      "product": "demo-app",
      "wallet": {
        "balance": 10.00,
        "meteringMode": "Prepaid",
        "lowBalanceThreshold": 2.00,
        "unitLabel": "credits",
        "planName": "Demo"
      }
    },
    {
      "key": "DEMO-NO-WALLET",
      "id": "8a7b6c5d-4e3f-4a1b-8c2d-9e0f1a2b3c4d",
      "product": "demo-app"
    },
    {
      "key": "SERVER-LICENSE-KEY",
      "id": "c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f",
      "product": "server-app",
      "wallet": {
        "balance": 500,
        "meteringMode": "Allowance",
        "lowBalanceThreshold": 50,
        "unitLabel": "credits",
        "planName": "Server monthly",
        "allowanceAmount": 500,
        "allowancePeriod": "Monthly",
        "allowanceUsed": 0,
        "allowanceRemaining": 500,
        "periodStart": "2026-01-01T00:00:00Z",
        "nextRenewalAt": "2026-02-01T00:00:00Z"
      }
    }
  ]
}
)json";

struct SeedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw SeedError(where + ": " + what);
}

void CheckMembers(const json::Value& object, const std::string& where,
                  std::initializer_list<std::string_view> known) {
  for (const json::Member& m : object.members()) {
    bool found = false;
    for (std::string_view k : known) found = found || m.name == k;
    if (!found) Fail(where, "unknown member \"" + m.name + "\"");
  }
}

const json::Value& Object(const json::Value& v, const std::string& where) {
  if (!v.is_object()) Fail(where, "must be an object");
  return v;
}

const json::Value& Array(const json::Value* v, const std::string& where) {
  if (v == nullptr || !v->is_array()) Fail(where, "must be an array");
  return *v;
}

std::string RequiredText(const json::Value& object, std::string_view name,
                         const std::string& where) {
  const json::Value* v = object.Find(name);
  if (v == nullptr || !v->is_string() || text::IsBlank(v->text())) {
    Fail(where + "." + std::string(name), "must be a non-empty string");
  }
  return v->text();
}

std::optional<std::string> OptionalText(const json::Value& object, std::string_view name,
                                        const std::string& where) {
  const json::Value* v = object.Find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) Fail(where + "." + std::string(name), "must be a string or null");
  return v->text();
}

Decimal Amount(const json::Value& v, const std::string& where) {
  std::optional<Decimal> d = v.is_number() ? Decimal::Parse(v.text()) : std::nullopt;
  if (!d) Fail(where, "must be a decimal number");
  if (d->is_negative() && !d->is_zero()) Fail(where, "must not be negative");
  return *d;
}

std::optional<Decimal> OptionalAmount(const json::Value& object, std::string_view name,
                                      const std::string& where) {
  const json::Value* v = object.Find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return Amount(*v, where + "." + std::string(name));
}

std::optional<DateTime> OptionalDate(const json::Value& object, std::string_view name,
                                     const std::string& where) {
  const json::Value* v = object.Find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  std::optional<DateTime> d = v->is_string() ? ParseIso8601AsUtc(v->text()) : std::nullopt;
  if (!d) Fail(where + "." + std::string(name), "must be an ISO 8601 date and time or null");
  return d;
}

Product ReadProduct(const json::Value& v, const std::string& where) {
  Object(v, where);
  CheckMembers(v, where, {"id", "name", "appReportingAllowed", "prices"});
  Product p;
  p.id = RequiredText(v, "id", where);
  p.name = OptionalText(v, "name", where).value_or(p.id);
  if (const json::Value* a = v.Find("appReportingAllowed")) {
    if (!a->is_bool()) Fail(where + ".appReportingAllowed", "must be true or false");
    p.app_reporting_allowed = a->as_bool();
  }
  if (const json::Value* prices = v.Find("prices")) {
    Object(*prices, where + ".prices");
    for (const json::Member& m : prices->members()) {
      if (text::IsBlank(m.name)) Fail(where + ".prices", "feature names must not be empty");
      p.prices[m.name] = Amount(m.value, where + ".prices." + m.name);
    }
  }
  return p;
}

Wallet ReadWallet(const json::Value& v, const std::string& where) {
  Object(v, where);
  CheckMembers(v, where,
               {"balance", "meteringMode", "lowBalanceThreshold", "unitLabel", "planName",
                "allowanceAmount", "allowancePeriod", "allowanceUsed", "allowanceRemaining",
                "periodStart", "nextRenewalAt"});
  Wallet w;
  const json::Value* balance = v.Find("balance");
  if (balance == nullptr) Fail(where + ".balance", "is required");
  w.balance = Amount(*balance, where + ".balance");
  if (std::optional<std::string> mode = OptionalText(v, "meteringMode", where)) {
    w.metering_mode = *mode;
  }
  w.low_balance_threshold = OptionalAmount(v, "lowBalanceThreshold", where);
  w.unit_label = OptionalText(v, "unitLabel", where);
  w.plan_name = OptionalText(v, "planName", where);
  w.allowance_amount = OptionalAmount(v, "allowanceAmount", where);
  w.allowance_period = OptionalText(v, "allowancePeriod", where);
  w.allowance_used = OptionalAmount(v, "allowanceUsed", where);
  w.allowance_remaining = OptionalAmount(v, "allowanceRemaining", where);
  w.period_start = OptionalDate(v, "periodStart", where);
  w.next_renewal_at = OptionalDate(v, "nextRenewalAt", where);
  return w;
}

Seed Read(const json::Value& root) {
  Object(root, "seed");
  CheckMembers(root, "seed", {"products", "apiKeys", "licenses"});
  Seed seed;
  const json::Value& products = Array(root.Find("products"), "seed.products");
  for (size_t i = 0; i < products.items().size(); ++i) {
    const std::string where = "seed.products[" + std::to_string(i) + "]";
    Product p = ReadProduct(products.items()[i], where);
    const std::string id = p.id;
    if (!seed.products.emplace(id, std::move(p)).second) {
      Fail(where + ".id", "\"" + id + "\" appears twice");
    }
  }
  auto product_known = [&](const std::string& id, const std::string& where) {
    if (seed.products.count(id) == 0) Fail(where, "no product \"" + id + "\"");
  };
  if (const json::Value* keys = root.Find("apiKeys")) {
    const json::Value& list = Array(keys, "seed.apiKeys");
    for (size_t i = 0; i < list.items().size(); ++i) {
      const std::string where = "seed.apiKeys[" + std::to_string(i) + "]";
      const json::Value& k = Object(list.items()[i], where);
      CheckMembers(k, where, {"key", "product"});
      const std::string key = RequiredText(k, "key", where);
      const std::string product = RequiredText(k, "product", where);
      product_known(product, where + ".product");
      if (!seed.api_keys.emplace(key, product).second) Fail(where + ".key", "appears twice");
    }
  }
  const json::Value& licenses = Array(root.Find("licenses"), "seed.licenses");
  for (size_t i = 0; i < licenses.items().size(); ++i) {
    const std::string where = "seed.licenses[" + std::to_string(i) + "]";
    const json::Value& v = Object(licenses.items()[i], where);
    CheckMembers(v, where, {"key", "id", "product", "wallet"});
    License l;
    l.key = RequiredText(v, "key", where);
    if (std::optional<std::string> id = OptionalText(v, "id", where)) {
      if (!IsUuidText(*id)) Fail(where + ".id", "must be a GUID (8-4-4-4-12 hexadecimal digits)");
      l.id = *id;
    } else {
      l.id = NewUuid();
    }
    l.product = RequiredText(v, "product", where);
    product_known(l.product, where + ".product");
    if (const json::Value* w = v.Find("wallet"); w != nullptr && !w->is_null()) {
      l.wallet = ReadWallet(*w, where + ".wallet");
    }
    const std::string key = l.key;
    if (!seed.licenses.emplace(key, std::move(l)).second) {
      Fail(where + ".key", "\"" + key + "\" appears twice");
    }
  }
  return seed;
}

}  // namespace

bool ParseSeed(std::string_view text, Seed& out, std::string& error) {
  json::Value root;
  json::ParseError parse_error;
  const std::string clean = text::SanitizeUtf8(text::WithoutByteOrderMark(text));
  if (!json::Parse(clean, json::Syntax::Lenient, root, parse_error)) {
    error = "not valid JSON: " + parse_error.message;
    return false;
  }
  try {
    out = Read(root);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

std::string_view DefaultSeedText() { return kDefaultSeed; }

}  // namespace ombrasil::emulator
