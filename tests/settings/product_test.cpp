// Product configuration runs once per process, so each scenario is a host started in a fixture
// installation of its own: a folder with a copy of MxPal.dll, the identity files and a host
// (with or without the "iAmKestraDoc" export), plus registry values under unique keys.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/test_keys.h"
#include "pal/product.h"
#include "pal/testing.h"

namespace {

using mxpal::test::binFolder;
using mxpal::test::ChildResult;
using mxpal::test::createKey;
using mxpal::test::fixtureFolder;
using mxpal::test::keyExists;
using mxpal::test::runChild;
using mxpal::test::setRawValue;
using mxpal::test::TestKeyPath;

constexpr wchar_t kBasePath[] = L"C:\\base1;C:\\base2";

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(static_cast<char>(c));  // the fixtures are ASCII
  return out;
}

bool setString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  return createKey(root, path) &&
         setRawValue(root, path, name, REG_SZ, text.c_str(),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::wstring readString(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t buffer[512];
  DWORD size = sizeof buffer;
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != 0)
    return L"<absent>";
  return buffer;
}

// The environment of this process with PATH replaced and the named variables removed.
std::wstring environmentBlock(const std::wstring& path, std::vector<std::wstring> removed = {}) {
  removed.push_back(L"PATH");
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
    const std::wstring entry(p);
    bool drop = false;
    for (const std::wstring& name : removed)
      drop |= entry.size() > name.size() && entry[name.size()] == L'=' &&
              _wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
    if (!drop) block.append(entry).push_back(L'\0');
  }
  FreeEnvironmentStringsW(strings);
  if (!path.empty()) block.append(L"PATH=" + path).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// A product family installed in a fresh folder. Registry keys are removed with the object.
class Installation {
public:
  explicit Installation(const std::wstring& host = L"settings_child.exe") : host_(host) {
    static std::atomic<int> counter{0};
    folder_ = fixtureFolder(L"settings-installs") + L"\\i" + std::to_wstring(GetCurrentProcessId()) +
              L"-" + std::to_wstring(counter++);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    for (const wchar_t* file : {L"MxPal.dll", L"libstdc++-6.dll", L"libgcc_s_seh-1.dll",
                                L"libwinpthread-1.dll", L"libfreetype.dll", host.c_str()})
      std::filesystem::copy_file(binFolder() + L"\\" + file, folder_ + L"\\" + file);
    versionKey_ = versionPath_.path() + L"\\R1";
    culture_ = rootsPath_.path() + L"\\Product:de";
    global_ = rootsPath_.path() + L"\\Product";
  }
  ~Installation() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // Folder with a trailing separator, as the library reports it.
  std::wstring folder() const { return folder_ + L"\\"; }
  // The installation folder's own name.
  std::wstring leaf() const { return std::filesystem::path(folder_).filename().wstring(); }
  const std::wstring& versionKey() const { return versionKey_; }
  const std::wstring& culture() const { return culture_; }
  const std::wstring& global() const { return global_; }

