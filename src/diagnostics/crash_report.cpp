// Crash reports: the unhandled-exception filter, the terminate and pure-call handlers, and the
// writer thread that turns a fault into a minidump and a JSON report.
//
// The failing thread only hands the fault over and waits: whatever state it is in (its stack
// used up, the heap damaged or locked by it), the writer runs on its own stack, started at
// install, and writes from memory set aside then. Nothing the writer does between the fault
// and the finished files allocates from the heap itself (the system calls it makes may).
#include <windows.h>
#include <dbghelp.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <string>

#include "diagnostics/assert_state.h"
#include "diagnostics/crash_rules.h"
#include "diagnostics/seh_names.h"
#include "pal/crashreport.h"
#include "pal/diagnostics.h"
#include "pal/filesystem.h"
#include "pal/perflog.h"
#include "pal/product.h"
#include "pal/settings.h"
#include "pal/telemetry.h"
#include "pal/version.h"

namespace Tessmark::Meridox::PAL::CrashReport {
namespace {

namespace Rules = CrashReport::Rules;

constexpr std::size_t kMaxModules = 1024;
constexpr std::size_t kMaxKept = 512;
constexpr std::size_t kPathUnits = 1024;
constexpr std::size_t kReportBytes = 4u << 20;
constexpr std::size_t kMaxFolderUnits = kPathUnits - 64;
constexpr ULONG kStackGuarantee = 64 * 1024;
constexpr std::size_t kFieldUnits = 32768;

enum class Reason { Exception, Terminate, PureCall, Assertion };

const char* reasonName(Reason reason) {
  switch (reason) {
    case Reason::Exception: return "exception";
    case Reason::Terminate: return "terminate";
    case Reason::PureCall: return "purecall";
    case Reason::Assertion: return "assertion";
  }
  return "exception";
}

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);
using NtQueryInformationThreadFn = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
using PurecallHandler = void(__cdecl*)();
using SetPurecallHandlerFn = PurecallHandler(__cdecl*)(PurecallHandler);
constexpr int kThreadNameInformation = 38;
// The counted string at the head of the thread-name answer (UNICODE_STRING).
struct CountedText {
  USHORT Length;  // bytes
  USHORT MaximumLength;
  PWSTR Buffer;
};

// The memory the writer works in, set aside at install.
struct Reserve {
  // The fault handed over by the failing thread.
  Reason reason;
  DWORD threadId;
  EXCEPTION_POINTERS* pointers;
  wchar_t message[2048];
  // Written by the writer.
  wchar_t stem[64];
  wchar_t dumpPath[kPathUnits], dumpTemp[kPathUnits];
  wchar_t reportPath[kPathUnits], reportTemp[kPathUnits];
  wchar_t modulePath[kPathUnits];
  wchar_t name[SEH::kExceptionNameUnits];
  wchar_t exceptionMessage[SEH::kExceptionNameUnits + 64];
  wchar_t text[256];
  char debugLink[512];
  char iso[25];
  HMODULE modules[kMaxModules];
  Rules::ImageFacts facts;
  alignas(8) unsigned char threadName[1024];
  wchar_t kept[kMaxKept][64];
  wchar_t* keptOrder[kMaxKept];
  WIN32_FIND_DATAW found;
  bool dumpWritten;
  bool reportWritten;
  char json[kReportBytes];
};

// Set at install, read by the writer and the handlers. Kept off the heap with the rest, since a
// damaged heap may have overwritten whatever lies there.
struct State {
  wchar_t folder[kPathUnits];
  // The host's fields, each key and value terminated, one after the other.
  wchar_t fields[kFieldUnits];
  std::size_t fieldCount = 0;
  unsigned keep = 10;
  bool fullDump = false;
  DWORD waitMilliseconds = 120000;
  // Copied at install: the configuration's own strings live on the heap.
  wchar_t product[128] = {};
  wchar_t language[64] = {};
  MiniDumpWriteDumpFn miniDumpWriteDump = nullptr;
  NtQueryInformationThreadFn ntQueryInformationThread = nullptr;
  SetPurecallHandlerFn setPurecallHandler = nullptr;
  const void* pureVirtual = nullptr;  // libstdc++'s __cxa_pure_virtual
  HMODULE runtimeModules[5] = {};     // frames in these are not where a failure came from
  LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
  std::terminate_handler previousTerminate = nullptr;
  PurecallHandler previousPurecall = nullptr;
  HANDLE wake = nullptr;  // auto-reset: a fault is handed over, or the writer is to stop
  HANDLE done = nullptr;  // manual-reset: the report is finished
  HANDLE writer = nullptr;
  DWORD writerId = 0;
  std::atomic<bool> claimed{false};
  std::atomic<bool> stopping{false};
  Reserve* reserve = nullptr;
};

std::atomic<State*> gState{nullptr};
std::mutex gInstallLock;
// The filter that was in place before the first install, for filters that chain to ours after
// it was uninstalled.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> gForward{nullptr};
// The state of the report being written, for the writer's steps.
State* gWriting = nullptr;
// The message of a fatal assertion on its way to std::terminate.
std::atomic<const wchar_t*> gAssertionMessage{nullptr};

// Bounded copies into the fixed buffers.
void copyText(std::span<wchar_t> out, const wchar_t* text) {
  std::size_t n = 0;
  if (text)
    for (; text[n] && n + 1 < out.size(); ++n) out[n] = text[n];
  out[n] = L'\0';
}

void joinPath(std::span<wchar_t> out, const wchar_t* folder, const wchar_t* stem, const wchar_t* tail) {
  std::size_t n = 0;
  for (const wchar_t* part : {folder, L"\\", stem, tail})
    for (; *part && n + 1 < out.size(); ++part) out[n++] = *part;
  out[n] = L'\0';
}

// Writes "a.b.c.d" for the fixed version.
void versionText(const Rules::ImageFacts& facts, std::span<wchar_t> out) {
  std::size_t n = 0;
  for (int part = 0; part < 4; ++part) {
    wchar_t digits[8];
    std::size_t d = 0;
    unsigned value = facts.version[part];
    do {
      digits[d++] = static_cast<wchar_t>(L'0' + value % 10);
      value /= 10;
    } while (value);
    if (part) out[n++] = L'.';
    while (d) out[n++] = digits[--d];
  }
  out[n] = L'\0';
}

bool writeWhole(const wchar_t* temp, const wchar_t* final, const char* data, std::size_t size) {
  HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && size) {
    const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    DWORD written = 0;
    ok = WriteFile(file, data, chunk, &written, nullptr) && written == chunk;
    data += chunk;
    size -= chunk;
  }
  ok = FlushFileBuffers(file) && ok;
  ok = CloseHandle(file) && ok;
  // A file that is not whole never gets its final name.
  if (ok) ok = MoveFileExW(temp, final, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) DeleteFileW(temp);
  return ok;
}

