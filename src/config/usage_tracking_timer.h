#pragma once
// The periodic usage tracking that the settings can switch on. Its ticks
// find nothing to send: they send nothing and have no other effect.
//
// Each start runs a detached thread that waits on a condition variable of a
// state object it shares; stopping wakes it and it ends on its own. Nothing
// is joined, so the timer never keeps the host alive or blocks its exit,
// and the state outlives every thread that uses it. The child of a fork has
// no timer (the thread is not there) until it restarts one.
#include <chrono>
#include <cstdint>

namespace ombrasil {

class UsageTrackingTimer {
 public:
  // Stops the running timer, if any, then starts a new one that first fires
  // one `period` from now and then every `period`. A period of zero fires
  // once and does not repeat. Throws ArgumentError ("period") when `period`
  // is negative (the earlier timer stays stopped then).
  static void Restart(std::chrono::milliseconds period);

  // Stops the running timer, if any. Never throws.
  static void Stop() noexcept;

  // Whether a started timer may still fire.
  static bool Running() noexcept;

  // How many times any timer of this process has fired; for tests.
  static uint64_t TickCount() noexcept;
};

}  // namespace ombrasil
