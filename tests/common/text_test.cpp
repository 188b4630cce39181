#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrasil::text {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct SanitizeCase {
  std::string in;
  std::string out;
};

TEST(Text, SanitizeReplacesEachMalformedSequence) {
  const std::vector<SanitizeCase> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xFF", kFffd},
      {"a\xFF" "b", "a" + kFffd + "b"},
      {"\x80\x80", kFffd + kFffd},                 // lone trail bytes
      {"\xE2\x82", kFffd},                         // cut short at the end
      {"\xE2\x82" "x", kFffd + "x"},               // cut short in the middle
      {"\xC0\xAF", kFffd},                         // overlong
      {"\xED\xA0\x80", kFffd},                     // encoded surrogate
      {"\xF4\x90\x80\x80", kFffd},                 // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", kFffd + kFffd + kFffd + kFffd + kFffd},
      // Past and across the eight-byte steps over ASCII.
      {"0123456789abcdef\xFF", "0123456789abcdef" + kFffd},
      {"0123456\xC3\xA9" "89abcdef\xE2\x82", "0123456\xC3\xA9" "89abcdef" + kFffd},
      {"01234567\x80" "01234567", "01234567" + kFffd + "01234567"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
}

struct TrimCase {
  std::string in;
  std::string trimmed;
};

TEST(Text, TrimAndIsBlankUseTheUnicodeWhiteSpaceSet) {
  const std::string nbsp = "\xC2\xA0", nel = "\xC2\x85", ideographic = "\xE3\x80\x80",
                    en_quad = "\xE2\x80\x80", hair = "\xE2\x80\x8A", line_sep = "\xE2\x80\xA8",
                    para_sep = "\xE2\x80\xA9", narrow = "\xE2\x80\xAF", math = "\xE2\x81\x9F",
                    ogham = "\xE1\x9A\x80", zwsp = "\xE2\x80\x8B", bom = "\xEF\xBB\xBF",
                    mongolian = "\xE1\xA0\x8E";
  const std::vector<TrimCase> cases = {
      {"", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {" \t\n\v\f\rx\r\n", "x"},
      {nbsp + "x" + nbsp, "x"},
      {nel + ideographic + en_quad + hair + "x" + line_sep + para_sep + narrow + math + ogham, "x"},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp},  // zero-width space is not white space
      {bom + "x", bom + "x"},
      {mongolian + "x", mongolian + "x"},
      {"\xA0x\xA0", "\xA0x\xA0"},               // a bare byte is not U+00A0
      {"\xC2 x \xC2", "\xC2 x \xC2"},           // cut sequences stay
      {"  \xFF  ", "\xFF"},
      {"x" + std::string("\0", 1), "x" + std::string("\0", 1)},
      {"\xE2\x82\xAC ", "\xE2\x82\xAC"},
      {" " + nbsp, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(Trim(c.in)), c.trimmed) << c.in;
    EXPECT_EQ(IsBlank(c.in), c.trimmed.empty()) << c.in;
  }
}

}  // namespace
}  // namespace ombrasil::text