void writeDump(State& s) {
  Reserve& r = *s.reserve;
  HANDLE file = CreateFileW(r.dumpTemp, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  MINIDUMP_EXCEPTION_INFORMATION exception{r.threadId, r.pointers, FALSE};
  const auto type = static_cast<MINIDUMP_TYPE>(
      s.fullDump ? MiniDumpWithFullMemory | MiniDumpWithHandleData | MiniDumpWithThreadInfo |
                       MiniDumpWithFullMemoryInfo | MiniDumpWithUnloadedModules
                 : MiniDumpNormal | MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
  // Under Wine a dump now and then fails where the next one succeeds (the process's threads may
  // change while it is written): a few more tries, each from an empty file.
  bool ok = false;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    if (attempt) {
      LARGE_INTEGER start{};
      SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
      SetEndOfFile(file);
    }
    ok = s.miniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, type,
                             r.pointers ? &exception : nullptr, nullptr, nullptr) != 0;
  }
  ok = FlushFileBuffers(file) && ok;
  ok = CloseHandle(file) && ok;
  if (ok) ok = MoveFileExW(r.dumpTemp, r.dumpPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) DeleteFileW(r.dumpTemp);
  r.dumpWritten = ok;
}

bool readModuleFile(void* context, std::uint64_t offset, void* out, std::size_t size) {
  HANDLE file = static_cast<HANDLE>(context);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         ReadFile(file, out, static_cast<DWORD>(size), &read, nullptr) && read == size;
}

// The file name of the module's separate debugging information: its .gnu_debuglink, else the
// PDB name of its CodeView record.
void debugFileName(Reserve& r) {
  r.debugLink[0] = '\0';
  HANDLE file = CreateFileW(r.modulePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    Rules::gnuDebugLink(&readModuleFile, file, r.debugLink);
    CloseHandle(file);
  }
  if (!r.debugLink[0]) {
    std::size_t n = 0;
    for (; r.facts.pdbName[n] && n + 1 < sizeof r.debugLink; ++n) r.debugLink[n] = r.facts.pdbName[n];
    r.debugLink[n] = '\0';
  }
}

