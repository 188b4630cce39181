// The usage operations of the C interface: reading the events and the query
// period from their JSON arguments, and writing the replies.
#include <stdexcept>

#include "common/text.h"
#include "native/license_client.h"
#include "native/native_api.h"
#include "native/usage_events_reader.h"
#include "usage/usage_report_manager.h"

namespace ombrasil::NativeApi {
namespace {

// The result may point into json_text, so the caller's string must outlive it. The "{}" given for
// absent or blank text means no bounds for a query, but is refused for events, which need an
// events array.
std::string_view ArgumentText(const std::optional<std::string>& json_text) {
  std::string_view text = json_text ? std::string_view(*json_text) : std::string_view();
  return text::IsBlank(text) ? std::string_view("{}") : text;
}

json::Value ParseArgument(std::string_view text) {
  json::Value root;
  json::ParseError error;
  if (!json::Parse(text, json::Syntax::Strict, root, error)) {
    // Thrown as std::invalid_argument because Usage catches that type to build its "Invalid usage
    // query: " reply.
    throw std::invalid_argument(error.message);
  }
  return root;
}

void WriteReportResult(json::Writer& w, const UsageReportResult& r) {
  w.StartObject();
  w.Key("success");
  w.Bool(r.Success);
  w.Key("errorCode");
  w.OptionalString(r.ErrorCode);
  w.Key("message");
  w.OptionalString(r.Message);
  w.Key("accepted");
  w.Int64(r.Accepted);
  w.Key("duplicates");
  w.Int64(r.Duplicates);
  w.Key("quarantined");
  w.Int64(r.Quarantined);
  w.Key("rejected");
  w.Int64(r.Rejected);
  w.Key("results");
  w.StartArray();
  for (const UsageEventResult& e : r.Results) {
    w.StartObject();
    w.Key("eventId");
    w.String(e.EventId);
    w.Key("status");
    w.String(e.Status);
    w.Key("code");
    w.OptionalString(e.Code);
    w.Key("message");
    w.OptionalString(e.Message);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

void WriteUsage(json::Writer& w, const LicenseUsageResult& r) {
  w.StartObject();
  w.Key("from");
  w.String(FormatRoundTrip(r.From));
  w.Key("to");
  w.String(FormatRoundTrip(r.To));
  // The key is written even without a value, as an explicit null, so readers find the same
  // properties in each usage reply.
  w.Key("lastEventAt");
  if (r.LastEventAt) w.String(FormatRoundTrip(*r.LastEventAt));
  else w.Null();
  w.Key("appReportingAllowed");
  w.Bool(r.AppReportingAllowed);
  w.Key("total");
  WriteTotals(w, r.Total);
  w.Key("byModel");
  w.StartArray();
  for (const UsageTotals& t : r.ByModel) WriteTotals(w, t);
  w.EndArray();
  w.EndObject();
}

std::string InvalidArgument(std::string message) {
  return Error(std::string("InvalidArgument"), std::move(message));
}

}  // namespace

std::vector<UsageEvent> ParseUsageEvents(const std::optional<std::string>& events_json) {
  const std::string_view text = ArgumentText(events_json);
  // An empty optional means that the streaming reader gave up, not that the text is wrong.
  // ReadTree then starts again from the beginning and either returns the events or throws the
  // description for the reply.
  if (std::optional<std::vector<UsageEvent>> events = usage_events::TryReadStreaming(text)) {
    return std::move(*events);
  }
  return usage_events::ReadTree(text);
}

std::optional<DateTime> Date(const json::Value& element, std::string_view name) {
  const std::string* text = element.FindString(name);
  if (text == nullptr || text->empty()) return std::nullopt;
  std::string error;
  std::optional<DateTime> t = ParseIso8601AsUtc(*text, &error);
  // A malformed date is an error, unlike a missing or empty one: reading it as absent would
  // silently widen the period asked for.
  if (!t) throw std::invalid_argument(error);
  return t;
}

// Writes one complete object, so the caller must be at a place where a value is allowed: after the
// "total" key or inside the "byModel" array.
void WriteTotals(json::Writer& w, const UsageTotals& t) {
  w.StartObject();
  w.Key("meter");
  w.OptionalString(t.Meter);
  w.Key("model");
  w.OptionalString(t.Model);
  w.Key("eventCount");
  w.Int64(t.EventCount);
  w.Key("inputTokens");
  w.Int64(t.InputTokens);
  w.Key("outputTokens");
  w.Int64(t.OutputTokens);
  w.Key("cachedInputTokens");
  w.Int64(t.CachedInputTokens);
  w.Key("cacheWriteTokens");
  w.Int64(t.CacheWriteTokens);
  w.Key("reasoningTokens");
  w.Int64(t.ReasoningTokens);
  w.Key("quantity");
  w.Int64(t.Quantity);
  w.Key("totalTokens");
  w.Int64(t.TotalTokens());
  w.EndObject();
}

std::string ReportUsage(LicenseClient& client, const std::optional<std::string>& events_json) {
  std::vector<UsageEvent> events;
  // The guard covers the parsing only. A std::invalid_argument thrown by the service call must not
  // be reported as bad events; it goes on to Run instead.
  try {
    events = ParseUsageEvents(events_json);
  } catch (const std::invalid_argument& bad) {
    return InvalidArgument("Invalid usage events: " + std::string(bad.what()));
  }
  const UsageReportResult result = client.ReportUsageAsync(events);
  // A failed report that still holds per-event results is sent as "ok":true with "success":false
  // inside the result, so the caller does not lose them. For example, 250 events go out in batches
  // of 100, 100 and 50, and results held from some of them remain useful. Callers therefore have
  // to check "success" as well as "ok".
  if (!result.Success && result.Results.empty()) {
    return Error(result.ErrorCode.value_or("RequestFailed"),
                 result.Message.value_or("The usage report failed."));
  }
  return Ok([&](json::Writer& w) {
    w.Key("result");
    WriteReportResult(w, result);
  });
}

std::string Usage(LicenseClient& client, const std::optional<std::string>& query_json) {
  std::optional<DateTime> from, to;
  try {
    const json::Value root = ParseArgument(ArgumentText(query_json));
    // The bounds are read in order, so when both are malformed the reply describes "from". Nothing
    // here compares the two, so a reversed period is passed on as given.
    from = Date(root, "from");
    to = Date(root, "to");
  } catch (const std::invalid_argument& bad) {
    return InvalidArgument("Invalid usage query: " + std::string(bad.what()));
  }
  const LicenseUsageResult result = client.GetUsageAsync(from, to);
  // There is no partial outcome to keep for a query, so a failure always becomes an error
  // envelope, with fallback texts where the result carries none.
  if (!result.Success) {
    return Error(result.ErrorCode.value_or("RequestFailed"),
                 result.Message.value_or("Reading usage failed."));
  }
  return Ok([&](json::Writer& w) {
    w.Key("usage");
    WriteUsage(w, result);
  });
}

}  // namespace ombrasil::NativeApi
