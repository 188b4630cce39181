/*
 * Lends out prepared requests and takes them back, with one idle list for consume and one for
 * balance. Take pops an idle entry, drops stale ones and builds a new one when none is left; the
 * Lease returns it through Give, which keeps it only if it is still fresh and the list has room.
 * The lock covers just the two lists, so preparing and deleting happen outside it. Leases point
 * back to the exchange, which must therefore outlive them.
 */
#include "metering/meter_exchange.h"

#include <mutex>
#include <utility>

#include "common/configuration_epoch.h"
#include "common/json.h"
#include "config/sdk_configuration.h"
#include "store/hardware_id_cache.h"
#include "transport/sdk_http_helper.h"
#include "transport/sdk_json.h"

namespace ombrasil {
namespace {

constexpr std::string_view kConsumePath = "/meter/consume";
constexpr std::string_view kBalancePath = "/meter/balance";

}  // namespace

bool MeterExchange::Entry::Fresh() const {
  return epoch == ConfigurationEpoch::Current() &&
         request->generation() == ForkSafety::Generation();
}

MeterExchange::Lease& MeterExchange::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The entry already held goes back first; overwriting the pointer would leak it.
    Return();
    owner_ = other.owner_;
    entry_ = std::exchange(other.entry_, nullptr);
    balance_ = other.balance_;
  }
  return *this;
}

void MeterExchange::Lease::Return() {
  // entry_ is cleared before Give runs, so a second Return does nothing.
  if (entry_ != nullptr) owner_->Give(std::exchange(entry_, nullptr), balance_);
}

MeterExchange::MeterExchange(std::string license_key) : license_key_(std::move(license_key)) {
  // Give never lets a list grow past kKept, so its push_back under the spin lock does not
  // allocate.
  for (auto& idle : idle_) idle.reserve(kKept);
}

MeterExchange::~MeterExchange() {
  for (auto& idle : idle_) {
    for (Entry* e : idle) delete e;
  }
}

MeterExchange::Lease MeterExchange::Take(bool balance) {
  std::vector<Entry*>& idle = idle_[balance ? 1 : 0];
  for (;;) {
    Entry* entry = nullptr;
    {
      std::lock_guard<ForkAwareSpinLock> guard(lock_);
      if (idle.empty()) break;
      entry = idle.back();
      idle.pop_back();
    }
    if (entry->Fresh()) return Lease(this, entry, balance);
    delete entry;  // made for an earlier configuration, or by the parent process
  }
  // Reached once the idle list is empty, with the lock already released.
  std::unique_ptr<Entry> made = Make(balance);
  if (!made) return Lease();
  return Lease(this, made.release(), balance);
}

void MeterExchange::Give(Entry* entry, bool balance) {
  if (entry->Fresh()) {
    std::lock_guard<ForkAwareSpinLock> guard(lock_);
    std::vector<Entry*>& idle = idle_[balance ? 1 : 0];
    if (idle.size() < kKept) {
      idle.push_back(entry);
      return;
    }
  }
  delete entry;
}

std::unique_ptr<MeterExchange::Entry> MeterExchange::Make(bool balance) const {
  // The epoch first, then the values: a change made meanwhile shows as a
  // newer epoch at the next call.
  auto entry = std::make_unique<Entry>();
  entry->epoch = ConfigurationEpoch::Current();
  try {
    HttpRequest http;
    if (balance) {
      http.method = "GET";
      http.url = SdkConfiguration::ServerBaseEndpoint() + std::string(kBalancePath);
      http.AddHeader("X-License-Key", license_key_);
    } else {
      http.method = "POST";
      http.url = SdkConfiguration::ServerBaseEndpoint() + std::string(kConsumePath);
      // The content is empty on purpose: the real body is handed to Send with each call.
      http.SetContent(SdkJson::ContentFromJson(std::string()));
      entry->device = HardwareIdCache::Get();
      entry->body_head = R"({"licenseKey":)";
      json::AppendQuoted(entry->body_head, license_key_);
      entry->body_head += R"(,"featureName":)";
      entry->body_tail = R"(,"hardwareId":)";
      json::AppendQuoted(entry->body_tail, entry->device);
      entry->body_tail += R"(,"activationId":null})";
    }
    SdkHttpHelper::AddAuthHeader(http);
    entry->request = SdkHttpHelper::Client().Prepare(http);
  } catch (...) {
    // A failed preparation becomes an empty lease and is not logged here.
    return nullptr;
  }
  entry->body.reserve(256);
  return entry;
}

}  // namespace ombrasil
