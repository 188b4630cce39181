#include "native/client_registry.h"

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "common/fork_safety.h"
#include "native/license_client.h"

namespace ombrasil {
namespace {

// Sharded so that clients used from many threads rarely meet on one lock;
// no lock is held beyond a map operation.
constexpr size_t kShards = 16;

struct Shard {
  std::shared_mutex lock;
  std::unordered_map<int64_t, std::shared_ptr<LicenseClient>> clients;
};

struct Registry {
  std::atomic<int64_t> counter{0};
  std::array<Shard, kShards> shards;
  Shard& shard(int64_t handle) { return shards[static_cast<uint64_t>(handle) % kShards]; }
};

// Never destroyed: a host thread may still call in while the process exits.
Registry& registry() {
  static auto* r = [] {
    auto* fresh = new Registry();
    for (Shard& s : fresh->shards) ForkSafety::RegisterLock(ForkSafety::kInnerLocks, s.lock);
    return fresh;
  }();
  return *r;
}

// Made when the library is loaded, so no thread is ever inside its first
// use when the host forks.
[[maybe_unused]] const bool g_made = (registry(), true);

}  // namespace

int64_t ClientRegistry::NextHandle() { return registry().counter.fetch_add(1) + 1; }

void ClientRegistry::Add(int64_t handle, std::shared_ptr<LicenseClient> client) {
  Shard& s = registry().shard(handle);
  std::unique_lock guard(s.lock);
  s.clients[handle] = std::move(client);
}

std::shared_ptr<LicenseClient> ClientRegistry::Find(int64_t handle) {
  Shard& s = registry().shard(handle);
  std::shared_lock guard(s.lock);
  auto it = s.clients.find(handle);
  return it == s.clients.end() ? nullptr : it->second;
}

std::shared_ptr<LicenseClient> ClientRegistry::Remove(int64_t handle) {
  Shard& s = registry().shard(handle);
  std::shared_ptr<LicenseClient> removed;
  {
    std::unique_lock guard(s.lock);
    auto it = s.clients.find(handle);
    if (it == s.clients.end()) return nullptr;
    removed = std::move(it->second);
    s.clients.erase(it);
  }
  return removed;
}

}  // namespace ombrasil
