#include "config/sdk_api_key.h"

#include <atomic>
#include <mutex>

#include "common/shared_slot.h"
#include "config/api_key_reader.h"

namespace ombrasil {
namespace {

struct State {
  SharedSlot<const std::string> key;
  std::atomic<bool> loaded{false};
  std::mutex load_lock;
};

// Never destroyed: requests still running at exit may read the key.
State& state() {
  static State* s = new State();
  return *s;
}

}  // namespace

std::shared_ptr<const std::string> SdkApiKey::Current() {
  State& s = state();
  if (!s.loaded.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(s.load_lock);
    if (!s.loaded.load(std::memory_order_relaxed)) {
      std::optional<std::string> found = ReadApiKeyFromSettingsFiles("LicensingSecrets:ApiKey");
      s.key.store(std::make_shared<const std::string>(found.value_or(std::string())));
      s.loaded.store(true, std::memory_order_release);
    }
  }
  return s.key.load();
}

void SdkApiKey::Store(std::string key) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.load_lock);
  s.key.store(std::make_shared<const std::string>(std::move(key)));
  s.loaded.store(true, std::memory_order_release);
}

void SdkApiKey::ResetForTesting() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.load_lock);
  s.key.store(nullptr);
  s.loaded.store(false, std::memory_order_release);
}

}  // namespace ombrasil
