/*
 * Compares two optional answer envelopes and aborts the process at the first difference, which a
 * fuzzer reports as a crash. CheckSame goes from the outside in: presence, envelope fields,
 * presence of the payload, then the payload through the Same overload for its type. Same compares
 * decimals and dates by their written Form and the other fields directly.
 */
#pragma once
// Shared by the answer targets: the one-pass readers must agree with the
// tree-based record reader on every text.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/decimal.h"
#include "metering/meter_records.h"

namespace ombrasil::fuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Comparing the text is stricter than comparing the value, because the scale shows in it: 1.5 and
// 1.50 count as different.
inline std::string Form(const Decimal& d) { return d.ToString(); }
inline std::optional<std::string> Form(const std::optional<Decimal>& d) {
  return d ? std::optional<std::string>(d->ToString()) : std::nullopt;
}
inline std::optional<std::string> Form(const std::optional<DateTime>& d) {
  return d ? std::optional<std::string>(FormatRoundTrip(*d)) : std::nullopt;
}

// Fields are listed by hand, so one added to the payload goes unchecked until it is added here
// too.
inline bool Same(const ConsumePayload& a, const ConsumePayload& b) {
  return a.Success == b.Success && a.Message == b.Message && a.ErrorCode == b.ErrorCode &&
         Form(a.Balance) == Form(b.Balance) && a.MeteringMode == b.MeteringMode &&
         Form(a.CostApplied) == Form(b.CostApplied) && a.IdempotentReplay == b.IdempotentReplay;
}

inline bool Same(const BalancePayload& a, const BalancePayload& b) {
  return a.LicenseId == b.LicenseId && a.LicenseKey == b.LicenseKey &&
         a.MeteringMode == b.MeteringMode && Form(a.Balance) == Form(b.Balance) &&
         Form(a.LowBalanceThreshold) == Form(b.LowBalanceThreshold) &&
         a.BalanceUnitLabel == b.BalanceUnitLabel && a.PlanName == b.PlanName &&
         Form(a.AllowanceAmount) == Form(b.AllowanceAmount) &&
         a.AllowancePeriod == b.AllowancePeriod && Form(a.AllowanceUsed) == Form(b.AllowanceUsed) &&
         Form(a.AllowanceRemaining) == Form(b.AllowanceRemaining) &&
         Form(a.PeriodStart) == Form(b.PeriodStart) && Form(a.NextRenewalAt) == Form(b.NextRenewalAt);
}

template <class Payload>
void CheckSame(const std::optional<ApiEnvelope<Payload>>& a,
               const std::optional<ApiEnvelope<Payload>>& b) {
  Check(a.has_value() == b.has_value());
  // Presence is already known to be equal, so testing `a` alone is enough before both are
  // dereferenced.
  if (!a) return;
  Check(a->success == b->success && a->message == b->message && a->errors == b->errors);
  Check(a->data.has_value() == b->data.has_value());
  if (a->data) Check(Same(*a->data, *b->data));
}

}  // namespace ombrasil::fuzz
