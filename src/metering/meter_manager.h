#pragma once
// Metering: consuming credit under an idempotent operation id, with
// automatic re-sending of transient failures, and reading the balance.
//
// MeterManager has no instances. Its process-wide state is made on first
// use and never destroyed:
//   - the metering logger, one atomic slot: SetLogger swaps it, last writer
//     wins; every operation reads it once when it starts and keeps that
//     logger throughout;
//   - the device identifier, obtained at most once per process under its
//     own lock (an empty value is kept too, never asked again).
// No lock is held during an HTTP exchange or a pause.
//
// Threads: everything may be called from any thread at once. Operations run
// on the calling thread and block it, pauses between attempts included;
// nothing runs in the background.
//
// Failures: expected failures are results. Only cancellation and the
// transport's time-out (OperationCanceledError, HttpTimeoutError) are
// thrown, unchanged.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "logging/license_logger.h"
#include "metering/meter_balance_result.h"
#include "metering/meter_consume_result.h"
#include "transport/sdk_json.h"

namespace ombrasil {

class MeterExchange;

class MeterManager {
 public:
  static constexpr int kDefaultMaxAttempts = 3;
  static constexpr std::chrono::milliseconds kDefaultRetryDelay{500};
  // For a client whose options hold no licence key (the client wrappers).
  static constexpr std::string_view kNoLicenseKeyMessage =
      "No license key is available for this client.";

  // Replaces the metering logger; null installs the shared null logger.
  static void SetLogger(LoggerPtr logger);
  // The metering logger in force; never null.
  static LoggerPtr Logger();

  // Up to `max_attempts` attempts (1 when it is below 1), the same request
  // every time; a retryable failure is re-sent after retry_delay x attempt
  // (500 ms, then 1000 ms by default), measured on a monotonic clock.
  // `hardware_id` absent: the cached device identifier. A negative
  // retry_delay throws std::invalid_argument before anything is sent.
  static MeterConsumeResult ConsumeWithRetryCoreAsync(
      const std::optional<std::string>& license_key, const std::optional<std::string>& feature,
      const std::optional<std::string>& operation_id, int32_t quantity, int max_attempts,
      const std::optional<std::string>& hardware_id = std::nullopt,
      std::optional<std::chrono::milliseconds> retry_delay = std::nullopt,
      std::stop_token cancel = {});

  // The retry loop for a client: over the client's prepared exchange, with
  // the client's logger (the one a client call installs as the metering
  // logger) and the device identifier the exchange was prepared with.
  static MeterConsumeResult ConsumeForClient(MeterExchange& exchange, ILicenseLogger& logger,
                                             std::string_view license_key,
                                             std::string_view feature,
                                             std::string_view operation_id, int32_t quantity,
                                             int max_attempts,
                                             std::optional<std::chrono::milliseconds> retry_delay,
                                             std::stop_token cancel);

  // One attempt: the input checks, then at most one request.
  static MeterConsumeResult ConsumeCoreAsync(const std::optional<std::string>& license_key,
                                             const std::optional<std::string>& feature,
                                             int32_t quantity,
                                             const std::optional<std::string>& operation_id,
                                             const std::optional<std::string>& hardware_id,
                                             std::stop_token cancel = {});

  // The same for a client, over its prepared exchange and with its logger.
  static MeterBalanceResult GetBalanceForClient(MeterExchange& exchange, ILicenseLogger& logger,
                                                std::string_view license_key,
                                                std::stop_token cancel);

  // One GET of the balance; never retried.
  static MeterBalanceResult GetBalanceCoreAsync(const std::optional<std::string>& license_key,
                                                std::stop_token cancel = {});

  // The device identifier, obtained once per process (HardwareIdCache, shared
  // with usage reports); "" when it cannot be had. Never throws. Blocks on
  // the first call (store and file I/O).
  static std::string TryGetHardwareId();

  // The service's envelope of `Payload`; absent for a blank body or one that
  // does not read as that shape.
  template <class T>
  static std::optional<T> TryDeserialize(std::optional<std::string_view> body) {
    if (!body || IsBlankBody(*body)) return std::nullopt;
    try {
      return SdkJson::Deserialize<T>(*body);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The body's error code when it names a non-blank one, else the code of
  // the status (401 "Unauthorized" ... 5xx "ServerError").
  static std::string MapStatusToErrorCode(int status, std::optional<std::string_view> body);
  // A JSON string "errorCode" at the top level, else inside a "data" object;
  // absent otherwise. Never throws.
  static std::optional<std::string> TryExtractErrorCode(std::optional<std::string_view> body);
  // The service's own text for a failed status, unless it only repeats the
  // code; then the code's description when it has one.
  static std::string FriendlyMessage(int status, std::optional<std::string_view> body,
                                     const std::optional<std::string>& code);
  // The fixed description of a code (exact comparison), or absent.
  static std::optional<std::string> DescribeErrorCode(const std::optional<std::string>& code);
  // "NetworkError", "ConcurrencyConflict", "ServerError", "InternalError",
  // ignoring case.
  static bool IsRetryableCode(std::string_view code);

  // A failed result with balance 0.
  static MeterConsumeResult Fail(std::string message, std::string error_code);

  // A new operation id for one logical operation (a random UUID). Reuse it
  // on every retry of that operation. Throws std::runtime_error when the
  // random generator fails.
  static std::string CreateOperationId();

  // Test seam: forget the cached device identifier; the next need asks
  // `source` (when given) instead of the protected store.
  static void ResetHardwareIdForTesting(std::function<std::string()> source = {});

 private:
  static bool IsBlankBody(std::string_view body);
};

}  // namespace ombrasil
