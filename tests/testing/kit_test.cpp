// The test kit against the library it drives: sandboxes that nest, clean up and remove what
// crashed runs left; value writers; the fake cloud machine's builders as the providers read
// them; fixture fonts as the system measures them; a product installation a host starts in; the
// virtual registry's scripted failures.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <sstream>

#include "common/child_process.h"
#include "pal/cloud.h"
#include "pal/filesource.h"
#include "pal/fonts.h"
#include "pal/testing.h"

namespace {

namespace Testing = Tessmark::Meridox::PAL::Testing;
namespace FontUtils = Tessmark::Meridox::PAL::FontUtils;
namespace FileSystem = Tessmark::Meridox::PAL::FileSystem;
using mxpal::test::binFolder;
using mxpal::test::fixtureFolder;
using mxpal::test::runChild;

// The value's type and bytes as stored, or type REG_NONE with "absent".
struct Stored {
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Stored&) const = default;
};
Stored stored(HKEY root, const std::wstring& key, const wchar_t* name) {
  HKEY handle = nullptr;
  Stored out;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return out;
  DWORD size = 0;
  if (RegQueryValueExW(handle, name, nullptr, &out.type, nullptr, &size) == ERROR_SUCCESS) {
    out.bytes.resize(size);
    RegQueryValueExW(handle, name, nullptr, &out.type, out.bytes.data(), &size);
    out.bytes.resize(size);
  } else {
    out.type = REG_NONE;
  }
  RegCloseKey(handle);
  return out;
}
Stored text(DWORD type, const std::wstring& units) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(units.data());
  return {type, std::vector<std::uint8_t>(p, p + units.size() * sizeof(wchar_t))};
}
std::wstring who(HKEY root) {
  const Stored value = stored(root, L"Software\\Kit", L"who");
  if (value.type != REG_SZ || value.bytes.size() < 2) return L"<absent>";
  return std::wstring(reinterpret_cast<const wchar_t*>(value.bytes.data()), value.bytes.size() / 2 - 1);
}
std::wstring variable(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n && n < 1024 ? value : L"<unset>";
}
bool keyExists(HKEY root, const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

TEST(RegistrySandbox, NestsAndLeavesNothingBehind) {
  std::wstring outerKey, innerKey;
  {
    Testing::RegistrySandbox outer(true);
    ASSERT_TRUE(outer.ok());
    EXPECT_EQ(who(HKEY_CURRENT_USER), L"<absent>");
    ASSERT_EQ(Testing::setString(HKEY_CURRENT_USER, L"Software\\Kit", L"who", L"outer"), ERROR_SUCCESS);
    ASSERT_EQ(Testing::setString(HKEY_LOCAL_MACHINE, L"Software\\Kit", L"who", L"outer machine"), ERROR_SUCCESS);
    outerKey = outer.userKey();
    {
      Testing::RegistrySandbox inner;
      ASSERT_TRUE(inner.ok());
      EXPECT_FALSE(inner.redirectsMachine());
      EXPECT_EQ(who(HKEY_CURRENT_USER), L"<absent>");
      // A sandbox of the user hive alone keeps the machine hive of the one around it.
      EXPECT_EQ(who(HKEY_LOCAL_MACHINE), L"outer machine");
      ASSERT_EQ(Testing::setString(HKEY_CURRENT_USER, L"Software\\Kit", L"who", L"inner"), ERROR_SUCCESS);
      innerKey = inner.userKey();
    }
    EXPECT_EQ(who(HKEY_CURRENT_USER), L"outer");
    outer.clear();
    EXPECT_EQ(who(HKEY_CURRENT_USER), L"<absent>");
    EXPECT_EQ(who(HKEY_LOCAL_MACHINE), L"<absent>");
  }
  EXPECT_NE(outerKey, innerKey);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, outerKey));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, innerKey));
  EXPECT_EQ(who(HKEY_LOCAL_MACHINE), L"<absent>");  // the real machine hive never saw it
}

