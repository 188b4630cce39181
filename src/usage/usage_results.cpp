#include <array>
#include <string_view>

#include "usage/license_usage_result.h"
#include "usage/usage_report_result.h"

namespace ombrasil {

bool UsageReportResult::IsRetryable() const {
  static constexpr std::array<std::string_view, 3> kRetryable = {"NetworkError", "ServerError",
                                                                  "RateLimited"};
  if (Success || !ErrorCode) return false;
  for (std::string_view code : kRetryable) {
    if (*ErrorCode == code) return true;
  }
  return false;
}

UsageReportResult UsageReportResult::Failure(std::optional<std::string> message,
                                             std::optional<std::string> error_code) {
  UsageReportResult r;
  r.Success = false;
  r.Message = std::move(message);
  r.ErrorCode = std::move(error_code);
  return r;
}

UsageReportResult UsageReportResult::Counted(std::vector<UsageEventResult> results) {
  UsageReportResult r;
  r.Success = true;
  for (const UsageEventResult& e : results) {
    if (e.Status == "accepted") ++r.Accepted;
    else if (e.Status == "duplicate") ++r.Duplicates;
    else if (e.Status == "quarantined") ++r.Quarantined;
    else if (e.Status == "rejected") ++r.Rejected;
  }
  r.Results = std::move(results);
  return r;
}

int64_t UsageTotals::TotalTokens() const {
  const uint64_t sum = static_cast<uint64_t>(InputTokens) + static_cast<uint64_t>(OutputTokens) +
                       static_cast<uint64_t>(CachedInputTokens) +
                       static_cast<uint64_t>(CacheWriteTokens) +
                       static_cast<uint64_t>(ReasoningTokens);
  // Modular conversion (defined since C++20).
  return static_cast<int64_t>(sum);
}

LicenseUsageResult LicenseUsageResult::Failure(std::optional<std::string> message,
                                               std::optional<std::string> error_code) {
  LicenseUsageResult r;
  r.Success = false;
  r.Message = std::move(message);
  r.ErrorCode = std::move(error_code);
  return r;
}

}  // namespace ombrasil
