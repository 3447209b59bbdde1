// Path translation against the final-path resolution it starts with. Each case runs as
// "<case>/lib" (getSecureTranslatedPath: resolution plus every provider's matcher) and
// "<case>/win32" (getRealPath alone: CreateFileW + GetFinalPathNameByHandleW), so the ratio is
// what the provider matching costs per call. The providers are set up on a fake machine: the
// environment folders point into a temporary folder and the user hive is redirected to a
// scratch key, so the machine's own registry is not touched.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <windows.h>

#include <string>

#include "pal/filesource.h"
#include "pal/filesystem.h"

namespace {

namespace fs = Tessmark::Meridox::PAL::FileSystem;

const wchar_t kScratch[] = L"Software\\MxPalCloudBench";

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string jsonText(const std::wstring& path) {
  std::string out;
  for (char c : utf8(path)) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void makeFolders(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
}

void writeFile(const std::wstring& path, const std::string& bytes) {
  makeFolders(path.substr(0, path.rfind(L'\\')));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

void setString(const std::wstring& key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
  HKEY h = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  // A multi-string carries its strings' own terminators; c_str()'s ends the list.
  RegSetValueExW(h, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
}

void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(path + L"\\" + name);
      else DeleteFileW((path + L"\\" + name).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

// The fake machine, made once and removed at exit; the number of OneDrive accounts is changed
// per case.
struct Machine {
  std::wstring base, local, dropbox, oneDrive, google, box, veltrane, outside, accountFile, database;
  int oneDriveAccounts = 0;
  int changes = 0;
  HKEY scratch = nullptr;

  Machine() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    base = std::wstring(temp, n) + L"mxpal-cloud-bench-" + std::to_wstring(GetCurrentProcessId());
    local = base + L"\\Local";
    makeFolders(local);
    SetEnvironmentVariableW(L"LocalAppData", local.c_str());
    SetEnvironmentVariableW(L"AppData", (base + L"\\Roaming").c_str());
    SetEnvironmentVariableW(L"USERPROFILE", (base + L"\\Profile").c_str());

    RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, scratch);

    dropbox = base + L"\\Dropbox";
    writeFile(dropbox + L"\\plan.drw", "x");
    accountFile = local + L"\\Dropbox\\info.json";
    writeAccountFile();

    google = base + L"\\google drive";
    writeFile(google + L"\\plan.drw", "x");
    database = local + L"\\Google\\Drive\\sync_config.db";
    makeFolders(local + L"\\Google\\Drive");
    sqlite3* db = nullptr;
    sqlite3_open(utf8(database).c_str(), &db);
    sqlite3_exec(db,
                 ("create table data(entry_key text, data_value text);"
                  "insert into data values('local_sync_root_path', '" + utf8(L"\\\\?\\" + google) + "');"
                  "insert into data values('user_email', 'g@mail.com');").c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);

    box = base + L"\\Box";
    writeFile(box + L"\\plan.drw", "x");
    setString(L"Software\\Box\\Box\\preferences", L"sync_directory_path", box);
    setString(L"Software\\Box\\Box\\preferences", L"login_name", L"me@box.com");

    veltrane = base + L"\\Drive\\Projects";
    writeFile(veltrane + L"\\plan.drw", "x");
    setString(L"Software\\Tessmark\\Tessmark Drive", L"Workspaces", veltrane + std::wstring(1, L'\0'), REG_MULTI_SZ);

    outside = base + L"\\Local Files\\plan.drw";
    writeFile(outside, "x");
    setOneDriveAccounts(1);
  }

  ~Machine() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(scratch);
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    RegDeleteKeyW(HKEY_CURRENT_USER, kScratch);
    removeTree(base);
  }

  static std::wstring accountName(int i) {
    wchar_t name[32];
    swprintf(name, 32, L"Business%04d", i);
    return name;
  }
  static std::wstring accountKey(int i) { return L"Software\\Microsoft\\OneDrive\\Accounts\\" + accountName(i); }

  // count accounts; the file of the OneDrive case lies in the last one enumerated. Accounts are
  // added and removed at the end, so that switching between counts stays cheap.
  void setOneDriveAccounts(int count) {
    if (count == oneDriveAccounts) return;
    for (int i = oneDriveAccounts; i < count; ++i) {
      const std::wstring folder = base + L"\\OneDrive\\" + accountName(i);
      makeFolders(folder);
      setString(accountKey(i), L"UserFolder", folder);
      setString(accountKey(i), L"UserEmail", accountName(i) + L"@firm.com");
    }
    for (int i = count; i < oneDriveAccounts; ++i) RegDeleteTreeW(HKEY_CURRENT_USER, accountKey(i).c_str());
    for (int i = count; i < oneDriveAccounts; ++i) RegDeleteKeyW(HKEY_CURRENT_USER, accountKey(i).c_str());
    oneDriveAccounts = count;
    oneDrive = base + L"\\OneDrive\\" + accountName(count - 1);
    writeFile(oneDrive + L"\\plan.drw", "x");
  }

  // Two spellings of the same accounts, so that a rewrite changes the bytes but not the answer.
  void writeAccountFile() {
    writeFile(accountFile, "{\"personal\":{\"path\":\"" + jsonText(dropbox) + "\",\"subscription_type\":\"Basic\"}}" +
                               std::string(changes % 2, ' '));
  }

  // A change to every provider's configuration that leaves every answer as it was: the account
  // file rewritten, a database row written again, a value of the last OneDrive account set.
  void change() {
    ++changes;
    writeAccountFile();
    sqlite3* db = nullptr;
    sqlite3_open(utf8(database).c_str(), &db);
    sqlite3_exec(db, "update data set data_value = data_value where entry_key = 'user_email'", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
    setString(accountKey(oneDriveAccounts - 1), L"BenchChange", std::to_wstring(changes));
  }
};

Machine& machine() {
  static Machine m;
  return m;
}

std::wstring pathOf(int which) {
  Machine& m = machine();
  switch (which) {
    case 0: return m.outside;
    case 1: return m.dropbox + L"\\plan.drw";
    case 2: return m.oneDrive + L"\\plan.drw";
    case 3: return m.google + L"\\plan.drw";
    case 4: return m.box + L"\\plan.drw";
    default: return m.veltrane + L"\\plan.drw";
  }
}

const char* const kPathNames[] = {"local", "dropbox", "onedrive", "googledrive", "box", "veltrane"};

// Steady state: the same path again and again, the configuration unchanged. The first call
// after setting up the case is made before timing starts.
void steadyTranslation(benchmark::State& state, int which, int accounts) {
  machine().setOneDriveAccounts(accounts);
  const std::wstring path = pathOf(which);
  benchmark::DoNotOptimize(fs::getSecureTranslatedPath(path.c_str()));
  for (auto _ : state) benchmark::DoNotOptimize(fs::getSecureTranslatedPath(path.c_str()));
}

void registerCase(int which, int accounts) {
  const std::string name = std::string("SecureTranslated/") + kPathNames[which] + "/onedrive_accounts:" +
                           std::to_string(accounts);
  benchmark::RegisterBenchmark((name + "/lib").c_str(), steadyTranslation, which, accounts)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark((name + "/win32").c_str(), [which, accounts](benchmark::State& state) {
    machine().setOneDriveAccounts(accounts);
    const std::wstring path = pathOf(which);
    benchmark::DoNotOptimize(fs::getRealPath(path));
    for (auto _ : state) benchmark::DoNotOptimize(fs::getRealPath(path));
  })->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// The first translation after every provider's configuration changed (the change itself is not
// timed): what a call pays to read the configuration again. The baseline makes the same change.
void firstCallAfterChange(benchmark::State& state, int accounts, bool library) {
  machine().setOneDriveAccounts(accounts);
  const std::wstring path = pathOf(0);
  for (auto _ : state) {
    state.PauseTiming();
    machine().change();
    state.ResumeTiming();
    if (library) benchmark::DoNotOptimize(fs::getSecureTranslatedPath(path.c_str()));
    else benchmark::DoNotOptimize(fs::getRealPath(path));
  }
}

void registerFirstCallCase(int accounts) {
  const std::string name = "FirstCallAfterChange/local/onedrive_accounts:" + std::to_string(accounts);
  for (const bool library : {true, false})
    benchmark::RegisterBenchmark((name + (library ? "/lib" : "/win32")).c_str(), firstCallAfterChange, accounts,
                                 library)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

// Against the two system calls a translation would make whatever the providers hold: the
// final-path resolution and the shell's network-path test of its result (which Wine answers
// through its mount manager, several times slower than the resolution itself; a translation
// asks it once per drive mapping).
void registerOsCallsCase(int which, int accounts) {
  const std::string name = std::string("SecureTranslatedOverOsCalls/") + kPathNames[which] + "/onedrive_accounts:" +
                           std::to_string(accounts);
  benchmark::RegisterBenchmark((name + "/lib").c_str(), steadyTranslation, which, accounts)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark((name + "/win32").c_str(), [which, accounts](benchmark::State& state) {
    machine().setOneDriveAccounts(accounts);
    const std::wstring path = pathOf(which);
    for (auto _ : state) benchmark::DoNotOptimize(fs::isPathNetworkPath(fs::getRealPath(path)));
  })->Unit(benchmark::kMicrosecond)->UseRealTime();
}

const bool registered = [] {
  for (int which = 0; which < 6; ++which)
    for (int accounts : {1, 10, 100, 1000}) registerCase(which, accounts);
  for (int accounts : {1, 10, 100, 1000}) registerFirstCallCase(accounts);
  for (int which = 0; which < 6; ++which) registerOsCallsCase(which, 1000);
  return true;
}();

}  // namespace
