#include "config/sdk_api_key.h"

#include <mutex>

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
  static State* s = new State();
  return *s;
}

}  // namespace

std::shared_ptr<const std::string> SdkApiKey::Current() {
  State& s = state();
  if (auto key = s.key.load()) return key;
  std::lock_guard<std::mutex> guard(s.load_lock);
  if (auto key = s.key.load()) return key;
  std::optional<std::string> found = ReadApiKeyFromSettingsFiles("LicensingSecrets:ApiKey");
  auto key = std::make_shared<const std::string>(found.value_or(std::string()));
  s.key.store(key);
  return key;
}

void SdkApiKey::Store(std::string key) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.load_lock);
  s.key.store(std::make_shared<const std::string>(std::move(key)));
}

void SdkApiKey::ResetForTesting() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.load_lock);
  s.key.store(nullptr);
}

}  // namespace ombrasil
