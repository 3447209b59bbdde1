// The providers keep what they read between calls: every change of a key, file or database they
// read must still be seen by the next call, whoever made it; answers are the same with and
// without the kept configuration; and concurrent readers never see two configurations mixed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_fixture.h"
#include "common/child_process.h"
#include "filesystem/providers/key_watch.h"
#include "pal/cloud.h"
#include "pal/filesource.h"
#include "pal/registry.h"
#include "pal/testing.h"

namespace {

using namespace Tessmark::Meridox::PAL::FileSystem;
using mxpal::test::CloudMachine;
using mxpal::test::json;
using mxpal::test::utf8;

const std::wstring kAccounts = L"Software\\Microsoft\\OneDrive\\Accounts";
const std::wstring kVeltrane = L"Software\\Tessmark\\Tessmark Drive";
const std::wstring kBoxPreferences = L"Software\\Box\\Box\\preferences";

std::wstring translate(const std::wstring& path) { return getTranslatedPath(path.c_str()); }
std::wstring asLocal(const std::wstring& path) { return L"Local\\NULL\\NULL\\" + path; }

struct FileTimes {
  std::uint64_t size = 0;
  FILETIME written{};
};
FileTimes timesOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << utf8(path);
  return {(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, data.ftLastWriteTime};
}
// Puts the last-write time back and checks that the size did not change either, so that only
// the bytes tell the two versions apart.
void restore(const std::wstring& path, const FileTimes& before) {
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &before.written));
  CloseHandle(h);
  const FileTimes after = timesOf(path);
  EXPECT_EQ(after.size, before.size) << utf8(path);
  EXPECT_EQ(CompareFileTime(&after.written, &before.written), 0) << utf8(path);
}

void exec(sqlite3* db, const std::string& statement) {
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << statement << ": " << (message ? message : "");
  sqlite3_free(message);
}

std::vector<std::string> driveConfig(const std::wstring& root, const std::wstring& email) {
  return {"create table if not exists data(entry_key text, data_value text)", "delete from data",
          "insert into data values('local_sync_root_path', '" + utf8(root) + "')",
          "insert into data values('user_email', '" + utf8(email) + "')"};
}

std::string dropboxAccount(const std::wstring& root, const char* type) {
  return "{\"a\":{\"path\":\"" + json(root) + "\",\"subscription_type\":\"" + type + "\"}}";
}

// Which keys are registered, against a registry whose writers act between our calls: the
// operating system cannot be made to create a key at a chosen moment, so the walk runs over a
// set of key paths that a writer changes right after a chosen open.
TEST(KeyWatch, RegistersWhereAnyChangeBelowTheKeyIsSignalled) {
  using Tessmark::Meridox::PAL::FileSystem::Providers::watchKeyPath;
  const std::wstring target = L"A\\B\\C";
  struct Case {
    const char* what;
    std::set<std::wstring> keys;
    std::wstring madeAfterFailedOpenOf;  // the writer makes target just after this open fails
    bool armed;
    std::vector<std::wstring> registered;  // "<slot> <path> <subtree|names>"
    bool signalled;
  } cases[] = {
      {"key exists", {L"", L"A", L"A\\B", L"A\\B\\C"}, L"", true, {L"0 A\\B\\C subtree", L"1 A\\B names"}, false},
      {"missing key", {L"", L"A"}, L"", true, {L"0 A names", L"1  names"}, false},
      {"missing key made during the walk", {L"", L"A"}, L"A\\B", true, {L"0 A names", L"1  names"}, true},
      {"missing key made before its parent's open", {L"", L"A"}, L"A\\B\\C", true,
       {L"0 A\\B names", L"1 A names"}, true},
      {"root missing", {}, L"", false, {}, false},
  };
  for (const Case& c : cases) {
    std::set<std::wstring> keys = c.keys;
    std::vector<std::wstring> registered;
    std::wstring opened;
    bool signalled = false;
    const bool armed = watchKeyPath(
        target,
        [&](const std::wstring& at) {
          const bool exists = keys.count(at) != 0;
          if (!exists && at == c.madeAfterFailedOpenOf)
            for (std::wstring path = target;; path = path.substr(0, path.rfind(L'\\'))) {
              keys.insert(path);
              if (path.find(L'\\') == std::wstring::npos) break;
            }
          opened = at;
          return exists ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        },
        [&](bool subtree, int slot) {
          registered.push_back(std::to_wstring(slot) + L" " + opened + (subtree ? L" subtree" : L" names"));
          return true;
        },
        [&](const std::wstring& at) { return keys.count(at) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; },
        [&](int slot) { signalled = signalled || slot == 0; });
    EXPECT_EQ(armed, c.armed) << c.what;
    EXPECT_EQ(registered, c.registered) << c.what;
    EXPECT_EQ(signalled, c.signalled) << c.what;
  }
}

