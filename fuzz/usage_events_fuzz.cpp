// The events argument of lp_client_report_usage: the streaming reader must
// agree with the document reader whenever it answers, a refusal must be an
// argument error with a description, and the events must make a body that
// reads back as strict JSON with one object per event.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "native/usage_events_reader.h"
#include "usage/usage_report_manager.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrasil;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::vector<UsageEvent>> streamed = usage_events::TryReadStreaming(text);
  std::vector<UsageEvent> events;
  try {
    events = usage_events::ReadTree(text);
  } catch (const std::invalid_argument& refused) {
    Check(!streamed);
    Check(refused.what()[0] != '\0');
    return 0;
  }
  if (streamed) Check(*streamed == events);
  if (events.empty()) return 0;
  const std::span<const UsageEvent> all(events);
  for (size_t first = 0; first < all.size(); first += UsageReportManager::kBatchSize) {
    const auto batch =
        all.subspan(first, std::min(UsageReportManager::kBatchSize, all.size() - first));
    const std::string body = UsageReportManager::RequestBody(batch);
    json::Value back;
    json::ParseError error;
    Check(json::Parse(body, json::Syntax::Strict, back, error));
    const json::Value* list = back.Find("events");
    Check(list != nullptr && list->items().size() == batch.size());
    for (const json::Value& e : list->items()) Check(e.members().size() == 10);
  }
  return 0;
}
