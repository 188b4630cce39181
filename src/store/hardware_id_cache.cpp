#include "store/hardware_id_cache.h"

#include <mutex>
#include <optional>

#include "common/configuration_epoch.h"
#include "common/fork_safety.h"
#include "store/persisted_hardware_identifier.h"

namespace ombrasil {
namespace {

struct CacheState {
  // Held while the identifier is obtained; guards the members below.
  std::mutex lock;
  std::optional<std::string> value;
  std::function<std::string()> source_for_testing;
};

// Leaked on purpose: an operation still running on some host thread at exit
// must not meet a destroyed lock.
CacheState& State() {
  static CacheState* state = [] {
    auto* fresh = new CacheState;
    // A first derivation in progress at a fork is waited for.
    ForkSafety::RegisterLock(ForkSafety::kOuterLocks + 2, fresh->lock);
    return fresh;
  }();
  return *state;
}

// Made when the library is loaded, so no thread is ever inside its first
// use when the host forks.
[[maybe_unused]] const bool g_made = (State(), true);

}  // namespace

std::string HardwareIdCache::Get() {
  CacheState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.value) return *state.value;
  std::string id;
  try {
    id = state.source_for_testing ? state.source_for_testing()
                                  : PersistedHardwareIdentifier::Shared().GetHardwareIdentifier();
  } catch (...) {
    id.clear();
  }
  state.value = id;
  return id;
}

void HardwareIdCache::ResetForTesting(std::function<std::string()> source) {
  CacheState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.value.reset();
  state.source_for_testing = std::move(source);
  ConfigurationEpoch::Advance();
}

}  // namespace ombrasil
