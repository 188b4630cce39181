#pragma once
// Exact arithmetic on the library's decimal amounts, for charging wallets.
// Every operation reports overflow instead of rounding or wrapping.
#include <cstdint>
#include <optional>

#include "common/decimal.h"

namespace ombrasil::emulator {

// a + b and a - b at the larger of the two scales; nullopt when the result
// does not fit 96 bits at that scale.
std::optional<Decimal> Add(const Decimal& a, const Decimal& b);
std::optional<Decimal> Subtract(const Decimal& a, const Decimal& b);
// a x n at the scale of a; nullopt on overflow.
std::optional<Decimal> Multiply(const Decimal& a, int64_t n);
// The smaller of two amounts.
const Decimal& Min(const Decimal& a, const Decimal& b);

}  // namespace ombrasil::emulator
