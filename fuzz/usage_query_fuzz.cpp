// The query argument of lp_client_usage: a text either reads as two
// optional bounds or is refused with a description, and the address made
// from the bounds holds only unreserved characters and %XX escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"
#include "native/native_api.h"
#include "usage/usage_report_manager.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Lower-case digits are left out on purpose of the check: %3A passes, %3a aborts.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrasil;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Value root;
  json::ParseError error;
  // Root may be any JSON value from here on, not just an object, so Date also meets arrays,
  // numbers and null.
  if (!json::Parse(text, json::Syntax::Strict, root, error)) return 0;
  std::optional<DateTime> from, to;
  try {
    from = NativeApi::Date(root, "from");
    to = NativeApi::Date(root, "to");
  } catch (const std::invalid_argument& refused) {
    Check(refused.what()[0] != '\0');
    return 0;
  }
  Check(!from || from->kind() == DateTimeKind::Utc);
  Check(!to || to->kind() == DateTimeKind::Utc);
  const std::string target = UsageReportManager::UsageTarget(from, to);
  const std::string_view path = UsageReportManager::kUsagePath;
  Check(target.compare(0, path.size(), path) == 0);
  // Something follows the path exactly when at least one bound was given.
  Check((target.size() > path.size()) == (from || to));
  // Starts one past the path, leaving the separator unchecked. With no bounds the start lies
  // beyond the end and the loop does not run.
  for (size_t i = path.size() + 1; i < target.size(); ++i) {
    const char c = target[i];
    if (c == '%') {
      // The length test comes first so that a cut-off escape fails before its digits are read. For
      // a % at index 10, digits sit at 11 and 12, and the next pass starts at 13.
      Check(i + 2 < target.size() && IsHex(target[i + 1]) && IsHex(target[i + 2]));
      i += 2;
    } else {
      Check(Unreserved(c) || c == '=' || c == '&');
    }
  }
  return 0;
}