  void file(const std::wstring& relative, const std::wstring& text) {
    const std::filesystem::path path = folder_ + L"\\" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << narrow(text);
  }
  void identityVer(const wchar_t* configurable) {
    file(L"identityver.ini", L"[ProductIdentity]\r\nProductVersionKey=" + versionKey_ +
                                 L"\r\nIsConfigurable=" + configurable + L"\r\n");
  }
  void identity(const std::wstring& folderRelative) {
    file(folderRelative + L"identity.ini", L"[ProductIdentity]\r\nGlobalRegistryRootKey=" +
                                               global_ + L"\r\nProductRegistryRootKey=" +
                                               culture_ + L"\r\n");
  }
  void product(const std::wstring& name, const std::vector<std::wstring>& languages) {
    const std::wstring path = versionKey_ + L"\\InstalledProducts\\" + name;
    ASSERT_TRUE(createKey(HKEY_LOCAL_MACHINE, path));
    int index = 0;
    for (const std::wstring& language : languages)
      ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, path, std::to_wstring(index++).c_str(), language));
  }
  void userVersionKey() { ASSERT_TRUE(createKey(HKEY_CURRENT_USER, versionKey_)); }
  // Runs the host on a copy of the fake virtual registry (with the switch on its command line),
  // seeded from these keys; throwAt ("slot:n") makes a chosen call throw std::bad_alloc.
  void useFakeRegistry(const std::vector<std::wstring>& seeds, const wchar_t* throwAt = nullptr) {
    std::filesystem::copy_file(fixtureFolder(L"redirect") + L"\\MxWinRegistryRedirect.dll",
                               folder_ + L"\\MxWinRegistryRedirect.dll");
    const auto [name, value] = Tessmark::Meridox::PAL::Testing::virtualRegistrySeed(seeds);
    SetEnvironmentVariableW(name.c_str(), value.c_str());
    SetEnvironmentVariableW(L"MXPAL_FAKE_REGISTRY_THROW", throwAt);
  }

  std::map<std::string, std::string> run(const std::wstring& arguments,
                                         const std::wstring& path = kBasePath,
                                         std::vector<std::wstring> removed = {}) {
    const std::wstring environment = environmentBlock(path, std::move(removed));
    last_ = runChild(folder_ + L"\\" + host_, arguments, folder_, environment.c_str());
    std::map<std::string, std::string> values;
    std::istringstream lines(last_.output);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // the child's text mode
      const size_t equals = line.find('=');
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
  }
  const ChildResult& last() const { return last_; }

private:
  std::wstring host_;
  std::wstring folder_;
  TestKeyPath versionPath_;
  TestKeyPath rootsPath_;
  std::wstring versionKey_;
  std::wstring culture_;
  std::wstring global_;
  ChildResult last_;
};

std::string n(const std::wstring& text) { return narrow(text); }

// The configurable family used by most scenarios: the base product with three languages and a
// vertical product with two.
void configurableFamily(Installation& install) {
  install.identityVer(L"1");
  install.product(L"MRDX", {L"de-DE", L"en-US", L"it-IT"});
  install.product(L"ARCH", {L"en-US", L"fr-FR"});
  for (const wchar_t* language : {L"de-DE", L"en-US", L"it-IT", L"fr-FR"})
    install.identity(std::wstring(language) + L"\\");
  install.identity(L"ARCH\\en-US\\");
  install.identity(L"ARCH\\fr-FR\\");
  ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, install.culture() + L"\\VerticalEnvPath", nullptr,
                        L"C:\\vert\\one;rel\\two;\\\\srv\\share\\three"));
  install.userVersionKey();
}

TEST(ProductConfiguration, BaseProductWithLanguageFolders) {
  Installation install;
  configurableFamily(install);
  auto out = install.run(L"init MRDX de-DE");
  ASSERT_EQ(install.last().exitCode, 0u) << install.last().output;
  EXPECT_EQ(out["result"], "1") << install.last().output;
  EXPECT_EQ(out["product"], "MRDX");
  EXPECT_EQ(out["language"], "de-DE");
  EXPECT_EQ(out["resdir"], n(install.folder()));
  EXPECT_EQ(out["identity"], n(install.folder() + L"de-DE\\identity.ini"));
  EXPECT_EQ(out["global"], n(install.global()));
  EXPECT_EQ(out["culture"], n(install.culture()));
  EXPECT_EQ(out["roaming"], n(install.culture()));  // no roaming root given
  EXPECT_EQ(out["vertical"], "");
  EXPECT_EQ(out["folders"], "");
  EXPECT_EQ(out["PATH"], n(install.folder() + L"de-DE;" + kBasePath));
  // Once per process: a second start-up changes nothing and succeeds.
  EXPECT_EQ(out["again"], "1");
  EXPECT_EQ(out["product-after"], "MRDX");
  EXPECT_EQ(out["language-after"], "de-DE");
  EXPECT_EQ(out["oem-after"], "1");
  EXPECT_EQ(out["roaming-after"], "Software\\Again");
  EXPECT_EQ(out["first-root-after"], "Software\\Again");
  // The choice is kept for the next start.
  EXPECT_EQ(readString(HKEY_CURRENT_USER, install.versionKey(), L"LastLaunchedProduct"), L"MRDX");
  EXPECT_EQ(readString(HKEY_CURRENT_USER, install.versionKey(), L"LastLaunchedLanguage"), L"de-DE");
}

