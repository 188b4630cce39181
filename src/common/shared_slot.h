#pragma once
// A shared_ptr that threads replace and read without a data race: the last
// writer wins and a reader keeps the snapshot it loaded.
//
// Not std::atomic<std::shared_ptr>: GCC 12's version releases its internal
// lock with relaxed ordering after a load, which leaves a load and a later
// store unordered under the memory model (ThreadSanitizer reports it). A
// mutex held only for a pointer copy costs about the same.
//
// The mutexes are a fixed table shared by all slots (by address), so a
// fork can take them all and no child inherits one held by a thread it
// does not have (common/fork_safety.h).
#include <memory>
#include <mutex>
#include <utility>

namespace ombrasil {

// The lock of the slot at `slot`; one of a fixed table.
std::mutex& SharedSlotLock(const void* slot);

template <class T>
class SharedSlot {
 public:
  SharedSlot() = default;
  explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> guard(SharedSlotLock(this));
    return value_;
  }

  void store(std::shared_ptr<T> value) { exchange(std::move(value)); }

  // The old value is released after the lock, so its destructor can never
  // run while a reader waits.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    {
      std::lock_guard<std::mutex> guard(SharedSlotLock(this));
      value_.swap(value);
    }
    return value;
  }

 private:
  std::shared_ptr<T> value_;
};

}  // namespace ombrasil