TEST(RegistrySandbox, WritesEveryTypeByteForByte) {
  Testing::RegistrySandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::wstring key = L"Software\\Kit\\Values";
  const std::uint64_t big = 0x0102030405060708ull;
  // "ab" followed by a unit that is not NUL: stored without a terminator.
  const wchar_t unterminated[] = L"abX";
  struct Case {
    const wchar_t* name;
    std::function<LSTATUS()> write;
    Stored expected;
  } cases[] = {
      {L"sz", [&] { return Testing::setString(HKEY_CURRENT_USER, key, L"sz", L"text"); },
       text(REG_SZ, std::wstring(L"text") + L'\0')},
      {L"expand", [&] { return Testing::setExpandString(HKEY_CURRENT_USER, key, L"expand", L"%TEMP%\\a"); },
       text(REG_EXPAND_SZ, std::wstring(L"%TEMP%\\a") + L'\0')},
      {L"multi", [&] { return Testing::setMultiString(HKEY_CURRENT_USER, key, L"multi", {L"a", L"bc"}); },
       text(REG_MULTI_SZ, std::wstring(L"a\0bc\0\0", 6))},
      {L"empty multi", [&] { return Testing::setMultiString(HKEY_CURRENT_USER, key, L"empty multi", {}); },
       text(REG_MULTI_SZ, std::wstring(1, L'\0'))},
      {L"dword", [&] { return Testing::setDword(HKEY_CURRENT_USER, key, L"dword", 0x11223344); },
       {REG_DWORD, {0x44, 0x33, 0x22, 0x11}}},
      {L"qword", [&] { return Testing::setQword(HKEY_CURRENT_USER, key, L"qword", big); },
       {REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}}},
      {L"binary", [&] { return Testing::setBinary(HKEY_CURRENT_USER, key, L"binary", {0, 0xFF, 7}); },
       {REG_BINARY, {0, 0xFF, 7}}},
      {L"raw", [&] { return Testing::setRaw(HKEY_CURRENT_USER, key, L"raw", REG_SZ, unterminated, 4); },
       text(REG_SZ, L"ab")},
      {L"", [&] { return Testing::setDword(HKEY_CURRENT_USER, key, nullptr, 5); }, {REG_DWORD, {5, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.write(), ERROR_SUCCESS) << c.name;
    EXPECT_TRUE(stored(HKEY_CURRENT_USER, key, c.name) == c.expected) << c.name;
  }
  EXPECT_EQ(Testing::deleteKey(HKEY_CURRENT_USER, L"Software\\Kit"), ERROR_SUCCESS);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, key));
}

TEST(RegistrySandbox, RemovesWhatACrashedRunLeft) {
  const auto crashed = runChild(L"testing_child.exe", L"crash");
  ASSERT_EQ(crashed.exitCode, 9u) << crashed.output;
  const std::size_t at = crashed.output.find("key ");
  ASSERT_NE(at, std::string::npos) << crashed.output;
  std::string line = crashed.output.substr(at + 4);
  line = line.substr(0, line.find_first_of("\r\n"));
  const std::wstring key(line.begin(), line.end());
  // Any sandbox that starts removes it, in whichever process of the run starts first.
  { Testing::RegistrySandbox next; }
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, key)) << line;
}

std::vector<std::vector<std::string>> rowsOf(const std::wstring& path, const std::string& query) {
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  const std::string file(path.begin(), path.end());
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {{"cannot open"}};
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    rows = {{sqlite3_errmsg(db)}};
  } else {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i)
        row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
      rows.push_back(row);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

TEST(Database, WrittenFilesAreReadBySqlite) {
  Testing::CloudMachine machine;
  ASSERT_TRUE(machine.ok());
  const std::string longText(1500, 'z');
  const std::wstring path = machine.root() + L"\\two.db";
  ASSERT_TRUE(Testing::writeDatabase(path, {{"data", {"entry_key", "data_value"}, {{"a", "1"}, {"b", longText}}},
                                            {"preferences", {"name", "value"}, {{"login_name", "\xc3\xa9@box.com"}}}}));
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(rowsOf(path, "select entry_key, data_value from data order by entry_key"),
            (Rows{{"a", "1"}, {"b", longText}}));
  EXPECT_EQ(rowsOf(path, "select value from preferences where name='login_name'"), (Rows{{"\xc3\xa9@box.com"}}));
  EXPECT_EQ(rowsOf(path, "pragma integrity_check"), (Rows{{"ok"}}));
  // More than one page of rows is refused, not written damaged.
  EXPECT_FALSE(Testing::databaseBytes({{"data", {"k"}, {{longText}, {longText}, {longText}}}}));
  EXPECT_FALSE(Testing::databaseBytes({{"data", {"k", "v"}, {{"only one"}}}}));
}