TEST(ProductConfiguration, FallsBackToLastLaunchedThenFirstInstalled) {
  struct Case {
    const wchar_t* arguments;
    const wchar_t* lastProduct;   // null: no value
    const wchar_t* lastLanguage;
    const char* product;
    const char* language;
  } cases[] = {
      // Requested product not installed, last-launched one is; its language not offered: en-US.
      {L"init NOPE de-DE", L"ARCH", L"it-IT", "ARCH", "en-US"},
      // Neither: the first installed in code-unit order.
      {L"init NOPE xx-XX", nullptr, nullptr, "ARCH", "en-US"},
      {L"init - -", L"MRDX", L"it-IT", "MRDX", "it-IT"},
      {L"init - fr-FR", L"MRDX", nullptr, "MRDX", "en-US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Installation install;
    configurableFamily(install);
    if (c.lastProduct) {
      ASSERT_TRUE(setString(HKEY_CURRENT_USER, install.versionKey(), L"LastLaunchedProduct",
                            c.lastProduct));
    }
    if (c.lastLanguage) {
      ASSERT_TRUE(setString(HKEY_CURRENT_USER, install.versionKey(), L"LastLaunchedLanguage",
                            c.lastLanguage));
    }
    auto out = install.run(c.arguments);
    EXPECT_EQ(out["result"], "1") << install.last().output;
    EXPECT_EQ(out["product"], c.product);
    EXPECT_EQ(out["language"], c.language);
  }
}

// An installation whose stored values are unterminated: "it" as the installed language of
// MRDX (REG_SZ whose next unit is not NUL) and as the last-launched language (REG_BINARY).
void storeUnterminatedValues(Installation& install) {
  install.identityVer(L"1");
  install.product(L"MRDX", {L"de-DE-long-name"});
  const std::wstring products = install.versionKey() + L"\\InstalledProducts\\MRDX";
  ASSERT_TRUE(setRawValue(HKEY_LOCAL_MACHINE, products, L"1", REG_SZ, L"itXX", 4));
  install.identity(L"it\\");
  install.userVersionKey();
  ASSERT_TRUE(setString(HKEY_CURRENT_USER, install.versionKey(), L"LastLaunchedProduct",
                        L"MRDX-long"));
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, install.versionKey(), L"LastLaunchedLanguage",
                          REG_BINARY, L"it", 4));
}

// Unterminated registry data must be read only as far as the value goes: a reused or full
// buffer would otherwise lend it the previous value's tail ("it" read as "it-IT" or "itDX").
TEST(ProductConfiguration, UnterminatedValuesAreReadToTheirSize) {
  Installation install;
  ASSERT_NO_FATAL_FAILURE(storeUnterminatedValues(install));
  auto out = install.run(L"init MRDX xx-XX");
  EXPECT_EQ(out["result"], "1") << install.last().output;
  EXPECT_EQ(out["language"], "it");
  EXPECT_EQ(out["identity"], n(install.folder() + L"it\\identity.ini"));
}

// The same installation on the fake virtual registry, which returns stored bytes exactly
// (Wine terminates string data wherever the buffer has room, which can hide a scan that runs
// past the returned size). The fake starts as a copy of the test's keys.
TEST(ProductConfiguration, UnterminatedValuesAreReadToTheirSizeOnTheVirtualRegistry) {
  Installation install;
  ASSERT_NO_FATAL_FAILURE(storeUnterminatedValues(install));
  install.useFakeRegistry({L"HKLM\\" + install.versionKey(), L"HKCU\\" + install.versionKey()});
  auto out = install.run(L"init MRDX xx-XX - -isKestraDoc");
  EXPECT_EQ(out["open-keys"], "0") << install.last().output;  // on the fake, and closed again
  EXPECT_EQ(out["result"], "1") << install.last().output;
  EXPECT_EQ(out["language"], "it");
  EXPECT_EQ(out["identity"], n(install.folder() + L"it\\identity.ini"));
}

