#pragma once
// Wire forms of the metering requests and of the payloads in the service's
// answers (read inside ApiEnvelope, names ignoring case).
#include <cstdint>
#include <optional>
#include <string>

#include "common/date_time.h"
#include "common/decimal.h"
#include "transport/sdk_json.h"

namespace ombrasil {

// Body of POST /meter/consume; every member is always written, in order.
struct MeterConsumeRequest {
  std::string LicenseKey;                   // as given
  std::string FeatureName;                  // as given
  std::string IdempotencyKey;               // the operation id, trimmed
  int32_t Quantity = 1;
  std::string HardwareId;                   // "" when none could be obtained
  std::optional<std::string> ActivationId;  // never set: always null
};
void WriteJson(json::Writer& writer, const MeterConsumeRequest& request);

// "data" of a consume answer. A member of the wrong type (null included for
// the amounts and flags) makes the whole answer unreadable.
struct ConsumePayload {
  bool Success = false;
  std::optional<std::string> Message;
  std::optional<std::string> ErrorCode;
  Decimal Balance;
  std::optional<std::string> MeteringMode;
  Decimal CostApplied;
  bool IdempotentReplay = false;
};
void ReadJson(JsonRecordReader& reader, ConsumePayload& payload);

// "data" of a balance answer. "LicenseId" and "LicenseKey" are checked for
// their form but their values are not used.
struct BalancePayload {
  std::optional<std::string> LicenseId;  // a 36-character GUID when present
  std::optional<std::string> LicenseKey;
  std::optional<std::string> MeteringMode;
  Decimal Balance;
  std::optional<Decimal> LowBalanceThreshold;
  std::optional<std::string> BalanceUnitLabel;
  std::optional<std::string> PlanName;
  std::optional<Decimal> AllowanceAmount;
  std::optional<std::string> AllowancePeriod;
  std::optional<Decimal> AllowanceUsed;
  std::optional<Decimal> AllowanceRemaining;
  std::optional<DateTime> PeriodStart;    // marked as the text says (see date_time.h)
  std::optional<DateTime> NextRenewalAt;
};
void ReadJson(JsonRecordReader& reader, BalancePayload& payload);

}  // namespace ombrasil
