#include "common/json.h"
#include "metering/meter_balance_result.h"
#include "metering/meter_consume_result.h"
#include "metering/meter_manager.h"

namespace ombrasil {

bool MeterConsumeResult::IsRetryable() const {
  return !Success && ErrorCode.has_value() && MeterManager::IsRetryableCode(*ErrorCode);
}

bool MeterConsumeResult::IsInsufficientBalance() const {
  return ErrorCode.has_value() && json::EqualsIgnoreCase(*ErrorCode, "InsufficientBalance");
}

MeterConsumeResult MeterConsumeResult::Failure(std::optional<std::string> message,
                                               std::optional<std::string> error_code,
                                               Decimal balance) {
  MeterConsumeResult r;
  r.Success = false;
  r.Message = std::move(message);
  r.ErrorCode = std::move(error_code);
  r.Balance = balance;
  return r;
}

MeterBalanceResult MeterBalanceResult::Failure(std::optional<std::string> message,
                                               std::optional<std::string> error_code) {
  MeterBalanceResult r;
  r.Success = false;
  r.Message = std::move(message);
  r.ErrorCode = std::move(error_code);
  return r;
}

}  // namespace ombrasil
