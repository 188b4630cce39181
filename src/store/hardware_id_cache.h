#pragma once
// The device identifier that service requests send ("X-Hardware-Id"),
// obtained once per process whichever operation asks first.
#include <functional>
#include <string>

namespace ombrasil {

class HardwareIdCache {
 public:
  // The process-wide identifier from PersistedHardwareIdentifier::Shared(),
  // asked once per process; empty when none can be derived (and kept empty:
  // a device that cannot tell its identifier would not tell it later
  // either). Concurrent first callers wait on one lock and all see the same
  // value. Never throws. Any thread.
  static std::string Get();

  // Forgets the cached value; `source`, when given, replaces the store as
  // where the next Get() looks (tests).
  static void ResetForTesting(std::function<std::string()> source = {});
};

}  // namespace ombrasil