class Snapshots : public CloudMachine {
protected:
  std::wstring dropboxFile() const { return local() + L"\\Dropbox\\info.json"; }
  std::wstring database() const { return local() + L"\\Google\\Drive\\sync_config.db"; }
};

TEST_F(Snapshots, EveryRegistryChangeIsSeenByTheNextCall) {
  redirectMachineHive();
  const std::wstring x = makeFolder(machine() + L"\\OneDrive"), inX = makeFile(x + L"\\a.drw");
  const std::wstring y = makeFolder(machine() + L"\\OneDrive Moved"), inY = makeFile(y + L"\\a.drw");
  const std::wstring library = makeFolder(machine() + L"\\Library"), inLibrary = makeFile(library + L"\\b.drw");
  const std::wstring workspace = makeFolder(machine() + L"\\Drive\\Projects");
  const std::wstring inWorkspace = makeFile(workspace + L"\\c.drw");
  const std::wstring box = makeFolder(machine() + L"\\Box Files"), inBox = makeFile(box + L"\\d.drw");
  const std::wstring account = kAccounts + L"\\Personal";
  struct Step {
    const char* change;
    std::function<void()> apply;
    std::wstring path, expected;
  } steps[] = {
      {"nothing set up", [] {}, inX, asLocal(inX)},
      // The accounts key does not exist yet: it is watched through the nearest key that does.
      {"account added", [&] { addOneDrive({L"Personal", x, L"one@mail.com", std::nullopt, L"", L"", {}, {}}); },
       inX, L"OneDrive\\Personal\\one@mail.com\\a.drw"},
      {"e-mail changed", [&] { setString(HKEY_CURRENT_USER, account, L"UserEmail", L"two@mail.com"); }, inX,
       L"OneDrive\\Personal\\two@mail.com\\a.drw"},
      {"made a business account", [&] { setDword(HKEY_CURRENT_USER, account, L"Business", 1); }, inX,
       L"OneDrive\\Business\\two@mail.com\\a.drw"},
      {"tenant folder added", [&] { setString(HKEY_CURRENT_USER, account + L"\\Tenants\\T", library.c_str(), L""); },
       inLibrary, L"OneDrive\\Business\\two@mail.com\\b.drw"},
      {"tenant folder removed", [&] { RegDeleteTreeW(HKEY_CURRENT_USER, (account + L"\\Tenants").c_str()); },
       inLibrary, asLocal(inLibrary)},
      {"user folder moved", [&] { setString(HKEY_CURRENT_USER, account, L"UserFolder", y); }, inX, asLocal(inX)},
      {"user folder seen where it moved", [] {}, inY, L"OneDrive\\Business\\two@mail.com\\a.drw"},
      {"account removed",
       [&] {
         RegDeleteTreeW(HKEY_CURRENT_USER, account.c_str());
         RegDeleteKeyW(HKEY_CURRENT_USER, account.c_str());
       },
       inY, asLocal(inY)},
      {"workspace added", [&] { setMultiString(HKEY_CURRENT_USER, kVeltrane, L"Workspaces", {workspace}); },
       inWorkspace, L"Veltrane(Projects)\\NULL\\NULL\\c.drw"},
      {"workspaces changed",
       [&] { setMultiString(HKEY_CURRENT_USER, kVeltrane, L"Workspaces", {machine() + L"\\Drive"}); }, inWorkspace,
       L"Veltrane(Drive)\\NULL\\NULL\\Projects\\c.drw"},
      // A key without sub-keys deleted on its own: seen through its parent.
      {"connector key deleted", [&] { EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, kVeltrane.c_str()), ERROR_SUCCESS); },
       inWorkspace, asLocal(inWorkspace)},
      // Now watched through its parent, which goes too before the key comes back.
      {"connector key made again under a new parent",
       [&] {
         EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tessmark"), ERROR_SUCCESS);
         EXPECT_EQ(translate(inWorkspace), asLocal(inWorkspace));
         setMultiString(HKEY_CURRENT_USER, kVeltrane, L"Workspaces", {workspace});
       },
       inWorkspace, L"Veltrane(Projects)\\NULL\\NULL\\c.drw"},
      {"Box root and login added",
       [&] {
         setString(HKEY_CURRENT_USER, kBoxPreferences, L"sync_directory_path", box);
         setString(HKEY_CURRENT_USER, kBoxPreferences, L"login_name", L"me@box.com");
       },
       inBox, L"Box\\NULL\\me@box.com\\d.drw"},
      {"Box login changed", [&] { setString(HKEY_CURRENT_USER, kBoxPreferences, L"login_name", L"you@box.com"); },
       inBox, L"Box\\NULL\\you@box.com\\d.drw"},
      {"Box keys removed", [&] { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Box"); }, inBox, asLocal(inBox)},
      {"machine-wide Box location added",
       [&] { setString(HKEY_LOCAL_MACHINE, L"Software\\Box\\Box", L"CustomBoxLocationpath", box); }, inBox,
       L"Box\\NULL\\\\d.drw"},
  };
  for (const Step& step : steps) {
    step.apply();
    EXPECT_EQ(translate(step.path), step.expected) << step.change;
  }
}

