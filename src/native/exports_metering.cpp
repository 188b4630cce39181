// Meter consume and balance.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/date_time.h"
#include "common/decimal.h"
#include "common/failure_text.h"
#include "common/json.h"
#include "common/text.h"
#include "metering/meter_manager.h"
#include "native/client_registry.h"
#include "native/consume_request.h"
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

void AppendOptional(std::string& out, const std::optional<std::string>& text) {
  if (text) json::AppendQuoted(out, *text);
  else out += "null";
}

// The consume reply, byte for byte what json::Writer makes of it, written
// straight into a buffer that keeps its memory.
void WriteConsumeReply(std::string& out, const MeterConsumeResult& r) {
  out += R"({"ok":true,"result":{"success":)";
  out += r.Success ? "true" : "false";
  out += R"(,"errorCode":)";
  AppendOptional(out, r.ErrorCode);
  out += R"(,"message":)";
  AppendOptional(out, r.Message);
  out += R"(,"balance":)";
  out += r.Balance.ToString();
  out += R"(,"meteringMode":)";
  json::AppendQuoted(out, r.MeteringMode);
  out += R"(,"costApplied":)";
  out += r.CostApplied.ToString();
  out += R"(,"idempotentReplay":)";
  out += r.IdempotentReplay ? "true" : "false";
  out += R"(,"isInsufficientBalance":)";
  out += r.IsInsufficientBalance() ? "true" : "false";
  out += "}}";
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

// Writes the reply into `w`, or returns an argument fault's reply.
std::optional<std::string> Consume(LicenseClient& client, std::string_view text, std::string& out) {
  if (text::IsBlank(text)) text = "{}";
  ConsumeRequestArgs args;
  if (std::optional<std::string> fault = ReadConsumeRequest(text, args)) {
    return InvalidArgument(std::string(kInvalidRequestPrefix) + *fault);
  }
  // Only emptiness here; blank values are refused with their own message
  // one level down.
  if (args.feature.empty() || args.operation_id.empty() || args.quantity < 1) {
    return InvalidArgument(std::string(kFieldsRequired));
  }

  const MeterConsumeResult result = client.ConsumeMeterWithRetryAsync(
      args.feature, args.operation_id, args.quantity, MeterManager::kDefaultMaxAttempts);
  WriteConsumeReply(out, result);
  return std::nullopt;
}

// The export's steps as Exports::Reply, Exports::Decode and
// NativeApi::WithClient take them, without their copies: valid UTF-8 is
// read in place and the reply is written into this thread's buffer, so the
// caller's buffer is its only allocation.
char* ConsumeReply(int64_t handle, const char* request_json) noexcept {
  try {
    std::string_view text;
    std::string mended;
    if (request_json != nullptr) {
      text = std::string_view(request_json, std::strlen(request_json));
      if (!text::IsValidUtf8(text)) {
        mended = text::SanitizeUtf8(text);
        text = mended;
      }
    }
    const std::shared_ptr<LicenseClient> client = ClientRegistry::Find(handle);
    if (!client) return Exports::ToBuffer(NativeApi::InvalidHandle(handle));
    thread_local std::string reply;
    try {
      reply.clear();
      if (std::optional<std::string> fault = Consume(*client, text, reply)) {
        return Exports::ToBuffer(*fault);
      }
      return Exports::ToBuffer(reply);
    } catch (...) {
      return Exports::ToBuffer(
          NativeApi::Error(std::string("Exception"), FailureText(std::current_exception())));
    }
  } catch (...) {
    return nullptr;
  }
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
  return ConsumeReply(handle, request_json);
}

}  // extern "C"
