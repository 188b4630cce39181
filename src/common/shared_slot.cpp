#include "common/shared_slot.h"

#include <cstdint>

#include "common/fork_safety.h"

namespace ombrasil {
namespace {

constexpr size_t kLocks = 32;

struct alignas(64) PaddedMutex {
  std::mutex m;
};

PaddedMutex* Table() {
  // Never destroyed: slots are read during exit.
  static PaddedMutex* table = [] {
    auto* t = new PaddedMutex[kLocks];
    for (size_t i = 0; i < kLocks; ++i) ForkSafety::RegisterLock(ForkSafety::kInnerLocks, t[i].m);
    return t;
  }();
  return table;
}

[[maybe_unused]] PaddedMutex* const g_table = Table();

}  // namespace

std::mutex& SharedSlotLock(const void* slot) {
  const auto at = reinterpret_cast<uintptr_t>(slot);
  return Table()[(at >> 4) % kLocks].m;
}

}  // namespace ombrasil
