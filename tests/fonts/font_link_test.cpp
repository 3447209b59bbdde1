// A font link is machine-wide state that every process reads when it starts; while it is set,
// processes started beside the test misbehave under Wine (they hang at start), so these tests
// have an executable of their own that ctest runs alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/child_process.h"
#include "fonts/font_fixture.h"

namespace {

using namespace mxpal::test;

// A face's own character set counts although its signature lacks that set's bit. The system
// gives "MxPal Linked" (Japanese code page only) the ANSI character set when a font link
// brings it a font for the ANSI code page; links are read when a process starts, so a child
// process is asked.
TEST(CharsetSupport, TheFacesOwnCharsetCountsThoughItsSignatureLacksIt) {
  constexpr wchar_t kLinks[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink";
  constexpr wchar_t kFace[] = L"MxPal Linked";
  HKEY links = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLinks, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &links, nullptr),
            ERROR_SUCCESS);
  // A run killed while the link was set left it behind: every process would start with it.
  RegDeleteValueW(links, kFace);
  constexpr wchar_t kLinked[] = L"DejaVuSans.ttf,DejaVu Sans\0";  // a host font of the ANSI code page
  ASSERT_EQ(RegSetValueExW(links, kFace, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kLinked), sizeof kLinked),
            ERROR_SUCCESS);
  const auto child = runChild(L"fonts_charset_child.exe", L"\"" + fixtureFont(L"mxlinked.ttf") + L"\" \"" + kFace + L"\"");
  RegDeleteValueW(links, kFace);
  RegCloseKey(links);
  ASSERT_EQ(child.exitCode, 0u) << child.output;
  // The fixture's shape: the ANSI set, a signature with the Japanese code page alone.
  ASSERT_NE(child.output.find("charset=0 signature=00020000"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("ansi=1"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("shiftjis=1"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("gb2312=0"), std::string::npos) << child.output;
}

}  // namespace