// An allocation failure while the installed products are listed: the key being listed is
// closed on the way out.
TEST(ProductConfiguration, KeysAreClosedWhenAnAllocationFailsWhileReading) {
  Installation install;
  install.identityVer(L"1");
  install.product(L"MRDX", {L"en-US"});
  install.product(L"ARCH", {L"en-US"});
  install.identity(L"en-US\\");
  install.userVersionKey();
  install.useFakeRegistry({L"HKLM\\" + install.versionKey(), L"HKCU\\" + install.versionKey()},
                          L"9:2");  // the second product name listed throws
  auto out = install.run(L"init MRDX en-US - -isKestraDoc");
  EXPECT_EQ(out["threw"], "bad_alloc") << install.last().output;
  EXPECT_EQ(out["open-keys"], "0") << install.last().output;
}

TEST(ProductConfiguration, VerticalProductEditsPathAndFolders) {
  Installation install;
  configurableFamily(install);
  auto out = install.run(L"init ARCH fr-FR");
  EXPECT_EQ(out["result"], "1") << install.last().output;
  EXPECT_EQ(out["identity"], n(install.folder() + L"ARCH\\fr-FR\\identity.ini"));
  const std::wstring value = L"C:\\vert\\one;rel\\two;\\\\srv\\share\\three";
  EXPECT_EQ(out["vertical"], n(value));
  EXPECT_EQ(out["MXVERTICALPATH"], n(value));
  // Drive-rooted and share folders count; the relative one does not.
  EXPECT_EQ(out["folders"], "<C:\\vert\\one><\\\\srv\\share\\three>");
  EXPECT_EQ(out["PATH"], n(install.folder() + L"fr-FR;" + value +
                           L";C:\\vert\\one\\fr-FR;rel\\two\\fr-FR;\\\\srv\\share\\three\\fr-FR;" +
                           kBasePath));
}

TEST(ProductConfiguration, KestraDocHostUsesTheBaseLayout) {
  Installation install(L"settings_child_kestra.exe");
  configurableFamily(install);
  auto out = install.run(L"init ARCH fr-FR");
  EXPECT_EQ(out["result"], "1") << install.last().output;
  EXPECT_EQ(out["product"], "ARCH");
  EXPECT_EQ(out["identity"], n(install.folder() + L"fr-FR\\identity.ini"));
  EXPECT_EQ(out["vertical"], "");
  EXPECT_EQ(out["MXVERTICALPATH"], "<unset>");
  EXPECT_EQ(out["PATH"], n(install.folder() + L"fr-FR;" + kBasePath));
}

TEST(ProductConfiguration, KestraDocAnswerIsPublishedOnlyWhenKnown) {
  Installation kestra(L"settings_child_kestra.exe");
  auto out = kestra.run(L"kestra");
  EXPECT_EQ(out["first"], "1") << kestra.last().output;
  EXPECT_EQ(out["second"], "1");  // arrived while the first call was still asking the host
  EXPECT_EQ(out["later"], "1");
  Installation plain;
  out = plain.run(L"kestra");
  EXPECT_EQ(out["first"], "0") << plain.last().output;
  EXPECT_EQ(out["second"], "0");
  EXPECT_EQ(out["later"], "0");
}

TEST(ProductConfiguration, FixedInstallationReadsItsLanguageFromTheMachine) {
  Installation install;
  install.identityVer(L"0");
  install.identity(L"");
  install.userVersionKey();
  ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, install.culture() + L"\\InstalledUILanguages",
                        nullptr, L"ja-JP"));
  auto out = install.run(L"init ARCH fr-FR");
  EXPECT_EQ(out["result"], "1") << install.last().output;
  EXPECT_EQ(out["product"], "MRDX");
  EXPECT_EQ(out["language"], "ja-JP");
  // The module folder ends in a separator and one more is put before the file name.
  EXPECT_EQ(out["identity"], n(install.folder() + L"\\identity.ini"));
  EXPECT_EQ(out["PATH"], n(install.folder() + L"ja-JP;" + kBasePath));
  // A fixed installation records nothing for the next start.
  EXPECT_EQ(readString(HKEY_CURRENT_USER, install.versionKey(), L"LastLaunchedProduct"),
            L"<absent>");
}

