#pragma once
// The emulated licensing and usage service, without the HTTP server around
// it: one request in, one answer out. Every answer is the service's JSON
// envelope {"success","message","data","errors"}; failures also carry a
// top-level "errorCode". Safe to call from any number of threads.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/date_time.h"
#include "common/decimal.h"
#include "common/json.h"
#include "seed.h"

namespace ombrasil::emulator {

struct ServiceRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // below the base endpoint, e.g. "/meter/consume"
  std::optional<std::string> api_key;      // X-API-KEY
  std::optional<std::string> license_key;  // X-License-Key
  std::optional<std::string> from;         // query parameters of the usage query
  std::optional<std::string> to;
  std::string body;
};

struct ServiceAnswer {
  int status = 200;
  std::string body;  // JSON
};

// Limits that keep a long-running emulator's memory bounded.
inline constexpr size_t kMaxEventsPerRequest = 100;
inline constexpr size_t kMaxStoredEvents = 1'000'000;
inline constexpr size_t kMaxStoredCharges = 1'000'000;
inline constexpr size_t kMaxStoredLogs = 1000;

class Service {
 public:
  explicit Service(Seed seed);

  ServiceAnswer Handle(const ServiceRequest& request);

 private:
  struct Charge {
    std::string feature;
    int64_t quantity = 0;
    Decimal balance;  // after the charge
    Decimal cost;
    std::string metering_mode;
  };
  struct Event {
    std::string meter;
    std::string model;
    int64_t counts[6] = {};  // input, output, cached input, cache write, reasoning, quantity
    DateTime occurred_at;    // UTC
  };
  struct LicenseState {
    std::unordered_map<std::string, Charge> charges;  // by idempotency key
    std::unordered_set<std::string> event_ids;  // recorded ids, quarantined ones too
    std::vector<Event> events;                       // accepted ones
  };

  ServiceAnswer Consume(const ServiceRequest& request);
  ServiceAnswer Balance(const ServiceRequest& request);
  ServiceAnswer ReportEvents(const ServiceRequest& request);
  ServiceAnswer Usage(const ServiceRequest& request);
  ServiceAnswer PostLog(const ServiceRequest& request);
  ServiceAnswer ListLogs(const ServiceRequest& request);

  // API key check: nullopt when the request may go on; otherwise the 401.
  std::optional<ServiceAnswer> CheckApiKey(const ServiceRequest& request,
                                           const std::string** product) const;
  // The licence a request names in "X-License-Key", once the API key (of
  // `key_product`, null when keys are not checked) may use it: nullopt with
  // `*license` set; otherwise the 400, the 404, or the 403 with
  // `denied_code` and `denied_message` (metering and usage word it apart).
  using LicenseEntry = std::map<std::string, License>::value_type;
  std::optional<ServiceAnswer> FindHeaderLicense(const ServiceRequest& request,
                                                 const std::string* key_product,
                                                 const char* denied_code,
                                                 const char* denied_message,
                                                 const LicenseEntry** license) const;

  Seed seed_;
  std::mutex lock_;  // guards everything below and the wallets in seed_
  std::map<std::string, LicenseState> state_;  // by licence key
  size_t stored_charges_ = 0;
  size_t stored_events_ = 0;
  std::deque<json::Value> logs_;  // oldest first
};

}  // namespace ombrasil::emulator
