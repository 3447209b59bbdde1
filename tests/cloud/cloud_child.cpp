// Provider reads under the virtual registry: run by virtual_test.cpp in a child process started
// with the switch from the folder of the fake redirect module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesystem/fs_fixture.h"
#include "pal/cloud.h"
#include "pal/filesource.h"
#include "pal/registry.h"
#include "redirect/fake_registry_control.h"
#include "pal/testing.h"

namespace {

using namespace Tessmark::Meridox::PAL::FileSystem;
using Slot = FakeRegistryControl::Slot;

FakeRegistryControl* control() { return fakeRegistryControl(); }

void setString(HKEY key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(mxRegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

HKEY create(const wchar_t* path) {
  HKEY key = nullptr;
  EXPECT_EQ(mxRegCreateKeyEx(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr, false),
            ERROR_SUCCESS);
  return key;
}

TEST(CloudVirtual, ProviderAccountsAreReadFromTheCurrentBackEnd) {
  ASSERT_TRUE(mxRegIsVirtual());
  FakeRegistryControl* fake = control();
  ASSERT_NE(fake, nullptr);
  mxpal::test::TempFolder folder;
  const std::wstring root = folder / L"OneDrive";
  CreateDirectoryW(root.c_str(), nullptr);

  // Accounts that exist only in the virtual registry.
  const wchar_t* account = L"Software\\Microsoft\\OneDrive\\Accounts\\Personal";
  HKEY key = create(account);
  ASSERT_NE(key, nullptr);
  setString(key, L"UserFolder", root);
  setString(key, L"UserEmail", L"virtual@mail.com");
  mxRegCloseKey(key);
  HKEY real = nullptr;
  ASSERT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, account, 0, KEY_READ, &real), ERROR_SUCCESS)
      << "the account must not be in the operating system's registry";

  const LONG valueReads = fake->calls[Slot::GetValue];
  const LONG enumerations = fake->calls[Slot::EnumKeyEx];
  std::vector<std::wstring> roots;
  ASSERT_TRUE(isOneDrivePersonalConfigured(L"virtual@mail.com", roots));
  EXPECT_EQ(roots, std::vector<std::wstring>{root});
  EXPECT_GT(fake->calls[Slot::GetValue], valueReads);
  EXPECT_GT(fake->calls[Slot::EnumKeyEx], enumerations);

  const std::wstring file = root + L"\\a.drw";
  ASSERT_TRUE(mxpal::test::writeFile(file, "x"));
  const FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_EQ(info.source, L"OneDrive");
  EXPECT_EQ(info.accountId, L"virtual@mail.com");

  // The operating system cannot say when the virtual registry changes: it is read afresh.
  key = create(account);
  setString(key, L"UserEmail", L"changed@mail.com");
  mxRegCloseKey(key);
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).accountId, L"changed@mail.com");

  // A failing back-end status other than "not found" is a read error of the provider.
  Tessmark::Meridox::PAL::Testing::failVirtualCall(Tessmark::Meridox::PAL::Testing::VirtualCall::OpenKey, ERROR_ACCESS_DENIED);
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source.rfind(L"Error OneDrive | ", 0), 0u);
}

}  // namespace
