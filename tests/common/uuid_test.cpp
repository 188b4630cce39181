#include "common/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ombrasil {
namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(Uuid, VersionFourInLowerCaseWithHyphens) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string u = NewUuid();
    ASSERT_EQ(u.size(), 36u) << u;
    for (size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(u[k], '-') << u;
      } else {
        EXPECT_TRUE(IsLowerHex(u[k])) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_TRUE(IsUuidText(u));
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, HexFormHasNoHyphens) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string h = NewUuidHex();
    ASSERT_EQ(h.size(), 32u);
    for (const char c : h) EXPECT_TRUE(IsLowerHex(c)) << h;
    EXPECT_EQ(h[12], '4') << h;
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, RecognisesTheHyphenatedForm) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"3f2504e04f8911d39a0c0305e82c3301", false},
      {"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", false},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c330", false},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c33011", false},
      {"3f2504e0-4f8911d3-9a0c-0305e82c-3301", false},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c330g", false},
      {" 3f2504e0-4f89-11d3-9a0c-0305e82c330", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(IsUuidText(text), ok) << text;
}

}  // namespace
}  // namespace ombrasil
