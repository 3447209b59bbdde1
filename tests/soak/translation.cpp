// Path translation: readers translate paths inside the cloud clients' folders while another
// process keeps changing every provider's configuration (OneDrive's registry account, Google
// Drive's database, Dropbox's account file), each change made whole at its source. Checked:
// every answer is the answer of one configuration the writer was in during the call (never a
// mix of two), and a change finished before a call is seen by that call.
#include "soak.h"

#include <sqlite3.h>

#include <thread>

#include "pal/cloud.h"
#include "pal/filesource.h"

namespace soak {
namespace {

namespace FileSystem = Tessmark::Meridox::PAL::FileSystem;

constexpr int kStates = 3;
constexpr int kReaders = 4;
const wchar_t kAccount[] = L"Software\\Microsoft\\OneDrive\\Accounts\\Personal";

struct Progress {
  volatile LONG64 started;    // the change under way (or the last one)
  volatile LONG64 completed;  // the last change made whole
  volatile LONG64 stop;
  volatile LONG64 refusedRenames;
};

LONG64 refusedRenames = 0;  // in the writer

struct Machine {
  std::wstring base;
  std::wstring local() const { return base + L"\\Local"; }
  std::wstring database() const { return local() + L"\\Google\\Drive\\sync_config.db"; }
  std::wstring dropboxFile() const { return local() + L"\\Dropbox\\info.json"; }
  std::wstring oneDrive(int k) const { return base + L"\\OneDrive " + std::to_wstring(k); }
  std::wstring google(int k) const { return base + L"\\google" + std::to_wstring(k); }
  std::wstring dropbox(int k) const { return base + L"\\Dropbox " + std::to_wstring(k); }
  std::vector<std::wstring> files() const {
    std::vector<std::wstring> out;
    for (int k = 0; k < kStates; ++k) {
      out.push_back(oneDrive(k) + L"\\a.drw");
      out.push_back(google(k) + L"\\b.drw");
      out.push_back(dropbox(k) + L"\\c.drw");
    }
    return out;
  }
};

std::wstring email(int k) { return L"user" + std::to_wstring(k) + L"@mail.com"; }

std::string jsonPath(const std::wstring& path) {
  std::string out;
  for (char c : narrow(path)) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

// Puts the machine in state k: one registry value, one transaction, one rename, so that each
// source is always in one state or the next.
// 0 when made, else the number of the step that failed.
int applyState(const Machine& m, const std::wstring& hive, sqlite3* db, int k) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, (hive + L"\\" + kAccount).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr))
    return 1;
  const std::wstring folder = m.oneDrive(k);
  const bool set = RegSetValueExW(key, L"UserFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!set) return 2;
  const std::string update = "begin; update data set data_value = '" + narrow(m.google(k)) +
                             "' where entry_key = 'local_sync_root_path'; update data set data_value = '" +
                             narrow(email(k)) + "' where entry_key = 'user_email'; commit";
  if (sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 3;
  const std::wstring temp = m.dropboxFile() + L".new";
  if (!writeFile(temp, "{\"personal\":{\"path\":\"" + jsonPath(m.dropbox(k)) + "\",\"subscription_type\":\"Basic\"}}"))
    return 4;
  // A reader that has the file open refuses the rename for that moment: tried again, counted.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (MoveFileExW(temp.c_str(), m.dropboxFile().c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    if (GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_SHARING_VIOLATION) break;
    ++refusedRenames;
    Sleep(1);
  }
  return 100 + static_cast<int>(GetLastError());
}

void makeFolder(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
}

}  // namespace

// translation-writer <hive> <machine folder> <progress block> once <k> | loop <seed>
int translationWriter(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 5) return 2;
  const Machine m{arguments[1]};
  SharedBlock block(arguments[2], sizeof(Progress));
  if (!block.good()) return 3;
  Progress* progress = block.as<Progress>();
  sqlite3* db = nullptr;
  if (sqlite3_open(narrow(m.database()).c_str(), &db) != SQLITE_OK) return 4;
  sqlite3_busy_timeout(db, 10000);  // the readers' shared locks come and go
  int code = 0;
  if (arguments[3] == L"once") {
    code = applyState(m, arguments[0], db, _wtoi(arguments[4].c_str()));
  } else {
    auto random = generator(std::wcstoull(arguments[4].c_str(), nullptr, 10), 99);
    for (LONG64 change = progress->completed + 1; !progress->stop; ++change) {
      progress->started = change;
      if ((code = applyState(m, arguments[0], db, static_cast<int>(change % kStates))) != 0) break;
      progress->completed = change;
      Sleep(static_cast<DWORD>(between(random, 0, 30)));
    }
  }
  sqlite3_close(db);
  InterlockedAdd64(&progress->refusedRenames, refusedRenames);
  return code;
}