bool inRuntime(const State& s, const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return false;
  for (HMODULE runtime : s.runtimeModules)
    if (runtime && runtime == module) return true;
  return false;
}

void buildReport(State& s, Rules::JsonOut& j) {
  Reserve& r = *s.reserve;
  const EXCEPTION_RECORD* record = r.pointers ? r.pointers->ExceptionRecord : nullptr;
  const auto address = record ? reinterpret_cast<std::uint64_t>(record->ExceptionAddress) : 0;

  j.beginObject();
  j.member("format", std::uint64_t{1});
  j.memberUtf8("time", r.iso);
  j.memberUtf8("reason", reasonName(r.reason));

  // The exception as the library names it.
  SEH::exceptionNameTo(r.pointers, r.name);
  SEH::exceptionMessageTo(record ? record->ExceptionCode : 0, r.name,
                          record ? record->ExceptionAddress : nullptr, r.exceptionMessage);
  j.member("message", r.message[0] ? std::wstring_view(r.message) : std::wstring_view(r.exceptionMessage));

  // The host executable's version stands for the product's.
  HMODULE host = GetModuleHandleW(nullptr);
  MODULEINFO hostInfo{};
  bool hostVersion = false;
  if (host && K32GetModuleInformation(GetCurrentProcess(), host, &hostInfo, sizeof hostInfo) &&
      Rules::readLoadedImage({static_cast<const std::uint8_t*>(hostInfo.lpBaseOfDll), hostInfo.SizeOfImage}, r.facts) &&
      r.facts.hasVersion) {
    versionText(r.facts, r.text);
    hostVersion = true;
  }
  j.beginObject("product");
  j.member("name", std::wstring_view(s.product));
  if (hostVersion)
    j.member("version", std::wstring_view(r.text));
  else
    j.memberNull("version");
  j.member("language", std::wstring_view(s.language));
  j.memberUtf8("libraryVersion", MXPAL_VERSION_STRING);
  j.endObject();

  // Modules, and among them the one the fault is in.
  DWORD needed = 0;
  std::size_t count = 0;
  if (K32EnumProcessModules(GetCurrentProcess(), r.modules, sizeof r.modules, &needed))
    count = std::min<std::size_t>(needed / sizeof(HMODULE), kMaxModules);
  std::size_t faulting = count;
  j.beginArray("modules");
  for (std::size_t i = 0; i < count; ++i) {
    MODULEINFO info{};
    if (!K32GetModuleInformation(GetCurrentProcess(), r.modules[i], &info, sizeof info)) continue;
    const auto base = reinterpret_cast<std::uint64_t>(info.lpBaseOfDll);
    if (address >= base && address - base < info.SizeOfImage) faulting = i;
    const DWORD length = GetModuleFileNameW(r.modules[i], r.modulePath, kPathUnits);
    if (length == 0 || length >= kPathUnits) r.modulePath[0] = L'\0';
    const bool image = Rules::readLoadedImage(
        {static_cast<const std::uint8_t*>(info.lpBaseOfDll), info.SizeOfImage}, r.facts);
    j.beginObject();
    j.member("path", std::wstring_view(r.modulePath));
    j.memberHex("base", base);
    j.member("size", std::uint64_t{info.SizeOfImage});
    j.memberHex("timeStamp", image ? r.facts.timeStamp : 0);
    if (image && r.facts.hasVersion) {
      versionText(r.facts, r.text);
      j.member("version", std::wstring_view(r.text));
    } else {
      j.memberNull("version");
    }
    debugFileName(r);
    if (r.debugLink[0])
      j.memberUtf8("debugFile", r.debugLink);
    else
      j.memberNull("debugFile");
    j.endObject();
  }
  j.endArray();

  j.beginObject("exception");
  j.memberHex("code", record ? record->ExceptionCode : 0);
  j.member("name", std::wstring_view(r.name));
  j.member("message", std::wstring_view(r.exceptionMessage));
  j.memberHex("address", address);
  j.member("thread", std::uint64_t{r.threadId});
  if (faulting < count) {
    MODULEINFO info{};
    K32GetModuleInformation(GetCurrentProcess(), r.modules[faulting], &info, sizeof info);
    const DWORD length = GetModuleFileNameW(r.modules[faulting], r.modulePath, kPathUnits);
    if (length == 0 || length >= kPathUnits) r.modulePath[0] = L'\0';
    const auto base = reinterpret_cast<std::uint64_t>(info.lpBaseOfDll);
    j.member("module", std::wstring_view(r.modulePath));
    j.memberHex("moduleBase", base);
    j.memberHex("offset", address - base);
  } else {
    j.memberNull("module");
  }
  j.endObject();

  // Threads, with the names given them through the library (the system's thread description).
  j.beginArray("threads");
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != self || entry.th32ThreadID == s.writerId) continue;
      j.beginObject();
      j.member("id", std::uint64_t{entry.th32ThreadID});
      std::wstring_view name;
      if (HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID)) {
        ULONG length = 0;
        if (s.ntQueryInformationThread &&
            s.ntQueryInformationThread(thread, kThreadNameInformation, r.threadName,
                                       sizeof r.threadName, &length) >= 0) {
          CountedText text;
          std::memcpy(&text, r.threadName, sizeof text);
          if (text.Buffer && text.Length) name = std::wstring_view(text.Buffer, text.Length / 2);
        }
        CloseHandle(thread);
      }
      j.member("name", name);
      j.memberBool("faulting", entry.th32ThreadID == r.threadId);
      j.endObject();
    }
    CloseHandle(snapshot);
  }
  j.endArray();

  j.beginObject("process");
  j.member("id", std::uint64_t{GetCurrentProcessId()});
  FILETIME created, exited, kernel, user, now;
  GetSystemTimeAsFileTime(&now);
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    const auto start = (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    const auto current = (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    j.member("uptimeMilliseconds", current > start ? (current - start) / 10000 : 0);
  }
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
    j.member("privateBytes", std::uint64_t{memory.PagefileUsage});
    j.member("workingSet", std::uint64_t{memory.WorkingSetSize});
    j.member("peakWorkingSet", std::uint64_t{memory.PeakWorkingSetSize});
  }
  j.endObject();

  j.beginObject("fields");
  const wchar_t* field = s.fields;
  for (std::size_t i = 0; i < s.fieldCount; ++i) {
    const std::wstring_view key(field);
    const std::wstring_view value(field + key.size() + 1);
    field += key.size() + value.size() + 2;
    // Keys go through the same escaping as values; outside ASCII they show as '?'.
    char keyBytes[256];
    std::size_t n = 0;
    for (wchar_t c : key)
      if (n + 1 < sizeof keyBytes) keyBytes[n++] = c < 0x80 ? static_cast<char>(c) : '?';
    j.member(std::string_view(keyBytes, n), value);
  }
  j.endObject();

  if (r.dumpWritten)
    j.member("dump", std::wstring_view(r.dumpPath));
  else
    j.memberNull("dump");
  j.endObject();
}

