// palinfo as a user runs it: sections, commands, exit codes and safe output.
#include <gtest/gtest.h>

#include <string>

#include "common/child_process.h"
#include "common/test_keys.h"

namespace {

using mxpal::test::fixtureFolder;
using mxpal::test::runChild;

TEST(Palinfo, FrameAndExitCodes) {
  auto all = runChild(L"palinfo.exe", L"");
  EXPECT_EQ(all.exitCode, 0u) << all.output;
  EXPECT_NE(all.output.find("[registry]"), std::string::npos) << all.output;

  auto help = runChild(L"palinfo.exe", L"--help");
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_NE(help.output.find("reg <HKCU|HKLM>"), std::string::npos) << help.output;

  auto bad = runChild(L"palinfo.exe", L"no-such-section");
  EXPECT_EQ(bad.exitCode, 2u);
  EXPECT_NE(bad.output.find("unknown section or command \"no-such-section\""), std::string::npos)
      << bad.output;

  auto badRoot = runChild(L"palinfo.exe", L"reg HKXX\\Software");
  EXPECT_EQ(badRoot.exitCode, 2u) << badRoot.output;
  auto missing = runChild(L"palinfo.exe", L"reg HKCU\\Software\\MxPalNoSuchKey");
  EXPECT_EQ(missing.exitCode, 1u) << missing.output;
}

TEST(Palinfo, RegistrySectionNamesTheBackEndInForce) {
  auto os = runChild(L"palinfo.exe", L"registry", fixtureFolder(L"redirect"));
  EXPECT_NE(os.output.find("back-end: operating system"), std::string::npos) << os.output;
  auto failing = runChild(L"palinfo.exe", L"registry -isKestraDoc", fixtureFolder(L"empty"));
  EXPECT_EQ(failing.exitCode, 0u) << failing.output;
  EXPECT_NE(failing.output.find("back-end: failing"), std::string::npos) << failing.output;
  auto virt = runChild(L"palinfo.exe", L"/isKestraDoc registry", fixtureFolder(L"redirect"));
  EXPECT_NE(virt.output.find("back-end: virtual"), std::string::npos) << virt.output;
  EXPECT_NE(virt.output.find("virtual: yes"), std::string::npos) << virt.output;
}

TEST(Palinfo, RegListsKeysAndShowsOutsideTextSafely) {
  mxpal::test::TestKeyPath path;
  ASSERT_TRUE(mxpal::test::createKey(HKEY_CURRENT_USER, path / L"child"));
  const wchar_t hostile[] = L"line1\nline2\x1b[31m\"q\"\\";
  ASSERT_TRUE(mxpal::test::setRawValue(HKEY_CURRENT_USER, path.path(), L"text", REG_SZ, hostile,
                                       sizeof hostile));
  const DWORD number = 258;
  ASSERT_TRUE(mxpal::test::setRawValue(HKEY_CURRENT_USER, path.path(), L"n", REG_DWORD, &number, 4));
  const wchar_t unterminated[] = {L'a', L'b', L'X'};
  ASSERT_TRUE(mxpal::test::setRawValue(HKEY_CURRENT_USER, path.path(), L"bad", REG_SZ,
                                       unterminated, 4));

  auto list = runChild(L"palinfo.exe", L"reg \"HKCU\\" + path.path() + L"\"");
  ASSERT_EQ(list.exitCode, 0u) << list.output;
  EXPECT_NE(list.output.find("1 sub-keys, 3 values"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("\"child\"\\"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("\"line1\\nline2\\u001B[31m\\\"q\\\"\\\\\""), std::string::npos)
      << list.output;
  EXPECT_EQ(list.output.find('\x1b'), std::string::npos);  // no raw escape reaches the terminal
  EXPECT_NE(list.output.find("REG_DWORD 258 (0x00000102)"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("\"bad\" REG_SZ badly terminated"), std::string::npos) << list.output;

  auto one = runChild(L"palinfo.exe", L"reg \"HKCU\\" + path.path() + L"\" n");
  EXPECT_EQ(one.exitCode, 0u) << one.output;
  EXPECT_NE(one.output.find("258"), std::string::npos) << one.output;
  EXPECT_EQ(one.output.find("text"), std::string::npos) << one.output;
  auto none = runChild(L"palinfo.exe", L"reg \"HKCU\\" + path.path() + L"\" missing");
  EXPECT_EQ(none.exitCode, 1u) << none.output;
}

}  // namespace