// No watch reports a redirection of the user hive: a sandbox made after the providers read the
// hive starts the library over, so translations before, inside and after it each see their own.
TEST_F(Snapshots, TranslationsBeforeInsideAndAfterASandboxSeeTheirOwnHive) {
  const std::wstring a = makeFolder(machine() + L"\\OneDrive A"), inA = makeFile(a + L"\\a.drw");
  const std::wstring b = makeFolder(machine() + L"\\OneDrive B"), inB = makeFile(b + L"\\a.drw");
  const std::wstring one = L"OneDrive\\Personal\\one@mail.com\\a.drw", two = L"OneDrive\\Personal\\two@mail.com\\a.drw";
  addOneDrive({L"Personal", a, L"one@mail.com", std::nullopt, L"", L"", {}, {}});
  EXPECT_EQ(translate(inA), one) << "before";
  EXPECT_EQ(translate(inB), asLocal(inB)) << "before";
  {
    Tessmark::Meridox::PAL::Testing::RegistrySandbox inner;
    ASSERT_TRUE(inner.ok());
    EXPECT_EQ(translate(inA), asLocal(inA)) << "inside, empty";
    addOneDrive({L"Personal", b, L"two@mail.com", std::nullopt, L"", L"", {}, {}});
    EXPECT_EQ(translate(inA), asLocal(inA)) << "inside";
    EXPECT_EQ(translate(inB), two) << "inside";
  }
  EXPECT_EQ(translate(inA), one) << "after";
  EXPECT_EQ(translate(inB), asLocal(inB)) << "after";
}

// Starting over while other threads translate: every answer is still the configuration's, and
// what a call kept under the old watches is not taken for current afterwards.
TEST_F(Snapshots, StartingOverUnderConcurrentReaders) {
  const std::wstring x = makeFolder(machine() + L"\\OneDrive X"), inX = makeFile(x + L"\\a.drw");
  addOneDrive({L"Personal", x, L"one@mail.com", std::nullopt, L"", L"", {}, {}});
  const std::wstring expected = L"OneDrive\\Personal\\one@mail.com\\a.drw";
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!done)
        if (translate(inX) != expected) ++wrong;
    });
  for (int i = 0; i < 200; ++i) Tessmark::Meridox::PAL::Registry::forgetCachedContent();
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // A change after all that is seen at once, as with watches never reset.
  EXPECT_EQ(translate(inX), expected);
  setString(HKEY_CURRENT_USER, kAccounts + L"\\Personal", L"UserEmail", L"two@mail.com");
  EXPECT_EQ(translate(inX), L"OneDrive\\Personal\\two@mail.com\\a.drw");
}

