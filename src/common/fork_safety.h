#pragma once
// What lets the child of a fork() use the library, whatever the parent's
// other threads were doing in it at that moment.
//
// Only the forking thread lives on in the child; a lock that another thread
// held at the fork stays held there for ever. So:
//   - Locks that are held only briefly (value slots, registry shards) are
//     taken by the fork's prepare step and released on both sides.
//   - OpenSSL and libcurl work runs in short Sections. A fork waits for the
//     sections in progress and holds new ones back until it is done, so no
//     lock inside OpenSSL or libcurl is held across it. An HTTP exchange
//     leaves its section while it waits for the network, so a fork never
//     waits for a whole exchange.
//   - Transport state (handles, connections) belongs to one process: it is
//     made again in the child, found stale by Generation(). The parent's is
//     left alone there, never used, shut down or cleaned up (leaked).
#include <atomic>
#include <cstdint>
#include <new>

namespace ombrasil {

class ForkSafety {
 public:
  // Order of the prepare steps: locks held across OpenSSL work first, then
  // the section gate, then the short locks. Parent and child steps run in
  // the opposite order.
  static constexpr int kOuterLocks = 10;
  static constexpr int kSectionGate = 20;
  static constexpr int kInnerLocks = 30;

  // 0 in the process that loaded the library, one more in every child
  // since. State made under another value belongs to an ancestor process.
  static uint64_t Generation();

  // Library work inside OpenSSL or libcurl. Cheap (one atomic add on a
  // counter of its own thread's stripe); nests.
  class Section {
   public:
    Section();
    ~Section();
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
  };

  // Adds steps to every later fork: each is called with `arg`. `prepare`
  // must only wait for work that ends by itself; `parent` and `child`
  // release what it took, and `child` also replaces state the child cannot
  // share. Any may be null. Never blocks (it may run inside the first use
  // of a static while another thread forks). Up to 256 registrations.
  using StepFunction = void (*)(void* arg);
  static void Register(int rank, StepFunction prepare, StepFunction parent, StepFunction child,
                       void* arg);

  // The usual steps for one lock: taken before the fork, released in the
  // parent, made anew in the child (there its owner is a thread of the
  // parent, so glibc would refuse, or misread, an unlock of a recursive or
  // reader-writer lock). `Lock` is any standard lock type.
  template <class Lock>
  static void RegisterLock(int rank, Lock& lock) {
    Register(
        rank, [](void* l) { static_cast<Lock*>(l)->lock(); },
        [](void* l) { static_cast<Lock*>(l)->unlock(); },
        [](void* l) { new (l) Lock(); }, &lock);
  }
};

// A lock for per-object state that is held for a few instructions (a
// pointer pushed or popped), too many of them to register with the fork's
// steps: taken in an ancestor process, it counts as free. Spins; never
// hold it across anything that can block.
class ForkAwareSpinLock {
 public:
  void lock() {
    for (int spins = 0;; ++spins) {
      const uint64_t mine = ForkSafety::Generation() << 1;
      uint64_t seen = word_.load(std::memory_order_relaxed);
      const bool free = (seen & 1u) == 0 || (seen >> 1) != (mine >> 1);
      if (free && word_.compare_exchange_weak(seen, mine | 1u, std::memory_order_acquire)) return;
      if (spins > 64) Pause();
    }
  }
  void unlock() { word_.store(ForkSafety::Generation() << 1, std::memory_order_release); }

 private:
  static void Pause();
  std::atomic<uint64_t> word_{0};
};

}  // namespace ombrasil
