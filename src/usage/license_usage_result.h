#pragma once
// The outcome of a usage query: totals over a period and per model.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/date_time.h"

namespace ombrasil {

struct UsageTotals {
  std::optional<std::string> Meter;
  std::optional<std::string> Model;
  int64_t EventCount = 0;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CachedInputTokens = 0;
  int64_t CacheWriteTokens = 0;
  int64_t ReasoningTokens = 0;
  int64_t Quantity = 0;

  // The five token counts added in unsigned 64-bit arithmetic and read back
  // as signed, so a sum beyond the range wraps instead of being undefined.
  int64_t TotalTokens() const;
};

struct LicenseUsageResult {
  bool Success = false;
  std::optional<std::string> Message;
  std::optional<std::string> ErrorCode;
  // Marked as the service wrote them (UTC, local or unmarked), so the reply
  // can show the same mark.
  DateTime From;
  DateTime To;
  UsageTotals Total;
  std::vector<UsageTotals> ByModel;
  std::optional<DateTime> LastEventAt;
  bool AppReportingAllowed = false;

  static LicenseUsageResult Failure(std::optional<std::string> message,
                                    std::optional<std::string> error_code);
};

}  // namespace ombrasil