TEST_F(Snapshots, FileRewritesOfTheSameSizeAndTimeAreSeen) {
  // Dropbox's account file: two roots of the same length, the file's time put back.
  const std::wstring a = makeFolder(machine() + L"\\Dropbox A"), inA = makeFile(a + L"\\a.drw");
  const std::wstring b = makeFolder(machine() + L"\\Dropbox B"), inB = makeFile(b + L"\\a.drw");
  makeFile(dropboxFile(), dropboxAccount(a, "Basic"));
  EXPECT_EQ(translate(inA), L"Dropbox\\Basic\\NULL\\a.drw");
  const FileTimes before = timesOf(dropboxFile());
  makeFile(dropboxFile(), dropboxAccount(b, "Basic"));
  restore(dropboxFile(), before);
  EXPECT_EQ(translate(inA), asLocal(inA));
  EXPECT_EQ(translate(inB), L"Dropbox\\Basic\\NULL\\a.drw");

  // The environment folder moves to another one with its own account file, and back.
  const std::wstring elsewhere = machine() + L"\\Elsewhere";
  makeFile(elsewhere + L"\\Dropbox\\info.json", dropboxAccount(a, "Plus"));
  SetEnvironmentVariableW(L"LocalAppData", elsewhere.c_str());
  EXPECT_EQ(translate(inA), L"Dropbox\\Plus\\NULL\\a.drw");
  SetEnvironmentVariableW(L"LocalAppData", local().c_str());
  EXPECT_EQ(translate(inA), asLocal(inA));

  // A database row changed in place, in both journal modes. The writer's connection stays open,
  // so that a write-ahead log stays beside the database; a checkpoint lets the next write start
  // the log again from its beginning, at the same size.
  for (const char* mode : {"delete", "wal"}) {
    SCOPED_TRACE(mode);
    DeleteFileW(dropboxFile().c_str());
    const std::wstring root = makeFolder(machine() + L"\\gd-" + std::wstring(mode, mode + std::strlen(mode)));
    const std::wstring file = makeFile(root + L"\\a.drw");
    std::vector<std::string> statements = driveConfig(root, L"one@mail.com");
    statements.insert(statements.begin(), std::string("pragma journal_mode=") + mode);
    DeleteFileW(database().c_str());
    makeDatabase(database(), statements);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(utf8(database()).c_str(), &writer), SQLITE_OK);
    // Commits of their own, so that the log has frames that a restarted one writes over.
    for (int i = 0; i < 3; ++i) exec(writer, "insert into data values('other', 'x')");
    EXPECT_EQ(translate(file), L"Google Drive\\NULL\\one@mail.com\\a.drw");
    const std::wstring wal = database() + L"-wal";
    const bool logged = std::strcmp(mode, "wal") == 0;
    const FileTimes databaseBefore = timesOf(database());
    const FileTimes walBefore = logged ? timesOf(wal) : FileTimes{};
    if (logged) exec(writer, "pragma wal_checkpoint(restart)");
    exec(writer, "update data set data_value = 'two@mail.com' where entry_key = 'user_email'");
    restore(database(), databaseBefore);
    if (logged) restore(wal, walBefore);
    EXPECT_EQ(translate(file), L"Google Drive\\NULL\\two@mail.com\\a.drw");
    // The next commit: in the restarted log it takes the place of an old frame, and the log's
    // header stays as the first commit wrote it.
    exec(writer, "update data set data_value = 'three@mail.com' where entry_key = 'user_email'");
    restore(database(), databaseBefore);
    if (logged) restore(wal, walBefore);
    EXPECT_EQ(translate(file), L"Google Drive\\NULL\\three@mail.com\\a.drw");
    sqlite3_close(writer);
  }
}

// A database in write-ahead-log mode whose log outlives the connection that wrote it, as while
// its client keeps it open. The first statements are checkpointed into the database, so that
// a later checkpoint does not make it grow; the rest stay in the log.
void makeLoggedDatabase(const std::wstring& path, const std::vector<std::string>& checkpointed,
                        const std::vector<std::string>& logged) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(utf8(path).c_str(), &db), SQLITE_OK);
  exec(db, "pragma journal_mode=wal");
  for (const std::string& statement : checkpointed) exec(db, statement);
  exec(db, "pragma wal_checkpoint(truncate)");
  for (const std::string& statement : logged) exec(db, statement);
  EXPECT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr)), SQLITE_OK);
  sqlite3_close(db);
}

