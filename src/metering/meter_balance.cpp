// Meter balance: one GET, never retried.
#include "common/failure_text.h"
#include "common/text.h"
#include "config/sdk_configuration.h"
#include "metering/meter_answer_reader.h"
#include "metering/meter_exchange.h"
#include "metering/meter_manager.h"
#include "metering/meter_records.h"
#include "metering/meter_transport_failures.h"
#include "transport/sdk_http_helper.h"

namespace ombrasil {
namespace {

constexpr std::string_view kBalancePath = "/meter/balance";
constexpr std::string_view kUnexpectedAnswer = "The server returned an unexpected balance response.";
constexpr std::string_view kNotFound = "No meter balance was found for this license.";
constexpr std::string_view kUnreachable =
    "Could not reach the licensing server to read the meter balance.";

// Settles one answer, prepared or general way alike. A 2xx needs a readable payload and otherwise
// gives "InvalidResponse"; the remaining statuses go through the shared code and message mapping.
// For example, a 404 whose body has the errorCode "LicenseNotFound" keeps that code, while a bare
// 404 becomes "NotFound".
MeterBalanceResult ReadAnswer(int status, std::string_view body) {
  if (status >= 200 && status <= 299) {
    std::optional<ApiEnvelope<BalancePayload>> envelope;
    // A throw from the reader has to end here: Query calls this inside its own try, whose
    // catch-all would report "NetworkError" although the server did answer.
    try {
      envelope = ReadBalanceAnswer(body);
    } catch (const std::exception&) {
      envelope.reset();
    }
    // A readable payload is the balance; the envelope's own "success" flag
    // is not consulted.
    if (!envelope || !envelope->data) {
      return MeterBalanceResult::Failure(std::string(kUnexpectedAnswer), "InvalidResponse");
    }
    // p refers into the local envelope, and its text members are moved out below, so they must not
    // be read again after that.
    BalancePayload& p = *envelope->data;
    MeterBalanceResult r;
    r.Success = true;
    r.Message = std::move(envelope->message);
    r.MeteringMode = p.MeteringMode.value_or(std::string());
    r.Balance = p.Balance;
    r.LowBalanceThreshold = p.LowBalanceThreshold;
    r.BalanceUnitLabel = std::move(p.BalanceUnitLabel);
    r.PlanName = std::move(p.PlanName);
    r.AllowanceAmount = p.AllowanceAmount;
    r.AllowancePeriod = std::move(p.AllowancePeriod);
    r.AllowanceUsed = p.AllowanceUsed;
    r.AllowanceRemaining = p.AllowanceRemaining;
    r.PeriodStart = p.PeriodStart;
    r.NextRenewalAt = p.NextRenewalAt;
    return r;
  }
  // A failure status never yields amounts, whatever its body holds.
  std::string code = MeterManager::MapStatusToErrorCode(status, body);
  // For a 404 only the message is fixed; the code chosen above may still come from the body.
  std::string message = status == 404 ? std::string(kNotFound)
                                      : MeterManager::FriendlyMessage(status, body, code);
  return MeterBalanceResult::Failure(std::move(message), std::move(code));
}

// Shared by both entry points; a null exchange means the general way. Apart from cancellation,
// failures while sending or reading come back as a result rather than an exception.
MeterBalanceResult Query(std::string_view license_key, ILicenseLogger& logger,
                         MeterExchange* exchange, const std::stop_token& cancel) {
  if (text::IsBlank(license_key)) {
    return MeterBalanceResult::Failure("A license key is required to read the meter balance.",
                                       "InvalidLicense");
  }
  // The level is tested first so that the key is not masked for a line nobody wants. The key goes
  // into the log only in its masked form.
  if (logger.IsEnabled(LicenseLogLevel::Debug)) {
    logger.Log(LicenseLogLevel::Debug, "MeterManager.GetBalanceAsync: license={0}",
               {SdkHttpHelper::MaskKey(license_key)});
  }

  try {
    // The lease lives as long as this if block. The answer text may lie in its scratch buffer, so
    // ReadAnswer has to build its own result before the entry goes back and another call can
    // overwrite it.
    if (MeterExchange::Lease lease = exchange != nullptr ? exchange->Balance() : MeterExchange::Lease()) {
      const int status = lease->request->Send({}, cancel);
      return ReadAnswer(status, lease->request->AnswerText(lease->scratch));
    }
    // Reached without an exchange or with an empty lease.
    HttpRequest http;
    http.method = "GET";
    http.url = SdkConfiguration::ServerBaseEndpoint() + std::string(kBalancePath);
    // The transport refuses a value with a line break or NUL before sending
    // (caught below), so a key cannot add headers of its own.
    http.AddHeader("X-License-Key", std::string(license_key));
    SdkHttpHelper::AddAuthHeader(http);
    const HttpResponse response = SdkHttpHelper::Client().Send(http, cancel);
    return ReadAnswer(response.status, response.body);
  } catch (const OperationCanceledError&) {
    // This handler must stay ahead of the catch-all, which would turn a cancellation into a
    // "NetworkError" result.
    throw;  // cancellation and the time-out end the query
  } catch (const InvalidHeaderValueError& refused) {
    LogError(logger, "MeterManager.GetBalanceAsync error: {0}", {std::string(refused.what())});
    RefusedKey r = metering_detail::DescribeRefusedHeader(refused);
    return MeterBalanceResult::Failure(std::move(r.message), std::move(r.error_code));
  } catch (...) {
    if (logger.IsEnabled(LicenseLogLevel::Error)) {
      LogError(logger, "MeterManager.GetBalanceAsync error: {0}",
               {FailureText(std::current_exception())});
    }
    return MeterBalanceResult::Failure(std::string(kUnreachable), "NetworkError");
  }
}

}  // namespace

MeterBalanceResult MeterManager::GetBalanceCoreAsync(const std::optional<std::string>& license_key,
                                                     std::stop_token cancel) {
  // The optional must be tested before it is dereferenced for Query.
  if (!license_key || text::IsBlank(*license_key)) {
    return MeterBalanceResult::Failure("A license key is required to read the meter balance.",
                                       "InvalidLicense");
  }
  const LoggerPtr logger = Logger();
  return Query(*license_key, *logger, nullptr, cancel);
}

// A leased request already carries the key the exchange was built with. The license_key given here
// serves the blank check, the log line and the general way, so both must be the same key.
MeterBalanceResult MeterManager::GetBalanceForClient(MeterExchange& exchange,
                                                     ILicenseLogger& logger,
                                                     std::string_view license_key,
                                                     std::stop_token cancel) {
  return Query(license_key, logger, &exchange, cancel);
}

}  // namespace ombrasil
