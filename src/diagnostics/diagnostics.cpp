// The small process diagnostics: debugger output, thread names, memory and process queries.
#include <windows.h>
#include <psapi.h>

#include <string>

#include "pal/diagnostics.h"
#include "pal/string.h"

namespace Tessmark::Meridox::PAL::Diagnostics {
namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up once: Windows before 10 (1607) has no SetThreadDescription.
SetThreadDescriptionFn setThreadDescription() {
  static const SetThreadDescriptionFn fn = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<SetThreadDescriptionFn>(
                        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                  : nullptr;
  }();
  return fn;
}

// The debugger's naming record: three pointer-sized words on x64.
struct ThreadNameInfo {
  DWORD type;        // 0x1000
  const char* name;  // narrow
  DWORD threadId;    // 0xFFFFFFFF: the calling thread
  DWORD flags;
};
static_assert(sizeof(ThreadNameInfo) == 3 * sizeof(ULONG_PTR));

// The name as the system gets it: decoded from UTF-8, at most 127 UTF-16 units, never ending
// in half a surrogate pair.
std::wstring threadNameUnits(const char* name) {
  std::wstring wide;
  if (!name || !UnicodeConvert::utf8ToWideChar(name, wide)) return std::wstring();
  constexpr std::size_t kMaxUnits = 127;
  if (wide.size() > kMaxUnits) {
    std::size_t cut = kMaxUnits;
    // Never leave half a surrogate pair at the end.
    if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
    wide.resize(cut);
  }
  return wide;
}

}  // namespace

void outputDebugString(const wchar_t* text) { OutputDebugStringW(text); }

void setCurrentThreadName(const char* name) {
  if (!name) return;
  if (SetThreadDescriptionFn fn = setThreadDescription())
    fn(GetCurrentThread(), threadNameUnits(name).c_str());
  if (IsDebuggerPresent()) {
    const ThreadNameInfo info{0x1000, name, 0xFFFFFFFF, 0};
    // A debugger that does not know the exception hands it back: the guard swallows it.
    SEH::callWithSEH([&info] {
      RaiseException(0x406D1388, 0, sizeof info / sizeof(ULONG_PTR),
                     reinterpret_cast<const ULONG_PTR*>(&info));
    });
  }
}

std::int64_t getMemoryUsage() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(),
                               reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
    return 0;
  // Systems that fill only the basic record (Wine among them) leave PrivateUsage 0; the
  // commit charge in PagefileUsage is the same figure where both are filled.
  const bool extended = counters.cb >= sizeof counters && counters.PrivateUsage != 0;
  return static_cast<std::int64_t>(extended ? counters.PrivateUsage : counters.PagefileUsage);
}

std::int64_t getProcessID() { return GetProcessId(GetCurrentProcess()); }
void debugBreak() { DebugBreak(); }
void profile(const char*) {}
void profileEnd(const char*) {}
void suppressCRTAssertDialogs() {}

}  // namespace Tessmark::Meridox::PAL::Diagnostics
