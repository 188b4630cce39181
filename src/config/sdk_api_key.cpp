#include "config/sdk_api_key.h"

#include <mutex>

#include "common/configuration_epoch.h"
#include "common/fork_safety.h"
#include "common/shared_slot.h"
#include "config/api_key_reader.h"

namespace ombrasil {
namespace {

struct State {
  SharedSlot<const std::string> key;  // null until loaded or stored
  std::mutex load_lock;
};

// Never destroyed: requests still running at exit may read the key.
State& state() {
  static State* s = [] {
    auto* fresh = new State();
    ForkSafety::RegisterLock(ForkSafety::kOuterLocks + 1, fresh->load_lock);
    return fresh;
  }();
  return *s;
}

// Made when the library is loaded, so no thread is ever inside its first
// use when the host forks.
[[maybe_unused]] const bool g_made = (state(), true);

}  // namespace

std::shared_ptr<const std::string> SdkApiKey::Current() {
  State& s = state();
  if (auto key = s.key.load()) return key;
  std::lock_guard<std::mutex> guard(s.load_lock);
  if (auto key = s.key.load()) return key;
  std::optional<std::string> found = ReadApiKeyFromSettingsFiles("LicensingSecrets:ApiKey");
  auto key = std::make_shared<const std::string>(found.value_or(std::string()));
  s.key.store(key);
  ConfigurationEpoch::Advance();
  return key;
}

void SdkApiKey::Store(std::string key) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.load_lock);
  s.key.store(std::make_shared<const std::string>(std::move(key)));
  ConfigurationEpoch::Advance();
}

void SdkApiKey::ResetForTesting() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.load_lock);
  s.key.store(nullptr);
  ConfigurationEpoch::Advance();
}

}  // namespace ombrasil
