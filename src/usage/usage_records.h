#pragma once
// Payloads of the service's answers to reports and queries, read inside
// ApiEnvelope (names ignoring case, unknown members ignored, a member of the
// wrong type making the whole answer unreadable).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "transport/sdk_json.h"

namespace ombrasil {

struct ItemPayload {
  std::optional<std::string> EventId;
  std::optional<std::string> Status;
  std::optional<std::string> Code;
  std::optional<std::string> Message;
};
void ReadJson(JsonRecordReader& reader, ItemPayload& payload);

// "data" of a report answer. Null entries of "results" are no verdicts and
// are skipped; any other entry that is not an object is unreadable.
struct RecordPayload {
  int32_t Accepted = 0;
  int32_t Duplicates = 0;
  int32_t Quarantined = 0;
  int32_t Rejected = 0;
  std::optional<std::vector<ItemPayload>> Results;
};
void ReadJson(JsonRecordReader& reader, RecordPayload& payload);

struct TotalsPayload {
  std::optional<std::string> Meter;
  std::optional<std::string> Model;
  int64_t EventCount = 0;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CachedInputTokens = 0;
  int64_t CacheWriteTokens = 0;
  int64_t ReasoningTokens = 0;
  int64_t Quantity = 0;
};
void ReadJson(JsonRecordReader& reader, TotalsPayload& payload);

// "data" of a query answer. Dates keep the zone their text names.
struct UsagePayload {
  DateTime From;
  DateTime To;
  std::optional<TotalsPayload> Total;
  // A null entry stays as an absent one (defaults when turned into totals).
  std::optional<std::vector<std::optional<TotalsPayload>>> ByModel;
  std::optional<DateTime> LastEventAt;
  bool AppReportingAllowed = false;
};
void ReadJson(JsonRecordReader& reader, UsagePayload& payload);

}  // namespace ombrasil
