// Meter consume: the retry loop and one attempt.
//
// Every attempt sends the same body, so the service sees one idempotency
// key and charges once however often a transient failure made us re-send.
// Pauses between attempts block only the calling thread, run on the
// monotonic clock (a wall-clock step cannot shorten or stretch them) and
// end early only when the caller cancels.
#include <charconv>
#include <stdexcept>

#include "common/failure_text.h"
#include "common/json.h"
#include "common/text.h"
#include "config/sdk_configuration.h"
#include "metering/meter_answer_reader.h"
#include "metering/meter_exchange.h"
#include "metering/meter_manager.h"
#include "metering/meter_records.h"
#include "metering/meter_transport_failures.h"
#include "transport/cancellable_pause.h"
#include "transport/sdk_http_helper.h"

namespace ombrasil {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kConsumePath = "/meter/consume";
constexpr std::string_view kUnexpectedAnswer = "The server returned an unexpected consume response.";
constexpr std::string_view kUnreachable =
    "Could not reach the licensing server to consume the meter. Retry with the same operation id.";
constexpr std::string_view kMissingOperationId =
    "An operation id (idempotency key) is required for meter consume. Use "
    "MeterManager.CreateOperationId() and reuse it when retrying the same operation.";

bool Blank(const std::optional<std::string_view>& s) { return !s || text::IsBlank(*s); }

// The view borrows the caller's string, which must outlive it. An absent value stays absent, so
// the input checks can still report it.
std::optional<std::string_view> View(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// The part of the body each call changes: the feature's value, then the
// idempotency key and the quantity.
void AppendCallFields(std::string& out, std::string_view feature, std::string_view idempotency_key,
                      int32_t quantity) {
  // The text before this ends with the colon of "featureName". Feature "scan", key "op-1" and
  // quantity 3 append "scan","idempotencyKey":"op-1","quantity":3 with no trailing comma, because
  // what follows brings its own.
  json::AppendQuoted(out, feature);
  out += R"(,"idempotencyKey":)";
  json::AppendQuoted(out, idempotency_key);
  out += R"(,"quantity":)";
  // The longest int32_t, -2147483648, takes 11 characters, so to_chars cannot run out of room. It
  // writes no terminator, hence the append up to its end pointer.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, quantity).ptr;
  out.append(digits, end);
}

// The request body, byte for byte what WriteJson(MeterConsumeRequest)
// writes, appended into a buffer that keeps its memory between sends.
void WriteBody(std::string& out, std::string_view license_key, std::string_view feature,
               std::string_view idempotency_key, int32_t quantity, std::string_view device) {
  out.clear();
  // The fixed pieces here must stay the same as body_head and body_tail in MeterExchange::Make.
  // One operation can be sent by either way, and its re-sends are meant to carry the same body.
  out += R"({"licenseKey":)";
  json::AppendQuoted(out, license_key);
  out += R"(,"featureName":)";
  AppendCallFields(out, feature, idempotency_key, quantity);
  out += R"(,"hardwareId":)";
  json::AppendQuoted(out, device);
  out += R"(,"activationId":null})";
}

// The same from the prepared fixed parts of a client's body.
void WriteBodyBetween(std::string& out, std::string_view head, std::string_view feature,
                      std::string_view idempotency_key, int32_t quantity, std::string_view tail) {
  // assign drops the body of the previous send. The head stops just before the feature's value and
  // the tail starts with a comma, so the three parts join without separators.
  out.assign(head);
  AppendCallFields(out, feature, idempotency_key, quantity);
  out += tail;
}

// Folds a throwing reader into "not readable", so that the status decides the outcome and not the
// catch-all in Attempt.
std::optional<ApiEnvelope<ConsumePayload>> TryReadConsumeAnswer(std::string_view body) {
  try {
    return ReadConsumeAnswer(body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Looks for a payload first and at the status only when there is none. Unlike the balance query, a
// failure status can therefore still yield amounts.
MeterConsumeResult ReadAnswer(int status, std::string_view body, ILicenseLogger& logger) {
  auto envelope = TryReadConsumeAnswer(body);
  if (envelope && envelope->data) {
    // A payload speaks for itself whatever the status: a 402 with a
    // payload carries the balance that was too low.
    ConsumePayload& p = *envelope->data;
    MeterConsumeResult r;
    // Success comes from the payload, not from the status: a 200 whose payload says false is a
    // failure, and it is re-sent if its code is retryable.
    r.Success = p.Success;
    r.ErrorCode = std::move(p.ErrorCode);
    r.Balance = p.Balance;
    r.CostApplied = p.CostApplied;
    r.IdempotentReplay = p.IdempotentReplay;
    if (p.MeteringMode) r.MeteringMode = std::move(*p.MeteringMode);
    // The payload's own message wins, then the envelope's, then the description of the code. With
    // an absent code, or one missing from the table, Message stays absent.
    if (p.Message) r.Message = std::move(p.Message);
    else if (envelope->message) r.Message = std::move(envelope->message);
    else r.Message = MeterManager::DescribeErrorCode(r.ErrorCode);
    if (!r.Success && logger.IsEnabled(LicenseLogLevel::Warning)) {
      logger.Log(LicenseLogLevel::Warning, "MeterManager.ConsumeAsync failed: {0} ({1})",
                 {r.Message, r.ErrorCode});
    }
    return r;
  }
  // "InvalidResponse" is not in the retryable set, so a 2xx without a payload ends the retry loop.
  if (status >= 200 && status <= 299) {
    return MeterManager::Fail(std::string(kUnexpectedAnswer), "InvalidResponse");
  }
  // The code chosen here also decides about re-sending. Without a code in the body, 408 gives
  // "NetworkError" and 503 gives "ServerError", both retryable, while 409 gives "Conflict", which
  // is not.
  std::string code = MeterManager::MapStatusToErrorCode(status, body);
  std::string message = MeterManager::FriendlyMessage(status, body, code);
  return MeterManager::Fail(std::move(message), std::move(code));
}

// Borrowed views of the caller's values, so the strings behind them must live until the last
// attempt has ended.
struct ConsumeInputs {
  std::optional<std::string_view> license_key;
  std::optional<std::string_view> feature;
  std::optional<std::string_view> operation_id;
  int32_t quantity = 1;
};

// One attempt: the input checks, then at most one request, over the
// prepared exchange when there is one that fits the configuration in force.
// `device` may point into the lease's entry; `device_kept` holds it when the
// lease is replaced.
MeterConsumeResult Attempt(const ConsumeInputs& in, std::string_view& device,
                           std::string& device_kept, ILicenseLogger& logger,
                           MeterExchange* exchange, MeterExchange::Lease& lease,
                           const std::stop_token& cancel) {
  // The order of the checks decides which failure is reported: with everything missing it is
  // "InvalidLicense". None of these codes is retryable, so bad input ends the loop at the first
  // attempt without a request.
  if (Blank(in.license_key)) {
    return MeterManager::Fail("A license key is required to consume the meter.", "InvalidLicense");
  }
  if (Blank(in.feature)) {
    return MeterManager::Fail("A feature name is required to consume the meter.", "InvalidRequest");
  }
  if (in.quantity < 1) return MeterManager::Fail("Quantity must be greater than zero.", "InvalidRequest");
  if (Blank(in.operation_id)) {
    return MeterManager::Fail(std::string(kMissingOperationId), "MissingOperationId");
  }
  const std::string_view key = *in.license_key;
  // " op-1 " and "op-1" are sent as the same idempotency key. The license key and the feature are
  // sent as given.
  const std::string_view idempotency_key = text::Trim(*in.operation_id);

  if (logger.IsEnabled(LicenseLogLevel::Debug)) {
    logger.Log(LicenseLogLevel::Debug, "MeterManager.ConsumeAsync: license={0} feature={1} qty={2}",
               {SdkHttpHelper::MaskKey(key), *in.feature, in.quantity});
  }

  try {
    // A configuration changed since the last attempt is picked up here.
    if (exchange != nullptr && !(lease && lease->Fresh())) {
      // Equal data pointers mean that device still points into the leased entry. Taking a new
      // lease gives that entry back, which may delete it, so the text is copied out first. Later
      // attempts then go on with the identifier the operation started with, even if the new entry
      // holds another.
      if (lease && device.data() == lease->device.data()) {
        device_kept.assign(device);
        device = device_kept;
      }
      // The assignment hands the old entry back after the new one was obtained. The new lease may
      // be empty, in which case the general way below is used.
      lease = exchange->Consume();
    }
    if (lease) {
      MeterExchange::Entry& e = *lease.get();
      // The prepared parts fit only the exchange's own key and this entry's own device. The device
      // is compared by address, so one copied to device_kept gets the full body even when its text
      // is equal.
      if (key == exchange->license_key() && device.data() == e.device.data()) {
        WriteBodyBetween(e.body, e.body_head, *in.feature, idempotency_key, in.quantity,
                         e.body_tail);
      } else {
        WriteBody(e.body, key, *in.feature, idempotency_key, in.quantity, device);
      }
      // The lease belongs to RetryLoop, so the entry and the answer text in its scratch buffer
      // stay valid while ReadAnswer runs, and the next attempt can reuse the same request.
      const int status = e.request->Send(e.body, cancel);
      return ReadAnswer(status, e.request->AnswerText(e.scratch), logger);
    }
    HttpRequest http;
    http.method = "POST";
    http.url = SdkConfiguration::ServerBaseEndpoint() + std::string(kConsumePath);
    std::string body;
    WriteBody(body, key, *in.feature, idempotency_key, in.quantity, device);
    http.SetContent(SdkJson::ContentFromJson(std::move(body)));
    SdkHttpHelper::AddAuthHeader(http);
    const HttpResponse response = SdkHttpHelper::Client().Send(http, cancel);
    return ReadAnswer(response.status, response.body, logger);
  } catch (const OperationCanceledError&) {
    // Must come before the catch-all, which would otherwise make a cancellation retryable.
    throw;  // cancellation and the time-out end the whole consume
  } catch (const InvalidHeaderValueError& refused) {
    LogError(logger, "MeterManager.ConsumeAsync error: {0}", {std::string(refused.what())});
    // A header value refused before sending gets its own code here instead of falling through to
    // "NetworkError".
    RefusedKey r = metering_detail::DescribeRefusedHeader(refused);
    return MeterManager::Fail(std::move(r.message), std::move(r.error_code));
  } catch (...) {
    if (logger.IsEnabled(LicenseLogLevel::Error)) {
      LogError(logger, "MeterManager.ConsumeAsync error: {0}",
               {FailureText(std::current_exception())});
    }
    // "NetworkError" is retryable, so whatever exception lands here leads to another attempt while
    // any are left.
    return MeterManager::Fail(std::string(kUnreachable), "NetworkError");
  }
}

// Fixes the device once, then repeats Attempt until it succeeds, fails with a code that is not
// retryable, or the attempts are used up. The result of the last attempt is what the caller gets.
MeterConsumeResult RetryLoop(const ConsumeInputs& in, int max_attempts,
                             const std::optional<std::string>& hardware_id,
                             std::optional<milliseconds> retry_delay, const std::stop_token& cancel,
                             ILicenseLogger& logger, MeterExchange* exchange) {
  // Zero or a negative count still makes one attempt.
  const int attempts = max_attempts >= 1 ? max_attempts : 1;
  // Thrown before any lease is taken or request sent. Zero is allowed and means no wait between
  // attempts.
  if (retry_delay && *retry_delay < milliseconds::zero()) {
    throw std::invalid_argument("The retry delay must be zero or positive.");
  }
  const milliseconds base_delay = retry_delay.value_or(MeterManager::kDefaultRetryDelay);
  MeterExchange::Lease lease;
  std::string looked_up;
  // A view into one of three owners: the caller's hardware_id, the leased entry, or looked_up. The
  // last two are declared before the loop so that they outlive every attempt.
  std::string_view device;
  if (hardware_id) {
    device = *hardware_id;
  } else {
    // Leased this early because the entry already holds the device identifier; Attempt goes on
    // with the same lease while it is fresh.
    if (exchange != nullptr) lease = exchange->Consume();
    if (lease) {
      device = lease->device;
    } else {
      looked_up = MeterManager::TryGetHardwareId();
      device = looked_up;
    }
  }
  for (int attempt = 1;; ++attempt) {
    // looked_up also serves as device_kept. The two uses cannot collide: Attempt writes to it only
    // when device points into a lease, and then no lookup was stored there.
    MeterConsumeResult result = Attempt(in, device, looked_up, logger, exchange, lease, cancel);
    // Tested before the pause, so there is no wait after the final attempt.
    if (result.Success || !result.IsRetryable() || attempt >= attempts) return result;
    if (logger.IsEnabled(LicenseLogLevel::Warning)) {
      logger.Log(LicenseLogLevel::Warning,
                 "MeterManager.ConsumeWithRetryAsync: attempt {0}/{1} failed with {2}; "
                 "re-sending the same operation id.",
                 {attempt, attempts, result.ErrorCode});
    }
    // The pause grows linearly. With a delay of 200 ms and three attempts it is 200 ms after the
    // first failure and 400 ms after the second; the third returns.
    PauseBetweenAttempts(base_delay * attempt, cancel);
  }
}

}  // namespace

MeterConsumeResult MeterManager::ConsumeWithRetryCoreAsync(
    const std::optional<std::string>& license_key, const std::optional<std::string>& feature,
    const std::optional<std::string>& operation_id, int32_t quantity, int max_attempts,
    const std::optional<std::string>& hardware_id, std::optional<milliseconds> retry_delay,
    std::stop_token cancel) {
  const LoggerPtr logger = Logger();
  // The views borrow from the parameters, which stay valid because the loop finishes before this
  // method returns.
  const ConsumeInputs in{View(license_key), View(feature), View(operation_id), quantity};
  return RetryLoop(in, max_attempts, hardware_id, retry_delay, cancel, *logger, nullptr);
}

MeterConsumeResult MeterManager::ConsumeForClient(MeterExchange& exchange,
                                                  ILicenseLogger& logger,
                                                  std::string_view license_key,
                                                  std::string_view feature,
                                                  std::string_view operation_id, int32_t quantity,
                                                  int max_attempts,
                                                  std::optional<milliseconds> retry_delay,
                                                  std::stop_token cancel) {
  const ConsumeInputs in{license_key, feature, operation_id, quantity};
  // No hardware id is passed, so the device comes from the leased entry, or from a lookup when
  // nothing could be prepared.
  return RetryLoop(in, max_attempts, std::nullopt, retry_delay, cancel, logger, &exchange);
}

// A single attempt without an exchange; a retryable failure is left to the caller.
MeterConsumeResult MeterManager::ConsumeCoreAsync(const std::optional<std::string>& license_key,
                                                  const std::optional<std::string>& feature,
                                                  int32_t quantity,
                                                  const std::optional<std::string>& operation_id,
                                                  const std::optional<std::string>& hardware_id,
                                                  std::stop_token cancel) {
  const ConsumeInputs in{View(license_key), View(feature), View(operation_id), quantity};
  // The device identifier is looked up only once the inputs pass.
  const bool inputs_pass = !Blank(in.license_key) && !Blank(in.feature) && quantity >= 1 &&
                           !Blank(in.operation_id);
  // With failing inputs the device may be empty, but it is never sent: Attempt repeats the same
  // checks and returns first. The two sets of checks have to be changed together.
  const std::string device =
      hardware_id ? *hardware_id : (inputs_pass ? TryGetHardwareId() : std::string());
  const LoggerPtr logger = Logger();
  // The empty lease and the spare string only fill parameters. Without an exchange, Attempt
  // neither takes a lease nor writes to the string.
  MeterExchange::Lease none;
  std::string_view device_view = device;
  std::string unused;
  return Attempt(in, device_view, unused, *logger, nullptr, none, cancel);
}

}  // namespace ombrasil
