// Meter consume and balance.
#include <optional>
#include <string>
#include <string_view>

#include "common/date_time.h"
#include "common/decimal.h"
#include "common/json.h"
#include "common/text.h"
#include "metering/meter_manager.h"
#include "native/exports.h"
#include "native/license_client.h"
#include "native/native_api.h"
#include "ombrasil/ombrasil.h"

using namespace ombrasil;

namespace {

constexpr std::string_view kInvalidRequestPrefix = "Invalid consume request: ";
constexpr std::string_view kFieldsRequired =
    "feature and operationId are required, and quantity must be at least 1.";

// Amounts go out as the literal they came in with: plain notation, the
// same scale.
void Amount(json::Writer& w, const Decimal& amount) { w.RawNumber(amount.ToString()); }

void OptionalAmount(json::Writer& w, const std::optional<Decimal>& amount) {
  if (amount) Amount(w, *amount);
  else w.Null();
}

void OptionalDate(json::Writer& w, const std::optional<DateTime>& date) {
  if (date) w.String(FormatRoundTrip(*date));
  else w.Null();
}

void WriteConsumeResult(json::Writer& w, const MeterConsumeResult& r) {
  w.StartObject();
  w.Key("success");
  w.Bool(r.Success);
  w.Key("errorCode");
  w.OptionalString(r.ErrorCode);
  w.Key("message");
  w.OptionalString(r.Message);
  w.Key("balance");
  Amount(w, r.Balance);
  w.Key("meteringMode");
  w.String(r.MeteringMode);
  w.Key("costApplied");
  Amount(w, r.CostApplied);
  w.Key("idempotentReplay");
  w.Bool(r.IdempotentReplay);
  w.Key("isInsufficientBalance");
  w.Bool(r.IsInsufficientBalance());
  w.EndObject();
}

void WriteBalanceResult(json::Writer& w, const MeterBalanceResult& r) {
  w.StartObject();
  w.Key("success");
  w.Bool(r.Success);
  w.Key("errorCode");
  w.OptionalString(r.ErrorCode);
  w.Key("message");
  w.OptionalString(r.Message);
  w.Key("meteringMode");
  w.String(r.MeteringMode);
  w.Key("balance");
  Amount(w, r.Balance);
  w.Key("lowBalanceThreshold");
  OptionalAmount(w, r.LowBalanceThreshold);
  w.Key("unitLabel");
  w.OptionalString(r.BalanceUnitLabel);
  w.Key("planName");
  w.OptionalString(r.PlanName);
  w.Key("allowanceAmount");
  OptionalAmount(w, r.AllowanceAmount);
  w.Key("allowancePeriod");
  w.OptionalString(r.AllowancePeriod);
  w.Key("allowanceUsed");
  OptionalAmount(w, r.AllowanceUsed);
  w.Key("allowanceRemaining");
  OptionalAmount(w, r.AllowanceRemaining);
  w.Key("periodStart");
  OptionalDate(w, r.PeriodStart);
  w.Key("nextRenewalAt");
  OptionalDate(w, r.NextRenewalAt);
  w.Key("isLowBalance");
  w.Bool(r.IsLowBalance());
  w.EndObject();
}

std::string InvalidArgument(std::string message) {
  return NativeApi::Error(std::string("InvalidArgument"), std::move(message));
}

std::string Consume(LicenseClient& client, const std::optional<std::string>& request_text) {
  std::string_view text = request_text ? std::string_view(*request_text) : std::string_view();
  if (text::IsBlank(text)) text = "{}";

  std::string feature;
  std::string operation_id;
  int32_t quantity = 1;
  {
    json::Value root;
    json::ParseError error;
    if (!json::Parse(text, json::Syntax::Strict, root, error)) {
      return InvalidArgument(std::string(kInvalidRequestPrefix) + error.message);
    }
    if (!root.is_object()) {
      return InvalidArgument(std::string(kInvalidRequestPrefix) +
                             "The request must be a JSON object.");
    }
    feature = NativeApi::Text(root, "feature").value_or(std::string());
    operation_id = NativeApi::Text(root, "operationId").value_or(std::string());
    // Only a number counts; read from its literal, so 1.0 is refused
    // rather than taken as 1.
    const json::Value* q = root.Find("quantity");
    if (q != nullptr && q->is_number()) {
      const std::optional<int32_t> value = q->as_int32();
      if (!value) {
        return InvalidArgument(std::string(kInvalidRequestPrefix) +
                               "The value of \"quantity\" is not a whole number within the "
                               "32-bit signed range.");
      }
      quantity = *value;
    }
  }
  // Only emptiness here; blank values are refused with their own message
  // one level down.
  if (feature.empty() || operation_id.empty() || quantity < 1) {
    return InvalidArgument(std::string(kFieldsRequired));
  }

  const MeterConsumeResult result = client.ConsumeMeterWithRetryAsync(
      feature, operation_id, quantity, MeterManager::kDefaultMaxAttempts);
  return NativeApi::Ok([&](json::Writer& w) {
    w.Key("result");
    WriteConsumeResult(w, result);
  });
}

std::string Balance(LicenseClient& client) {
  const MeterBalanceResult result = client.GetBalanceAsync();
  return NativeApi::Ok([&](json::Writer& w) {
    w.Key("balance");
    WriteBalanceResult(w, result);
  });
}

}  // namespace

extern "C" {

LP_API char* lp_client_meter_balance(int64_t handle) {
  return Exports::Reply([&] {
    return NativeApi::WithClient(handle, [&](LicenseClient& client) { return Balance(client); });
  });
}

LP_API char* lp_client_meter_consume(int64_t handle, const char* request_json) {
  return Exports::Reply([&] {
    const std::optional<std::string> request = Exports::Decode(request_json);
    return NativeApi::WithClient(handle,
                                 [&](LicenseClient& client) { return Consume(client, request); });
  });
}

}  // extern "C"