void writeReport(State& s) {
  Reserve& r = *s.reserve;
  Rules::JsonOut json(std::span<char>(r.json, sizeof r.json));
  buildReport(s, json);
  if (!json.ok()) return;
  r.reportWritten = writeWhole(r.reportTemp, r.reportPath, json.text().data(), json.text().size());
}

// Keeps the newest reports (names sort by time), removing each older one with its dump.
void removeOldReports(State& s) {
  Reserve& r = *s.reserve;
  joinPath(r.modulePath, s.folder, L"crash-*", L".json");
  HANDLE find = FindFirstFileW(r.modulePath, &r.found);
  if (find == INVALID_HANDLE_VALUE) return;
  std::size_t count = 0;
  do {
    const std::wstring_view name(r.found.cFileName);
    if (!Rules::isReportName(name) || count == kMaxKept) continue;
    copyText(r.kept[count], r.found.cFileName);
    r.kept[count][name.size() - 5] = L'\0';  // the stem
    r.keptOrder[count] = r.kept[count];
    ++count;
  } while (FindNextFileW(find, &r.found));
  FindClose(find);
  const std::size_t keep = s.keep ? s.keep : 1;
  if (count <= keep) return;
  std::sort(r.keptOrder, r.keptOrder + count,
            [](const wchar_t* a, const wchar_t* b) { return _wcsicmp(a, b) < 0; });
  for (std::size_t i = 0; i + keep < count; ++i) {
    joinPath(r.modulePath, s.folder, r.keptOrder[i], L".json");
    DeleteFileW(r.modulePath);
    joinPath(r.modulePath, s.folder, r.keptOrder[i], L".dmp");
    DeleteFileW(r.modulePath);
  }
}

