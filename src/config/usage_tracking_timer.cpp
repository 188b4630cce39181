#include "config/usage_tracking_timer.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/fork_safety.h"
#include "config/sdk_errors.h"

namespace ombrasil {
namespace {

using Clock = std::chrono::steady_clock;

// One started timer. Shared by the slot and by its thread, so whichever
// lets go last frees it; a thread still waiting at exit keeps it alive.
struct Run {
  std::mutex lock;
  std::condition_variable wake;
  bool stopped = false;
  std::atomic<bool> finished{false};
};

struct Slot {
  std::mutex lock;  // serialises Restart and Stop
  std::shared_ptr<Run> current;
  std::atomic<uint64_t> ticks{0};
};

void LockSlot(void* arg) { static_cast<Slot*>(arg)->lock.lock(); }

void UnlockSlot(void* arg) { static_cast<Slot*>(arg)->lock.unlock(); }

// The timer's thread does not exist in the child, so neither does its
// timer: the next settings applied there start one. The parent's run is
// left untouched (a reference leaked): its lock may be held by that thread.
void ForgetInChild(void* arg) {
  auto* s = static_cast<Slot*>(arg);
  new (&s->lock) std::mutex;
  new (&s->current) std::shared_ptr<Run>;
}

// Never destroyed: a timer thread may still run while the host exits.
Slot& slot() {
  static auto* s = [] {
    auto* fresh = new Slot;
    // Held for a thread start and a stop, which end by themselves.
    ForkSafety::Register(ForkSafety::kInnerLocks, &LockSlot, &UnlockSlot, &ForgetInChild, fresh);
    return fresh;
  }();
  return *s;
}

// Made when the library is loaded, so no thread is ever inside its first
// use when the host forks.
[[maybe_unused]] const bool g_made = (slot(), true);

Clock::time_point AddSaturating(Clock::time_point at, std::chrono::milliseconds period) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - at);
  return period >= room ? Clock::time_point::max() : at + period;
}

// The ticks find nothing to send; they only count.
void Tick() { slot().ticks.fetch_add(1, std::memory_order_relaxed); }

void RunTimer(const std::shared_ptr<Run>& run, std::chrono::milliseconds period) noexcept {
  try {
    // Short waits keep every deadline computation far from overflow.
    constexpr auto kLongestWait = std::chrono::hours(1);
    std::unique_lock<std::mutex> guard(run->lock);
    Clock::time_point next = AddSaturating(Clock::now(), period);
    while (!run->stopped) {
      const Clock::time_point now = Clock::now();
      if (now < next) {
        const auto left = next - now;
        run->wake.wait_for(guard, left < kLongestWait ? left : Clock::duration(kLongestWait));
        continue;
      }
      Tick();
      if (period.count() == 0) break;  // no period: once, never a busy loop
      next = AddSaturating(next, period);
      // Behind schedule (a starved thread): skip the missed ticks.
      if (next <= now) next = AddSaturating(now, period);
    }
  } catch (...) {
    // Nothing may escape a detached thread.
  }
  run->finished.store(true, std::memory_order_release);
}

void StopLocked(Slot& s) noexcept {
  if (!s.current) return;
  {
    std::lock_guard<std::mutex> guard(s.current->lock);
    s.current->stopped = true;
  }
  s.current->wake.notify_all();
  s.current.reset();
}

// Starts the thread with every signal blocked, so that the host's signals
// keep going to its own threads.
void StartThread(std::shared_ptr<Run> run, std::chrono::milliseconds period) {
  sigset_t all, previous;
  sigfillset(&all);
  const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
  try {
    std::thread([run = std::move(run), period] { RunTimer(run, period); }).detach();
  } catch (...) {
    if (masked) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  if (masked) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void UsageTrackingTimer::Restart(std::chrono::milliseconds period) {
  Slot& s = slot();
  std::lock_guard<std::mutex> guard(s.lock);
  StopLocked(s);
  if (period.count() < 0) {
    throw ArgumentError("The usage tracking period must not be negative.", "period");
  }
  auto run = std::make_shared<Run>();
  StartThread(run, period);
  s.current = std::move(run);
}

void UsageTrackingTimer::Stop() noexcept {
  Slot& s = slot();
  std::lock_guard<std::mutex> guard(s.lock);
  StopLocked(s);
}

bool UsageTrackingTimer::Running() noexcept {
  Slot& s = slot();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.current && !s.current->finished.load(std::memory_order_acquire);
}

uint64_t UsageTrackingTimer::TickCount() noexcept {
  return slot().ticks.load(std::memory_order_relaxed);
}

}  // namespace ombrasil