void translationScenario(Run& run) {
  const std::wstring tag = std::to_wstring(GetCurrentProcessId());
  const Machine m{freshFolder(L"translation")};
  for (const wchar_t* folder : {L"\\Local\\Google\\Drive", L"\\Local\\Dropbox", L"\\Roaming", L"\\Profile"})
    makeFolder(m.base + folder);
  for (const std::wstring& file : m.files()) {
    makeFolder(file.substr(0, file.rfind(L'\\')));
    writeFile(file, "x");
  }
  SetEnvironmentVariableW(L"LocalAppData", m.local().c_str());
  SetEnvironmentVariableW(L"AppData", (m.base + L"\\Roaming").c_str());
  SetEnvironmentVariableW(L"USERPROFILE", (m.base + L"\\Profile").c_str());
  // This process's user hive is a key of its own, which the writer changes under the real one.
  const std::wstring hive = L"Software\\MxPalSoak\\translation-" + tag;
  HKEY hiveKey = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, hive.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hiveKey, nullptr);
  if (!run.check(hiveKey && RegOverridePredefKey(HKEY_CURRENT_USER, hiveKey) == ERROR_SUCCESS, 0,
                 "the user hive could not be redirected"))
    return;
  {
    sqlite3* db = nullptr;
    sqlite3_open(narrow(m.database()).c_str(), &db);
    sqlite3_exec(db,
                 "create table data(entry_key text, data_value text);"
                 "insert into data values('local_sync_root_path', ''); insert into data values('user_email', '')",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  HKEY account = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kAccount, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &account, nullptr);
  const std::wstring mail = L"one@mail.com";
  if (account) {
    RegSetValueExW(account, L"UserEmail", 0, REG_SZ, reinterpret_cast<const BYTE*>(mail.c_str()),
                   static_cast<DWORD>((mail.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(account);
  }

  const std::wstring blockName = L"translation-" + tag;
  SharedBlock block(blockName, sizeof(Progress));
  Progress* progress = block.as<Progress>();
  const std::vector<std::wstring> files = m.files();
  auto writer = [&](const std::wstring& mode) {
    ++run.processes;
    return startChild(L"translation-writer \"" + hive + L"\" \"" + m.base + L"\" " + blockName + L" " + mode);
  };

  // Each configuration's answers, taken while nothing changes.
  std::vector<std::vector<std::wstring>> expected(kStates);
  for (int k = 0; k < kStates; ++k) {
    HANDLE once = writer(L"once " + std::to_wstring(k));
    if (!run.check(once && waitForExit(once, 30000) == 0, 0, "the writer could not set up configuration " + std::to_string(k)))
      return;
    CloseHandle(once);
    for (const std::wstring& file : files) expected[k].push_back(FileSystem::getTranslatedPath(file.c_str()));
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    run.check(expected[0][i] != expected[1][i] || expected[1][i] != expected[2][i], 0,
              "configurations give the same answer for " + narrow(files[i]));
  run.note("configuration 0 translates " + narrow(files[0]) + " to " + narrow(expected[0][0]));
  progress->started = kStates - 1;
  progress->completed = kStates - 1;

  HANDLE loop = writer(L"loop " + std::to_wstring(run.seed()));
  if (!run.check(loop != nullptr, 0, "the writer could not be started")) return;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> strict{0};
  std::vector<std::thread> readers;
  run.threads = kReaders + 1;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      auto random = generator(run.seed(), r + 1);
      for (std::uint64_t n = 1; !stop; ++n) {
        const std::uint64_t step = static_cast<std::uint64_t>(r + 1) * 1000000000000ull + n;
        const std::size_t i = between(random, 0, files.size() - 1);
        const LONG64 completed = progress->completed, startedBefore = progress->started;
        const std::wstring answer = FileSystem::getTranslatedPath(files[i].c_str());
        const LONG64 startedAfter = progress->started;
        ++run.operations;
        if (startedBefore == completed && startedAfter == completed) {
          ++strict;
          if (!run.check(answer == expected[completed % kStates][i], step,
                         "after change " + std::to_string(completed) + " was made, " + narrow(files[i]) + " still gave " +
                             narrow(answer) + " instead of " + narrow(expected[completed % kStates][i]))) {
            std::wstring root;
            const bool configured = FileSystem::isGoogleDriveConfigured(root);
            const FileSystem::FileSourceInfo info = FileSystem::getFileSourceInfoFromFullPath(files[i].c_str());
            run.note("  then: Google Drive configured " + std::to_string(configured) + " at " + narrow(root) +
                     "; source " + narrow(info.source) + "; again " + narrow(FileSystem::getTranslatedPath(files[i].c_str())) +
                     "; changes " + std::to_string(progress->started) + "/" + std::to_string(progress->completed));
          }
          continue;
        }
        bool known = false;
        for (LONG64 c = completed; c <= startedAfter && !known; ++c) known = answer == expected[c % kStates][i];
        run.check(known, step,
                  narrow(files[i]) + " gave " + narrow(answer) + ", the answer of no configuration between change " +
                      std::to_string(completed) + " and " + std::to_string(startedAfter));
      }
    });
  run.check(waitForExit(loop, static_cast<DWORD>(run.durationMs())) == STILL_ACTIVE, 0, "the writer ended early");
  progress->stop = 1;
  stop = true;
  for (std::thread& reader : readers) reader.join();
  const DWORD writerCode = waitForExit(loop, 30000);
  run.check(writerCode == 0, 0, "the writer failed: " + std::to_string(writerCode));
  CloseHandle(loop);
  run.faults = static_cast<std::uint64_t>(progress->completed - (kStates - 1));
  run.note(std::to_string(strict.load()) + " answers were checked against a finished change; the account file's "
           "replacement was refused " + std::to_string(progress->refusedRenames) + " times while a reader had it open");
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegCloseKey(hiveKey);
  RegDeleteTreeW(HKEY_CURRENT_USER, hive.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, hive.c_str());
  removeTree(m.base);
}

}  // namespace soak
