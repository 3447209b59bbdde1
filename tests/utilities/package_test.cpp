// The package folders, seen from a host in its own installation folder (the module folder is
// the folder of the MxPal.dll the host loaded, and the font list is made once per process).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/child_process.h"
#include "common/test_keys.h"

namespace {

namespace fs = std::filesystem;
using mxpal::test::binFolder;
using mxpal::test::createKey;
using mxpal::test::fixtureFolder;
using mxpal::test::runChild;
using mxpal::test::TestKeyPath;

class PackageFolders : public ::testing::Test {
protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    folder = fixtureFolder(L"package-installs") + L"\\p" + std::to_wstring(GetCurrentProcessId()) +
             L"-" + std::to_wstring(counter++);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const wchar_t* file : {L"MxPal.dll", L"libstdc++-6.dll", L"libgcc_s_seh-1.dll",
                                L"libwinpthread-1.dll", L"libfreetype.dll", L"package_child.exe"})
      fs::copy_file(binFolder() + L"\\" + file, folder + L"\\" + file);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  void setFontsDirectory(HKEY hive, const std::wstring& root, const std::wstring& value) {
    const std::wstring key = root + L"\\Settings.Package";
    ASSERT_TRUE(createKey(hive, key));
    ASSERT_TRUE(mxpal::test::setRawValue(hive, key, L"FontsDirectory", REG_SZ, value.c_str(),
                                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
  }
  std::string run(const std::wstring& resource = L"") {
    auto result = runChild(folder + L"\\package_child.exe",
                           L"\"" + culture() + L"\"" + (resource.empty() ? L"" : L" " + resource),
                           folder);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    return result.output;
  }
  std::wstring global() const { return roots.path() + L"\\Product"; }
  std::wstring culture() const { return global() + L":409"; }
  static std::string narrow(const std::wstring& text) { return fs::path(text).string(); }

  std::wstring folder;
  TestKeyPath roots;
};

TEST_F(PackageFolders, FixedAnswersAndTheModuleFolder) {
  std::ofstream(fs::path(folder) / L"r.json") << "{\"k\": \"v\"}";
  // User roots are not visited. (A machine root whose key is missing would be opened under
  // HKEY_CURRENT_USER instead, as every open of the library does; the machine key exists here.)
  setFontsDirectory(HKEY_CURRENT_USER, global(), L"UserFonts");
  ASSERT_TRUE(createKey(HKEY_LOCAL_MACHINE, global() + L"\\Settings.Package"));
  const std::string out = run(L"r.json");
  EXPECT_NE(out.find("resDir=" + narrow(folder) + "\\\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("same=1"), std::string::npos) << out;
  EXPECT_NE(out.find("bundled=[]"), std::string::npos) << out;
  EXPECT_NE(out.find("changes=0"), std::string::npos) << out;
  EXPECT_NE(out.find("fonts=0"), std::string::npos) << out;  // no machine root sets the value
  EXPECT_FALSE(fs::exists(fs::path(folder) / L"UserFonts"));
  EXPECT_NE(out.find("resource=1 value=v"), std::string::npos) << out;
  const std::string missing = run(L"no-such.json");
  EXPECT_NE(missing.find("resource=0"), std::string::npos) << missing;
}

TEST_F(PackageFolders, LastMachineRootWinsAndTheFolderIsCreated) {
  // Search order: the culture-specific root before the global one; user roots are not read.
  setFontsDirectory(HKEY_LOCAL_MACHINE, culture(), L"Early");
  setFontsDirectory(HKEY_LOCAL_MACHINE, global(), L"Fonts");
  const std::string out = run();
  EXPECT_NE(out.find("fonts=1"), std::string::npos) << out;
  EXPECT_NE(out.find("font=" + narrow(folder) + "\\Fonts exists=1"), std::string::npos) << out;
  EXPECT_NE(out.find("again=1"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_directory(fs::path(folder) / L"Fonts"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / L"Early"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / L"UserFonts"));
}

TEST_F(PackageFolders, TheFolderIsNormalised) {
  setFontsDirectory(HKEY_LOCAL_MACHINE, global(), L"Sub\\..\\Shipped\\Fonts");
  const std::string out = run();
  EXPECT_NE(out.find("font=" + narrow(folder) + "\\Shipped\\Fonts exists=1"), std::string::npos)
      << out;
  EXPECT_EQ(out.find(".."), std::string::npos) << out;
}

}  // namespace
