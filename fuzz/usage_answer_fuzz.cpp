// The service's answers to a usage query: reading one never fails, and a
// readable answer makes a reply of strict JSON (dates in round-trip form,
// totals added without undefined overflow).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.h"
#include "native/native_api.h"
#include "usage/usage_report_manager.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrasil;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto answer = UsageReportManager::TryDeserialize<ApiEnvelope<UsagePayload>>(body);
  if (!answer || !answer->data) return 0;
  const UsagePayload& p = *answer->data;
  json::Writer w;
  w.StartObject();
  w.Key("from");
  w.String(FormatRoundTrip(p.From));
  w.Key("to");
  w.String(FormatRoundTrip(p.To));
  w.Key("lastEventAt");
  if (p.LastEventAt) w.String(FormatRoundTrip(*p.LastEventAt));
  else w.Null();
  w.Key("total");
  NativeApi::WriteTotals(w, UsageReportManager::ToTotals(p.Total));
  w.Key("byModel");
  w.StartArray();
  if (p.ByModel) {
    for (const auto& entry : *p.ByModel) NativeApi::WriteTotals(w, UsageReportManager::ToTotals(entry));
  }
  w.EndArray();
  w.EndObject();
  json::Value back;
  json::ParseError error;
  Check(json::Parse(w.Take(), json::Syntax::Strict, back, error));
  return 0;
}
