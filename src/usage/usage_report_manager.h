#pragma once
// Usage reporting: events sent in batches of 100 with retries, and the
// usage query.
//
// UsageReportManager has no instances. Its one piece of process-wide state
// is the usage logger slot (a SharedSlot: SetLogger replaces it, last
// writer wins; each batch and each request reads it once when it starts).
// It is made on first use and never destroyed. The device identifier comes
// from the store layer's one process-wide cache, shared with metering.
//
// Threads: everything may be called from any thread at once. Operations run
// on the calling thread and block it, pauses between attempts included; a
// pause is a sleep on the monotonic clock that ends early only when the
// caller cancels. No lock is held during an exchange or a pause.
//
// Failures: expected failures are results. Only cancellation and the
// transport's time-out (OperationCanceledError, HttpTimeoutError) are
// thrown, unchanged; the query also lets a missing base endpoint through.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "common/text.h"
#include "logging/license_logger.h"
#include "transport/sdk_json.h"
#include "usage/license_usage_result.h"
#include "usage/usage_event.h"
#include "usage/usage_records.h"
#include "usage/usage_report_result.h"

namespace ombrasil {

class UsageReportManager {
 public:
  static constexpr size_t kBatchSize = 100;
  static constexpr int kDefaultMaxAttempts = 3;
  static constexpr std::chrono::milliseconds kRetryDelay{500};
  static constexpr std::string_view kEventsPath = "/usage/v1/app/events";
  static constexpr std::string_view kUsagePath = "/usage/v1/app/usage";
  // For a client whose options hold no licence key (the client wrappers).
  static constexpr std::string_view kNoLicenseKeyMessage =
      "No license key is available for this client.";

  // Replaces the usage logger; null installs the shared null logger.
  static void SetLogger(LoggerPtr logger);
  // The usage logger in force; never null.
  static LoggerPtr Logger();

  // Batches of 100 go strictly one after another; the first batch that
  // still fails after its attempts ends the report, and the batches after it
  // are not sent. `max_attempts` below 1 counts as 1.
  static UsageReportResult ReportAsync(const std::optional<std::string>& license_key,
                                       const std::vector<UsageEvent>& events, int max_attempts,
                                       std::stop_token cancel = {});
  // The same, for a sequence that may be absent or hold absent entries
  // (they are dropped).
  static UsageReportResult ReportAsync(
      const std::optional<std::string>& license_key,
      const std::optional<std::vector<std::optional<UsageEvent>>>& events, int max_attempts,
      std::stop_token cancel = {});

  // One batch, at most `max_attempts` sendings (1 when below 1) of the
  // identical body, re-sent after attempt x 500 ms when the failure is
  // retryable.
  static UsageReportResult SendWithRetryAsync(const std::string& license_key,
                                              std::span<const UsageEvent> batch, int max_attempts,
                                              std::stop_token cancel = {});
  // One request for one batch.
  static UsageReportResult SendAsync(const std::string& license_key,
                                     std::span<const UsageEvent> batch,
                                     std::stop_token cancel = {});

  // One GET of the totals; never retried.
  static LicenseUsageResult GetUsageAsync(const std::optional<std::string>& license_key,
                                          std::optional<DateTime> from,
                                          std::optional<DateTime> to,
                                          std::stop_token cancel = {});
  // The query's address below the base endpoint: the path, then "from" and
  // "to" in UTC round-trip form, percent-encoded.
  static std::string UsageTarget(const std::optional<DateTime>& from,
                                 const std::optional<DateTime>& to);

  static UsageTotals ToTotals(const std::optional<TotalsPayload>& payload);
  // Utc unchanged; Local converted with the machine's rules; unmarked taken
  // as UTC and only marked so.
  static DateTime ToUtc(const DateTime& t) { return t.ToUtc(); }

  // The error code of a failed request: the body's own top-level
  // "errorCode" when it is a non-blank string, else the code of the status.
  static std::string ErrorCode(int status, std::optional<std::string_view> body);
  // A top-level JSON string "errorCode" (exact name); absent otherwise.
  static std::optional<std::string> MeterManagerErrorCode(std::optional<std::string_view> body);
  // The service's text unless it only repeats the code; then the code's
  // description when it has one.
  static std::string Message(int status, std::optional<std::string_view> body,
                             const std::string& code);

  // The service's envelope of `T`; absent for a blank or unreadable body.
  template <class T>
  static std::optional<T> TryDeserialize(std::optional<std::string_view> body) {
    if (!body || text::IsBlank(*body)) return std::nullopt;
    try {
      return SdkJson::Deserialize<T>(*body);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The body of one request for `batch`: the same text as the
  // UsageReportRequest of the normalised events, written straight from the
  // events so each text is copied once, into the body.
  static std::string RequestBody(std::span<const UsageEvent> batch);
};

}  // namespace ombrasil
