#include "usage/usage_records.h"

namespace ombrasil {
namespace {

std::optional<DateTime> DateOf(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return ParseIso8601KeepingZone(v.text());
}

template <class T>
std::optional<T> RecordOf(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  JsonRecordReader nested(v);
  T record{};
  ReadJson(nested, record);
  if (!nested.ok()) return std::nullopt;
  return record;
}

}  // namespace

void ReadJson(JsonRecordReader& reader, ItemPayload& p) {
  reader.String("EventId", p.EventId);
  reader.String("Status", p.Status);
  reader.String("Code", p.Code);
  reader.String("Message", p.Message);
}

void ReadJson(JsonRecordReader& reader, RecordPayload& p) {
  reader.Int32("Accepted", p.Accepted);
  reader.Int32("Duplicates", p.Duplicates);
  reader.Int32("Quarantined", p.Quarantined);
  reader.Int32("Rejected", p.Rejected);
  reader.Parsed("Results", p.Results,
                [](const json::Value& v) -> std::optional<std::vector<ItemPayload>> {
                  if (!v.is_array()) return std::nullopt;
                  std::vector<ItemPayload> items;
                  items.reserve(v.items().size());
                  for (const json::Value& item : v.items()) {
                    if (item.is_null()) continue;
                    std::optional<ItemPayload> read = RecordOf<ItemPayload>(item);
                    if (!read) return std::nullopt;
                    items.push_back(std::move(*read));
                  }
                  return items;
                });
}

void ReadJson(JsonRecordReader& reader, TotalsPayload& p) {
  reader.String("Meter", p.Meter);
  reader.String("Model", p.Model);
  reader.Int64("EventCount", p.EventCount);
  reader.Int64("InputTokens", p.InputTokens);
  reader.Int64("OutputTokens", p.OutputTokens);
  reader.Int64("CachedInputTokens", p.CachedInputTokens);
  reader.Int64("CacheWriteTokens", p.CacheWriteTokens);
  reader.Int64("ReasoningTokens", p.ReasoningTokens);
  reader.Int64("Quantity", p.Quantity);
}

void ReadJson(JsonRecordReader& reader, UsagePayload& p) {
  reader.Parsed("From", p.From, DateOf);
  reader.Parsed("To", p.To, DateOf);
  reader.Record("Total", p.Total);
  using Entries = std::vector<std::optional<TotalsPayload>>;
  reader.Parsed("ByModel", p.ByModel, [](const json::Value& v) -> std::optional<Entries> {
    if (!v.is_array()) return std::nullopt;
    Entries entries;
    entries.reserve(v.items().size());
    for (const json::Value& item : v.items()) {
      if (item.is_null()) {
        entries.emplace_back();
        continue;
      }
      std::optional<TotalsPayload> read = RecordOf<TotalsPayload>(item);
      if (!read) return std::nullopt;
      entries.push_back(std::move(read));
    }
    return entries;
  });
  reader.Parsed("LastEventAt", p.LastEventAt, DateOf);
  reader.Bool("AppReportingAllowed", p.AppReportingAllowed);
}

}  // namespace ombrasil
