#include "common/fork_safety.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace ombrasil {
namespace {

// One counter per stripe of threads, each on its own cache line, so threads
// entering sections do not contend on one shared counter.
constexpr size_t kStripes = 64;
constexpr size_t kMaxSteps = 256;

struct alignas(64) Stripe {
  std::atomic<int64_t> active{0};
};

struct Step {
  int rank = 0;
  ForkSafety::StepFunction prepare = nullptr;
  ForkSafety::StepFunction parent = nullptr;
  ForkSafety::StepFunction child = nullptr;
  void* arg = nullptr;
  std::atomic<bool> ready{false};
};

struct State {
  Stripe stripes[kStripes];
  std::atomic<bool> forking{false};
  std::atomic<uint64_t> generation{0};
  // Append-only, without a lock: registering may happen at any moment.
  Step steps[kMaxSteps];
  std::atomic<size_t> step_count{0};
  // The steps of the fork in progress, in the order they were prepared;
  // only the forking thread touches these.
  size_t order[kMaxSteps];
  size_t ordered = 0;
};

void Prepare();
void Parent();
void Child();

// Never destroyed: a fork may come at any time, also during exit.
State& state() {
  static State* s = [] {
    auto* fresh = new State;
    pthread_atfork(&Prepare, &Parent, &Child);
    return fresh;
  }();
  return *s;
}

thread_local int t_depth = 0;

// Threads take stripes in turn (a hash of the thread id would not do:
// those are page-aligned addresses, so they would all share one stripe).
std::atomic<size_t> g_next_stripe{0};

Stripe& OwnStripe() {
  static thread_local const size_t index =
      g_next_stripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
  return state().stripes[index];
}

void CloseGate(void*) {
  State& s = state();
  s.forking.store(true, std::memory_order_seq_cst);
  for (Stripe& stripe : s.stripes) {
    while (stripe.active.load(std::memory_order_seq_cst) != 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
}

void OpenGate(void*) { state().forking.store(false, std::memory_order_seq_cst); }

void Prepare() {
  State& s = state();
  // By rank, then in registration order (insertion sort: no allocation).
  const size_t count = std::min(s.step_count.load(std::memory_order_acquire), kMaxSteps);
  s.ordered = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!s.steps[i].ready.load(std::memory_order_acquire)) continue;
    size_t at = s.ordered++;
    while (at > 0 && s.steps[s.order[at - 1]].rank > s.steps[i].rank) {
      s.order[at] = s.order[at - 1];
      --at;
    }
    s.order[at] = i;
  }
  for (size_t k = 0; k < s.ordered; ++k) {
    const Step& step = s.steps[s.order[k]];
    if (step.prepare) step.prepare(step.arg);
  }
}

void Parent() {
  State& s = state();
  for (size_t k = s.ordered; k-- > 0;) {
    const Step& step = s.steps[s.order[k]];
    if (step.parent) step.parent(step.arg);
  }
}

void Child() {
  State& s = state();
  // Threads that were backing off when the fork came do not exist here.
  for (Stripe& stripe : s.stripes) stripe.active.store(0, std::memory_order_relaxed);
  s.generation.fetch_add(1, std::memory_order_relaxed);
  for (size_t k = s.ordered; k-- > 0;) {
    const Step& step = s.steps[s.order[k]];
    if (step.child) step.child(step.arg);
  }
}

// Installed when the library is loaded, before any host thread can be
// inside it.
[[maybe_unused]] const bool g_gate_registered =
    (ForkSafety::Register(ForkSafety::kSectionGate, &CloseGate, &OpenGate, &OpenGate, nullptr),
     true);

}  // namespace

uint64_t ForkSafety::Generation() {
  return state().generation.load(std::memory_order_relaxed);
}

ForkSafety::Section::Section() {
  if (t_depth++ > 0) return;
  State& s = state();
  Stripe& stripe = OwnStripe();
  for (;;) {
    stripe.active.fetch_add(1, std::memory_order_seq_cst);
    if (!s.forking.load(std::memory_order_seq_cst)) return;
    // A fork is being prepared: step back until it has happened.
    stripe.active.fetch_sub(1, std::memory_order_seq_cst);
    while (s.forking.load(std::memory_order_seq_cst)) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
}

ForkSafety::Section::~Section() {
  if (--t_depth > 0) return;
  OwnStripe().active.fetch_sub(1, std::memory_order_release);
}

void ForkAwareSpinLock::Pause() { std::this_thread::yield(); }

void ForkSafety::Register(int rank, StepFunction prepare, StepFunction parent, StepFunction child,
                          void* arg) {
  State& s = state();
  const size_t index = s.step_count.fetch_add(1, std::memory_order_acq_rel);
  if (index >= kMaxSteps) return;  // beyond the table: not made fork-safe
  Step& step = s.steps[index];
  step.rank = rank;
  step.prepare = prepare;
  step.parent = parent;
  step.child = child;
  step.arg = arg;
  step.ready.store(true, std::memory_order_release);
}

}  // namespace ombrasil
