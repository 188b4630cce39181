// Usage reports: batches of 100, one after another, each re-sent with the
// identical body while its failure may be passing.
//
// The body of a batch is written once and sent on every attempt, so the
// service sees the same event ids each time and can recognise events it
// recorded during an attempt whose answer was lost.
#include <algorithm>

#include "common/failure_text.h"
#include "config/sdk_configuration.h"
#include "store/hardware_id_cache.h"
#include "transport/cancellable_pause.h"
#include "transport/refused_key.h"
#include "transport/sdk_http_helper.h"
#include "usage/usage_report_manager.h"

namespace ombrasil {
namespace {

constexpr std::string_view kUnexpectedAnswer = "The server returned an unexpected usage response.";
constexpr std::string_view kUnreachable =
    "Could not reach the licensing server to report usage. Send the same reports again.";

UsageReportResult ReadAnswer(const HttpResponse& response, ILicenseLogger& logger) {
  if (response.status >= 200 && response.status <= 299) {
    auto envelope = UsageReportManager::TryDeserialize<ApiEnvelope<RecordPayload>>(response.body);
    // The envelope's own "success" and "message" are not consulted: a
    // readable payload is the answer.
    if (!envelope || !envelope->data) {
      return UsageReportResult::Failure(std::string(kUnexpectedAnswer), "InvalidResponse");
    }
    RecordPayload& p = *envelope->data;
    UsageReportResult r;
    r.Success = true;
    r.Accepted = p.Accepted;
    r.Duplicates = p.Duplicates;
    r.Quarantined = p.Quarantined;
    r.Rejected = p.Rejected;
    if (p.Results) {
      r.Results.reserve(p.Results->size());
      for (ItemPayload& item : *p.Results) {
        r.Results.push_back(UsageEventResult{std::move(item.EventId).value_or(std::string()),
                                             std::move(item.Status).value_or(std::string()),
                                             std::move(item.Code), std::move(item.Message)});
      }
    }
    return r;
  }
  std::string code = UsageReportManager::ErrorCode(response.status, response.body);
  std::string message = UsageReportManager::Message(response.status, response.body, code);
  logger.Log(LicenseLogLevel::Warning, "UsageReportManager.ReportAsync failed: {0} ({1})",
             {message, code});
  return UsageReportResult::Failure(std::move(message), std::move(code));
}

// One request carrying `body` (the batch's `count` events).
UsageReportResult SendBody(const std::string& license_key, const std::string& body, size_t count,
                           const std::stop_token& cancel) {
  const LoggerPtr logger = UsageReportManager::Logger();
  logger->Log(LicenseLogLevel::Debug, "UsageReportManager.ReportAsync: license={0} items={1}",
              {SdkHttpHelper::MaskKey(license_key), count});
  try {
    HttpRequest http;
    http.method = "POST";
    http.url = SdkConfiguration::ServerBaseEndpoint() + std::string(UsageReportManager::kEventsPath);
    http.SetContent(SdkJson::ContentFromJson(body));
    // The transport refuses a value with a line break or NUL before sending
    // (caught below), so a key cannot add headers of its own.
    http.AddHeader("X-License-Key", std::string(text::Trim(license_key)));
    std::string device = HardwareIdCache::Get();
    if (!device.empty()) http.AddHeader("X-Hardware-Id", std::move(device));
    SdkHttpHelper::AddAuthHeader(http);
    const HttpResponse response = SdkHttpHelper::Client().Send(http, cancel);
    return ReadAnswer(response, *logger);
  } catch (const OperationCanceledError&) {
    throw;  // cancellation and the time-out end the whole report
  } catch (const InvalidHeaderValueError& refused) {
    LogError(*logger, "UsageReportManager.ReportAsync error: {0}", {std::string(refused.what())});
    if (std::optional<RefusedKey> key = DescribeRefusedKey(refused)) {
      return UsageReportResult::Failure(std::move(key->message), std::move(key->error_code));
    }
    return UsageReportResult::Failure(std::string(kUnreachable), "NetworkError");
  } catch (...) {
    LogError(*logger, "UsageReportManager.ReportAsync error: {0}",
             {FailureText(std::current_exception())});
    return UsageReportResult::Failure(std::string(kUnreachable), "NetworkError");
  }
}

bool Blank(const std::optional<std::string>& s) { return !s || text::IsBlank(*s); }

}  // namespace

std::string UsageReportManager::RequestBody(std::span<const UsageEvent> batch) {
  json::Writer w;
  w.StartObject();
  w.Key("events");
  w.StartArray();
  for (const UsageEvent& e : batch) WriteNormalizedJson(w, e);
  w.EndArray();
  w.EndObject();
  return w.Take();
}

UsageReportResult UsageReportManager::SendAsync(const std::string& license_key,
                                                std::span<const UsageEvent> batch,
                                                std::stop_token cancel) {
  return SendBody(license_key, RequestBody(batch), batch.size(), cancel);
}

UsageReportResult UsageReportManager::SendWithRetryAsync(const std::string& license_key,
                                                         std::span<const UsageEvent> batch,
                                                         int max_attempts,
                                                         std::stop_token cancel) {
  const LoggerPtr logger = Logger();
  const int attempts = max_attempts >= 1 ? max_attempts : 1;
  const std::string body = RequestBody(batch);
  for (int attempt = 1;; ++attempt) {
    UsageReportResult result = SendBody(license_key, body, batch.size(), cancel);
    if (result.Success || !result.IsRetryable() || attempt >= attempts) return result;
    logger->Log(LicenseLogLevel::Warning,
                "UsageReportManager: attempt {0}/{1} failed with {2}; re-sending the same event "
                "ids.",
                {attempt, attempts, result.ErrorCode});
    PauseBetweenAttempts(kRetryDelay * attempt, cancel);
  }
}

UsageReportResult UsageReportManager::ReportAsync(const std::optional<std::string>& license_key,
                                                  const std::vector<UsageEvent>& events,
                                                  int max_attempts, std::stop_token cancel) {
  if (Blank(license_key)) {
    return UsageReportResult::Failure("A license key is required to report usage.",
                                      "InvalidLicense");
  }
  if (events.empty()) {
    return UsageReportResult::Failure("There is no usage to report.", "InvalidBatch");
  }
  const int attempts = max_attempts >= 1 ? max_attempts : 1;
  const std::span<const UsageEvent> all(events);
  std::vector<UsageEventResult> results;
  results.reserve(events.size());
  for (size_t offset = 0; offset < all.size(); offset += kBatchSize) {
    const std::span<const UsageEvent> batch =
        all.subspan(offset, std::min(kBatchSize, all.size() - offset));
    UsageReportResult outcome = SendWithRetryAsync(*license_key, batch, attempts, cancel);
    if (!outcome.Success) {
      if (results.empty()) return outcome;
      // The caller learns which events the service has already taken.
      UsageReportResult partial = UsageReportResult::Counted(std::move(results));
      partial.Success = false;
      partial.Message = std::move(outcome.Message);
      partial.ErrorCode = std::move(outcome.ErrorCode);
      return partial;
    }
    std::move(outcome.Results.begin(), outcome.Results.end(), std::back_inserter(results));
  }
  return UsageReportResult::Counted(std::move(results));
}

UsageReportResult UsageReportManager::ReportAsync(
    const std::optional<std::string>& license_key,
    const std::optional<std::vector<std::optional<UsageEvent>>>& events, int max_attempts,
    std::stop_token cancel) {
  std::vector<UsageEvent> present;
  if (events) {
    present.reserve(events->size());
    for (const std::optional<UsageEvent>& e : *events) {
      if (e) present.push_back(*e);
    }
  }
  return ReportAsync(license_key, present, max_attempts, std::move(cancel));
}

}  // namespace ombrasil