// Each change is made by cloud_writer.exe between two translations here, with the sizes and
// last-write times of the files it writes put back, so that only their bytes tell the two
// versions apart.
TEST_F(Snapshots, ChangesFromAnotherProcessAreSeen) {
  redirectMachineHive();
  const std::wstring x = makeFolder(machine() + L"\\OneDrive"), inX = makeFile(x + L"\\a.drw");
  const std::wstring library = makeFolder(machine() + L"\\Library"), inLibrary = makeFile(library + L"\\b.drw");
  const std::wstring moved = makeFolder(machine() + L"\\Library 2"), inMoved = makeFile(moved + L"\\b.drw");
  const std::wstring a = makeFolder(machine() + L"\\Dropbox A"), inA = makeFile(a + L"\\a.drw");
  const std::wstring b = makeFolder(machine() + L"\\Dropbox B"), inB = makeFile(b + L"\\a.drw");
  const std::wstring nextAccounts = makeFile(machine() + L"\\next.json", dropboxAccount(b, "Basic"));
  const std::wstring g = makeFolder(machine() + L"\\gd"), inG = makeFile(g + L"\\a.drw");
  const std::wstring box = makeFolder(machine() + L"\\Box Files"), inBox = makeFile(box + L"\\d.drw");
  const std::wstring workspace = makeFolder(machine() + L"\\Drive\\Projects");
  const std::wstring inWorkspace = makeFile(workspace + L"\\c.drw");
  const std::wstring wal = database() + L"-wal";

  // The other process does not share this one's redirection of the hives: it is given the keys
  // they stand for.
  const std::wstring account = userHive() + L"\\" + kAccounts + L"\\Personal";
  const std::wstring tenants = account + L"\\Tenants";
  const std::wstring boxPreferences = userHive() + L"\\" + kBoxPreferences;
  const std::wstring veltrane = userHive() + L"\\" + kVeltrane;
  const OneDriveAccount personal{L"Personal", x, L"one@mail.com", std::nullopt, L"", L"", {}, {}};
  const OneDriveAccount business{L"Personal", x, L"one@mail.com", 1, L"", L"", {library}, {}};
  const std::wstring businessLibrary = L"OneDrive\\Business\\one@mail.com\\b.drw";
  auto boxAccount = [&] {
    setString(HKEY_CURRENT_USER, kBoxPreferences, L"sync_directory_path", box);
    setString(HKEY_CURRENT_USER, kBoxPreferences, L"login_name", L"me@box.com");
  };
  const std::wstring setEmail = L"update data set data_value = 'two@mail.com' where entry_key = 'user_email'";
  // Commits of their own, so that the log has frames that a restarted one writes over.
  const std::vector<std::string> otherCommits(3, "insert into data values('other', 'x')");
  // The same, then a log started again with one commit: the old frames after it are free for
  // the next commit.
  std::vector<std::string> restartedOnce = otherCommits;
  restartedOnce.push_back("pragma wal_checkpoint(restart); update data set data_value = 'y' where entry_key = 'other'");

  struct Probe {
    std::wstring path, before, after;
  };
  struct Case {
    const char* change;
    std::function<void()> setUp;
    std::vector<std::wstring> writer;  // its arguments
    std::vector<Probe> probes;
    std::vector<std::wstring> kept;  // files whose size and last-write time stay as they were
  } cases[] = {
      {"OneDrive e-mail changed", [&] { addOneDrive(personal); }, {L"reg", account, L"UserEmail", L"two@mail.com"},
       {{inX, L"OneDrive\\Personal\\one@mail.com\\a.drw", L"OneDrive\\Personal\\two@mail.com\\a.drw"}}, {}},
      // No accounts key yet: it is watched through the nearest key that exists.
      {"OneDrive account added", [] {},
       {L"reg", account, L"UserFolder", x, L"reg", account, L"UserEmail", L"one@mail.com"},
       {{inX, asLocal(inX), L"OneDrive\\Personal\\one@mail.com\\a.drw"}}, {}},
      {"OneDrive account removed", [&] { addOneDrive(personal); }, {L"unkey", account},
       {{inX, L"OneDrive\\Personal\\one@mail.com\\a.drw", asLocal(inX)}}, {}},
      {"OneDrive tenant added", [&] { addOneDrive({L"Personal", x, L"one@mail.com", 1, L"", L"", {}, {}}); },
       {L"reg", tenants + L"\\T", library, L""}, {{inLibrary, asLocal(inLibrary), businessLibrary}}, {}},
      {"OneDrive tenant folder changed", [&] { addOneDrive(business); },
       {L"unset", tenants + L"\\Tenant0", library, L"reg", tenants + L"\\Tenant0", moved, L""},
       {{inLibrary, businessLibrary, asLocal(inLibrary)}, {inMoved, asLocal(inMoved), businessLibrary}}, {}},
      {"OneDrive tenants removed", [&] { addOneDrive(business); }, {L"unkey", tenants},
       {{inLibrary, businessLibrary, asLocal(inLibrary)}}, {}},
      {"Box login changed", boxAccount, {L"reg", boxPreferences, L"login_name", L"you@box.com"},
       {{inBox, L"Box\\NULL\\me@box.com\\d.drw", L"Box\\NULL\\you@box.com\\d.drw"}}, {}},
      {"Box keys removed", boxAccount, {L"unkey", userHive() + L"\\Software\\Box"},
       {{inBox, L"Box\\NULL\\me@box.com\\d.drw", asLocal(inBox)}}, {}},
      {"machine-wide Box location added", [] {},
       {L"reg", machineHive() + L"\\Software\\Box\\Box", L"CustomBoxLocationpath", box},
       {{inBox, asLocal(inBox), L"Box\\NULL\\\\d.drw"}}, {}},
      {"Veltrane workspace added", [] {}, {L"multi", veltrane, L"Workspaces", L"1", workspace},
       {{inWorkspace, asLocal(inWorkspace), L"Veltrane(Projects)\\NULL\\NULL\\c.drw"}}, {}},
      {"Veltrane workspaces changed", [&] { setMultiString(HKEY_CURRENT_USER, kVeltrane, L"Workspaces", {workspace}); },
       {L"multi", veltrane, L"Workspaces", L"2", machine() + L"\\Elsewhere", machine() + L"\\Drive"},
       {{inWorkspace, L"Veltrane(Projects)\\NULL\\NULL\\c.drw", L"Veltrane(Drive)\\NULL\\NULL\\Projects\\c.drw"}}, {}},
      {"Veltrane key removed", [&] { setMultiString(HKEY_CURRENT_USER, kVeltrane, L"Workspaces", {workspace}); },
       {L"unkey", veltrane}, {{inWorkspace, L"Veltrane(Projects)\\NULL\\NULL\\c.drw", asLocal(inWorkspace)}}, {}},
      {"Dropbox account file rewritten", [&] { makeFile(dropboxFile(), dropboxAccount(a, "Basic")); },
       {L"file", dropboxFile(), nextAccounts},
       {{inA, L"Dropbox\\Basic\\NULL\\a.drw", asLocal(inA)}, {inB, asLocal(inB), L"Dropbox\\Basic\\NULL\\a.drw"}},
       {dropboxFile()}},
      {"Google Drive row changed under a rollback journal",
       [&] { makeDatabase(database(), driveConfig(g, L"one@mail.com")); },
       {L"sql", database(), setEmail},
       {{inG, L"Google Drive\\NULL\\one@mail.com\\a.drw", L"Google Drive\\NULL\\two@mail.com\\a.drw"}}, {database()}},
      // The log is started again from its beginning, over its old frames.
      {"Google Drive row changed in a restarted log",
       [&] { makeLoggedDatabase(database(), driveConfig(g, L"one@mail.com"), otherCommits); },
       {L"sql", database(), L"pragma wal_checkpoint(restart); " + setEmail},
       {{inG, L"Google Drive\\NULL\\one@mail.com\\a.drw", L"Google Drive\\NULL\\two@mail.com\\a.drw"}},
       {database(), wal}},
      // The commit takes the place of an old frame after the last one in use: the log's header
      // stays as it was, and the database is not written.
      {"Google Drive row changed by a commit added to the log",
       [&] { makeLoggedDatabase(database(), driveConfig(g, L"one@mail.com"), restartedOnce); },
       {L"sql", database(), setEmail},
       {{inG, L"Google Drive\\NULL\\one@mail.com\\a.drw", L"Google Drive\\NULL\\two@mail.com\\a.drw"}},
       {database(), wal}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    for (const wchar_t* key : {L"Software\\Microsoft\\OneDrive", L"Software\\Box", L"Software\\Tessmark"})
      RegDeleteTreeW(HKEY_CURRENT_USER, key);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Box");
    for (const wchar_t* suffix : {L"", L"-wal", L"-shm", L"-journal"}) DeleteFileW((database() + suffix).c_str());
    DeleteFileW(dropboxFile().c_str());
    c.setUp();
    for (const Probe& probe : c.probes) {
      ASSERT_NE(probe.before, probe.after);
      EXPECT_EQ(translate(probe.path), probe.before) << "before";
    }
    std::vector<FileTimes> kept;
    for (const std::wstring& file : c.kept) kept.push_back(timesOf(file));
    std::wstring arguments;
    for (const std::wstring& argument : c.writer) arguments += L" \"" + argument + L"\"";
    const auto result = mxpal::test::runChild(L"cloud_writer.exe", arguments);
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const FileTimes now = timesOf(c.kept[i]);
      EXPECT_EQ(now.size, kept[i].size) << utf8(c.kept[i]);
      EXPECT_EQ(CompareFileTime(&now.written, &kept[i].written), 0) << utf8(c.kept[i]);
    }
    for (const Probe& probe : c.probes) EXPECT_EQ(translate(probe.path), probe.after) << "after";
  }
}

