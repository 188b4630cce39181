#pragma once
// The outcome of a usage report (or of one batch of it).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrasil {

// The service's verdict on one event.
struct UsageEventResult {
  std::string EventId;  // "" when the service gave none
  std::string Status;   // "accepted", "duplicate", ...; "" when none; kept as given
  std::optional<std::string> Code;
  std::optional<std::string> Message;
};

struct UsageReportResult {
  bool Success = false;
  std::optional<std::string> Message;    // absent on success
  std::optional<std::string> ErrorCode;  // absent on success
  std::vector<UsageEventResult> Results;  // in the service's order, batch after batch
  int32_t Accepted = 0;
  int32_t Duplicates = 0;
  int32_t Quarantined = 0;
  int32_t Rejected = 0;

  // "NetworkError", "ServerError" or "RateLimited", compared exactly.
  bool IsRetryable() const;

  static UsageReportResult Failure(std::optional<std::string> message,
                                   std::optional<std::string> error_code);
  // Success false or true with `results` and the four counts taken from
  // their statuses (exact comparisons; other statuses count nowhere).
  static UsageReportResult Counted(std::vector<UsageEventResult> results);
};

}  // namespace ombrasil
