#include "service.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "money.h"

namespace ombrasil::emulator {

namespace {

// A licence of another product than the API key's, as metering and usage
// word it.
constexpr const char* kMeterDeniedCode = "ProductAccessDenied";
constexpr const char* kMeterDeniedMessage =
    "The API key is not authorized for this license's product.";
constexpr const char* kUsageDeniedCode = "ApiKeyNotForProduct";
constexpr const char* kUsageDeniedMessage =
    "This API key does not belong to the product of this license.";

using DataWriter = std::function<void(json::Writer&)>;

constexpr size_t kMaxLogEntryBytes = 64 * 1024;

constexpr const char* kCountNames[6] = {"inputTokens",     "outputTokens",
                                        "cachedInputTokens", "cacheWriteTokens",
                                        "reasoningTokens", "quantity"};

ServiceAnswer Envelope(int status, bool success, const std::optional<std::string>& message,
                       const std::optional<std::string>& error_code, const DataWriter& data) {
  json::Writer w;
  w.StartObject();
  w.Key("success");
  w.Bool(success);
  w.Key("message");
  w.OptionalString(message);
  if (error_code) {
    w.Key("errorCode");
    w.String(*error_code);
  }
  w.Key("data");
  if (data) {
    data(w);
  } else {
    w.Null();
  }
  w.Key("errors");
  if (success || !message) {
    w.Null();
  } else {
    w.StartArray();
    w.String(*message);
    w.EndArray();
  }
  w.EndObject();
  return {status, w.Take()};
}

ServiceAnswer Error(int status, std::string code, std::string message) {
  return Envelope(status, false, std::move(message), std::move(code), nullptr);
}

ServiceAnswer Ok(const DataWriter& data, std::optional<std::string> message = std::nullopt) {
  return Envelope(200, true, message, std::nullopt, data);
}

void Amount(json::Writer& w, std::string_view name, const Decimal& d) {
  w.Key(name);
  w.RawNumber(d.ToString());
}

void OptionalAmount(json::Writer& w, std::string_view name, const std::optional<Decimal>& d) {
  w.Key(name);
  if (d) {
    w.RawNumber(d->ToString());
  } else {
    w.Null();
  }
}

void OptionalDate(json::Writer& w, std::string_view name, const std::optional<DateTime>& d) {
  w.Key(name);
  if (d) {
    w.String(FormatRoundTrip(*d));
  } else {
    w.Null();
  }
}

// The body as one strict JSON object; otherwise the 400 to answer.
std::optional<ServiceAnswer> ParseObject(const std::string& body, json::Value& out) {
  json::ParseError error;
  if (!json::Parse(text::SanitizeUtf8(body), json::Syntax::Strict, out, error)) {
    return Error(400, "InvalidRequest", "The request body is not valid JSON: " + error.message);
  }
  if (!out.is_object()) return Error(400, "InvalidRequest", "The request body must be a JSON object.");
  return std::nullopt;
}

// A string member; nullopt when missing, null or of another type.
std::optional<std::string> Text(const json::Value& object, std::string_view name) {
  const std::string* s = object.FindString(name);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

bool Present(const std::optional<std::string>& s) { return s && !text::IsBlank(*s); }

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max()
                                                       : std::numeric_limits<int64_t>::min();
  return sum;
}

std::string Describe(const Decimal& amount, const std::optional<std::string>& unit) {
  return unit ? amount.ToString() + " " + *unit : amount.ToString();
}

struct Totals {
  std::optional<std::string> meter;  // the one meter of the events counted; absent when mixed
  bool meter_mixed = false;
  std::optional<std::string> model;
  int64_t event_count = 0;
  int64_t counts[6] = {};

  void Add(const std::string& event_meter, const int64_t (&event_counts)[6]) {
    if (event_count == 0) {
      meter = event_meter;
    } else if (!meter_mixed && meter != event_meter) {
      meter.reset();
      meter_mixed = true;
    }
    event_count = SaturatingAdd(event_count, 1);
    for (int i = 0; i < 6; ++i) counts[i] = SaturatingAdd(counts[i], event_counts[i]);
  }

