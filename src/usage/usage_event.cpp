#include "usage/usage_event.h"

#include <string_view>

#include "common/text.h"

namespace ombrasil {
namespace {

std::string_view MeterOf(std::string_view meter) {
  return text::IsBlank(meter) ? std::string_view("llm") : text::Trim(meter);
}

std::optional<DateTime> InUtc(const std::optional<DateTime>& t) {
  if (!t) return std::nullopt;
  return t->ToUtc();
}

// The one writer of an event object, for the record and for the event it
// is made from alike.
template <class E>
void WriteFields(json::Writer& w, std::string_view event_id, std::string_view meter,
                 std::string_view model, const E& e, const std::optional<DateTime>& at) {
  w.StartObject();
  w.Key("eventId");
  w.String(event_id);
  w.Key("meter");
  w.String(meter);
  w.Key("model");
  w.String(model);
  w.Key("inputTokens");
  w.Int64(e.InputTokens);
  w.Key("outputTokens");
  w.Int64(e.OutputTokens);
  w.Key("cachedInputTokens");
  w.Int64(e.CachedInputTokens);
  w.Key("cacheWriteTokens");
  w.Int64(e.CacheWriteTokens);
  w.Key("reasoningTokens");
  w.Int64(e.ReasoningTokens);
  w.Key("quantity");
  w.Int64(e.Quantity);
  w.Key("occurredAt");
  if (at) w.String(FormatUtcTrimmed(*at));
  else w.Null();
  w.EndObject();
}

}  // namespace

UsageReportEvent UsageReportEvent::From(const UsageEvent& e) {
  UsageReportEvent r;
  r.EventId = text::Trim(e.EventId);
  r.Meter = MeterOf(e.Meter);
  r.Model = text::Trim(e.Model);
  r.InputTokens = e.InputTokens;
  r.OutputTokens = e.OutputTokens;
  r.CachedInputTokens = e.CachedInputTokens;
  r.CacheWriteTokens = e.CacheWriteTokens;
  r.ReasoningTokens = e.ReasoningTokens;
  r.Quantity = e.Quantity;
  r.OccurredAt = InUtc(e.OccurredAt);
  return r;
}

void WriteJson(json::Writer& w, const UsageReportEvent& e) {
  WriteFields(w, e.EventId, e.Meter, e.Model, e, e.OccurredAt);
}

void WriteNormalizedJson(json::Writer& w, const UsageEvent& e) {
  WriteFields(w, text::Trim(e.EventId), MeterOf(e.Meter), text::Trim(e.Model), e,
              InUtc(e.OccurredAt));
}

void WriteJson(json::Writer& w, const UsageReportRequest& request) {
  w.StartObject();
  w.Key("events");
  w.StartArray();
  for (const UsageReportEvent& e : request.Events) WriteJson(w, e);
  w.EndArray();
  w.EndObject();
}

}  // namespace ombrasil
