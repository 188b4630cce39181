#pragma once
// Usage events as the application hands them in, their normalised wire
// form, and the body of one report request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/json.h"

namespace ombrasil {

// One event as the application describes it. Nothing is range-checked:
// negative counts and odd texts go to the service, which judges them.
struct UsageEvent {
  std::string EventId;
  std::string Meter = "llm";
  std::string Model;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CachedInputTokens = 0;
  int64_t CacheWriteTokens = 0;
  int64_t ReasoningTokens = 0;
  int64_t Quantity = 0;
  std::optional<DateTime> OccurredAt;  // keeps its zone mark until normalised

  friend bool operator==(const UsageEvent&, const UsageEvent&) = default;
};

// The wire form of one event: the texts trimmed, a blank meter as "llm",
// OccurredAt in UTC.
struct UsageReportEvent {
  std::string EventId;
  std::string Meter;
  std::string Model;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CachedInputTokens = 0;
  int64_t CacheWriteTokens = 0;
  int64_t ReasoningTokens = 0;
  int64_t Quantity = 0;
  std::optional<DateTime> OccurredAt;

  friend bool operator==(const UsageReportEvent&, const UsageReportEvent&) = default;

  // The normalisation.
  static UsageReportEvent From(const UsageEvent& event);
};

// The body of one report request: {"events":[...]}, every event with all
// ten members in their fixed order.
struct UsageReportRequest {
  std::vector<UsageReportEvent> Events;
};
void WriteJson(json::Writer& writer, const UsageReportEvent& event);
void WriteJson(json::Writer& writer, const UsageReportRequest& request);
// The wire form of `event` normalised, without making the record first.
void WriteNormalizedJson(json::Writer& writer, const UsageEvent& event);

}  // namespace ombrasil
