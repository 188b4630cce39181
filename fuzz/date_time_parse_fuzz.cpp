// Every date that reads must write in the round-trip and trimmed forms as
// text that reads back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/date_time.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrasil;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (const auto utc = ParseIso8601AsUtc(text, &error)) {
    Check(utc->kind() == DateTimeKind::Utc);
    const auto again = ParseIso8601AsUtc(FormatRoundTrip(*utc));
    Check(again && again->ticks() == utc->ticks());
    const auto trimmed = ParseIso8601AsUtc(FormatUtcTrimmed(*utc));
    Check(trimmed && trimmed->ticks() == utc->ticks());
    Check(FormatLogStamp(*utc).size() == 23 && FormatCompactDate(*utc).size() == 8);
  } else {
    Check(!error.empty());
  }
  if (const auto kept = ParseIso8601KeepingZone(text)) {
    const auto again = ParseIso8601KeepingZone(FormatRoundTrip(*kept));
    Check(again.has_value());
    Check(again->ToUtc().ticks() == kept->ToUtc().ticks());
  }
  return 0;
}
