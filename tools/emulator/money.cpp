#include "money.h"

namespace ombrasil::emulator {

namespace {

using u128 = unsigned __int128;

// The coefficient of `d` at `scale` (not below d.scale()); nullopt when it
// leaves the 96-bit range.
std::optional<u128> CoefficientAt(const Decimal& d, int scale) {
  u128 c = d.coefficient();
  for (int s = d.scale(); s < scale; ++s) {
    if (c > Decimal::kMaxCoefficient / 10) return std::nullopt;
    c *= 10;
  }
  return c;
}

// Signed sum of two magnitudes below 2^96: fits __int128 without overflow.
std::optional<Decimal> Combine(const Decimal& a, const Decimal& b, bool negate_b) {
  const int scale = a.scale() > b.scale() ? a.scale() : b.scale();
  const std::optional<u128> ca = CoefficientAt(a, scale);
  const std::optional<u128> cb = CoefficientAt(b, scale);
  if (!ca || !cb) return std::nullopt;
  const __int128 va = a.is_negative() ? -static_cast<__int128>(*ca) : static_cast<__int128>(*ca);
  const bool b_negative = b.is_negative() != negate_b;
  const __int128 vb = b_negative ? -static_cast<__int128>(*cb) : static_cast<__int128>(*cb);
  const __int128 sum = va + vb;
  const u128 magnitude = sum < 0 ? static_cast<u128>(-sum) : static_cast<u128>(sum);
  return Decimal::FromParts(sum < 0, magnitude, scale);
}

}  // namespace

std::optional<Decimal> Add(const Decimal& a, const Decimal& b) { return Combine(a, b, false); }

std::optional<Decimal> Subtract(const Decimal& a, const Decimal& b) {
  return Combine(a, b, true);
}

std::optional<Decimal> Multiply(const Decimal& a, int64_t n) {
  const bool n_negative = n < 0;
  const u128 magnitude_n = n_negative ? static_cast<u128>(-(n + 1)) + 1 : static_cast<u128>(n);
  if (magnitude_n != 0 && a.coefficient() > Decimal::kMaxCoefficient / magnitude_n) {
    return std::nullopt;
  }
  const u128 product = a.coefficient() * magnitude_n;
  return Decimal::FromParts(product != 0 && (a.is_negative() != n_negative), product, a.scale());
}

const Decimal& Min(const Decimal& a, const Decimal& b) { return b < a ? b : a; }

}  // namespace ombrasil::emulator