  void Write(json::Writer& w) const {
    w.StartObject();
    w.Key("meter");
    w.OptionalString(meter);
    w.Key("model");
    w.OptionalString(model);
    w.Key("eventCount");
    w.Int64(event_count);
    for (int i = 0; i < 6; ++i) {
      w.Key(kCountNames[i]);
      w.Int64(counts[i]);
    }
    w.EndObject();
  }
};

DateTime StartOfMonth(int year, int month) {
  if (month > 12) {
    month = 1;
    ++year;
  }
  std::optional<DateTime> d = DateTime::FromParts(year, month, 1, 0, 0, 0, 0, DateTimeKind::Utc);
  return d ? *d : *DateTime::FromTicks(DateTime::kMaxTicks, DateTimeKind::Utc);
}

}  // namespace

Service::Service(Seed seed) : seed_(std::move(seed)) {}

ServiceAnswer Service::Handle(const ServiceRequest& r) {
  try {
    struct Route {
      std::string_view path;
      std::string_view method;
      ServiceAnswer (Service::*handler)(const ServiceRequest&);
    };
    static constexpr Route kRoutes[] = {
        {"/meter/consume", "POST", &Service::Consume},
        {"/meter/balance", "GET", &Service::Balance},
        {"/usage/v1/app/events", "POST", &Service::ReportEvents},
        {"/usage/v1/app/usage", "GET", &Service::Usage},
        {"/sdk/logs", "POST", &Service::PostLog},
        {"/sdk/logs", "GET", &Service::ListLogs},
    };
    bool path_known = false;
    for (const Route& route : kRoutes) {
      if (route.path != r.path) continue;
      path_known = true;
      if (route.method == r.method) return (this->*route.handler)(r);
    }
    if (path_known) {
      return Error(405, "MethodNotAllowed", r.method + " is not served on " + r.path + ".");
    }
    return Error(404, "NotFound", "No such endpoint: " + text::SanitizeUtf8(r.path));
  } catch (const std::exception& e) {
    return Error(500, "InternalError", std::string("The emulator failed: ") + e.what());
  }
}

std::optional<ServiceAnswer> Service::CheckApiKey(const ServiceRequest& r,
                                                  const std::string** product) const {
  *product = nullptr;
  if (seed_.api_keys.empty()) return std::nullopt;
  auto it = r.api_key ? seed_.api_keys.find(*r.api_key) : seed_.api_keys.end();
  if (it == seed_.api_keys.end()) {
    return Error(401, "Unauthorized", "A valid X-API-KEY header is required.");
  }
  *product = &it->second;
  return std::nullopt;
}

std::optional<ServiceAnswer> Service::FindHeaderLicense(const ServiceRequest& r,
                                                        const std::string* key_product,
                                                        const char* denied_code,
                                                        const char* denied_message,
                                                        const LicenseEntry** license) const {
  if (!Present(r.license_key)) {
    return Error(400, "InvalidLicense", "The X-License-Key header is required.");
  }
  auto found = seed_.licenses.find(*r.license_key);
  if (found == seed_.licenses.end()) {
    return Error(404, "LicenseNotFound", "No license was found for this key.");
  }
  if (key_product != nullptr && *key_product != found->second.product) {
    return Error(403, denied_code, denied_message);
  }
  *license = &*found;
  return std::nullopt;
}

ServiceAnswer Service::Consume(const ServiceRequest& r) {
  const std::string* key_product = nullptr;
  if (auto refused = CheckApiKey(r, &key_product)) return *refused;
  json::Value body;
  if (auto refused = ParseObject(r.body, body)) return *refused;

  const std::optional<std::string> license_key = Text(body, "licenseKey");
  if (!Present(license_key)) {
    return Error(400, "InvalidLicense", "A license key is required to consume the meter.");
  }
  auto license = seed_.licenses.find(*license_key);
  if (license == seed_.licenses.end()) {
    return Error(404, "LicenseNotFound", "No license was found for this key.");
  }
  if (key_product != nullptr && *key_product != license->second.product) {
    return Error(403, kMeterDeniedCode, kMeterDeniedMessage);
  }
  const std::optional<std::string> feature = Text(body, "featureName");
  if (!Present(feature)) {
    return Error(400, "InvalidRequest", "A feature name is required to consume the meter.");
  }
  const json::Value* quantity_value = body.Find("quantity");
  const std::optional<int32_t> quantity =
      quantity_value ? quantity_value->as_int32() : std::optional<int32_t>(1);
  if (!quantity || *quantity < 1) {
    return Error(400, "InvalidRequest", "quantity must be a whole number of at least 1.");
  }
  const std::optional<std::string> idempotency_key = Text(body, "idempotencyKey");
  if (!Present(idempotency_key)) {
    return Error(400, "MissingOperationId",
                 "An operation id (idempotency key) is required for meter consume.");
  }
  for (std::string_view name : {"hardwareId", "activationId"}) {
    const json::Value* v = body.Find(name);
    if (v != nullptr && !v->is_null() && !v->is_string()) {
      return Error(400, "InvalidRequest", std::string(name) + " must be a string or null.");
    }
  }
  if (!license->second.wallet) {
    return Error(404, "WalletNotFound", "This license has no meter wallet yet.");
  }
  const Product& product = seed_.products.at(license->second.product);
  auto price = product.prices.find(*feature);
  if (price == product.prices.end()) {
    return Error(422, "PricingNotConfigured",
                 "The feature \"" + *feature + "\" has no price configured.");
  }
  const std::optional<Decimal> cost = Multiply(price->second, *quantity);
  if (!cost) return Error(422, "AmountTooLarge", "The cost of this charge is too large.");

  auto payload = [](const Charge& c, bool success, bool replay,
                    const std::optional<std::string>& code,
                    const std::optional<std::string>& message) {
    return [=](json::Writer& w) {
      w.StartObject();
      w.Key("success");
      w.Bool(success);
      w.Key("message");
      w.OptionalString(message);
      w.Key("errorCode");
      w.OptionalString(code);
      Amount(w, "balance", c.balance);
      w.Key("meteringMode");
      w.String(c.metering_mode);
      Amount(w, "costApplied", c.cost);
      w.Key("idempotentReplay");
      w.Bool(replay);
      w.EndObject();
    };
  };

  std::lock_guard<std::mutex> guard(lock_);
  Wallet& wallet = *license->second.wallet;
  LicenseState& state = state_[license->first];
  auto earlier = state.charges.find(*idempotency_key);
  if (earlier != state.charges.end()) {
    if (earlier->second.feature != *feature || earlier->second.quantity != *quantity) {
      return Error(409, "IdempotencyConflict",
                   "This operation id was already used for a different operation.");
    }
    return Ok(payload(earlier->second, true, true, std::nullopt, std::nullopt));
  }
  if (wallet.balance < *cost) {
    const std::string message = "The balance of " + Describe(wallet.balance, wallet.unit_label) +
                                " is not enough for a charge of " +
                                Describe(*cost, wallet.unit_label) + ".";
    Charge refused{*feature, *quantity, wallet.balance, Decimal(), wallet.metering_mode};
    return Envelope(402, false, message, std::string("InsufficientBalance"),
                    payload(refused, false, false, std::string("InsufficientBalance"), message));
  }
  if (stored_charges_ >= kMaxStoredCharges) {
    return Error(507, "EmulatorFull", "The emulator keeps no more charges; restart it.");
  }
  const std::optional<Decimal> balance = Subtract(wallet.balance, *cost);
  if (!balance) return Error(422, "AmountTooLarge", "The cost of this charge is too large.");
  wallet.balance = *balance;
  Charge charge{*feature, *quantity, *balance, *cost, wallet.metering_mode};
  auto stored = state.charges.emplace(*idempotency_key, std::move(charge)).first;
  ++stored_charges_;
  return Ok(payload(stored->second, true, false, std::nullopt, std::nullopt));
}

ServiceAnswer Service::Balance(const ServiceRequest& r) {
  const std::string* key_product = nullptr;
  if (auto refused = CheckApiKey(r, &key_product)) return *refused;
  const LicenseEntry* license = nullptr;
  if (auto refused = FindHeaderLicense(r, key_product, kMeterDeniedCode, kMeterDeniedMessage,
                                       &license)) {
    return *refused;
  }
  if (!license->second.wallet) {
    return Error(404, "WalletNotFound", "This license has no meter wallet yet.");
  }
  std::lock_guard<std::mutex> guard(lock_);
  const License& l = license->second;
  const Wallet& wallet = *l.wallet;
  return Ok([&](json::Writer& w) {
    w.StartObject();
    w.Key("licenseId");
    w.String(l.id);
    w.Key("licenseKey");
    w.String(l.key);
    w.Key("meteringMode");
    w.String(wallet.metering_mode);
    Amount(w, "balance", wallet.balance);
    OptionalAmount(w, "lowBalanceThreshold", wallet.low_balance_threshold);
    w.Key("balanceUnitLabel");
    w.OptionalString(wallet.unit_label);
    w.Key("planName");
    w.OptionalString(wallet.plan_name);
    OptionalAmount(w, "allowanceAmount", wallet.allowance_amount);
    w.Key("allowancePeriod");
    w.OptionalString(wallet.allowance_period);
    OptionalAmount(w, "allowanceUsed", wallet.allowance_used);
    OptionalAmount(w, "allowanceRemaining", wallet.allowance_remaining);
    OptionalDate(w, "periodStart", wallet.period_start);
    OptionalDate(w, "nextRenewalAt", wallet.next_renewal_at);
    w.EndObject();
  });
}

ServiceAnswer Service::ReportEvents(const ServiceRequest& r) {
  const std::string* key_product = nullptr;
  if (auto refused = CheckApiKey(r, &key_product)) return *refused;
  const LicenseEntry* license = nullptr;
  if (auto refused = FindHeaderLicense(r, key_product, kUsageDeniedCode, kUsageDeniedMessage,
                                       &license)) {
    return *refused;
  }
  if (!seed_.products.at(license->second.product).app_reporting_allowed) {
    return Error(403, "AppReportingDisabled",
                 "This product does not accept usage reported by the app.");
  }
  json::Value body;
  if (auto refused = ParseObject(r.body, body)) return *refused;
  const json::Value* events = body.Find("events");
  if (events == nullptr || !events->is_array()) {
    return Error(400, "InvalidRequest", "The request body must hold an \"events\" array.");
  }
  if (events->items().size() > kMaxEventsPerRequest) {
    return Error(400, "BatchTooLarge", "At most 100 events may be sent in one request.");
  }

  struct Verdict {
    std::string event_id;
    std::string status;
    std::optional<std::string> code;
    std::optional<std::string> message;
  };
  std::vector<Verdict> verdicts;
  int accepted = 0, duplicates = 0, quarantined = 0, rejected = 0;
  const DateTime now = DateTime::UtcNow();

  std::lock_guard<std::mutex> guard(lock_);
  LicenseState& state = state_[license->first];
  for (const json::Value& item : events->items()) {
    auto reject = [&](std::string id, std::string code, std::string message) {
      verdicts.push_back({std::move(id), "rejected", std::move(code), std::move(message)});
      ++rejected;
    };
    if (!item.is_object()) {
      reject("", "InvalidEvent", "An event must be a JSON object.");
      continue;
    }
    const std::optional<std::string> id = Text(item, "eventId");
    if (!Present(id)) {
      reject(id.value_or(""), "MissingEventId", "An event id is required.");
      continue;
    }
    Event event;
    std::optional<std::string> fault;
    const json::Value* meter = item.Find("meter");
    if (meter != nullptr && !meter->is_null() && !meter->is_string()) fault = "meter must be a string.";
    event.meter = meter && meter->is_string() && !text::IsBlank(meter->text()) ? meter->text() : "llm";
    const json::Value* model = item.Find("model");
    if (model != nullptr && !model->is_null() && !model->is_string()) fault = "model must be a string.";
    if (model && model->is_string()) event.model = model->text();
    bool negative = false;
    for (int i = 0; i < 6 && !fault; ++i) {
      const json::Value* v = item.Find(kCountNames[i]);
      if (v == nullptr || v->is_null()) continue;
      const std::optional<int64_t> n = v->as_int64();
      if (!n) {
        fault = std::string(kCountNames[i]) + " must be a whole number.";
        break;
      }
      event.counts[i] = *n;
      negative = negative || *n < 0;
    }
    event.occurred_at = now;
    const json::Value* occurred = item.Find("occurredAt");
    if (!fault && occurred != nullptr && !occurred->is_null()) {
      std::optional<DateTime> at =
          occurred->is_string() ? ParseIso8601AsUtc(occurred->text()) : std::nullopt;
      if (!at) fault = "occurredAt must be an ISO 8601 date and time.";
      if (at) event.occurred_at = *at;
    }
    if (fault) {
      reject(*id, "InvalidEvent", *fault);
      continue;
    }
    if (state.event_ids.count(*id) != 0) {
      verdicts.push_back({*id, "duplicate", std::nullopt,
                          std::string("This event id was already recorded.")});
      ++duplicates;
      continue;
    }
    if (stored_events_ >= kMaxStoredEvents) {
      reject(*id, "EmulatorFull", "The emulator keeps no more events; restart it.");
      continue;
    }
    state.event_ids.insert(*id);
    ++stored_events_;
    if (negative) {
      verdicts.push_back({*id, "quarantined", std::string("NegativeCount"),
                          std::string("Negative counts are held for review and not counted.")});
      ++quarantined;
      continue;
    }
    state.events.push_back(std::move(event));
    verdicts.push_back({*id, "accepted", std::nullopt, std::nullopt});
    ++accepted;
  }
  return Ok([&](json::Writer& w) {
    w.StartObject();
    w.Key("accepted");
    w.Int64(accepted);
    w.Key("duplicates");
    w.Int64(duplicates);
    w.Key("quarantined");
    w.Int64(quarantined);
    w.Key("rejected");
    w.Int64(rejected);
    w.Key("results");
    w.StartArray();
    for (const Verdict& v : verdicts) {
      w.StartObject();
      w.Key("eventId");
      w.String(v.event_id);
      w.Key("status");
      w.String(v.status);
      w.Key("code");
      w.OptionalString(v.code);
      w.Key("message");
      w.OptionalString(v.message);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  });
}

ServiceAnswer Service::Usage(const ServiceRequest& r) {
  const std::string* key_product = nullptr;
  if (auto refused = CheckApiKey(r, &key_product)) return *refused;
  const LicenseEntry* license = nullptr;
  if (auto refused = FindHeaderLicense(r, key_product, kUsageDeniedCode, kUsageDeniedMessage,
                                       &license)) {
    return *refused;
  }
  // Without bounds: the current calendar month. With one bound only, the
  // period is open on the other side.
  const bool bounded = (r.from && !r.from->empty()) || (r.to && !r.to->empty());
  const DateTime::Fields today = DateTime::UtcNow().fields();
  DateTime from = bounded ? *DateTime::FromTicks(0, DateTimeKind::Utc)
                          : StartOfMonth(today.year, today.month);
  DateTime to = bounded ? *DateTime::FromTicks(DateTime::kMaxTicks, DateTimeKind::Utc)
                        : StartOfMonth(today.year, today.month + 1);
  for (auto [text, bound, name] : {std::tuple{&r.from, &from, "from"}, std::tuple{&r.to, &to, "to"}}) {
    if (!*text || (*text)->empty()) continue;
    std::optional<DateTime> parsed = ParseIso8601AsUtc(**text);
    if (!parsed) {
      return Error(400, "InvalidRequest",
                   std::string(name) + " must be an ISO 8601 date and time.");
    }
    *bound = *parsed;
  }
  if (to.ticks() < from.ticks()) return Error(400, "InvalidRequest", "from must not be after to.");

  Totals total;
  std::map<std::string, Totals> by_model;
  std::optional<DateTime> last_event_at;
  std::lock_guard<std::mutex> guard(lock_);
  if (auto s = state_.find(license->first); s != state_.end()) {
    for (const Event& e : s->second.events) {
      if (!last_event_at || last_event_at->ticks() < e.occurred_at.ticks()) {
        last_event_at = e.occurred_at;
      }
      if (e.occurred_at.ticks() < from.ticks() ||
          (e.occurred_at.ticks() >= to.ticks() && to.ticks() != DateTime::kMaxTicks)) {
        continue;
      }
      total.Add(e.meter, e.counts);
      Totals& m = by_model[e.model];
      if (!e.model.empty()) m.model = e.model;
      m.Add(e.meter, e.counts);
    }
  }
  const bool reporting = seed_.products.at(license->second.product).app_reporting_allowed;
  return Ok([&](json::Writer& w) {
    w.StartObject();
    w.Key("from");
    w.String(FormatRoundTrip(from));
    w.Key("to");
    w.String(FormatRoundTrip(to));
    w.Key("total");
    total.Write(w);
    w.Key("byModel");
    w.StartArray();
    for (const auto& [model, totals] : by_model) totals.Write(w);
    w.EndArray();
    OptionalDate(w, "lastEventAt", last_event_at);
    w.Key("appReportingAllowed");
    w.Bool(reporting);
    w.EndObject();
  });
}

ServiceAnswer Service::PostLog(const ServiceRequest& r) {
  const std::string* key_product = nullptr;
  if (auto refused = CheckApiKey(r, &key_product)) return *refused;
  if (r.body.size() > kMaxLogEntryBytes) {
    return Error(413, "LogEntryTooLarge", "A log entry may hold at most 64 KiB.");
  }
  json::Value entry;
  if (auto refused = ParseObject(r.body, entry)) return *refused;
  std::lock_guard<std::mutex> guard(lock_);
  logs_.push_back(std::move(entry));
  while (logs_.size() > kMaxStoredLogs) logs_.pop_front();
  return Ok(nullptr, std::string("Log entry received."));
}

ServiceAnswer Service::ListLogs(const ServiceRequest& r) {
  const std::string* key_product = nullptr;
  if (auto refused = CheckApiKey(r, &key_product)) return *refused;
  std::lock_guard<std::mutex> guard(lock_);
  return Ok([&](json::Writer& w) {
    w.StartObject();
    w.Key("count");
    w.Int64(static_cast<int64_t>(logs_.size()));
    w.Key("entries");
    w.StartArray();
    for (const json::Value& entry : logs_) w.WriteValue(entry);
    w.EndArray();
    w.EndObject();
  });
}

}  // namespace ombrasil::emulator
