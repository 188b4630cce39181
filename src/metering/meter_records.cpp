#include "metering/meter_records.h"

#include "common/uuid.h"

namespace ombrasil {
namespace {

// Amounts come from the number's own literal, never through a double, so
// they keep their scale; a number beyond the decimal's range does not fit.
std::optional<Decimal> AmountOf(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  return Decimal::Parse(v.text());
}

std::optional<DateTime> DateOf(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return ParseIso8601KeepingZone(v.text());
}

std::optional<std::string> GuidOf(const json::Value& v) {
  if (!v.is_string() || !IsUuidText(v.text())) return std::nullopt;
  return v.text();
}

}  // namespace

void WriteJson(json::Writer& w, const MeterConsumeRequest& r) {
  w.StartObject();
  w.Key("licenseKey");
  w.String(r.LicenseKey);
  w.Key("featureName");
  w.String(r.FeatureName);
  w.Key("idempotencyKey");
  w.String(r.IdempotencyKey);
  w.Key("quantity");
  w.Int64(r.Quantity);
  w.Key("hardwareId");
  w.String(r.HardwareId);
  w.Key("activationId");
  w.OptionalString(r.ActivationId);
  w.EndObject();
}

void ReadJson(JsonRecordReader& reader, ConsumePayload& p) {
  reader.Bool("Success", p.Success);
  reader.String("Message", p.Message);
  reader.String("ErrorCode", p.ErrorCode);
  reader.Parsed("Balance", p.Balance, AmountOf);
  reader.String("MeteringMode", p.MeteringMode);
  reader.Parsed("CostApplied", p.CostApplied, AmountOf);
  reader.Bool("IdempotentReplay", p.IdempotentReplay);
}

void ReadJson(JsonRecordReader& reader, BalancePayload& p) {
  reader.Parsed("LicenseId", p.LicenseId, GuidOf);
  // A null "LicenseId" is as unreadable as a malformed one.
  if (const json::Value* id = reader.Find("LicenseId"); id != nullptr && id->is_null()) {
    reader.MarkUnreadable();
  }
  reader.String("LicenseKey", p.LicenseKey);
  reader.String("MeteringMode", p.MeteringMode);
  reader.Parsed("Balance", p.Balance, AmountOf);
  reader.Parsed("LowBalanceThreshold", p.LowBalanceThreshold, AmountOf);
  reader.String("BalanceUnitLabel", p.BalanceUnitLabel);
  reader.String("PlanName", p.PlanName);
  reader.Parsed("AllowanceAmount", p.AllowanceAmount, AmountOf);
  reader.String("AllowancePeriod", p.AllowancePeriod);
  reader.Parsed("AllowanceUsed", p.AllowanceUsed, AmountOf);
  reader.Parsed("AllowanceRemaining", p.AllowanceRemaining, AmountOf);
  reader.Parsed("PeriodStart", p.PeriodStart, DateOf);
  reader.Parsed("NextRenewalAt", p.NextRenewalAt, DateOf);
}

}  // namespace ombrasil
