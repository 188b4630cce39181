#pragma once
// What the report and the query share about one exchange: how a header the
// transport refused is worded, and the pause between attempts. Internal to
// the usage layer.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "transport/http_errors.h"

namespace ombrasil::usage_detail {

// A key the transport refused to send (a line break or NUL): the request
// never left and sending it again cannot help, so it is told as a fault of
// the key: "InvalidLicense" for the licence key, "Unauthorized" for the API
// key. Absent for another header, which counts as any transport failure.
struct RefusedKey {
  std::string message;
  std::string error_code;
};
std::optional<RefusedKey> DescribeRefusedKey(const InvalidHeaderValueError& failure);

// Blocks the calling thread for `delay` on the monotonic clock (a step of
// the wall clock neither shortens nor stretches it). Throws
// OperationCanceledError at once when `cancel` is or becomes requested.
void Pause(std::chrono::milliseconds delay, const std::stop_token& cancel);

}  // namespace ombrasil::usage_detail