TEST(ProductConfiguration, FixedInstallationRefusesALanguageThatLeadsOutOfIt) {
  for (const wchar_t* language : {L"..\\outside", L"C:\\elsewhere", L"en/US"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(language)));
    Installation install;
    install.identityVer(L"0");
    install.identity(L"");
    install.userVersionKey();
    ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, install.culture() + L"\\InstalledUILanguages",
                          nullptr, language));
    auto out = install.run(L"init ARCH fr-FR");
    ASSERT_EQ(install.last().exitCode, 0u) << install.last().output;
    EXPECT_EQ(out["result"], "0") << install.last().output;
    EXPECT_EQ(out["PATH"], n(kBasePath));
  }
}

TEST(ProductConfiguration, OemReadsInstalledProductsAndLooksBelowTheModuleFolder) {
  Installation install;
  install.identityVer(L"0");
  install.product(L"OEMCAD", {L"en-US"});
  install.identity(L"en-US\\");
  auto out = install.run(L"init - - oem");
  EXPECT_EQ(out["result"], "1") << install.last().output;
  EXPECT_EQ(out["oem"], "1");
  EXPECT_EQ(out["product"], "OEMCAD");
  EXPECT_EQ(out["language"], "en-US");
  EXPECT_EQ(out["identity"], n(install.folder() + L"\\en-US\\identity.ini"));
  EXPECT_EQ(out["vertical"], "");  // OEM products have no vertical path
  EXPECT_EQ(out["PATH"], n(install.folder() + L"en-US;" + kBasePath));
}

TEST(ProductConfiguration, AGetterFirstFixesAnEmptyRequest) {
  Installation install;
  configurableFamily(install);
  auto out = install.run(L"init MRDX de-DE getter");
  EXPECT_EQ(out["getter"], "ARCH") << install.last().output;  // first installed
  EXPECT_EQ(out["result"], "1");                               // already configured
  EXPECT_EQ(out["product"], "ARCH");
  EXPECT_EQ(out["language"], "en-US");
}