std::wstring joined(const std::vector<std::wstring>& texts) {
  std::wstring out;
  for (const std::wstring& text : texts) out += text + L";";
  return out;
}

TEST_F(Snapshots, SameAnswersWithAndWithoutKeptConfiguration) {
  redirectMachineHive();
  const std::wstring o[] = {makeFolder(machine() + L"\\OneDrive 1"), makeFolder(machine() + L"\\OneDrive 2")};
  const std::wstring d[] = {makeFolder(machine() + L"\\dropbox 1"), makeFolder(machine() + L"\\dropbox 2")};
  const std::wstring g[] = {makeFolder(machine() + L"\\google 1"), makeFolder(machine() + L"\\google 2")};
  const std::wstring b[] = {makeFolder(machine() + L"\\box 1"), makeFolder(machine() + L"\\box 2")};
  const std::wstring v[] = {makeFolder(machine() + L"\\Drive\\One"), makeFolder(machine() + L"\\Drive\\Two")};
  const std::wstring emails[] = {L"one@mail.com", L"two@mail.com"};
  const std::wstring elsewhere = makeFolder(machine() + L"\\Elsewhere");
  std::vector<std::wstring> probes{makeFile(machine() + L"\\Local Files\\a.drw")};
  for (const auto* folders : {o, d, g, b, v})
    for (int i = 0; i < 2; ++i) probes.push_back(makeFile(folders[i] + L"\\Sub\\a.drw"));

  std::mt19937 random(16);
  int boxLogin = 0;  // each write of a Box database changes its login
  auto pick = [&random](std::size_t n) { return static_cast<int>(random() % n); };
  const std::function<void()> changes[] = {
      [&] {
        const std::wstring key = kAccounts + L"\\Account" + std::to_wstring(pick(3));
        switch (pick(5)) {
          case 0: setString(HKEY_CURRENT_USER, key, L"UserFolder", o[pick(2)]); break;
          case 1: setString(HKEY_CURRENT_USER, key, L"UserEmail", emails[pick(2)]); break;
          case 2: setDword(HKEY_CURRENT_USER, key, L"Business", pick(2)); break;
          case 3: setString(HKEY_CURRENT_USER, key + L"\\Tenants\\T", o[pick(2)].c_str(), L""); break;
          default: RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        }
      },
      [&] {
        const int which = pick(3);
        makeFile(dropboxFile(), which == 2 ? "{" : dropboxAccount(d[which], pick(2) ? "Business" : "Basic"));
      },
      [&] {
        if (pick(4) == 0) DeleteFileW(database().c_str());
        else makeDatabase(database(), driveConfig(g[pick(2)], emails[pick(2)]));
      },
      [&] {
        switch (pick(3)) {
          case 0: setString(HKEY_CURRENT_USER, kBoxPreferences, L"sync_directory_path", b[pick(2)]); break;
          case 1: setString(HKEY_CURRENT_USER, kBoxPreferences, L"login_name", emails[pick(2)]); break;
          default: RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Box");
        }
      },
      [&] {
        if (pick(3) == 0) {
          RegDeleteTreeW(HKEY_CURRENT_USER, kVeltrane.c_str());
          RegDeleteKeyW(HKEY_CURRENT_USER, kVeltrane.c_str());
        } else {
          setMultiString(HKEY_CURRENT_USER, kVeltrane, L"Workspaces", {v[pick(2)]});
        }
      },
      [&] { SetEnvironmentVariableW(L"LocalAppData", (pick(2) ? local() : elsewhere).c_str()); },
      [&] {
        // The Box clients' root files and preference databases (the login is read from a copy).
        const wchar_t* folders[] = {L"\\Box\\Box\\data", L"\\Box Sync"};
        const std::wstring folder = local() + folders[pick(2)];
        const std::wstring rootFile = folder + L"\\sync_root_folder.txt";
        switch (pick(4)) {
          case 0: makeFile(rootFile, utf8(b[pick(2)]) + "\r\n"); [[fallthrough]];
          case 1:
            makeDatabase(folder + L"\\sync.db", {"create table if not exists preferences(name text, value text)",
                                                  "delete from preferences",
                                                  "insert into preferences values('login_name', '" +
                                                      utf8(emails[boxLogin ^= 1]) + "')"});
            break;
          case 2: DeleteFileW(rootFile.c_str()); break;
          default:
            // The machine-wide location, or no Box keys at all so that the files decide.
            if (pick(3) == 0) {
              setString(HKEY_LOCAL_MACHINE, L"Software\\Box\\Box", L"CustomBoxLocationpath", b[pick(2)]);
            } else {
              RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Box");
              RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Box");
            }
        }
      },
  };
  auto answers = [&] {
    std::vector<std::wstring> out;
    for (const std::wstring& probe : probes) out.push_back(translate(probe));
    std::vector<std::wstring> roots, mountIds;
    std::wstring scopeId, settingsFile, root, login;
    out.push_back(std::to_wstring(isOneDriveBusinessConfigured(roots, scopeId, &mountIds, &settingsFile)) +
                  joined(roots) + scopeId + joined(mountIds) + settingsFile);
    roots.clear();
    scopeId.clear();
    out.push_back(std::to_wstring(isOneDrivePersonalConfigured(roots, scopeId, nullptr, nullptr)) + joined(roots) +
                  scopeId);
    for (const std::wstring& email : emails) {
      roots.clear();
      out.push_back(std::to_wstring(isOneDrivePersonalConfigured(email, roots)) + joined(roots));
      roots.clear();
      out.push_back(std::to_wstring(isOneDriveBusinessConfigured(email, roots)) + joined(roots));
      root.clear();
      out.push_back(std::to_wstring(isBoxConfigured(email, root)) + root);
      root.clear();
      out.push_back(std::to_wstring(isGoogleDriveConfigured(email, root)) + root);
    }
    root.clear();
    out.push_back(std::to_wstring(isBoxConfigured(root, &login)) + root + L"|" + login);
    root.clear();
    out.push_back(std::to_wstring(isGoogleDriveConfigured(root)) + root);
    root.clear();
    out.push_back(std::to_wstring(isDropboxBusinessConfigured(root)) + root);
    root.clear();
    out.push_back(std::to_wstring(isDropboxPersonalConfigured(root)) + root);
    std::vector<std::wstring> workspaces;
    out.push_back(std::to_wstring(isVeltraneConfigured(workspaces)) + joined(workspaces));
    return out;
  };
  for (int step = 0; step < 40; ++step) {
    changes[pick(std::size(changes))]();
    SetEnvironmentVariableW(L"MXPAL_PROVIDER_SNAPSHOT", nullptr);
    const auto afterChange = answers();
    const auto kept = answers();
    SetEnvironmentVariableW(L"MXPAL_PROVIDER_SNAPSHOT", L"0");
    const auto fresh = answers();
    ASSERT_EQ(afterChange, fresh) << "step " << step;
    ASSERT_EQ(kept, fresh) << "step " << step;
  }
}

