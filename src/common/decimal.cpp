#include "common/decimal.h"

#include <algorithm>

namespace ombrasil {

namespace {

using u128 = unsigned __int128;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

u128 Pow10(int n) {
  u128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// Compares a.coefficient x 10^(b.scale - a.scale) with b.coefficient
// without forming the product, which can exceed 128 bits.
std::strong_ordering CompareMagnitude(u128 ca, int sa, u128 cb, int sb) {
  if (sa == sb) return ca <=> cb;
  if (sa < sb) {
    const u128 p = Pow10(sb - sa);
    const u128 q = cb / p;
    const u128 r = cb % p;
    if (ca != q) return ca <=> q;
    return r == 0 ? std::strong_ordering::equal : std::strong_ordering::less;
  }
  const auto reverse = CompareMagnitude(cb, sb, ca, sa);
  return 0 <=> reverse;
}

}  // namespace

std::optional<Decimal> Decimal::Parse(std::string_view s) {
  // Grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  size_t i = 0;
  const size_t n = s.size();
  const bool negative = i < n && s[i] == '-';
  if (negative) ++i;
  const size_t int_begin = i;
  if (i >= n || !IsDigit(s[i])) return std::nullopt;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < n && IsDigit(s[i])) ++i;
  }
  const size_t int_end = i;
  size_t frac_begin = i;
  size_t frac_end = i;
  if (i < n && s[i] == '.') {
    frac_begin = ++i;
    while (i < n && IsDigit(s[i])) ++i;
    frac_end = i;
    if (frac_end == frac_begin) return std::nullopt;
  }
  int64_t exponent = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i >= n || !IsDigit(s[i])) return std::nullopt;
    // Saturates: any exponent past a billion overflows or rounds to zero.
    for (; i < n && IsDigit(s[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  // Significant digits without leading zeros, trailing zeros kept (they
  // make the scale), and the position of the decimal point relative to
  // them: value = 0.digits x 10^point.
  std::string digits;
  digits.reserve((int_end - int_begin) + (frac_end - frac_begin));
  digits.append(s.substr(int_begin, int_end - int_begin));
  digits.append(s.substr(frac_begin, frac_end - frac_begin));
  const int64_t fraction_digits = static_cast<int64_t>(frac_end - frac_begin);
  const size_t first = digits.find_first_not_of('0');

  Decimal d;
  d.negative_ = negative;
  if (first == std::string::npos) {
    // Zero keeps its scale: "0.00" stays "0.00", capped at 28 places.
    const int64_t scale = fraction_digits - exponent;
    d.scale_ = static_cast<uint8_t>(std::clamp<int64_t>(scale, 0, kMaxScale));
    return d;
  }
  digits.erase(0, first);
  int64_t e = static_cast<int64_t>(digits.size()) - fraction_digits + exponent;

  // Take digits while they fit in 96 bits and the scale stays within 28,
  // padding with zeros while the point lies to the right of them.
  u128 coefficient = 0;
  size_t next = 0;
  while (e > 0 || (next < digits.size() && e > -kMaxScale)) {
    const int digit = next < digits.size() ? digits[next] - '0' : 0;
    if (coefficient > (kMaxCoefficient - static_cast<unsigned>(digit)) / 10) break;
    coefficient = coefficient * 10 + static_cast<unsigned>(digit);
    if (next < digits.size()) ++next;
    --e;
  }
  // Round half to even on what was left over.
  if (next < digits.size() && digits[next] >= '5') {
    bool up = true;
    if (digits[next] == '5' && (coefficient & 1) == 0) {
      up = digits.find_first_not_of('0', next + 1) != std::string::npos;
    }
    if (up) {
      ++coefficient;
      if (coefficient > kMaxCoefficient) {
        // 2^96 rounded to one digit less.
        coefficient = kMaxCoefficient / 10 + 1;
        ++e;
      }
    }
  }
  if (e > 0) return std::nullopt;
  if (e < -kMaxScale) {
    // Too small for 28 places: zero at the finest scale.
    d.scale_ = kMaxScale;
    return d;
  }
  d.coefficient_ = coefficient;
  d.scale_ = static_cast<uint8_t>(-e);
  return d;
}

Decimal Decimal::FromInt64(int64_t v) {
  Decimal d;
  d.negative_ = v < 0;
  d.coefficient_ = v < 0 ? static_cast<u128>(-(v + 1)) + 1 : static_cast<u128>(v);
  return d;
}

std::optional<Decimal> Decimal::FromParts(bool negative, unsigned __int128 coefficient, int scale) {
  if (coefficient > kMaxCoefficient || scale < 0 || scale > kMaxScale) return std::nullopt;
  Decimal d;
  d.negative_ = negative;
  d.coefficient_ = coefficient;
  d.scale_ = static_cast<uint8_t>(scale);
  return d;
}

std::string Decimal::ToString() const {
  std::string digits;
  u128 c = coefficient_;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(c % 10)));
    c /= 10;
  } while (c != 0);
  while (digits.size() < static_cast<size_t>(scale_) + 1) digits.push_back('0');
  std::string out;
  out.reserve(digits.size() + 2);
  if (negative_ && coefficient_ != 0) out.push_back('-');
  for (size_t i = digits.size(); i-- > 0;) {
    out.push_back(digits[i]);
    if (i == scale_ && i != 0) out.push_back('.');
  }
  return out;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  const bool a_neg = a.negative_ && a.coefficient_ != 0;
  const bool b_neg = b.negative_ && b.coefficient_ != 0;
  if (a.coefficient_ == 0 && b.coefficient_ == 0) return std::strong_ordering::equal;
  if (a_neg != b_neg) return a_neg ? std::strong_ordering::less : std::strong_ordering::greater;
  const auto m = CompareMagnitude(a.coefficient_, a.scale_, b.coefficient_, b.scale_);
  return a_neg ? (0 <=> m) : m;
}

}  // namespace ombrasil