// The event and the telemetry record, once the files are complete. These may allocate.
void announce(State& s) {
  Reserve& r = *s.reserve;
  PerfLog_WriteGenericEvent(L"CrashReport", r.reportPath);
  Telemetry::TelemetryEvent event;
  event.name = L"CrashReport";
  event.type = L"crash";
  event.attributes[L"report"] = r.reportPath;
  event.attributes[L"dump"] = r.dumpWritten ? r.dumpPath : L"";
  const char* reason = reasonName(r.reason);
  event.attributes[L"reason"] = std::wstring(reason, reason + std::strlen(reason));
  event.attributes[L"exception"] = r.name;
  Telemetry::getTelemetryEngine()->sendEvent(event, Telemetry::TelemetryService{});
}

void writeEverything() {
  State& s = *gWriting;
  Reserve& r = *s.reserve;
  SYSTEMTIME now;
  GetSystemTime(&now);
  const Rules::Stamp stamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                           now.wMilliseconds};
  Rules::isoTime(stamp, std::span<char, 25>(r.iso));
  Rules::reportStem(stamp, GetCurrentProcessId(), r.stem);
  joinPath(r.dumpPath, s.folder, r.stem, L".dmp");
  joinPath(r.dumpTemp, s.folder, r.stem, L".dmp.partial");
  joinPath(r.reportPath, s.folder, r.stem, L".json");
  joinPath(r.reportTemp, s.folder, r.stem, L".json.partial");
  // Each step under its own guard: a fault inside one (dbghelp reading a damaged process, a
  // module unloaded meanwhile) costs that step, never the writer or a loop of reports.
  // The report first: it needs nothing but memory set aside here, while dbghelp allocates from
  // the C runtime's heap, which the failing thread may have damaged. Once the dump is whole the
  // report is written again, naming it.
  SEH::callWithSEH(+[] { writeReport(*gWriting); });
  SEH::callWithSEH(+[] { writeDump(*gWriting); });
  if (r.dumpWritten) SEH::callWithSEH(+[] { writeReport(*gWriting); });
  if (!r.reportWritten) return;
  SEH::callWithSEH(+[] { removeOldReports(*gWriting); });
  SEH::callWithSEH(+[] { announce(*gWriting); });
}

DWORD WINAPI writerMain(void* argument) {
  State& s = *static_cast<State*>(argument);
  // Started: the thread's start-up (the modules' thread attach, which may allocate) is behind it.
  SetEvent(s.done);
  for (;;) {
    WaitForSingleObject(s.wake, INFINITE);
    if (s.stopping.load()) return 0;
    gWriting = &s;
    SEH::callWithSEH(+[] { writeEverything(); });
    SetEvent(s.done);
  }
}

// Waits until the writer is done with the report, or is gone (the system ended the thread).
void waitForWriter(const State& s) {
  const HANDLE either[] = {s.done, s.writer};
  WaitForMultipleObjects(2, either, FALSE, s.waitMilliseconds);
}

// Hands the failure to the writer and waits for it. Only the first failure is reported: a
// later one (another thread, or the same one failing again) waits for that report and goes on
// to end the process.
void handOver(Reason reason, EXCEPTION_POINTERS* pointers, const wchar_t* message) {
  State* s = gState.load();
  if (!s || GetCurrentThreadId() == s->writerId) return;
  if (s->claimed.exchange(true)) {
    waitForWriter(*s);
    return;
  }
  Reserve& r = *s->reserve;
  r.reason = reason;
  r.threadId = GetCurrentThreadId();
  r.pointers = pointers;
  copyText(r.message, message);
  SetEvent(s->wake);
  waitForWriter(*s);
}

