// MeterManager's process-wide state: the metering logger slot. The device
// identifier cache is the store layer's, shared with usage reports.
#include "metering/meter_manager.h"

#include <memory>

#include "common/shared_slot.h"
#include "logging/null_license_logger.h"
#include "store/hardware_id_cache.h"

namespace ombrasil {
namespace {

struct MeterState {
  // Swapped whole: the last writer wins and operations keep the logger
  // they loaded.
  SharedSlot<ILicenseLogger> logger{NullLicenseLogger::Shared()};
};

// Leaked on purpose: a consume still running on some host thread at exit
// must not meet a destroyed logger slot or lock.
MeterState& State() {
  static MeterState* state = new MeterState;
  return *state;
}

// Made when the library is loaded, so no thread is ever inside its first
// use when the host forks.
[[maybe_unused]] const bool g_made = (State(), true);

}  // namespace

void MeterManager::SetLogger(LoggerPtr logger) {
  State().logger.store(logger ? std::move(logger) : NullLicenseLogger::Shared());
}

LoggerPtr MeterManager::Logger() {
  LoggerPtr logger = State().logger.load();
  return logger ? logger : NullLicenseLogger::Shared();
}

std::string MeterManager::TryGetHardwareId() { return HardwareIdCache::Get(); }

void MeterManager::ResetHardwareIdForTesting(std::function<std::string()> source) {
  HardwareIdCache::ResetForTesting(std::move(source));
}

}  // namespace ombrasil
