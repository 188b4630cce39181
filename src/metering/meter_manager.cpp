// MeterManager's process-wide state: the metering logger slot. The device
// identifier cache is the store layer's, shared with usage reports.
#include "metering/meter_manager.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "common/fork_safety.h"
#include "common/shared_slot.h"
#include "logging/null_license_logger.h"
#include "store/hardware_id_cache.h"

namespace ombrasil {
namespace {

struct MeterState {
  // Swapped whole: the last writer wins and operations keep the logger
  // they loaded.
  SharedSlot<ILicenseLogger> logger{NullLicenseLogger::Shared()};
  // The logger in the slot, so that handing over the one already there (a
  // client's every call) costs no lock. Written under `set_lock` with the slot.
  std::atomic<const ILicenseLogger*> installed{NullLicenseLogger::Shared().get()};
  std::mutex set_lock;
};

// Leaked on purpose: a consume still running on some host thread at exit
// must not meet a destroyed logger slot or lock.
MeterState& State() {
  static MeterState* state = new MeterState;
  return *state;
}

// Made when the library is loaded, so no thread is ever inside its first
// use when the host forks.
[[maybe_unused]] const bool g_made = [] {
  ForkSafety::RegisterLock(ForkSafety::kInnerLocks, State().set_lock);
  return true;
}();

}  // namespace

void MeterManager::SetLogger(LoggerPtr logger) {
  if (!logger) logger = NullLicenseLogger::Shared();
  MeterState& s = State();
  if (s.installed.load(std::memory_order_acquire) == logger.get()) return;
  std::lock_guard<std::mutex> guard(s.set_lock);
  s.installed.store(logger.get(), std::memory_order_release);
  s.logger.store(std::move(logger));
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
