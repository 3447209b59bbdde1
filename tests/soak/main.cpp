// soak.exe <scenario> <seconds> [--seed N] [--full-volume F]
// soak.exe --child <role> <arguments...>   (started by the scenarios themselves)
//
// Exit code: 0 when every invariant held, 1 when one broke, 2 for bad arguments.
#include "soak.h"

#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>

namespace soak {
namespace {

Options g_options;
std::mutex g_printLock;
constexpr std::uint64_t kPrintedViolations = 20;  // the rest are counted only

void printLine(const std::string& line) {
  std::lock_guard lock(g_printLock);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::wstring selfPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

}  // namespace

const Options& options() { return g_options; }

Run::Run(std::string scenario, double seconds, std::uint64_t seed)
    : scenario_(std::move(scenario)), seed_(seed),
      durationMs_(static_cast<ULONGLONG>(seconds * 1000.0)), startedAt_(GetTickCount64()) {}

void Run::violation(std::uint64_t step, const std::string& what) {
  const std::uint64_t n = ++violations_;
  if (n <= kPrintedViolations)
    printLine(scenario_ + ": VIOLATION seed " + std::to_string(seed_) + " step " + std::to_string(step) + ": " +
              what);
  else if (n == kPrintedViolations + 1)
    printLine(scenario_ + ": further violations are counted, not printed");
}

void Run::note(const std::string& text) const { printLine(scenario_ + ": " + text); }

std::size_t residentKiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize / 1024;
}

std::mt19937_64 generator(std::uint64_t seed, std::uint64_t stream) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(stream), static_cast<std::uint32_t>(stream >> 32)};
  return std::mt19937_64(sequence);
}

std::uint64_t between(std::mt19937_64& random, std::uint64_t low, std::uint64_t high) {
  return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
}

HANDLE startChild(const std::wstring& arguments, DWORD* processId, const wchar_t* folder,
                  const wchar_t* environment) {
  std::wstring commandLine = L"\"" + selfPath() + L"\" --child " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Under load Wine now and then fails a start (as the test children see): tried again a few
  // times, each failure said on the output.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                       environment ? CREATE_UNICODE_ENVIRONMENT : 0, const_cast<wchar_t*>(environment), folder,
                       &startup, &info))
      break;
    const DWORD error = GetLastError();
    printLine("soak: starting a child failed with " + std::to_string(error) +
              (attempt < 3 ? ", trying again" : ", giving up"));
    if (attempt == 3) return nullptr;
    Sleep(50);
    commandLine = L"\"" + selfPath() + L"\" --child " + arguments;
  }
  CloseHandle(info.hThread);
  if (processId) *processId = info.dwProcessId;
  return info.hProcess;
}

DWORD waitForExit(HANDLE process, DWORD milliseconds) {
  if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  return code;
}

std::wstring buildFolder() {
  const std::wstring self = selfPath();
  const std::wstring bin = self.substr(0, self.find_last_of(L'\\'));
  return bin.substr(0, bin.find_last_of(L'\\'));
}

std::wstring freshFolder(const std::wstring& tag) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder = std::wstring(temp, n) + L"mxpal-soak-" + tag + L"-" + std::to_wstring(GetCurrentProcessId());
  removeTree(folder);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

void removeTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        removeTree(path);
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

std::vector<std::wstring> filesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

std::string narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

SharedBlock::SharedBlock(const std::wstring& name, std::size_t size) {
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                (L"Local\\mxpal-soak-" + name).c_str());
  if (mapping_) view_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, size);
}

SharedBlock::~SharedBlock() {
  if (view_) UnmapViewOfFile(view_);
  if (mapping_) CloseHandle(mapping_);
}

}  // namespace soak

namespace {

using ScenarioFunction = void (*)(soak::Run&);
using RoleFunction = int (*)(const std::vector<std::wstring>&);

const std::vector<std::pair<std::string, ScenarioFunction>>& scenarios() {
  static const std::vector<std::pair<std::string, ScenarioFunction>> list = {
      {"dispatcher", soak::dispatcherScenario}, {"ipc", soak::ipcScenario},
      {"tearing", soak::tearingScenario},       {"registry", soak::registryScenario},
      {"translation", soak::translationScenario}, {"fonts", soak::fontsScenario},
      {"memory", soak::memoryScenario}};
  return list;
}

int usage() {
  std::string names;
  for (const auto& [name, function] : scenarios()) names += " " + name;
  std::fprintf(stderr, "usage: soak <scenario> <seconds> [--seed N] [--full-volume F]\n"
                       "scenarios:%s\n", names.c_str());
  return 2;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  LocalFree(argv);

  if (args.size() >= 2 && args[0] == L"--child") {
    static const std::map<std::wstring, RoleFunction> roles = {
        {L"ipc-peer", soak::ipcPeer},
        {L"tearing-writer", soak::tearingWriter},
        {L"registry", soak::registryChild},
        {L"translation-writer", soak::translationWriter}};
    const auto role = roles.find(args[1]);
    if (role == roles.end()) return 2;
    return role->second(std::vector<std::wstring>(args.begin() + 2, args.end()));
  }

  if (args.size() < 2) return usage();
  ScenarioFunction scenario = nullptr;
  const std::string name = soak::narrow(args[0]);
  for (const auto& [known, function] : scenarios())
    if (known == name) scenario = function;
  wchar_t* end = nullptr;
  const double seconds = std::wcstod(args[1].c_str(), &end);
  if (!scenario || end == args[1].c_str() || *end || seconds <= 0) return usage();
  std::uint64_t seed = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount64();
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return usage();
    if (args[i] == L"--seed")
      seed = std::wcstoull(args[++i].c_str(), nullptr, 10);
    else if (args[i] == L"--full-volume")
      soak::g_options.fullVolume = args[++i];
    else
      return usage();
  }

  soak::Run run(name, seconds, seed);
  run.note("seed " + std::to_string(seed) + ", " + std::to_string(seconds) + " s");
  const std::size_t before = soak::residentKiB();
  try {
    scenario(run);
  } catch (const std::exception& e) {
    run.violation(0, std::string("scenario ended by an exception: ") + e.what());
  }
  const std::size_t after = soak::residentKiB();
  char line[512];
  std::snprintf(line, sizeof line,
                "%s: %llu operations, %d threads, %d processes, %llu faults injected, %llu violations, "
                "memory %llu -> %llu KiB",
                name.c_str(), static_cast<unsigned long long>(run.operations.load()), run.threads.load(),
                run.processes.load(), static_cast<unsigned long long>(run.faults.load()),
                static_cast<unsigned long long>(run.violations()), static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(after));
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return run.violations() ? 1 : 0;
}
