// Meter consume: the retry loop and one attempt.
//
// Every attempt sends the same body, so the service sees one idempotency
// key and charges once however often a transient failure made us re-send.
// Pauses between attempts block only the calling thread, run on the
// monotonic clock (a wall-clock step cannot shorten or stretch them) and
// end early only when the caller cancels.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/failure_text.h"
#include "common/text.h"
#include "config/sdk_configuration.h"
#include "metering/meter_answer_reader.h"
#include "metering/meter_manager.h"
#include "metering/meter_records.h"
#include "metering/meter_transport_failures.h"
#include "transport/sdk_http_helper.h"

namespace ombrasil {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view kConsumePath = "/meter/consume";
constexpr std::string_view kUnexpectedAnswer = "The server returned an unexpected consume response.";
constexpr std::string_view kUnreachable =
    "Could not reach the licensing server to consume the meter. Retry with the same operation id.";
constexpr std::string_view kMissingOperationId =
    "An operation id (idempotency key) is required for meter consume. Use "
    "MeterManager.CreateOperationId() and reuse it when retrying the same operation.";

bool Blank(const std::optional<std::string>& s) { return !s || text::IsBlank(*s); }

void ThrowIfCanceled(const std::stop_token& cancel) {
  if (cancel.stop_requested()) throw OperationCanceledError();
}

void Pause(milliseconds delay, const std::stop_token& cancel) {
  ThrowIfCanceled(cancel);
  if (delay <= milliseconds::zero()) return;
  const steady_clock::time_point deadline = steady_clock::now() + delay;
  if (!cancel.stop_possible()) {
    while (steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
    return;
  }
  std::mutex m;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> lock(m);
  wake.wait_until(lock, cancel, deadline, [] { return false; });
  ThrowIfCanceled(cancel);
}

std::optional<ApiEnvelope<ConsumePayload>> TryReadConsumeAnswer(std::string_view body) {
  try {
    return ReadConsumeAnswer(body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

MeterConsumeResult ReadAnswer(const HttpResponse& response, ILicenseLogger& logger) {
  const auto envelope = TryReadConsumeAnswer(response.body);
  if (envelope && envelope->data) {
    // A payload speaks for itself whatever the status: a 402 with a
    // payload carries the balance that was too low.
    const ConsumePayload& p = *envelope->data;
    MeterConsumeResult r;
    r.Success = p.Success;
    r.ErrorCode = p.ErrorCode;
    r.Balance = p.Balance;
    r.CostApplied = p.CostApplied;
    r.IdempotentReplay = p.IdempotentReplay;
    r.MeteringMode = p.MeteringMode.value_or(std::string());
    if (p.Message) r.Message = p.Message;
    else if (envelope->message) r.Message = envelope->message;
    else r.Message = MeterManager::DescribeErrorCode(r.ErrorCode);
    if (!r.Success) {
      logger.Log(LicenseLogLevel::Warning, "MeterManager.ConsumeAsync failed: {0} ({1})",
                 {r.Message, r.ErrorCode});
    }
    return r;
  }
  if (response.status >= 200 && response.status <= 299) {
    return MeterManager::Fail(std::string(kUnexpectedAnswer), "InvalidResponse");
  }
  std::string code = MeterManager::MapStatusToErrorCode(response.status, response.body);
  std::string message = MeterManager::FriendlyMessage(response.status, response.body, code);
  return MeterManager::Fail(std::move(message), std::move(code));
}

}  // namespace

MeterConsumeResult MeterManager::ConsumeWithRetryCoreAsync(
    const std::optional<std::string>& license_key, const std::optional<std::string>& feature,
    const std::optional<std::string>& operation_id, int32_t quantity, int max_attempts,
    const std::optional<std::string>& hardware_id, std::optional<milliseconds> retry_delay,
    std::stop_token cancel) {
  const LoggerPtr logger = Logger();
  const int attempts = max_attempts >= 1 ? max_attempts : 1;
  if (retry_delay && *retry_delay < milliseconds::zero()) {
    throw std::invalid_argument("The retry delay must be zero or positive.");
  }
  const milliseconds base_delay = retry_delay.value_or(kDefaultRetryDelay);
  const std::optional<std::string> device = hardware_id ? hardware_id : TryGetHardwareId();

  for (int attempt = 1;; ++attempt) {
    MeterConsumeResult result =
        ConsumeCoreAsync(license_key, feature, quantity, operation_id, device, cancel);
    if (result.Success || !result.IsRetryable() || attempt >= attempts) return result;
    logger->Log(LicenseLogLevel::Warning,
                "MeterManager.ConsumeWithRetryAsync: attempt {0}/{1} failed with {2}; "
                "re-sending the same operation id.",
                {attempt, attempts, result.ErrorCode});
    Pause(base_delay * attempt, cancel);
  }
}

MeterConsumeResult MeterManager::ConsumeCoreAsync(const std::optional<std::string>& license_key,
                                                  const std::optional<std::string>& feature,
                                                  int32_t quantity,
                                                  const std::optional<std::string>& operation_id,
                                                  const std::optional<std::string>& hardware_id,
                                                  std::stop_token cancel) {
  if (Blank(license_key)) {
    return Fail("A license key is required to consume the meter.", "InvalidLicense");
  }
  if (Blank(feature)) return Fail("A feature name is required to consume the meter.", "InvalidRequest");
  if (quantity < 1) return Fail("Quantity must be greater than zero.", "InvalidRequest");
  if (Blank(operation_id)) return Fail(std::string(kMissingOperationId), "MissingOperationId");

  MeterConsumeRequest request;
  request.HardwareId = hardware_id ? *hardware_id : TryGetHardwareId();
  const LoggerPtr logger = Logger();
  request.LicenseKey = *license_key;
  request.FeatureName = *feature;
  request.IdempotencyKey = std::string(text::Trim(*operation_id));
  request.Quantity = quantity;

  logger->Log(LicenseLogLevel::Debug, "MeterManager.ConsumeAsync: license={0} feature={1} qty={2}",
              {SdkHttpHelper::MaskKey(*license_key), *feature, quantity});

  try {
    HttpRequest http;
    http.method = "POST";
    http.url = SdkConfiguration::ServerBaseEndpoint() + std::string(kConsumePath);
    http.SetContent(SdkJson::Content(request));
    SdkHttpHelper::AddAuthHeader(http);
    const HttpResponse response = SdkHttpHelper::Client().Send(http, cancel);
    return ReadAnswer(response, *logger);
  } catch (const OperationCanceledError&) {
    throw;  // cancellation and the time-out end the whole consume
  } catch (const InvalidHeaderValueError& refused) {
    LogError(*logger, "MeterManager.ConsumeAsync error: {0}", {std::string(refused.what())});
    metering_detail::RefusedHeader r = metering_detail::DescribeRefusedHeader(refused);
    return Fail(std::move(r.message), std::move(r.error_code));
  } catch (...) {
    LogError(*logger, "MeterManager.ConsumeAsync error: {0}",
             {FailureText(std::current_exception())});
    return Fail(std::string(kUnreachable), "NetworkError");
  }
}

}  // namespace ombrasil
