#pragma once
// A counter that every change of what a service request is built from
// advances: the settings in force, the API key, the device identifier and
// the transport's test seams. State prepared from those values keeps the
// epoch it was made under and is made again when the count has moved, so
// a call sees a change made before it began exactly as if it had read the
// values itself, yet an unchanged configuration costs one atomic load.
//
// Writers change the value first, then Advance(); readers take Current()
// first, then the values.
#include <atomic>
#include <cstdint>

namespace ombrasil {

class ConfigurationEpoch {
 public:
  static uint64_t Current() { return counter().load(std::memory_order_acquire); }
  static void Advance() { counter().fetch_add(1, std::memory_order_acq_rel); }

 private:
  static std::atomic<uint64_t>& counter() {
    static std::atomic<uint64_t> value{1};
    return value;
  }
};

}  // namespace ombrasil