LONG WINAPI unhandledFilter(EXCEPTION_POINTERS* pointers) {
  State* s = gState.load();
  if (!s) {
    const auto forward = gForward.load();
    return forward ? forward(pointers) : EXCEPTION_CONTINUE_SEARCH;
  }
  if (GetCurrentThreadId() == s->writerId) {
    // A fault in the writer that its guards did not catch: the failing thread is told the
    // report is done as far as it got, and ends the process.
    SetEvent(s->done);
    Sleep(INFINITE);
  }
  handOver(Reason::Exception, pointers, nullptr);
  if (s->previousFilter) {
    const LONG answer = s->previousFilter(pointers);
    if (answer == EXCEPTION_CONTINUE_EXECUTION) return answer;
  }
  // The report is the record: the process ends here, with the exception code, rather than
  // through the system's crash handling, which may wait for someone to close a dialog, and
  // which under Wine leaves a process whose stack overflowed hanging.
  TerminateProcess(GetCurrentProcess(),
                   pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

// A record of a failure that is no structured exception: the calling thread's state now, at
// the first frame outside the library and the C++ runtime (where the failure came from).
void handOverHere(Reason reason, DWORD code, const wchar_t* message) {
  State* s = gState.load();
  if (!s) return;
  CONTEXT context;
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  void* frames[62];
  const USHORT count = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    if (inRuntime(*s, frames[i])) continue;
    record.ExceptionAddress = frames[i];
    break;
  }
  EXCEPTION_POINTERS pointers{&record, &context};
  handOver(reason, &pointers, message);
}

bool pureVirtualOnStack(const State& s) {
  if (!s.pureVirtual) return false;
  void* frames[62];
  const USHORT count = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    DWORD64 base = 0;
    const auto at = reinterpret_cast<DWORD64>(frames[i]);
    if (const RUNTIME_FUNCTION* f = RtlLookupFunctionEntry(at, &base, nullptr))
      if (base + f->BeginAddress == reinterpret_cast<DWORD64>(s.pureVirtual)) return true;
  }
  return false;
}

[[noreturn]] void endAfterReport(std::terminate_handler previous) {
  if (previous) previous();
  std::abort();
}

void onTerminate() {
  State* s = gState.load();
  const std::terminate_handler previous = s ? s->previousTerminate : nullptr;
  if (!s) endAfterReport(previous);
  if (const wchar_t* assertion = gAssertionMessage.load()) {
    handOverHere(Reason::Assertion, kAssertionCode, assertion);
  } else if (pureVirtualOnStack(*s)) {
    handOverHere(Reason::PureCall, kPureCallCode, L"pure virtual function called");
  } else {
    wchar_t message[512];
    copyText(message, L"std::terminate called");
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        const int n = std::swprintf(message, std::size(message), L"uncaught exception: %hs", e.what());
        if (n < 0) copyText(message, L"uncaught exception");
      } catch (...) {
        copyText(message, L"uncaught exception");
      }
    }
    handOverHere(Reason::Terminate, kTerminateCode, message);
  }
  endAfterReport(previous);
}

// For modules built against the C runtime's own pure-call handler.
void __cdecl onPureCall() {
  State* s = gState.load();
  const PurecallHandler previous = s ? s->previousPurecall : nullptr;
  handOverHere(Reason::PureCall, kPureCallCode, L"pure virtual function called");
  if (previous) previous();
  std::abort();
}

void onFatalAssertion(const wchar_t* message) { gAssertionMessage.store(message ? message : L""); }

std::wstring environmentText(const wchar_t* name) {
  wchar_t value[kPathUnits];
  const DWORD n = GetEnvironmentVariableW(name, value, kPathUnits);
  return n && n < kPathUnits ? std::wstring(value, n) : std::wstring();
}

void releaseState(State* s) {
  if (s->writer) CloseHandle(s->writer);
  if (s->wake) CloseHandle(s->wake);
  if (s->done) CloseHandle(s->done);
  if (s->reserve) VirtualFree(s->reserve, 0, MEM_RELEASE);
  s->~State();
  VirtualFree(s, 0, MEM_RELEASE);
}

}  // namespace

std::wstring defaultFolder() {
  const wchar_t* root = Settings::Roots::productCultureSpecificRootName();
  const wchar_t* product = Settings::getCurrentProduct();
  return Rules::defaultFolder(environmentText(L"LOCALAPPDATA"), root ? root : L"", product ? product : L"");
}

