// Settings containers over the fake virtual registry, run by virtual_test.cpp with the switch in
// the fake's folder. Unlike Wine, the fake hands back stored bytes exactly as they are (no
// terminator added where the buffer has room) and can force the status of a chosen call.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "pal/locale.h"
#include "pal/registry.h"
#include "pal/settings.h"
#include "redirect/fake_registry_control.h"
#include "pal/testing.h"

namespace {

namespace Settings = Tessmark::Meridox::PAL::Settings;
using Slot = FakeRegistryControl::Slot;

FakeRegistryControl* control() { return fakeRegistryControl(); }

class VirtualContainer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(mxRegIsVirtual());
    fake = control();
    ASSERT_NE(fake, nullptr);
    Settings::Roots::initializeFromRoots(L"Software\\Sandbox", L"Software\\Sandbox\\Product",
                                         MxLocale(L"en", L"US"));
  }
  // Stores bytes as given under HKCU\Software\Sandbox\<key>.
  void raw(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY handle = nullptr;
    ASSERT_EQ(mxRegCreateKeyEx(HKEY_CURRENT_USER, (std::wstring(L"Software\\Sandbox\\") + key).c_str(), 0,
                               nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr, false),
              ERROR_SUCCESS);
    ASSERT_EQ(mxRegSetValueEx(handle, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    mxRegCloseKey(handle);
  }
  FakeRegistryControl* fake = nullptr;
};

// The value read after a longer one lands in the same buffer: a scan past the returned size
// would run on into the older text.
TEST_F(VirtualContainer, StringsEndAtTheReturnedSize) {
  const wchar_t longer[] = L"a longer first value";
  raw(L"bounds", L"a", REG_SZ, longer, sizeof longer);
  raw(L"bounds", L"b", REG_SZ, L"abXY", 4);  // "ab", unterminated
  Settings::Container c = Settings::write().roaming(L"bounds");
  ASSERT_TRUE(c.good());
  const std::map<std::wstring, std::wstring> expected = {{L"a", longer}, {L"b", L"ab"}};
  EXPECT_EQ(c.getAllStringValues({}), expected);
  EXPECT_EQ(c.getString(L"b", L"x"), L"ab");
}

// The size query succeeds, the read after it fails: the caller's default, never a half-read
// or empty text.
TEST_F(VirtualContainer, ASecondReadThatFailsGivesTheDefault) {
  const wchar_t text[] = L"stored";
  raw(L"reads", L"s", REG_SZ, text, sizeof text);
  const BYTE bytes[] = {1, 2, 3};
  raw(L"reads", L"b", REG_BINARY, bytes, sizeof bytes);
  Settings::Container c = Settings::write().roaming(L"reads");
  ASSERT_TRUE(c.good());
  for (LSTATUS failure : {LSTATUS{ERROR_MORE_DATA}, LSTATUS{ERROR_FILE_NOT_FOUND}}) {
    ASSERT_TRUE(Tessmark::Meridox::PAL::Testing::failVirtualCall(Tessmark::Meridox::PAL::Testing::VirtualCall::GetValue, failure, 2));
    EXPECT_EQ(c.getString(L"s", L"default"), L"default") << failure;
    EXPECT_EQ(fake->forcedCalls[Slot::GetValue], 0) << "the second read was not made";
    ASSERT_TRUE(Tessmark::Meridox::PAL::Testing::failVirtualCall(Tessmark::Meridox::PAL::Testing::VirtualCall::GetValue, failure, 2));
    EXPECT_EQ(c.getBinary(L"b", {9}), std::vector<unsigned char>{9}) << failure;
  }
  EXPECT_EQ(c.getString(L"s", L"default"), L"stored");
}

// A child whose name still does not fit after the retry is skipped; the walk goes on.
TEST_F(VirtualContainer, EnumerationSkipsAChildThatStaysTooLong) {
  for (const wchar_t* child : {L"walk\\one", L"walk\\three", L"walk\\two"}) raw(child, L"v", REG_DWORD, "\1\0\0\0", 4);
  Settings::Container c = Settings::write().roaming(L"walk");
  ASSERT_TRUE(c.good());
  // "one" is read, then "three" answers 234 twice.
  ASSERT_TRUE(Tessmark::Meridox::PAL::Testing::failVirtualCall(Tessmark::Meridox::PAL::Testing::VirtualCall::EnumKey, ERROR_MORE_DATA, 2, 2));
  std::vector<std::wstring> seen;
  c.enumerate([&](const Settings::Container& child) {
    seen.push_back(const_cast<Settings::Container&>(child).name());
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"one", L"two"}));
  EXPECT_EQ(fake->forcedCalls[Slot::EnumKeyEx], 0);
}

}  // namespace
