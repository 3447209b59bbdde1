// Each provider's configured-queries and its matcher (seen through the file-source record) on a
// fake machine: account files, registry accounts and databases written by the test.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cwctype>

#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_fixture.h"
#include "pal/cloud.h"
#include "pal/filesource.h"
#include "pal/hash.h"

namespace {

using namespace Tessmark::Meridox::PAL::FileSystem;
using Tessmark::Meridox::PAL::HashUtils::sha1FromWString;
using mxpal::test::CloudMachine;
using mxpal::test::json;
using mxpal::test::utf8;

std::wstring lowered(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}


std::vector<std::wstring> filesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::wstring(data.cFileName) != L"." && std::wstring(data.cFileName) != L"..") names.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// ---- Dropbox ----

class Dropbox : public CloudMachine {
protected:
  std::wstring writeAccounts(const std::string& bytes, bool roaming = false) {
    return makeFile((roaming ? this->roaming() : local()) + L"\\Dropbox\\info.json", bytes);
  }
};

TEST_F(Dropbox, QueriesTakeTheFirstExistingRootOfEachKind) {
  const std::wstring personal = makeFolder(machine() + L"\\Dropbox");
  const std::wstring business = makeFolder(machine() + L"\\Dropbox (Firm)");
  // Member order decides: "a" (no such folder) and "b" (no type) are passed over.
  writeAccounts("{\"a\":{\"path\":\"" + json(machine() + L"\\Gone") + "\",\"subscription_type\":\"Basic\"},"
                "\"b\":{\"path\":\"" + json(personal) + "\"},"
                "\"c\":{\"path\":\"" + json(personal) + "\",\"subscription_type\":\"Basic\"},"
                "\"d\":{\"path\":\"" + json(business) + "\",\"subscription_type\":\"business\"}}");
  std::wstring root = L"untouched";
  ASSERT_TRUE(isDropboxPersonalConfigured(root));
  EXPECT_EQ(root, personal);
  // Written in lower case it is still a business account for the queries.
  ASSERT_TRUE(isDropboxBusinessConfigured(root));
  EXPECT_EQ(root, business);
}

TEST_F(Dropbox, BusinessRootPathWinsAndRoamingFileIsTheFallback) {
  const std::wstring team = makeFolder(machine() + L"\\Team");
  writeAccounts("{\"b\":{\"path\":\"" + json(machine() + L"\\Other") + "\",\"root_path\":\"" + json(team) +
                    "\",\"subscription_type\":\"Business\"}}",
                true);
  std::wstring root;
  ASSERT_TRUE(isDropboxBusinessConfigured(root));
  EXPECT_EQ(root, team);
  EXPECT_FALSE(isDropboxPersonalConfigured(root));
  EXPECT_EQ(root, team) << "an output is assigned only on success";
  // A file under LocalAppData hides the roaming one.
  writeAccounts("{}");
  EXPECT_FALSE(isDropboxBusinessConfigured(root));
}

TEST_F(Dropbox, MatcherGivesTypeAndRelativePathAndStopsAtAnUnusableAccount) {
  const std::wstring root = makeFolder(machine() + L"\\Dropbox");
  const std::wstring file = makeFile(root + L"\\Sub\\Plan.drw");
  writeAccounts("{\"a\":{\"path\":\"" + json(root) + "\",\"subscription_type\":\"Plus\"}}");
  FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_TRUE(info.isRemoteSource);
  EXPECT_EQ(info.source, L"Dropbox");
  EXPECT_EQ(info.accountType, L"Plus");
  EXPECT_EQ(info.accountId, L"NULL");
  EXPECT_EQ(info.relativePath, L"Sub\\Plan.drw");

  // An account without a type before the matching one ends the matcher with its error text.
  writeAccounts("{\"a\":{\"path\":\"" + json(root) + "\"},\"b\":{\"path\":\"" + json(root) +
                "\",\"subscription_type\":\"Plus\"}}");
  info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_FALSE(info.isRemoteSource);
  EXPECT_EQ(info.source, L"Error Dropbox | Local");
  EXPECT_EQ(getTranslatedPath(info), L"Local\\NULL\\NULL\\" + file);
}

