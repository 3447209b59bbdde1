// Process start-up defaults, process queries and control, platform constants, blob URLs.
#include <windows.h>

#include <psapi.h>

#include <atomic>
#include <optional>
#include <unordered_map>
#include <vector>

#include "filesystem/win32_util.h"
#include "pal/process.h"
#include "pal/settings.h"
#include "pal/string.h"
#include "process/process_rules.h"

namespace Tessmark::Meridox::PAL {
namespace {

using FileSystem::Detail::UniqueHandle;

constexpr wchar_t kPurgedFile[] = L"mxgs.dll";

bool fileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A file's identity: its volume and file index.
struct FileId {
  DWORD volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileId(const std::wstring& path) {
  const UniqueHandle file = FileSystem::Detail::openForQuery(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::wstring moduleFileName(HANDLE process, HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = process ? K32GetModuleFileNameExW(process, module, buffer.data(),
                                                      static_cast<DWORD>(buffer.size()))
                            : GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    if (n < buffer.size() - 1) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

// Whether one of the process's modules is the file with identity target.
bool runsFile(DWORD processId, const FileId& target,
              std::unordered_map<std::wstring, std::optional<FileId>>& known) {
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  if (!process) return false;
  DWORD needed = 0;
  if (!K32EnumProcessModules(process.get(), nullptr, 0, &needed) || needed == 0) return false;
  std::vector<HMODULE> modules(needed / sizeof(HMODULE) + 8);
  if (!K32EnumProcessModules(process.get(), modules.data(),
                             static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed))
    return false;
  modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
  for (HMODULE module : modules) {
    const std::wstring name = moduleFileName(process.get(), module);
    if (name.empty()) continue;
    auto it = known.find(name);
    if (it == known.end()) it = known.emplace(name, fileId(name)).first;
    if (it->second && *it->second == target) return true;
  }
  return false;
}

// Process ids are 32-bit on Windows. A wider value names no process; cut down to 32 bits it
// would name some other running one.
std::optional<DWORD> processIdOf(unsigned long long processId) {
  if (processId > MAXDWORD) return std::nullopt;
  return static_cast<DWORD>(processId);
}

std::atomic<bool> foreground{false};
std::atomic<bool (*)()> startupStatusCallback{nullptr};
std::atomic<Blob::BlobUrlHost*> blobHost{nullptr};

}  // namespace

namespace Process {

void initializeProcessDefaults() {
  if (const HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle())) {
    ULONG lowFragmentation = 2;
    HeapSetInformation(heap, HeapCompatibilityInformation, &lowFragmentation, sizeof lowFragmentation);
  }
  HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);

  Settings::Container& environment = Settings::envVars();
  if (environment.exists(L"MXDISABLESYSTEMERRORS"))
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

  // The PATH clean-up is for processes of the product only, which have its core module loaded.
  const HMODULE core = GetModuleHandleW(L"MxCore.dll");
  if (!core || !GetProcAddress(core, "thisProduct") || !GetProcAddress(core, "thisProgram"))
    return;
  if (environment.exists(L"CBIN") || environment.exists(L"GBIN")) return;
  if (!environment.exists(L"PATH")) return;
  const std::wstring purged = Detail::purgePathList(environment.getString(L"PATH", std::wstring()),
                                                    kPurgedFile, fileExists);
  if (!purged.empty()) environment.setString(L"PATH", purged.c_str());
}

std::wstring getImagePath() { return moduleFileName(nullptr, nullptr); }

bool getKernelUserTimes(long long& kernelSeconds, long long& userSeconds) {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return false;
  kernelSeconds = static_cast<long long>(FileSystem::Detail::toUInt64(kernel) / 10000000);
  userSeconds = static_cast<long long>(FileSystem::Detail::toUInt64(user) / 10000000);
  return true;
}

bool getMultipleSessions() {
  std::vector<DWORD> ids(1024);
  DWORD bytes = 0;
  if (!K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes))
    return false;
  ids.resize(bytes / sizeof(DWORD));
  const std::optional<FileId> self = fileId(getImagePath());
  if (!self) return false;
  std::unordered_map<std::wstring, std::optional<FileId>> known;
  int matches = 0;
  for (DWORD id : ids) {
    if (runsFile(id, *self, known) && ++matches == 2) return true;
  }
  return false;
}

unsigned long long launchProcess(const char* program, const char* arguments) {
  std::wstring wideProgram, wideArguments;
  if (!UnicodeConvert::utf8ToWideChar(program, wideProgram)) return 0;
  const bool hasArguments = arguments && UnicodeConvert::utf8ToWideChar(arguments, wideArguments);
  std::wstring commandLine =
      Detail::launchCommandLine(wideProgram, hasArguments ? &wideArguments : nullptr, isFile);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &created))
    return 0;
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  return created.dwProcessId;
}

void terminateProcess(const char* imageName) {
  if (!imageName) {
    TerminateProcess(GetCurrentProcess(), 1);
    return;
  }
  std::wstring name;
  if (!UnicodeConvert::utf8ToWideChar(imageName, name)) return;
  const std::optional<std::wstring> argument = Detail::quoteArgument(name);
  if (!argument) return;
  // The tool is run from the system folder by its full path, never found through PATH or the
  // current folder, and without a command interpreter.
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::wstring tool = std::wstring(system, length) + L"\\taskkill.exe";
  std::wstring commandLine = L"\"" + tool + L"\" /F /IM " + *argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, system, &startup, &created))
    return;
  CloseHandle(created.hThread);
  WaitForSingleObject(created.hProcess, INFINITE);
  CloseHandle(created.hProcess);
}

