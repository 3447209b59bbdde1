// The kit's fake cloud machine as a fixture of the provider tests: the environment folders of the
// clients point at a fresh folder tree, and the user (and on demand the machine) registry hive is
// redirected to a sandbox key of this test, so that clients' "global" keys are the test's own.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/fs_fixture.h"
#include "pal/testing.h"

namespace mxpal::test {

class CloudMachine : public ::testing::Test {
  using Kit = Tessmark::Meridox::PAL::Testing::CloudMachine;

public:
  void SetUp() override;
  void TearDown() override;

  // Points LocalAppData, AppData, USERPROFILE and TEMP at <base>\<name>\..., creating them,
  // and empties the redirected hives (another machine, same person). Returns the base.
  std::wstring useMachine(const std::wstring& name) { return machine_->moveTo(name); }
  const std::wstring& machine() const { return machine_->root(); }
  std::wstring local() const { return machine_->local(); }
  std::wstring roaming() const { return machine_->roaming(); }
  std::wstring profile() const { return machine_->profile(); }
  std::wstring temp() const { return machine_->temp(); }
  // Creates a folder (and its parents) and returns it.
  static std::wstring makeFolder(const std::wstring& path) { return Kit::makeFolder(path); }
  // Creates a file (and its folder) with the given bytes and returns its path.
  static std::wstring makeFile(const std::wstring& path, const std::string& bytes = "x");

  // The key that stands for HKEY_CURRENT_USER, as a sub-key of the real one (for another
  // process, which sees the real hive).
  std::wstring userHive() const { return machine_->registry().userKey(); }
  // The same for HKEY_LOCAL_MACHINE once redirectMachineHive() is called.
  std::wstring machineHive() const { return machine_->registry().machineKey(); }

  // A fresh machine whose HKEY_LOCAL_MACHINE is redirected too, for the tests of machine-wide
  // keys; called first.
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
  using OneDriveAccount = Kit::OneDriveAccount;
  void addOneDrive(const OneDriveAccount& account) { EXPECT_TRUE(machine_->addOneDrive(account)); }

private:
  std::unique_ptr<Kit> machine_;
  std::optional<std::wstring> savedSnapshotSwitch_;
};

// UTF-16 to UTF-8 for test data.
std::string utf8(const std::wstring& text);
// The JSON string text (without quotes) of a Windows path.
std::string json(const std::wstring& path);

}  // namespace mxpal::test