TEST_F(Dropbox, MalformedAndHostileFilesAreParseFailuresNotCrashes) {
  const std::wstring file = makeFile(machine() + L"\\Dropbox\\a.drw");
  const std::string cases[] = {
      "",
      "{\"a\":",
      "[{\"path\":\"C:\\\\D\",\"subscription_type\":\"Basic\"}]",  // root is an array
      "\"just text\"",
      std::string(200000, '['),                                  // nesting past the parser's limit
      "\xFF{\"a\":{\"path\":\"C:\\\\D\",\"subscription_type\":\"Basic\"}}",  // nothing before 0xFF
  };
  for (const std::string& bytes : cases) {
    writeAccounts(bytes);
    std::wstring root;
    EXPECT_FALSE(isDropboxPersonalConfigured(root));
    EXPECT_FALSE(isDropboxBusinessConfigured(root));
    EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Error Dropbox | Local") << bytes.substr(0, 40);
  }
  // Accounts that are not objects are skipped by the queries and stop the matcher.
  writeAccounts("{\"a\":[1],\"b\":\"x\"}");
  std::wstring root;
  EXPECT_FALSE(isDropboxPersonalConfigured(root));
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Error Dropbox | Local");
}

// ---- OneDrive ----

class OneDrive : public CloudMachine {};

TEST_F(OneDrive, ConfiguredQueriesCollectRootsScopeIdsMountIdsAndSettingsFile) {
  const std::wstring personal = makeFolder(machine() + L"\\OneDrive");
  const std::wstring business = makeFolder(machine() + L"\\OneDrive - Firm");
  const std::wstring library = makeFolder(machine() + L"\\Firm\\Library");
  addOneDrive({L"Business1", business, L"me@firm.com", 1, L"abc123", L"tenant-9", {library, business},
               {{L"scope-lib", library}, {L"scope-biz", business}, {L"scope-lib2", library}}});
  // No Tenants key: the account has no mount ids, whatever its cache holds.
  addOneDrive({L"Personal", personal, L"me@mail.com", 0, L"0123456789abcdef", L"", {}, {{L"scope-p", personal}}});
  // Skipped: its folder does not exist.
  addOneDrive({L"Personal2", machine() + L"\\Gone", L"x@mail.com", std::nullopt, L"ffff0000", L"", {}, {}});

  std::vector<std::wstring> roots{L"kept"}, mountIds;
  std::wstring scopeId, settingsFile;
  ASSERT_TRUE(isOneDriveBusinessConfigured(roots, scopeId, &mountIds, &settingsFile));
  // The user folder, then each tenant folder not yet listed; one mount id per added root.
  EXPECT_EQ(roots, (std::vector<std::wstring>{L"kept", business, library}));
  EXPECT_EQ(mountIds, (std::vector<std::wstring>{L"scope-biz", L"scope-lib"}));
  EXPECT_EQ(scopeId, L"abc123.tenant-9");
  EXPECT_EQ(settingsFile, local() + L"\\Microsoft\\OneDrive\\settings\\Business1\\abc123.ini");

  roots.clear();
  mountIds.clear();
  ASSERT_TRUE(isOneDrivePersonalConfigured(roots, scopeId, &mountIds, nullptr));
  EXPECT_EQ(roots, (std::vector<std::wstring>{personal}));
  EXPECT_EQ(mountIds, (std::vector<std::wstring>{L""}));
  EXPECT_EQ(scopeId, L"00000000-0000-0000-0123-456789abcdef.9188040d-6c67-4c5b-b112-36a304b66dad");
}

TEST_F(OneDrive, ShortCidGivesNoScopeIdButTheAccountCounts) {
  const std::wstring personal = makeFolder(machine() + L"\\OneDrive");
  addOneDrive({L"Personal", personal, L"me@mail.com", std::nullopt, L"abc", L"", {}, {}});
  std::vector<std::wstring> roots;
  std::wstring scopeId = L"stale";
  ASSERT_TRUE(isOneDrivePersonalConfigured(roots, scopeId, nullptr, nullptr));
  EXPECT_EQ(roots, (std::vector<std::wstring>{personal}));
  EXPECT_EQ(scopeId, L"");
  std::wstring businessScope = L"stale";
  EXPECT_FALSE(isOneDriveBusinessConfigured(roots, businessScope, nullptr, nullptr));
  EXPECT_EQ(businessScope, L"stale");
}

