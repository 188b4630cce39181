#include "common/decimal.h"

#include <gtest/gtest.h>

#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace ombrasil {
namespace {

struct ParseCase {
  std::string literal;
  std::optional<std::string> written;  // nullopt: not readable
};

TEST(Decimal, ParseAndWriteKeepTheScale) {
  const std::vector<ParseCase> cases = {
      {"0", "0"},
      {"10.50", "10.50"},
      {"12.50", "12.50"},
      {"3.25", "3.25"},
      {"-3.25", "-3.25"},
      {"0.005", "0.005"},
      {"-0.005", "-0.005"},
      {"100", "100"},
      {"0.000", "0.000"},
      {"-0", "0"},
      {"-0.0", "0.0"},
      {"-0.00e1", "0.0"},
      {"1e3", "1000"},
      {"1E+3", "1000"},
      {"1.50e1", "15.0"},
      {"1.5e-3", "0.0015"},
      {"150e-2", "1.50"},
      {"0e5", "0"},
      {"0.0e-40", "0.0000000000000000000000000000"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"-79228162514264337593543950335", "-79228162514264337593543950335"},
      {"79228162514264337593543950336", std::nullopt},
      {"-79228162514264337593543950336", std::nullopt},
      {"79228162514264337593543950335.4", "79228162514264337593543950335"},
      {"79228162514264337593543950335.5", std::nullopt},
      {"7922816251426433759354395033.5", "7922816251426433759354395033.5"},
      {"7922816251426433759354395033.55", "7922816251426433759354395034"},
      {"79228162514264337593543950334.5", "79228162514264337593543950334"},
      {"79228162514264337593543950333.5", "79228162514264337593543950334"},
      {"7.9228162514264337593543950335e28", "79228162514264337593543950335"},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
      {"1e28", "10000000000000000000000000000"},
      {"1e29", std::nullopt},
      {"1e400", std::nullopt},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"1e-28", "0.0000000000000000000000000001"},
      // Past 28 places the value is rounded half to even.
      {"0.00000000000000000000000000001", "0.0000000000000000000000000000"},
      {"0.00000000000000000000000000005", "0.0000000000000000000000000000"},
      {"0.00000000000000000000000000006", "0.0000000000000000000000000001"},
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
      {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
      {"0.000000000000000000000000000250000001", "0.0000000000000000000000000003"},
      {"1e-400", "0.0000000000000000000000000000"},
      {"0.12345678901234567890123456789", "0.1234567890123456789012345679"},
      {"1.00000000000000000000000000000000", "1.0000000000000000000000000000"},
      // 29 significant digits fit only while the coefficient stays in 96 bits.
      {"9.9999999999999999999999999999", "10.000000000000000000000000000"},
      {"99999999999.999999999999999999999", "100000000000.00000000000000000"},
      {"-1e-5", "-0.00001"},
      {"123456789012345678901234567890e-10", "12345678901234567890.123456789"},
      // Not a JSON number.
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {"01", std::nullopt},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"NaN", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = Decimal::Parse(c.literal);
    ASSERT_EQ(d.has_value(), c.written.has_value()) << c.literal;
    if (d) {
      EXPECT_EQ(d->ToString(), *c.written) << c.literal;
    }
  }
}

TEST(Decimal, HugeExponentsEndQuickly) {
  EXPECT_FALSE(Decimal::Parse("1e99999999999999999999999999999"));
  EXPECT_EQ(Decimal::Parse("1e-99999999999999999999999999999")->ToString(),
            "0.0000000000000000000000000000");
  EXPECT_EQ(Decimal::Parse("0e99999999999999999999")->ToString(), "0");
  EXPECT_EQ(Decimal::Parse("0." + std::string(100000, '0') + "1")->scale(), 28);
}

struct CompareCase {
  std::string a;
  std::string b;
  std::strong_ordering order;
};

TEST(Decimal, ComparesExactValues) {
  const auto lt = std::strong_ordering::less;
  const auto eq = std::strong_ordering::equal;
  const auto gt = std::strong_ordering::greater;
  const std::vector<CompareCase> cases = {
      {"10", "10.00", eq},
      {"10.0", "10", eq},
      {"0", "-0.000", eq},
      {"-0", "0.0", eq},
      {"10.00", "10.01", lt},
      {"9.999", "10", lt},
      {"-10", "-9.99", lt},
      {"-1", "0", lt},
      {"0", "0.0000000000000000000000000001", lt},
      {"-0.0000000000000000000000000001", "0", lt},
      {"79228162514264337593543950335", "7922816251426433759354395033.5", gt},
      {"79228162514264337593543950335", "7.9228162514264337593543950335", gt},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950334", gt},
      {"-79228162514264337593543950335", "79228162514264337593543950335", lt},
      {"1", "0.9999999999999999999999999999", gt},
      {"5", "5", eq},
      {"3.25", "3.250000", eq},
      {"1e3", "1000.0", eq},
  };
  for (const auto& c : cases) {
    const auto a = Decimal::Parse(c.a);
    const auto b = Decimal::Parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_TRUE((*a <=> *b) == c.order) << c.a << " vs " << c.b;
    EXPECT_TRUE((*b <=> *a) == (0 <=> c.order)) << c.b << " vs " << c.a;
    EXPECT_EQ(*a == *b, c.order == eq) << c.a << " == " << c.b;
  }
}

TEST(Decimal, LowBalanceStyleComparison) {
  // Balance at or below the threshold counts as low.
  const auto threshold = *Decimal::Parse("10");
  EXPECT_TRUE(*Decimal::Parse("10.00") <= threshold);
  EXPECT_TRUE(*Decimal::Parse("9.99") <= threshold);
  EXPECT_FALSE(*Decimal::Parse("10.000000000000000000000001") <= threshold);
}

TEST(Decimal, FromInt64AndFromParts) {
  EXPECT_EQ(Decimal::FromInt64(0).ToString(), "0");
  EXPECT_EQ(Decimal::FromInt64(-42).ToString(), "-42");
  EXPECT_EQ(Decimal::FromInt64(INT64_MAX).ToString(), "9223372036854775807");
  EXPECT_EQ(Decimal::FromInt64(INT64_MIN).ToString(), "-9223372036854775808");
  EXPECT_EQ(Decimal::FromInt64(5), *Decimal::Parse("5.000"));
  EXPECT_EQ(Decimal().ToString(), "0");
  EXPECT_EQ(Decimal(), Decimal::FromInt64(0));

  EXPECT_EQ(Decimal::FromParts(false, 1050, 2)->ToString(), "10.50");
  EXPECT_EQ(Decimal::FromParts(true, 5, 28)->ToString(), "-0.0000000000000000000000000005");
  EXPECT_EQ(Decimal::FromParts(false, Decimal::kMaxCoefficient, 0)->ToString(),
            "79228162514264337593543950335");
  EXPECT_FALSE(Decimal::FromParts(false, Decimal::kMaxCoefficient + 1, 0));
  EXPECT_FALSE(Decimal::FromParts(false, 1, 29));
  EXPECT_FALSE(Decimal::FromParts(false, 1, -1));
}

TEST(Decimal, PartsOfAParsedValue) {
  const auto d = *Decimal::Parse("-12.50");
  EXPECT_TRUE(d.is_negative());
  EXPECT_FALSE(d.is_zero());
  EXPECT_EQ(d.scale(), 2);
  EXPECT_TRUE(d.coefficient() == 1250);
  const auto z = *Decimal::Parse("-0.00");
  EXPECT_TRUE(z.is_zero());
  EXPECT_EQ(z.scale(), 2);
  EXPECT_EQ(z.ToString(), "0.00");
}

}  // namespace
}  // namespace ombrasil
