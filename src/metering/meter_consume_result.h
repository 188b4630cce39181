#pragma once
// The outcome of one meter consume, handed to the caller. Built once and
// not changed afterwards.
#include <optional>
#include <string>

#include "common/decimal.h"

namespace ombrasil {

struct MeterConsumeResult {
  bool Success = false;
  std::optional<std::string> Message;
  std::optional<std::string> ErrorCode;  // absent on success
  Decimal Balance;                       // 0 when the library made the result
  std::string MeteringMode;              // "" when unknown
  Decimal CostApplied;                   // 0 when unknown
  bool IdempotentReplay = false;

  // Failed with a code of the retryable set (compared ignoring case).
  bool IsRetryable() const;
  // ErrorCode is "InsufficientBalance", ignoring case.
  bool IsInsufficientBalance() const;

  static MeterConsumeResult Failure(std::optional<std::string> message,
                                    std::optional<std::string> error_code,
                                    Decimal balance = Decimal());
};

}  // namespace ombrasil