TEST(ProductConfiguration, SelectionFailsCleanly) {
  struct Case {
    const char* what;
    void (*prepare)(Installation&);
    const wchar_t* arguments;
  } cases[] = {
      {"product without languages",
       [](Installation& i) {
         configurableFamily(i);
         i.product(L"EMPTY", {});
       },
       L"init EMPTY en-US"},
      {"nothing installed", [](Installation& i) { i.identityVer(L"1"); }, L"init MRDX en-US"},
      {"no identityver.ini", [](Installation&) {}, L"init MRDX en-US"},
      {"identity.ini missing",
       [](Installation& i) {
         i.identityVer(L"1");
         i.product(L"MRDX", {L"nl-NL"});
       },
       L"init MRDX nl-NL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation install;
    c.prepare(install);
    auto out = install.run(c.arguments);
    ASSERT_EQ(install.last().exitCode, 0u) << install.last().output;
    EXPECT_EQ(out["result"], "0") << install.last().output;
    EXPECT_EQ(out["PATH"], n(kBasePath));
    EXPECT_EQ(out["identity"], "");
  }
}

// Installed names come from the user-writable hive too. Each name below leads out of the
// installation to a folder beside it that does hold an identity.ini, so only the refusal of
// the name stops the selection.
TEST(ProductConfiguration, NamesLeadingOutOfTheInstallationFailSelection) {
  for (const bool byProduct : {false, true}) {
    SCOPED_TRACE(byProduct ? "product \"..\"" : "language \"..\\<folder>\"");
    Installation install;
    configurableFamily(install);
    const std::wstring outside = install.leaf() + L"-outside";
    install.identity(L"..\\" + outside + L"\\");
    std::wstring arguments;
    if (byProduct) {
      install.product(L"..", {outside});
      arguments = L"init .. " + outside;
    } else {
      install.product(L"MRDX", {L"..\\" + outside});
      arguments = L"init MRDX ..\\" + outside;
    }
    auto out = install.run(arguments);
    std::error_code ec;
    std::filesystem::remove_all(install.folder() + L"..\\" + outside, ec);
    ASSERT_EQ(install.last().exitCode, 0u) << install.last().output;
    EXPECT_EQ(out["result"], "0") << install.last().output;
    EXPECT_EQ(out["identity"], "");
    EXPECT_EQ(out["PATH"], n(kBasePath));
  }
}

TEST(EnvironmentContainer, TempIsSetWhenTheProcessStartsWithoutIt) {
  Installation install;
  auto out = install.run(L"temp", kBasePath, {L"TEMP", L"TMP"});
  ASSERT_NE(out["system"], "<error>");
  // The library's load already builds the environment container (the assertion switch is
  // read through it), so TEMP is set before the host's own code runs.
  EXPECT_EQ(out["before"], out["system"]) << install.last().output;
  EXPECT_FALSE(out["system"].empty());
  EXPECT_EQ(out["after"], out["system"]);
  EXPECT_EQ(out["container"], out["system"]);
}

// ---- in this process (each test case runs in a process of its own) ----

std::wstring osPath() {
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(L"PATH", value.data(), 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return L"<unset>";
  value.resize(n);
  return value;
}
std::wstring runtimePath() {
  const wchar_t* value = _wgetenv(L"PATH");
  return value ? value : L"<unset>";
}

TEST(AppendEnvironmentPath, PutsTheFolderInFrontOfBothCopies) {
  ASSERT_EQ(_wputenv(L"PATH=A;B"), 0);
  EXPECT_NE(AppendEnvironmentPath(L"F"), 0);
  EXPECT_EQ(osPath(), L"F;A;B");
  EXPECT_EQ(runtimePath(), L"F;A;B");
}

TEST(AppendEnvironmentPath, SeesEditsMadeWithTheOperatingSystemCall) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", L"X;Y"));
  EXPECT_NE(AppendEnvironmentPath(L"F"), 0);
  EXPECT_EQ(osPath(), L"F;X;Y");
  EXPECT_EQ(runtimePath(), L"F;X;Y");
}

TEST(AppendEnvironmentPath, UnsetPathGivesTheFolderAlone) {
  ASSERT_EQ(_wputenv(L"PATH="), 0);
  ASSERT_EQ(osPath(), L"<unset>");
  EXPECT_NE(AppendEnvironmentPath(L"F"), 0);
  EXPECT_EQ(osPath(), L"F;");
}

TEST(ModuleFolder, IsTheFolderOfTheLibraryWithASeparator) {
  const std::filesystem::path& folder = Tessmark::Meridox::PAL::PackageUtils::resDir();
  EXPECT_EQ(folder.wstring(), binFolder() + L"\\");
  EXPECT_EQ(&folder, &Tessmark::Meridox::PAL::PackageUtils::resDir());
}

}  // namespace

namespace {

// palinfo as a user runs it against the sample installation laid out beside it.
TEST(Palinfo, ProductAndLanguageRequest) {
  auto arch = runChild(L"palinfo.exe", L"--product ARCH --language de-DE");
  ASSERT_EQ(arch.exitCode, 0u) << arch.output;
  for (const char* expected :
       {"product: \"ARCH\"", "language: \"de-DE\"", "ARCH\\de-DE\\identity.ini\"",
        "HKLM \"Software\\Tessmark\\MxPalSample\\MRDX\"",  // the base product's root
        "vertical folders: 1", "\"C:\\MxPalSample\\Arch\\de-DE\"",
        "product locale folder: \"de-DE\""})
    EXPECT_NE(arch.output.find(expected), std::string::npos) << expected << "\n" << arch.output;
  auto bad = runChild(L"palinfo.exe", L"--product MRDX");
  EXPECT_EQ(bad.exitCode, 2u) << bad.output;
  // Leave the sample as a plain start finds it: the base product in English.
  auto base = runChild(L"palinfo.exe", L"--product MRDX --language en-US");
  EXPECT_EQ(base.exitCode, 0u) << base.output;
  EXPECT_NE(base.output.find("en-US\\identity.ini\""), std::string::npos) << base.output;
  EXPECT_NE(base.output.find("vertical folders: (none)"), std::string::npos) << base.output;
}

}  // namespace
