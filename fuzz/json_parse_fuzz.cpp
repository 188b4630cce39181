// Both syntaxes must either refuse a text or give a tree whose compact form
// is strict JSON that reads back to the same form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "common/json.h"
#include "common/text.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Touch(const ombrasil::json::Value& root) {
  // Exercise the readers of every top-level member.
  for (const auto& m : root.members()) {
    Check(root.Find(m.name) != nullptr);
    Check(root.FindIgnoreCase(m.name) != nullptr);
    if (m.value.is_number()) {
      (void)m.value.as_int64();
      (void)m.value.as_int32();
      (void)ombrasil::Decimal::Parse(m.value.text());
    }
  }
  for (const auto& v : root.items()) {
    if (v.is_number()) (void)ombrasil::Decimal::Parse(v.text());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto syntax : {ombrasil::json::Syntax::Strict, ombrasil::json::Syntax::Lenient}) {
    ombrasil::json::Value v;
    ombrasil::json::ParseError error;
    if (!ombrasil::json::Parse(text, syntax, v, error)) {
      Check(!error.message.empty() && v.is_null());
      continue;
    }
    Touch(v);
    const std::string out = ombrasil::json::Serialize(v);
    Check(out.find('\0') == std::string::npos);
    Check(ombrasil::text::SanitizeUtf8(out) == out);
    ombrasil::json::Value back;
    Check(ombrasil::json::Parse(out, ombrasil::json::Syntax::Strict, back, error));
    Check(ombrasil::json::Serialize(back) == out);
  }
  const std::string_view trimmed = ombrasil::text::Trim(text);
  Check(ombrasil::text::Trim(trimmed) == trimmed);
  return 0;
}
