// A fake machine for the provider tests: the environment folders of the clients point at a
// fresh folder tree, and the user (and on demand the machine) registry hive is redirected to a
// sandbox key of this test, so that clients' "global" keys are the test's own.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/test_keys.h"
#include "filesystem/fs_fixture.h"

namespace mxpal::test {

class CloudMachine : public ::testing::Test {
public:
  void SetUp() override;
  void TearDown() override;

  // Points LocalAppData, AppData, USERPROFILE and TEMP at <base>\<name>\..., creating them,
  // and empties the redirected user hive (another machine, same person). Returns the base.
  std::wstring useMachine(const std::wstring& name);
  const std::wstring& machine() const { return machine_; }
  std::wstring local() const { return machine_ + L"\\Local"; }
  std::wstring roaming() const { return machine_ + L"\\Roaming"; }
  std::wstring profile() const { return machine_ + L"\\Profile"; }
  std::wstring temp() const { return machine_ + L"\\Temp"; }
  // Creates a folder (and its parents) and returns it.
  static std::wstring makeFolder(const std::wstring& path);
  // Creates a file (and its folder) with the given bytes and returns its path.
  static std::wstring makeFile(const std::wstring& path, const std::string& bytes = "x");

  // The key that stands for HKEY_CURRENT_USER, as a sub-key of the real one (for another
  // process, which sees the real hive).
  std::wstring userHive() const { return sandbox() / L"user"; }
  // The same for HKEY_LOCAL_MACHINE once redirectMachineHive() is called.
  std::wstring machineHive() const { return sandbox() / L"machine"; }

  // Redirects HKEY_LOCAL_MACHINE too, for the tests of machine-wide keys.
  void redirectMachineHive();

  // Registry values in the (redirected) hives, written with the Win32 API.
  static void setString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
                        DWORD type = REG_SZ);
  static void setDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value);
  static void setMultiString(HKEY root, const std::wstring& key, const wchar_t* name,
                             const std::vector<std::wstring>& values);
  static void makeKey(HKEY root, const std::wstring& key);

  // A SQLite database made by the test's own SQLite, with the statements run in order.
  static void makeDatabase(const std::wstring& path, const std::vector<std::string>& statements);

  // A OneDrive account under the user hive.
  struct OneDriveAccount {
    std::wstring name;  // the sub-key, e.g. "Personal" or "Business1"
    std::wstring userFolder;
    std::wstring email;
    std::optional<DWORD> business;
    std::wstring cid;
    std::wstring tenantId;
    std::vector<std::wstring> tenantFolders;
    std::vector<std::pair<std::wstring, std::wstring>> mountPoints;  // scope id, folder
  };
  static void addOneDrive(const OneDriveAccount& account);

private:
  // One registry sandbox per process, emptied for each test: the library watches the keys the
  // redirected hives stood for when it first read them, for as long as the process runs.
  static const TestKeyPath& sandbox();
  TempFolder base_;
  HKEY user_ = nullptr;
  HKEY machineHive_ = nullptr;
  std::wstring machine_;
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> savedEnvironment_;
};

// UTF-16 to UTF-8 for test data.
std::string utf8(const std::wstring& text);
// The JSON string text (without quotes) of a Windows path.
std::string json(const std::wstring& path);

}  // namespace mxpal::test
