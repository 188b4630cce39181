#pragma once
// The pause between two attempts of a retried exchange.
#include <chrono>
#include <stop_token>

namespace ombrasil {

// Blocks the calling thread for `delay` on the monotonic clock (a step of
// the wall clock neither shortens nor stretches it). Throws
// OperationCanceledError at once when `cancel` is or becomes requested.
void PauseBetweenAttempts(std::chrono::milliseconds delay, const std::stop_token& cancel);

}  // namespace ombrasil
