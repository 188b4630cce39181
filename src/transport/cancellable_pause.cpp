#include "transport/cancellable_pause.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "transport/http_errors.h"

namespace ombrasil {

void PauseBetweenAttempts(std::chrono::milliseconds delay, const std::stop_token& cancel) {
  using std::chrono::steady_clock;
  if (cancel.stop_requested()) throw OperationCanceledError();
  if (delay <= std::chrono::milliseconds::zero()) return;
  const steady_clock::time_point deadline = steady_clock::now() + delay;
  if (!cancel.stop_possible()) {
    while (steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
    return;
  }
  std::mutex m;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> lock(m);
  wake.wait_until(lock, cancel, deadline, [] { return false; });
  if (cancel.stop_requested()) throw OperationCanceledError();
}

}  // namespace ombrasil
