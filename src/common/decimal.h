#pragma once
// Exact decimal amounts of credit.
//
// A value is sign x coefficient / 10^scale with a 96-bit unsigned
// coefficient and a scale of 0 to 28, the layout the service's platform uses
// for its decimals. The scale a value was read with is kept, so "12.50" is
// written back as "12.50"; comparison is by value, so 10 == 10.00. There is
// no binary floating point anywhere on this path.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrasil {

class Decimal {
 public:
  static constexpr int kMaxScale = 28;
  // 2^96 - 1, the largest coefficient.
  static constexpr unsigned __int128 kMaxCoefficient =
      (static_cast<unsigned __int128>(1) << 96) - 1;

  constexpr Decimal() = default;  // 0, written "0"

  // Reads the raw text of a JSON number (RFC 8259 grammar, nothing around
  // it). An exponent moves the decimal point ("1.50e1" is 15.0, "1e3" is
  // 1000, "5e-3" is 0.005). Digits that do not fit, past the 28th
  // fractional place or past 96 bits, are rounded half to even, so
  // "0.1234567890123456789012345678901" reads as 28 fractional digits.
  // A magnitude above 79228162514264337593543950335 after rounding, or text
  // that is not a JSON number, gives nullopt.
  static std::optional<Decimal> Parse(std::string_view json_number_literal);

  static Decimal FromInt64(int64_t v);
  // nullopt when coefficient > kMaxCoefficient or scale is outside 0..28.
  static std::optional<Decimal> FromParts(bool negative, unsigned __int128 coefficient,
                                          int scale);

  // Plain notation, never an exponent, with exactly scale() fractional
  // digits ("10.50", "0.005", "1000"). Zero never shows a sign: a value read
  // as "-0.0" is written "0.0".
  std::string ToString() const;

  bool is_zero() const { return coefficient_ == 0; }
  // The stored sign; a zero read as "-0" keeps it but still equals 0.
  bool is_negative() const { return negative_; }
  int scale() const { return scale_; }
  unsigned __int128 coefficient() const { return coefficient_; }

  // Exact comparison by value: scale and the sign of zero do not matter.
  friend bool operator==(const Decimal& a, const Decimal& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

 private:
  unsigned __int128 coefficient_ = 0;
  bool negative_ = false;
  uint8_t scale_ = 0;
};

}  // namespace ombrasil