TEST_F(OneDrive, AccountFormMatchesClearAndHashedEmail) {
  const std::wstring a = makeFolder(machine() + L"\\OneDrive A");
  const std::wstring b = makeFolder(machine() + L"\\OneDrive B");
  addOneDrive({L"Personal", a, L"a@mail.com", 0, L"", L"", {}, {}});
  addOneDrive({L"Personal2", b, L"b@mail.com", 0, L"", L"", {}, {}});
  addOneDrive({L"Personal3", b, L"", 0, L"", L"", {}, {}});  // no e-mail: never listed
  struct Case {
    std::wstring account;
    std::vector<std::wstring> roots;
  } cases[] = {
      {L"b@mail.com", {b}},
      {sha1FromWString(L"a@mail.com"), {a}},
      {L"", {a, b}},
      {L"c@mail.com", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> roots;
    EXPECT_EQ(isOneDrivePersonalConfigured(c.account, roots), !c.roots.empty()) << c.account;
    EXPECT_EQ(roots, c.roots) << c.account;
    EXPECT_FALSE(isOneDriveBusinessConfigured(c.account, roots));
  }
}

TEST_F(OneDrive, MatcherUsesTheTenantFolderForTheRelativePath) {
  const std::wstring business = makeFolder(machine() + L"\\OneDrive - Firm");
  const std::wstring library = makeFolder(machine() + L"\\Firm\\Library");
  addOneDrive({L"Business1", business, L"me@firm.com", 1, L"", L"", {library}, {}});
  const std::wstring file = makeFile(library + L"\\Site\\a.drw");
  const FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_TRUE(info.isRemoteSource);
  EXPECT_EQ(info.source, L"OneDrive");
  EXPECT_EQ(info.accountType, L"Business");
  EXPECT_EQ(info.accountId, L"me@firm.com");
  EXPECT_EQ(info.relativePath, L"Site\\a.drw");
  // The way back joins it to the account's first root, its user folder.
  std::wstring back;
  EXPECT_TRUE(getFullPath(getSecureTranslatedPath(info), back));
  EXPECT_EQ(back, business + L"\\Site\\a.drw");
}

TEST_F(OneDrive, MatcherErrorsAndSilentMisses) {
  const std::wstring folder = makeFolder(machine() + L"\\OneDrive");
  const std::wstring file = makeFile(folder + L"\\a.drw");
  // An account inside whose folder the file lies but without an e-mail: no match, no text.
  addOneDrive({L"Personal", folder, L"", std::nullopt, L"", L"", {}, {}});
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Local");
  // A user folder longer than the value buffer is unreadable, never cut: the matcher reports it.
  setString(HKEY_CURRENT_USER, L"Software\\Microsoft\\OneDrive\\Accounts\\Personal", L"UserFolder",
            folder + L"\\" + std::wstring(300, L'x'));
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Error OneDrive | Local");
  std::vector<std::wstring> roots;
  std::wstring scopeId;
  EXPECT_FALSE(isOneDrivePersonalConfigured(roots, scopeId, nullptr, nullptr));
}

// ---- Google Drive ----

class GoogleDrive : public CloudMachine {
protected:
  std::wstring database(bool second = false) const {
    return local() + (second ? L"\\Google\\Drive\\user_default\\sync_config.db" : L"\\Google\\Drive\\sync_config.db");
  }
  void makeConfig(const std::wstring& path, const std::wstring& root, const std::wstring& email) {
    makeDatabase(path, {"create table data(entry_key text, data_value text)",
                        "insert into data values('local_sync_root_path', '" + utf8(root) + "')",
                        "insert into data values('user_email', '" + utf8(email) + "')"});
  }
};

TEST_F(GoogleDrive, RootLosesItsLongPathPrefixAndCaseAndMatchesTheAccount) {
  const std::wstring root = makeFolder(machine() + L"\\Google Drive");
  makeConfig(database(), L"\\\\?\\" + root, L"g@mail.com");
  std::wstring found;
  ASSERT_TRUE(isGoogleDriveConfigured(found));
  EXPECT_EQ(found, lowered(root));
  std::wstring byAccount;
  EXPECT_TRUE(isGoogleDriveConfigured(sha1FromWString(L"g@mail.com"), byAccount));
  EXPECT_EQ(byAccount, found);
  EXPECT_FALSE(isGoogleDriveConfigured(L"other@mail.com", byAccount));

  const std::wstring file = makeFile(root + L"\\Docs\\Plan.drw");
  const FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_EQ(info.source, L"Google Drive");
  EXPECT_EQ(info.accountId, L"g@mail.com");
  EXPECT_EQ(info.accountType, L"NULL");
  EXPECT_EQ(info.relativePath, L"Docs\\Plan.drw");
}

TEST_F(GoogleDrive, ValuesAreLimitedInCharactersNotBytes) {
  // Well under 259 characters, but three bytes each in UTF-8: far more than 259 bytes.
  const std::wstring root = makeFolder(machine() + L"\\" + std::wstring(100, L'\u20AC'));
  makeConfig(database(), L"\\\\?\\" + root, L"g@mail.com");
  ASSERT_GT(utf8(root).size(), 259u);
  std::wstring found;
  ASSERT_TRUE(isGoogleDriveConfigured(found));
  EXPECT_EQ(found, lowered(root));
}

TEST_F(GoogleDrive, SecondCandidateIsUsedWhenTheFirstHoldsNothing) {
  const std::wstring root = makeFolder(machine() + L"\\g2");
  makeDatabase(database(), {"create table data(entry_key text, data_value text)"});
  makeConfig(database(true), root, L"g@mail.com");
  std::wstring found;
  EXPECT_TRUE(isGoogleDriveConfigured(found));
  EXPECT_EQ(found, lowered(root));
}

TEST_F(GoogleDrive, UnreadableDatabasesAreDatabaseErrors) {
  const std::wstring root = makeFolder(machine() + L"\\gd");
  const std::wstring file = makeFile(root + L"\\a.drw");
  struct Case {
    const char* label;
    std::vector<std::string> statements;
  } cases[] = {
      {"duplicate row",
       {"create table data(entry_key text, data_value text)",
        "insert into data values('local_sync_root_path', '" + utf8(root) + "')",
        "insert into data values('local_sync_root_path', '" + utf8(root) + "')",
        "insert into data values('user_email', 'g@mail.com')"}},
      {"no value column",
       {"create table data(entry_key text, other text)", "insert into data values('local_sync_root_path', 'x')"}},
      {"no table", {"create table other(x)"}},
      {"value past the buffer",
       {"create table data(entry_key text, data_value text)",
        "insert into data values('local_sync_root_path', '" + utf8(root) + "\\" + std::string(300, 'x') + "')",
        "insert into data values('user_email', 'g@mail.com')"}},
  };
  // After every failure the file can be deleted: no handle of ours is left open on it.
  for (const Case& c : cases) {
    makeDatabase(database(), c.statements);
    std::wstring found;
    EXPECT_FALSE(isGoogleDriveConfigured(found)) << c.label;
    EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Error Google Drive | Local") << c.label;
    ASSERT_TRUE(DeleteFileW(database().c_str())) << c.label << ": " << GetLastError();
  }
  // A text file that is not a database.
  makeFile(database(), "this is not a database, only some text that is long enough to look at\n");
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Error Google Drive | Local");
  ASSERT_TRUE(DeleteFileW(database().c_str())) << GetLastError();
  makeFile(database(), "this is not a database, only some text that is long enough to look at\n");
  // One readable candidate besides a broken one is no error.
  makeConfig(database(true), machine() + L"\\elsewhere", L"g@mail.com");
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Local");
}

// Calls from several threads read the database at once (each its own read with snapshots off):
// none may make another fail.
TEST_F(GoogleDrive, ConcurrentReadersDoNotFailEachOther) {
  const std::wstring root = makeFolder(machine() + L"\\gd");
  const std::wstring file = makeFile(root + L"\\a.drw");
  makeConfig(database(), root, L"g@mail.com");
  SetEnvironmentVariableW(L"MXPAL_PROVIDER_SNAPSHOT", L"0");
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 150; ++i)
        if (getFileSourceInfoFromFullPath(file.c_str()).source != L"Google Drive") ++wrong;
    });
  for (std::thread& reader : readers) reader.join();
  SetEnvironmentVariableW(L"MXPAL_PROVIDER_SNAPSHOT", nullptr);
  EXPECT_EQ(wrong, 0) << "of 900 answers";
}