void terminateProcess(unsigned long long processId) {
  const std::optional<DWORD> id = processIdOf(processId);
  if (!id) return;
  const UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, *id));
  if (process) TerminateProcess(process.get(), 0);
}

void adjustWorkingSet() {
  SIZE_T minimum = 0, maximum = 0;
  if (!GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum)) return;
  if (const auto target = Detail::workingSetTarget(minimum, maximum))
    SetProcessWorkingSetSize(GetCurrentProcess(), target->first, target->second);
}

unsigned long long getCurrentProcessId() { return GetCurrentProcessId(); }

bool isProcessRunning(unsigned long long processId) {
  const std::optional<DWORD> id = processIdOf(processId);
  if (!id) return false;
  const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, *id));
  return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::wstring purgeProductRootPathString(const wchar_t* pathList) {
  if (!pathList || !*pathList) return std::wstring();
  return Detail::purgePathList(pathList, kPurgedFile, fileExists);
}

bool isForegroundApplication() { return foreground.load(); }
void setIsForegroundApplication(bool value) { foreground.store(value); }
bool isDCMPresent() { return true; }
bool isNimbra() { return false; }

}  // namespace Process

namespace NimbraStartupConfigStatus {
void setStatusCallback(bool (*callback)()) { startupStatusCallback.store(callback); }
bool isStartupConfigCommited() {
  bool (*callback)() = startupStatusCallback.load();
  return callback && callback();
}
}  // namespace NimbraStartupConfigStatus

namespace TickCount {
unsigned long long getTickCount() { return GetTickCount64(); }
}  // namespace TickCount

namespace Platform {

void getOsVersion(int& major, int& minor) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&info)) return;
#pragma GCC diagnostic pop
  major = static_cast<int>(info.dwMajorVersion);
  minor = static_cast<int>(info.dwMinorVersion);
}

OperatingSystem getTargetOS() { return OperatingSystem::Win64; }
InstructionSet getTargetInstructionSet() { return InstructionSet::Intel64; }

const wchar_t* getOperatingSystemAsString(OperatingSystem os) {
  static const wchar_t* const names[] = {L"Unknown", L"Win32", L"Win64", L"macOS",
                                         L"iOS",     L"Web",   L"UWP",   L"Android"};
  const int value = static_cast<int>(os);
  return value >= 0 && value < static_cast<int>(std::size(names)) ? names[value] : names[0];
}

const wchar_t* getInstructionSetAsString(InstructionSet set) {
  static const wchar_t* const names[] = {L"Unknown", L"Intel32", L"Intel64", L"Arm32",
                                         L"Arm64",   L"Asmjs",   L"IntelIA64"};
  const int value = static_cast<int>(set);
  return value >= 0 && value < static_cast<int>(std::size(names)) ? names[value] : names[0];
}

}  // namespace Platform

namespace Blob {
void setHost(BlobUrlHost* host) { blobHost.store(host); }
std::wstring createUrl(const std::filesystem::path& path) {
  BlobUrlHost* host = blobHost.load();
  return host ? host->createUrl(path) : path.wstring();
}
bool downloadToFile(const wchar_t*, const std::filesystem::path&) { return true; }
}  // namespace Blob

}  // namespace Tessmark::Meridox::PAL
