// The temporary name a write puts beside its target.
#include <gtest/gtest.h>

#include "utilities/replace_rules.h"

namespace {

using Tessmark::Meridox::PAL::PropertyTree::detail::temporaryName;

TEST(ReplaceRules, TemporaryNameIsNoLongerThanTheTargetsAndDistinctPerCounter) {
  EXPECT_EQ(temporaryName(L"settings.json", 0x1a2b, 7), L"~1a2b-7");
  const std::wstring longest(255, L'x');
  EXPECT_LE(temporaryName(longest, 0xffffffffu, 0xffffffffu).size(), 255u);
  // A short target still gets room for the counter; names stay distinct when cut.
  EXPECT_EQ(temporaryName(L"a", 0x12345678, 0xabc).size(), 8u);
  EXPECT_NE(temporaryName(L"a", 0x12345678, 0xabc), temporaryName(L"a", 0x12345678, 0xabd));
  EXPECT_EQ(temporaryName(L"a", 0x12345678, 0xabc), L"~678-abc");
}

}  // namespace