TEST_F(GoogleDrive, DatabaseLockedByAWriterIsAnError) {
  const std::wstring root = makeFolder(machine() + L"\\gd");
  const std::wstring file = makeFile(root + L"\\a.drw");
  makeConfig(database(), root, L"g@mail.com");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(utf8(database()).c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "begin exclusive; update data set data_value = 'x' where entry_key = 'user_email'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Error Google Drive | Local");
  sqlite3_exec(writer, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Google Drive");
}

TEST_F(GoogleDrive, ReadingLeavesNoFileBehindAndDoesNotWriteTheDatabase) {
  std::wstring found;
  EXPECT_FALSE(isGoogleDriveConfigured(found));
  EXPECT_TRUE(filesIn(local()).empty()) << "no candidate may be created";

  const std::wstring root = makeFolder(machine() + L"\\gd");
  makeConfig(database(), root, L"g@mail.com");
  // A read-only database file is still readable: the library never asks for write access.
  SetFileAttributesW(database().c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(isGoogleDriveConfigured(found));
  SetFileAttributesW(database().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(filesIn(local() + L"\\Google\\Drive"), (std::vector<std::wstring>{L"sync_config.db"}));
}

TEST_F(GoogleDrive, AnInterruptedTransactionOfTheClientIsNotRolledBack) {
  // The client's own unfinished write: a hot journal beside its database. A read-write
  // connection would roll it back into the client's file and delete the journal.
  const std::wstring root = makeFolder(machine() + L"\\gd");
  const std::wstring source = machine() + L"\\source.db";
  makeConfig(source, root, L"g@mail.com");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(utf8(source).c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "pragma synchronous=off; begin; update data set data_value = 'changed'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  makeFolder(local() + L"\\Google\\Drive");
  ASSERT_TRUE(CopyFileW(source.c_str(), database().c_str(), FALSE));
  ASSERT_TRUE(CopyFileW((source + L"-journal").c_str(), (database() + L"-journal").c_str(), FALSE));
  sqlite3_exec(writer, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  const auto before = mxpal::test::readFile(database());

  std::wstring found;
  isGoogleDriveConfigured(found);
  getFileSourceInfoFromFullPath(makeFile(root + L"\\a.drw").c_str());
  EXPECT_EQ(mxpal::test::readFile(database()), before);
  EXPECT_EQ(filesIn(local() + L"\\Google\\Drive"),
            (std::vector<std::wstring>{L"sync_config.db", L"sync_config.db-journal"}));
}

// ---- Box ----

class Box : public CloudMachine {
protected:
  const std::wstring preferences = L"Software\\Box\\Box\\preferences";
  void makePair(const std::wstring& folder, const std::string& rootLine, const std::wstring& login) {
    makeDatabase(folder + L"\\sync.db", {"create table preferences(name text, value text)",
                                         "insert into preferences values('login_name', '" + utf8(login) + "')"});
    makeFile(folder + L"\\sync_root_folder.txt", rootLine);
  }
};

TEST_F(Box, RegistryRootAndLogin) {
  const std::wstring root = makeFolder(machine() + L"\\Box Files");
  setString(HKEY_CURRENT_USER, preferences, L"sync_directory_path", root);
  setString(HKEY_CURRENT_USER, preferences, L"login_name", L"me@box.com");
  std::wstring found, login;
  ASSERT_TRUE(isBoxConfigured(found, &login));
  EXPECT_EQ(found, root);
  EXPECT_EQ(login, L"me@box.com");
  EXPECT_TRUE(isBoxConfigured(sha1FromWString(L"me@box.com"), found));
  EXPECT_FALSE(isBoxConfigured(L"other@box.com", found));

  const std::wstring file = makeFile(root + L"\\A\\b.drw");
  const FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_EQ(info.source, L"Box");
  EXPECT_EQ(info.accountId, L"me@box.com");
  EXPECT_EQ(info.relativePath, L"A\\b.drw");
}

TEST_F(Box, CustomLocationExpandableAndItsBoxSubfolder) {
  const std::wstring custom = makeFolder(machine() + L"\\Custom");
  SetEnvironmentVariableW(L"MXPAL_BOX_TEST", custom.c_str());
  setString(HKEY_CURRENT_USER, L"Software\\Box\\Box", L"CustomBoxLocationpath", L"%MXPAL_BOX_TEST%", REG_EXPAND_SZ);
  std::wstring found;
  ASSERT_TRUE(isBoxConfigured(found, nullptr));
  EXPECT_EQ(found, custom);
  makeFolder(custom + L"\\Box");
  ASSERT_TRUE(isBoxConfigured(found, nullptr));
  EXPECT_EQ(found, custom + L"\\Box");
}

TEST_F(Box, MachineKeyComesBeforeTheUserKey) {
  redirectMachineHive();
  const std::wstring machineRoot = makeFolder(machine() + L"\\M");
  setString(HKEY_CURRENT_USER, L"Software\\Box\\Box", L"CustomBoxLocationpath", machine() + L"\\U");
  setString(HKEY_LOCAL_MACHINE, L"Software\\Box\\Box", L"CustomBoxLocationpath", machineRoot);
  std::wstring found;
  ASSERT_TRUE(isBoxConfigured(found, nullptr));
  EXPECT_EQ(found, machineRoot);
}

TEST_F(Box, ProfileBoxFolderWithTheRegistryLogin) {
  const std::wstring root = makeFolder(profile() + L"\\Box");
  setString(HKEY_CURRENT_USER, preferences, L"login_name", L"me@box.com");
  std::wstring found, login;
  ASSERT_TRUE(isBoxConfigured(found, &login));
  EXPECT_EQ(found, root);
  EXPECT_EQ(login, L"me@box.com");
}

TEST_F(Box, FilePairsGiveRootAndDatabaseLoginFromATemporaryCopy) {
  const std::wstring root = makeFolder(machine() + L"\\BoxDrive");
  makePair(local() + L"\\Box\\Box\\data\\shell", utf8(root) + "\r\n", L"pair@box.com");
  std::wstring found, login = L"unchanged";
  ASSERT_TRUE(isBoxConfigured(found, &login));
  EXPECT_EQ(found, root);
  EXPECT_EQ(login, L"pair@box.com");
  const std::wstring file = makeFile(root + L"\\x.drw");
  const FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_EQ(info.source, L"Box");
  EXPECT_EQ(info.accountId, L"pair@box.com");
  EXPECT_EQ(info.relativePath, L"x.drw");
  EXPECT_TRUE(filesIn(temp()).empty()) << "the temporary copies are deleted";
  // A copy is made only when the database changed since the last one, and only in the user's
  // temporary folder: with that folder unusable, the login read before stands until the
  // database changes, and then there is none.
  SetEnvironmentVariableW(L"TMP", (temp() + L"\\missing").c_str());
  SetEnvironmentVariableW(L"TEMP", (temp() + L"\\missing").c_str());
  login = L"unchanged";
  ASSERT_TRUE(isBoxConfigured(found, &login));
  EXPECT_EQ(login, L"pair@box.com");
  makeDatabase(local() + L"\\Box\\Box\\data\\shell\\sync.db", {"update preferences set value = 'next@box.com'"});
  login = L"unchanged";
  ASSERT_TRUE(isBoxConfigured(found, &login));
  EXPECT_EQ(login, L"unchanged");
  // Snapshots off: every call copies.
  SetEnvironmentVariableW(L"TMP", temp().c_str());
  SetEnvironmentVariableW(L"TEMP", temp().c_str());
  ASSERT_TRUE(isBoxConfigured(found, &login));
  EXPECT_EQ(login, L"next@box.com");
  SetEnvironmentVariableW(L"MXPAL_PROVIDER_SNAPSHOT", L"0");
  SetEnvironmentVariableW(L"TMP", (temp() + L"\\missing").c_str());
  SetEnvironmentVariableW(L"TEMP", (temp() + L"\\missing").c_str());
  login = L"unchanged";
  ASSERT_TRUE(isBoxConfigured(found, &login));
  EXPECT_EQ(login, L"unchanged");
  SetEnvironmentVariableW(L"MXPAL_PROVIDER_SNAPSHOT", nullptr);
}

TEST_F(Box, WriteAheadLogDatabasesAreReadWithTheirLogAndLeaveNoSideFiles) {
  // SQLite gives a connection to a WAL-mode database "-wal" and "-shm" files beside it, and a
  // read-only one leaves them at close: they belong to the copy and go with it.
  const std::wstring root = makeFolder(machine() + L"\\BoxDrive");
  const std::wstring folder = local() + L"\\Box\\Box\\data";
  makeDatabase(folder + L"\\sync.db", {"pragma journal_mode=wal", "create table preferences(name text, value text)",
                                       "insert into preferences values('login_name', 'wal@box.com')"});
  makeFile(folder + L"\\sync_root_folder.txt", utf8(root));
  std::wstring found, login;
  ASSERT_TRUE(isBoxConfigured(found, &login));
  EXPECT_EQ(login, L"wal@box.com");
  const std::wstring file = makeFile(root + L"\\x.drw");
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).accountId, L"wal@box.com");
  EXPECT_TRUE(filesIn(temp()).empty());
  EXPECT_EQ(filesIn(folder).size(), 2u) << "the client's folder is not written";

  // The client keeps its connection open, so its last commits stay in the "-wal" file: here a
  // connection that does not checkpoint at close leaves them there. They are read too.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(utf8(folder + L"\\sync.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "update preferences set value = 'new@box.com'", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr)), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_NE(GetFileAttributesW((folder + L"\\sync.db-wal").c_str()), INVALID_FILE_ATTRIBUTES);
  const std::vector<std::wstring> clientFiles = filesIn(folder);
  ASSERT_TRUE(isBoxConfigured(found, &login));
  EXPECT_EQ(login, L"new@box.com");
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).accountId, L"new@box.com");
  EXPECT_TRUE(filesIn(temp()).empty()) << "the copy and its log are deleted";
  EXPECT_EQ(filesIn(folder), clientFiles) << "the client's folder is not written";
}

TEST_F(Box, CopyThatFailsLeavesNoLoginAndNoTemporaryFile) {
  const std::wstring root = makeFolder(machine() + L"\\BoxDrive");
  // The database name exists but is a folder: the copy fails.
  makeFolder(local() + L"\\Box\\Box\\data\\sync.db");
  makeFile(local() + L"\\Box\\Box\\data\\sync_root_folder.txt", utf8(root));
  const std::wstring file = makeFile(root + L"\\x.drw");
  const FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_EQ(info.source, L"Box");
  EXPECT_EQ(info.accountId, L"NULL");
  std::wstring found, login = L"unchanged";
  EXPECT_TRUE(isBoxConfigured(found, &login));
  EXPECT_EQ(login, L"unchanged");
  EXPECT_TRUE(filesIn(temp()).empty());
}

TEST_F(Box, ConcurrentTranslationsUseTheirOwnCopies) {
  const std::wstring root = makeFolder(machine() + L"\\BoxDrive");
  makePair(local() + L"\\Box\\Box\\data", utf8(root), L"pair@box.com");
  const std::wstring file = makeFile(root + L"\\x.drw");
  const std::wstring expected = getTranslatedPath(file.c_str());
  ASSERT_EQ(expected, L"Box\\NULL\\pair@box.com\\x.drw");
  std::vector<std::wstring> results(8);
  std::vector<std::thread> threads;
  for (std::wstring& result : results)
    threads.emplace_back([&result, &file] {
      for (int i = 0; i < 10 && (result.empty() || result == L"Box\\NULL\\pair@box.com\\x.drw"); ++i)
        result = getTranslatedPath(file.c_str());
    });
  for (std::thread& t : threads) t.join();
  for (const std::wstring& result : results) EXPECT_EQ(result, expected);
  EXPECT_TRUE(filesIn(temp()).empty());
}

TEST_F(Box, LegacyBoxSyncAndEmptyRootLines) {
  const std::wstring legacy = makeFolder(machine() + L"\\Box Sync");
  makePair(local() + L"\\Box Sync", utf8(legacy), L"old@box.com");
  const std::wstring file = makeFile(legacy + L"\\x.drw");
  FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_EQ(info.source, L"Box");
  EXPECT_EQ(info.accountId, L"old@box.com");
  // A current client's pair with an empty root line is reported; the legacy one still matches.
  makePair(local() + L"\\Box\\Box\\data", "\n", L"new@box.com");
  info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_EQ(info.source, L"Box");
  const std::wstring outside = makeFile(machine() + L"\\Elsewhere\\y.drw");
  EXPECT_EQ(getFileSourceInfoFromFullPath(outside.c_str()).source, L"Error Box | Local");
  // A root line that is not UTF-8 (a legacy code page) converts to an empty text, not to a
  // root with replacement characters.
  makeFile(local() + L"\\Box\\Box\\data\\sync_root_folder.txt", "C:\\Jos\xE9\\Box\n");
  EXPECT_EQ(getFileSourceInfoFromFullPath(outside.c_str()).source, L"Error Box | Local");
  EXPECT_TRUE(filesIn(temp()).empty());
}

// ---- Web and mobile data, Veltrane ----

class MakerFolders : public CloudMachine {
protected:
  const std::wstring drive = L"Software\\Tessmark\\Tessmark Drive";
};

TEST_F(MakerFolders, WebMobileDataFolderIsMrdxDM) {
  const std::wstring file = makeFile(local() + L"\\Tessmark\\WebMobileData\\Sheets\\a.drw");
  const FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_TRUE(info.isRemoteSource);
  EXPECT_EQ(info.source, L"MrdxDM");
  EXPECT_EQ(info.relativePath, L"Sheets\\a.drw");
  std::wstring back;
  EXPECT_TRUE(getFullPath(getTranslatedPath(info), back));
  EXPECT_EQ(back, L"Sheets\\a.drw");
}

TEST_F(MakerFolders, VeltraneWorkspacesByName) {
  const std::wstring projects = makeFolder(machine() + L"\\Drive\\Projects");
  const std::wstring archive = makeFolder(machine() + L"\\Drive\\Archive");
  setMultiString(HKEY_CURRENT_USER, drive, L"Workspaces", {archive, projects});
  std::vector<std::wstring> workspaces{L"kept"};
  ASSERT_TRUE(isVeltraneConfigured(workspaces));
  EXPECT_EQ(workspaces, (std::vector<std::wstring>{L"kept", archive, projects}));

  const std::wstring file = makeFile(projects + L"\\a.drw");
  const FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  EXPECT_EQ(info.source, L"Veltrane(Projects)");
  EXPECT_EQ(info.relativePath, L"a.drw");
  const std::wstring text = getSecureTranslatedPath(info);
  EXPECT_EQ(text, L"Veltrane(Projects)\\NULL\\" + sha1FromWString(L"NULL") + L"\\a.drw");
  std::wstring back;
  EXPECT_TRUE(getFullPath(text, back));
  EXPECT_EQ(back, file);
  EXPECT_FALSE(getFullPath(L"Veltrane(Gone)\\NULL\\NULL\\a.drw", back));
  EXPECT_EQ(back, L"Veltrane(Gone)\\a.drw");
  // A source without "(" names no workspace, not even one whose last element is empty.
  setMultiString(HKEY_CURRENT_USER, drive, L"Workspaces", {projects + L"\\"});
  EXPECT_FALSE(getFullPath(L"Veltrane\\NULL\\NULL\\a.drw", back));
  EXPECT_EQ(back, L"Veltrane\\a.drw");
  EXPECT_TRUE(getFullPath(L"Veltrane()\\NULL\\NULL\\a.drw", back));
  EXPECT_EQ(back, projects + L"\\\\a.drw");
}

TEST_F(MakerFolders, VeltraneSetUpsThatCannotBeUsed) {
  const std::wstring file = makeFile(machine() + L"\\W\\a.drw");
  makeKey(HKEY_CURRENT_USER, drive);  // key without the value
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Error Veltrane | Local");
  std::vector<std::wstring> workspaces;
  EXPECT_FALSE(isVeltraneConfigured(workspaces));
  setMultiString(HKEY_CURRENT_USER, drive, L"Workspaces", {});
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Error Veltrane | Local");
  // A workspace that contains the path but has no backslash to take a name from.
  setMultiString(HKEY_CURRENT_USER, drive, L"Workspaces", {L"W"});
  EXPECT_EQ(getFileSourceInfoFromFullPath(file.c_str()).source, L"Error Veltrane | Local");
}

}  // namespace