TEST(CloudMachine, EveryBuilderIsReadAsTheClientWroteIt) {
  using Machine = Testing::CloudMachine;
  struct Case {
    const char* what;
    bool machineHive;
    std::function<bool(Machine&, const std::wstring& folder)> build;
    std::wstring expected;  // the translation of <folder>\a.drw
    std::function<bool(const std::wstring& folder)> configured;
  } cases[] = {
      {"OneDrive personal", false, [](Machine& m, auto& f) { return m.addOneDrivePersonal(f, L"one@mail.com"); },
       L"OneDrive\\Personal\\one@mail.com\\a.drw", nullptr},
      {"OneDrive business", false, [](Machine& m, auto& f) { return m.addOneDriveBusiness(f, L"me@firm.com"); },
       L"OneDrive\\Business\\me@firm.com\\a.drw",
       [](auto& f) {
         std::vector<std::wstring> roots;
         std::wstring scope;
         return FileSystem::isOneDriveBusinessConfigured(roots, scope, nullptr, nullptr) && roots.size() == 1 &&
                roots[0] == f;
       }},
      {"Dropbox personal", false, [](Machine& m, auto& f) { return m.addDropbox({{f, "Plus", L""}}); },
       L"Dropbox\\Plus\\NULL\\a.drw",
       [](auto& f) {
         std::wstring root;
         return FileSystem::isDropboxPersonalConfigured(root) && root == f;
       }},
      {"Dropbox business, roaming file", false,
       [](Machine& m, auto& f) { return m.addDropbox({{f + L"\\me", "Business", f}}, true); }, L"",
       [](auto& f) {
         std::wstring root;
         return FileSystem::isDropboxBusinessConfigured(root) && root == f;
       }},
      {"Google Drive", false, [](Machine& m, auto& f) { return m.addGoogleDrive(f, L"g@mail.com"); },
       L"Google Drive\\NULL\\g@mail.com\\a.drw", nullptr},
      {"Google Drive, user_default", false,
       [](Machine& m, auto& f) { return m.addGoogleDrive(f, L"u@mail.com", true); },
       L"Google Drive\\NULL\\u@mail.com\\a.drw", nullptr},
      {"Box keys", false, [](Machine& m, auto& f) { return m.addBoxKeys(f, L"me@box.com"); },
       L"Box\\NULL\\me@box.com\\a.drw", nullptr},
      {"Box machine-wide location", true, [](Machine& m, auto& f) { return m.addBoxLocation(f, true); },
       L"Box\\NULL\\\\a.drw", nullptr},
      {"Box files", false, [](Machine& m, auto& f) { return m.addBoxFiles(f, L"files@box.com"); },
       L"Box\\NULL\\files@box.com\\a.drw", nullptr},
      {"Box Sync files", false, [](Machine& m, auto& f) { return m.addBoxFiles(f, L"old@box.com", true); },
       L"Box\\NULL\\old@box.com\\a.drw", nullptr},
      {"Veltrane workspace", false, [](Machine& m, auto& f) { return m.addVeltraneWorkspaces({f}); },
       L"Veltrane(Cloud)\\NULL\\NULL\\a.drw", nullptr},
  };
  const auto before = variable(L"LocalAppData");
  for (const Case& c : cases) {
    std::wstring root;
    {
      Machine machine(c.machineHive);
      ASSERT_TRUE(machine.ok()) << c.what;
      root = machine.root();
      const std::wstring folder = Machine::makeFolder(machine.root() + L"\\Cloud");
      const std::wstring file = Machine::makeFile(folder + L"\\a.drw");
      EXPECT_EQ(FileSystem::getTranslatedPath(file.c_str()), L"Local\\NULL\\NULL\\" + file) << c.what;
      ASSERT_TRUE(c.build(machine, folder)) << c.what;
      if (!c.expected.empty()) {
        EXPECT_EQ(FileSystem::getTranslatedPath(file.c_str()), c.expected) << c.what;
      }
      if (c.configured) {
        EXPECT_TRUE(c.configured(folder)) << c.what;
      }
    }
    EXPECT_EQ(GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES) << c.what;
    EXPECT_EQ(variable(L"LocalAppData"), before) << c.what;
  }
  // Never written into the real machine hive.
  Machine userOnly;
  EXPECT_FALSE(userOnly.addBoxLocation(userOnly.root(), true));
}

TEST(FixtureFont, KnownMetricsForTheScopeOnly) {
  const std::wstring family = L"MxPal Kit " + std::to_wstring(GetCurrentProcessId());
  auto listed = [&] {
    for (const FontUtils::FontInformation& font : FontUtils::getAllInstalledFonts())
      if (font.name == family) return true;
    return false;
  };
  FontUtils::FontInformation information;
  {
    Testing::FixtureFont font(family);
    ASSERT_TRUE(font.ok());
    EXPECT_TRUE(listed());
    information = font.information();
    const FontUtils::FontMetrics m = FontUtils::getFontMetrics(information);
    EXPECT_EQ(m.faceName, family);
    EXPECT_EQ(m.emHeight, Testing::kFontEm);
    EXPECT_EQ(m.ascent, Testing::kFontAscent);
    EXPECT_EQ(m.descent, Testing::kFontDescent);
    EXPECT_EQ(m.emToCapHeightRatio, static_cast<double>(2048.0f / 1466.0f));
    const FontUtils::TextExtentsMetrics x = FontUtils::getExtentsMetrics(information, L"x", 0, 1.0, 1.0, 1.0, nullptr);
    EXPECT_EQ(x.bottomRight.x - x.bottomLeft.x, 1024.0);
  }
  // Gone from the catalogue, and the font measured inside the scope is forgotten with it.
  EXPECT_FALSE(listed());
  const FontUtils::TextExtentsMetrics after = FontUtils::getExtentsMetrics(information, L"x", 0, 1.0, 1.0, 1.0, nullptr);
  EXPECT_EQ(after.bottomRight.x - after.bottomLeft.x, 0.0);
}

