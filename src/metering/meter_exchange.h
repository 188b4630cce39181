#pragma once
// What one client prepares for its metering calls: for the configuration
// in force (endpoint, API key, device identifier, the transport's
// settings), the consume POST and the balance GET with their address
// checked and built, their headers and options set, each on a handle that
// keeps its own connection. A call takes one, sets only its body and its
// cancellation, and hands it back; there is no process-wide lock on that
// path. A later configuration (ConfigurationEpoch) or a fork
// (ForkSafety::Generation) makes the next call prepare again, so it sees
// exactly what it would have read itself.
//
// Threads: any number of calls at once; each concurrent caller gets its
// own prepared request (a few are kept between calls).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/fork_safety.h"
#include "transport/http_client.h"

namespace ombrasil {

class MeterExchange {
 public:
  struct Entry {
    std::unique_ptr<PreparedRequest> request;
    uint64_t epoch = 0;
    std::string device;   // the device identifier under that epoch
    // The consume body's fixed parts: up to the feature name's value, and
    // from the device identifier on.
    std::string body_head;
    std::string body_tail;
    std::string body;     // the request body, rebuilt per send in place
    std::string scratch;  // the answer text when it needed mending
    // Prepared under the configuration and in the process now in force.
    bool Fresh() const;
  };

  // One entry lent to one operation; handed back when it ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : owner_(other.owner_), entry_(other.entry_), balance_(other.balance_) {
      other.entry_ = nullptr;
    }
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Return(); }

    Entry* get() const { return entry_; }
    Entry* operator->() const { return entry_; }
    explicit operator bool() const { return entry_ != nullptr; }

   private:
    friend class MeterExchange;
    Lease(MeterExchange* owner, Entry* entry, bool balance)
        : owner_(owner), entry_(entry), balance_(balance) {}
    void Return();
    MeterExchange* owner_ = nullptr;
    Entry* entry_ = nullptr;
    bool balance_ = false;
  };

  // `license_key` goes into the balance request's "X-License-Key".
  explicit MeterExchange(std::string license_key);
  ~MeterExchange();
  MeterExchange(const MeterExchange&) = delete;
  MeterExchange& operator=(const MeterExchange&) = delete;

  // A fresh prepared request, or an empty lease when the configuration in
  // force cannot be prepared (a blank or invalid endpoint, a key that cannot
  // be sent): the caller then takes the general way, which reports why.
  Lease Consume() { return Take(false); }
  const std::string& license_key() const { return license_key_; }
  Lease Balance() { return Take(true); }

 private:
  static constexpr size_t kKept = 8;

  Lease Take(bool balance);
  std::unique_ptr<Entry> Make(bool balance) const;
  void Give(Entry* entry, bool balance);

  const std::string license_key_;
  ForkAwareSpinLock lock_;
  std::vector<Entry*> idle_[2];  // consume, balance; owned; guarded by lock_
};

}  // namespace ombrasil