TEST_F(Snapshots, ReadersNeverSeeAMixOfTwoConfigurations) {
  // The writer goes X/one -> Y/one -> Y/two -> Y/one -> X/one (folder/e-mail of one account),
  // and switches the database between (g1, one) and (g2, two), each in one transaction. No
  // configuration has a file in X or g1 with the e-mail two: an answer with it mixes two.
  const std::wstring x = makeFolder(machine() + L"\\OneDrive X"), inX = makeFile(x + L"\\a.drw");
  const std::wstring y = makeFolder(machine() + L"\\OneDrive Y");
  const std::wstring g1 = makeFolder(machine() + L"\\g1"), inG1 = makeFile(g1 + L"\\b.drw");
  const std::wstring g2 = makeFolder(machine() + L"\\g2");
  const std::wstring account = kAccounts + L"\\Personal";
  addOneDrive({L"Personal", x, L"one@mail.com", std::nullopt, L"", L"", {}, {}});
  makeDatabase(database(), driveConfig(g1, L"one@mail.com"));
  const std::wstring allowed[] = {L"OneDrive\\Personal\\one@mail.com\\a.drw", asLocal(inX),
                                  L"Google Drive\\NULL\\one@mail.com\\b.drw", asLocal(inG1)};

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::mutex mutex;
  std::vector<std::wstring> mixed;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!done) {
        for (const std::wstring& path : {inX, inG1}) {
          const std::wstring answer = translate(path);
          if (std::find(std::begin(allowed), std::end(allowed), answer) == std::end(allowed)) {
            std::lock_guard lock(mutex);
            mixed.push_back(answer);
          }
        }
        ++reads;
      }
    });
  // A configuration stays until the readers have gone round twice more.
  auto letReadersSee = [&reads] {
    for (const int seen = reads.load(); reads.load() < seen + 2;) std::this_thread::yield();
  };
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(utf8(database()).c_str(), &writer), SQLITE_OK);
  sqlite3_busy_timeout(writer, 10000);  // the readers' shared locks come and go
  for (int round = 0; round < 60; ++round) {
    // Back to back: a reader that took the account list while the folder was X and reads the
    // e-mail only now would mix them.
    setString(HKEY_CURRENT_USER, account, L"UserFolder", y);
    setString(HKEY_CURRENT_USER, account, L"UserEmail", L"two@mail.com");
    exec(writer, "begin; update data set data_value = '" + utf8(g2) +
                     "' where entry_key = 'local_sync_root_path'; update data set data_value = 'two@mail.com' "
                     "where entry_key = 'user_email'; commit");
    letReadersSee();
    setString(HKEY_CURRENT_USER, account, L"UserEmail", L"one@mail.com");
    exec(writer, "begin; update data set data_value = '" + utf8(g1) +
                     "' where entry_key = 'local_sync_root_path'; update data set data_value = 'one@mail.com' "
                     "where entry_key = 'user_email'; commit");
    letReadersSee();
    setString(HKEY_CURRENT_USER, account, L"UserFolder", x);
    letReadersSee();
  }
  sqlite3_close(writer);
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_TRUE(mixed.empty()) << utf8(mixed.front());
  EXPECT_EQ(translate(inX), allowed[0]);
  EXPECT_EQ(translate(inG1), allowed[2]);
}

}  // namespace
