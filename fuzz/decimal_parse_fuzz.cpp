// A decimal that reads must write back as text that reads to the same
// value and scale; what it writes is a plain JSON number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "common/json.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto d = ombrasil::Decimal::Parse(text);
  if (!d) return 0;
  Check(d->scale() >= 0 && d->scale() <= ombrasil::Decimal::kMaxScale);
  Check(d->coefficient() <= ombrasil::Decimal::kMaxCoefficient);
  const std::string written = d->ToString();
  Check(written.find_first_of("eE") == std::string::npos);
  const auto back = ombrasil::Decimal::Parse(written);
  Check(back.has_value());
  Check(*back == *d);
  Check(back->scale() == d->scale());
  Check(back->ToString() == written);
  ombrasil::json::Writer w;
  w.RawNumber(written);  // throws, and so fails, if it were no JSON number
  return 0;
}