// The font catalogue is built from the machine hive's font list: a sandbox starts it over too.
TEST(RegistrySandbox, TheFontCatalogueFollowsTheSandbox) {
  const std::wstring family = L"MxPal Kit List " + std::to_wstring(GetCurrentProcessId());
  const std::wstring fontList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
  Testing::FixtureFont font(family);
  ASSERT_TRUE(font.ok());
  auto fileOf = [&] {
    for (const FontUtils::FontInformation& record : FontUtils::getAllInstalledFonts())
      if (record.name == family) return record.filePath;
    return std::wstring(L"<not listed>");
  };
  Testing::RegistrySandbox outer(true);
  ASSERT_EQ(Testing::setString(HKEY_LOCAL_MACHINE, fontList, (family + L" (TrueType)").c_str(), font.path()),
            ERROR_SUCCESS);
  FontUtils::clearCachedInstallFonts();
  EXPECT_EQ(fileOf(), font.path());
  {
    Testing::RegistrySandbox inner(true);
    EXPECT_EQ(fileOf(), L"");  // listed by the system, but in no font list of this hive
  }
  EXPECT_EQ(fileOf(), font.path());
}

std::map<std::string, std::string> values(const std::string& output) {
  std::map<std::string, std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) out[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return out;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(ProductInstallation, AHostStartsAsTheProductInItsLanguage) {
  const struct {
    const wchar_t* product;
    const wchar_t* language;
    const wchar_t* identityFolder;
  } cases[] = {{L"MRDX", L"de-DE", L"de-DE"}, {L"ARCH", L"fr-FR", L"ARCH\\fr-FR"}};
  for (const auto& c : cases) {
    std::wstring folder, versionKey;
    {
      Testing::ProductInstallation install(c.product, c.language);
      ASSERT_TRUE(install.ok());
      ASSERT_TRUE(install.copyLibrary());
      const std::wstring host = install.copyIn(binFolder() + L"\\settings_child.exe");
      ASSERT_FALSE(host.empty());
      folder = install.folder();
      versionKey = install.versionKey();
      // No product asked for: the installed one is chosen.
      const auto result = runChild(host, L"init - -", folder);
      ASSERT_EQ(result.exitCode, 0u) << result.output;
      auto out = values(result.output);
      EXPECT_EQ(out["result"], "1") << result.output;
      EXPECT_EQ(out["product"], narrow(c.product));
      EXPECT_EQ(out["language"], narrow(c.language));
      EXPECT_EQ(out["resdir"], narrow(folder));
      EXPECT_EQ(out["identity"], narrow(install.identityIni()));
      EXPECT_EQ(out["identity"], narrow(folder + c.identityFolder + L"\\identity.ini"));
      EXPECT_EQ(out["global"], narrow(install.globalRoot()));
      EXPECT_EQ(out["culture"], narrow(install.productRoot()));
      if (std::wstring(c.product) != L"MRDX") {
        EXPECT_EQ(out["vertical"], narrow(folder + c.product));
      }
    }
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, versionKey));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, versionKey));
  }
}

TEST(VirtualRegistry, ScriptedFailuresHitTheCallsAskedFor) {
  // Outside a process on the virtual registry there is nothing to script.
  EXPECT_FALSE(Testing::virtualRegistryLoaded());
  EXPECT_FALSE(Testing::failVirtualCall(Testing::VirtualCall::OpenKey, ERROR_ACCESS_DENIED));
  EXPECT_EQ(Testing::virtualCallCount(Testing::VirtualCall::OpenKey), -1);
  const auto result = runChild(L"testing_child.exe", L"virtual -isKestraDoc", fixtureFolder(L"redirect"));
  ASSERT_EQ(result.exitCode, 0u) << result.output;
  std::string output = result.output;
  std::erase(output, '\r');
  EXPECT_EQ(output, "open 0\nopen 5\nopen 5\nopen 0\ncounted 4\ncleared 0\nopen-keys 0\n");
}

}  // namespace
