#pragma once
// The state of a licence's meter as one balance query read it. Built once
// and not changed afterwards.
#include <optional>
#include <string>

#include "common/date_time.h"
#include "common/decimal.h"

namespace ombrasil {

struct MeterBalanceResult {
  bool Success = false;
  // On success the envelope's "message"; on failure the failure's message.
  std::optional<std::string> Message;
  std::optional<std::string> ErrorCode;  // absent on success
  std::string MeteringMode;              // "" when unknown
  Decimal Balance;                       // 0 on failure
  std::optional<Decimal> LowBalanceThreshold;
  std::optional<std::string> BalanceUnitLabel;
  std::optional<std::string> PlanName;
  std::optional<Decimal> AllowanceAmount;
  std::optional<std::string> AllowancePeriod;
  std::optional<Decimal> AllowanceUsed;
  std::optional<Decimal> AllowanceRemaining;
  std::optional<DateTime> PeriodStart;
  std::optional<DateTime> NextRenewalAt;

  // A threshold is set and the balance is at or below it, compared exactly
  // (10 equals 10.00). Without a threshold the balance is never low.
  bool IsLowBalance() const {
    return LowBalanceThreshold.has_value() && Balance <= *LowBalanceThreshold;
  }

  static MeterBalanceResult Failure(std::optional<std::string> message,
                                    std::optional<std::string> error_code);
};

}  // namespace ombrasil
