// MeterManager's process-wide state: the metering logger slot and the
// device identifier cache.
#include "metering/meter_manager.h"

#include <memory>
#include <mutex>

#include "common/shared_slot.h"
#include "config/persisted_hardware_identifier.h"
#include "logging/null_license_logger.h"

namespace ombrasil {
namespace {

struct MeterState {
  // Swapped whole: the last writer wins and operations keep the logger
  // they loaded.
  SharedSlot<ILicenseLogger> logger{NullLicenseLogger::Shared()};

  // Held while the identifier is obtained, so concurrent first consumes ask
  // once and all see the same value. Guards the two members below.
  std::mutex hardware_id_lock;
  std::optional<std::string> hardware_id;
  std::function<std::string()> source_for_testing;
};

// Leaked on purpose: a consume still running on some host thread at exit
// must not meet a destroyed logger slot or lock.
MeterState& State() {
  static MeterState* state = new MeterState;
  return *state;
}

}  // namespace

void MeterManager::SetLogger(LoggerPtr logger) {
  State().logger.store(logger ? std::move(logger) : NullLicenseLogger::Shared());
}

LoggerPtr MeterManager::Logger() {
  LoggerPtr logger = State().logger.load();
  return logger ? logger : NullLicenseLogger::Shared();
}

std::string MeterManager::TryGetHardwareId() {
  MeterState& state = State();
  std::lock_guard<std::mutex> guard(state.hardware_id_lock);
  if (state.hardware_id) return *state.hardware_id;
  std::string id;
  try {
    if (state.source_for_testing) {
      id = state.source_for_testing();
    } else {
      id = PersistedHardwareIdentifier::Shared().GetHardwareIdentifier();
    }
  } catch (...) {
    id.clear();
  }
  // An empty value is kept too: a device that cannot tell its identifier
  // would not tell it on the next consume either.
  state.hardware_id = id;
  return id;
}

void MeterManager::ResetHardwareIdForTesting(std::function<std::string()> source) {
  MeterState& state = State();
  std::lock_guard<std::mutex> guard(state.hardware_id_lock);
  state.hardware_id.reset();
  state.source_for_testing = std::move(source);
}

}  // namespace ombrasil