bool install(const Options& options) {
  std::lock_guard<std::mutex> lock(gInstallLock);
  if (gState.load()) return false;
  try {
    std::wstring folder = options.folder.empty() ? defaultFolder() : options.folder;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    if (folder.empty() || folder.size() > kMaxFolderUnits) return false;
    std::error_code ec;
    FileSystem::create_directories(folder, ec);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;

    HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
    const auto writeDumpFn = dbghelp ? reinterpret_cast<MiniDumpWriteDumpFn>(reinterpret_cast<void*>(
                                           GetProcAddress(dbghelp, "MiniDumpWriteDump")))
                                     : nullptr;
    if (!writeDumpFn) return false;

    void* block = VirtualAlloc(nullptr, sizeof(State), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block) return false;
    auto* s = new (block) State;
    copyText(s->folder, folder.c_str());
    std::size_t used = 0;
    for (const auto& [key, value] : options.fields) {
      if (used + key.size() + value.size() + 2 > kFieldUnits) break;  // the rest does not fit
      for (const std::wstring* text : {&key, &value}) {
        std::copy(text->begin(), text->end(), s->fields + used);
        used += text->size();
        s->fields[used++] = L'\0';
      }
      ++s->fieldCount;
    }
    s->keep = options.keep ? options.keep : 1;
    s->fullDump = options.fullDump;
    s->waitMilliseconds = options.waitMilliseconds;
    s->miniDumpWriteDump = writeDumpFn;
    // Asked now, so that the configuration is made before any failure needs it.
    copyText(s->product, Settings::getCurrentProduct());
    copyText(s->language, Settings::Roots::currentLanguageName());
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
      s->ntQueryInformationThread = reinterpret_cast<NtQueryInformationThreadFn>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&install), &self);
    HMODULE cxx = GetModuleHandleW(L"libstdc++-6.dll");
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    s->runtimeModules[0] = self;
    s->runtimeModules[1] = cxx;
    s->runtimeModules[2] = GetModuleHandleW(L"libgcc_s_seh-1.dll");
    s->runtimeModules[3] = crt;
    s->runtimeModules[4] = GetModuleHandleW(L"ucrtbase.dll");
    if (cxx) s->pureVirtual = reinterpret_cast<const void*>(GetProcAddress(cxx, "__cxa_pure_virtual"));
    if (crt)
      s->setPurecallHandler = reinterpret_cast<SetPurecallHandlerFn>(
          reinterpret_cast<void*>(GetProcAddress(crt, "_set_purecall_handler")));

    s->reserve = static_cast<Reserve*>(VirtualAlloc(nullptr, sizeof(Reserve), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    s->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s->reserve && s->wake && s->done)
      s->writer = CreateThread(nullptr, 1u << 20, &writerMain, s, STACK_SIZE_PARAM_IS_A_RESERVATION, &s->writerId);
    // Whatever the start of a thread needs is done now, while the process is sound.
    if (!s->writer || WaitForSingleObject(s->done, 10000) != WAIT_OBJECT_0) {
      if (s->writer) {
        s->stopping.store(true);
        SetEvent(s->wake);
        if (WaitForSingleObject(s->writer, 1000) != WAIT_OBJECT_0) return false;  // leaves it
      }
      releaseState(s);
      return false;
    }
    ResetEvent(s->done);
    // Room for the system to report a stack overflow of this thread and for the filter to run;
    // other threads of the host need their own call.
    ULONG guarantee = kStackGuarantee;
    SetThreadStackGuarantee(&guarantee);
    gState.store(s);
    s->previousFilter = SetUnhandledExceptionFilter(&unhandledFilter);
    if (s->previousFilter == &unhandledFilter) s->previousFilter = gForward.load();
    gForward.store(s->previousFilter);
    s->previousTerminate = std::set_terminate(&onTerminate);
    if (s->setPurecallHandler) s->previousPurecall = s->setPurecallHandler(&onPureCall);
    Diagnostics::fatalAssertionHook() = &onFatalAssertion;
    return true;
  } catch (...) {
    return false;
  }
}

void uninstall() {
  std::lock_guard<std::mutex> lock(gInstallLock);
  State* s = gState.load();
  if (!s) return;
  Diagnostics::fatalAssertionHook() = nullptr;
  if (s->setPurecallHandler) s->setPurecallHandler(s->previousPurecall);
  std::set_terminate(s->previousTerminate);
  SetUnhandledExceptionFilter(s->previousFilter);
  gState.store(nullptr);
  s->stopping.store(true);
  SetEvent(s->wake);
  // A writer still busy with a report (another thread failed meanwhile) keeps its memory.
  if (WaitForSingleObject(s->writer, 10000) == WAIT_OBJECT_0) releaseState(s);
}

bool isInstalled() { return gState.load() != nullptr; }

std::wstring reportFolder() {
  std::lock_guard<std::mutex> lock(gInstallLock);
  const State* s = gState.load();
  return s ? std::wstring(s->folder) : std::wstring();
}

}  // namespace Tessmark::Meridox::PAL::CrashReport
