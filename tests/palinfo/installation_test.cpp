// A product installation made from the installed templates: palinfo settings, run from a folder
// holding palinfo and the library, names what is missing until the installation is complete.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/test_keys.h"

namespace {

using mxpal::test::binFolder;
using mxpal::test::runChild;

// The templates are shipped with this example key; addTemplate searches for it and puts the test's
// own key in its place, so it has to match the text in the template files exactly.
const std::wstring kTemplateKey = L"Software\\ExampleCompany\\ExampleProduct";

// A folder with palinfo.exe and the DLLs it needs, removed afterwards.
class InstallFolder {
public:
  InstallFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its result with a backslash, so the name is appended directly. The process
    // id keeps parallel test runs apart, the tick count the successive folders of one run.
    path_ = std::wstring(temp) + L"mxpal-install-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    CreateDirectoryW(path_.c_str(), nullptr);
    for (const wchar_t* file : {L"palinfo.exe", L"MxPal.dll", L"libfreetype.dll", L"libstdc++-6.dll",
                                L"libgcc_s_seh-1.dll", L"libwinpthread-1.dll"})
      CopyFileW((binFolder() + L"\\" + file).c_str(), (path_ + L"\\" + file).c_str(), FALSE);
  }
  ~InstallFolder() {
    std::error_code ignored;
    // The error_code overload reports a failure instead of throwing, which a destructor must not
    // do.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::wstring& path() const { return path_; }

  // Copies a template file with its example key replaced by key.
  void addTemplate(const std::wstring& relative, const std::wstring& target, const std::wstring& key) {
    // Binary mode on both the read and the write keeps the template's line ends and encoding as
    // they are, so the key is the one difference.
    std::ifstream in(std::filesystem::path(mxpal::test::fixtureFolder(L"installation") + L"\\" + relative),
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    // The text is replaced as bytes, so both keys are narrowed character by character; that keeps
    // them intact for ASCII key names.
    const std::string from(kTemplateKey.begin(), kTemplateKey.end()), to(key.begin(), key.end());
    // The search goes on behind the inserted text. Starting again at the same place would loop
    // forever if the new key contained the example key.
    for (size_t at = content.find(from); at != std::string::npos; at = content.find(from, at + to.size()))
      content.replace(at, from.size(), to);
    // A fatal assertion in a helper leaves the helper, not the test: the target file is then not
    // written and the caller goes on.
    ASSERT_NE(content.find(to), std::string::npos) << "template without the example key";
    const std::wstring full = path_ + L"\\" + target;
    // Creates one level, enough for en-US\identity.ini. For a target without a sub-folder this is
    // the install folder itself, and the call's failure is ignored.
    CreateDirectoryW(full.substr(0, full.find_last_of(L'\\')).c_str(), nullptr);
    std::ofstream(std::filesystem::path(full), std::ios::binary) << content;
  }

private:
  std::wstring path_;
};

// Returns false without trying the value if the key can't be created. The size counts bytes with
// the terminator: "en-US" gives (5 + 1) * 2 = 12. A null name means the key's default value, as
// the fixed form needs.
bool setMachineString(const std::wstring& key, const wchar_t* name, const wchar_t* value) {
  return mxpal::test::createKey(HKEY_LOCAL_MACHINE, key) &&
         mxpal::test::setRawValue(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value,
                                  static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
}

// Both forms pass through the same three stages in one folder: no settings files, then the files
// without the registry value, then both. Exit code 1 stands for incomplete and 0 for complete.
TEST(Installation, SettingsNamesWhatTheInstallationLacks) {
  struct Case {
    const wchar_t* form;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> files;  // template, target
    std::wstring valueKey;                                          // below the test key
    const wchar_t* valueName;
    const char* missingBefore;  // what palinfo names before the value is set
  } cases[] = {
      {L"fixed",
       {{L"fixed\\identityver.ini", L"identityver.ini"}, {L"fixed\\identity.ini", L"identity.ini"}},
       L"\\MRDX:409\\InstalledUILanguages", nullptr, "MRDX:409\\InstalledUILanguages (default value, REG_SZ)"},
      {L"configurable",
       {{L"configurable\\identityver.ini", L"identityver.ini"},
        {L"configurable\\en-US\\identity.ini", L"en-US\\identity.ini"}},
       L"\\R1.0\\InstalledProducts\\MRDX", L"0", "an installed product: a sub-key of HKLM\\"},
  };
  for (const auto& c : cases) {
    mxpal::test::TestKeyPath key;
    InstallFolder folder;
    auto empty = runChild(folder.path() + L"\\palinfo.exe", L"settings", folder.path());
    EXPECT_EQ(empty.exitCode, 1u) << c.form << empty.output;
    EXPECT_NE(empty.output.find("missing: \""), std::string::npos) << c.form << empty.output;
    EXPECT_NE(empty.output.find("identityver.ini with ProductVersionKey"), std::string::npos) << empty.output;

    for (const auto& [from, to] : c.files) folder.addTemplate(from, to, key.path());
    auto partial = runChild(folder.path() + L"\\palinfo.exe", L"settings", folder.path());
    EXPECT_EQ(partial.exitCode, 1u) << c.form << partial.output;
    EXPECT_NE(partial.output.find(c.missingBefore), std::string::npos) << c.form << partial.output;

    // Writes below HKEY_LOCAL_MACHINE, so the test needs the rights for that. Without the value
    // the last stage has no meaning, hence ASSERT, which here ends the whole test.
    ASSERT_TRUE(setMachineString(key.path() + c.valueKey, c.valueName, L"en-US")) << c.form;
    auto complete = runChild(folder.path() + L"\\palinfo.exe", L"settings", folder.path());
    EXPECT_EQ(complete.exitCode, 0u) << c.form << complete.output;
    EXPECT_NE(complete.output.find("configuration: initialised"), std::string::npos) << c.form << complete.output;
    // The language shown is the value just written, which proves that palinfo read it through the
    // key named in the copied templates.
    EXPECT_NE(complete.output.find("language: \"en-US\""), std::string::npos) << c.form << complete.output;
    EXPECT_EQ(complete.output.find("missing:"), std::string::npos) << c.form << complete.output;
  }
}

}  // namespace
