#pragma once
// A shared_ptr that threads replace and read without a data race: the last
// writer wins and a reader keeps the snapshot it loaded.
//
// Not std::atomic<std::shared_ptr>: GCC 12's version releases its internal
// lock with relaxed ordering after a load, which leaves a load and a later
// store unordered under the memory model (ThreadSanitizer reports it). A
// mutex held only for a pointer copy costs about the same.
#include <memory>
#include <mutex>
#include <utility>

namespace ombrasil {

template <class T>
class SharedSlot {
 public:
  SharedSlot() = default;
  explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return value_;
  }

  void store(std::shared_ptr<T> value) { exchange(std::move(value)); }

  // The old value is released after the lock, so its destructor can never
  // run while a reader waits.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      value_.swap(value);
    }
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace ombrasil
