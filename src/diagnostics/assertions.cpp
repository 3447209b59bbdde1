// The assertion path: mxutAssertMessage, the default handler, the box and the log file.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

#include "diagnostics/assert_rules.h"
#include "diagnostics/assert_state.h"
#include "diagnostics/perf_log_internal.h"
#include "pal/diagnostics.h"
#include "pal/settings.h"
#include "pal/string.h"

namespace Diag = Tessmark::Meridox::PAL::Diagnostics;
namespace Rules = Tessmark::Meridox::PAL::Diagnostics::Rules;

namespace {

int defaultAssertHandler(const wchar_t* condition, const wchar_t* file, int line,
                         const wchar_t* status, const wchar_t* message);

// Host hooks are read without locking; the host installs its handler during start-up.
MxutAssertHandler gHandler = &defaultAssertHandler;
bool gShowDialog = false;
std::atomic<bool> gInProgress{false};
// Touched only by the thread holding gInProgress.
Rules::SuppressedLines gSuppressed;

// The box is on unless SABLEX_LOG_ASSERT exists (even empty) when the library loads.
const bool gDialogInitialised = [] {
  gShowDialog = !Tessmark::Meridox::PAL::Settings::envVars().exists(L"SABLEX_LOG_ASSERT");
  return true;
}();

bool logSwitch() {
  static const bool on = Tessmark::Meridox::PAL::Settings::envVars().exists(L"PAL_LOG_ASSERTS");
  return on;
}

int defaultAssertHandler(const wchar_t*, const wchar_t*, int line, const wchar_t*,
                         const wchar_t* message) {
  const auto flags = gShowDialog ? Diag::kAssertShowDialog | Diag::kAssertWriteLog
                                 : Diag::kAssertWriteLog;
  if (Diag::assertMessage(message, flags) == Diag::kAssertIgnoreAlways) gSuppressed.add(line);
  return 0;
}

FILE* openForAppend(const std::wstring& name) {
  FILE* file = nullptr;
  return _wfopen_s(&file, name.c_str(), L"a") == 0 ? file : nullptr;
}

// Best effort throughout: a file that does not open skips the entry.
void writeLogEntry(const wchar_t* text) {
  if (!logSwitch()) return;
  wchar_t exe[260] = {};
  const DWORD length = GetModuleFileNameW(nullptr, exe, 259);
  const std::wstring path = Rules::assertLogPath(std::wstring(exe, length < 260 ? length : 259));
  FILE* file = openForAppend(path);
  if (!file) file = openForAppend(Rules::bareFileName(path));
  if (!file) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  const Rules::LocalTime time{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  // Written as UTF-8: the text-mode stream would drop every character outside the ANSI page.
  std::string bytes;
  Tessmark::Meridox::PAL::UnicodeConvert::wideCharToUtf8(
      Rules::assertLogEntry(time, text ? text : L"").c_str(), bytes);
  std::fputs(bytes.c_str(), file);
  std::fclose(file);
}

// Clears the in-progress flag however the handler ends.
struct InProgressReset {
  ~InProgressReset() { gInProgress.store(false); }
};

}  // namespace

Rules::SuppressedLines& Tessmark::Meridox::PAL::Diagnostics::suppressedAssertLines() {
  return gSuppressed;
}

Tessmark::Meridox::PAL::Diagnostics::DialogCalls& Tessmark::Meridox::PAL::Diagnostics::dialogCalls() {
  static DialogCalls calls{&MessageBoxW, &GetAsyncKeyState};
  return calls;
}

Tessmark::Meridox::PAL::Diagnostics::FatalAssertionHook&
Tessmark::Meridox::PAL::Diagnostics::fatalAssertionHook() {
  static FatalAssertionHook hook = nullptr;
  return hook;
}

extern "C" void mxutAssertMessage(const wchar_t* condition, const wchar_t* file, int line,
                                  const wchar_t* status) {
  // One assertion at a time: a nested one (say from a window procedure while the box runs its
  // message loop) or one from another thread meanwhile is dropped entirely.
  if (gInProgress.exchange(true)) return;
  InProgressReset reset;
  if (!condition) condition = L"(null)";
  if (!file) file = L"(null)";
  const std::wstring message = Rules::formatAssertMessage(condition, file, line, status);
  // Every assertion that gets this far is in the trace, silenced or not.
  Tessmark::Meridox::PAL::PerfLog::writeAssert(message.c_str());
  if (gSuppressed.contains(line)) return;
  gHandler(condition, file, line, status, message.c_str());
}

extern "C" void mxutSetAssertHandler(MxutAssertHandler handler) {
  gHandler = handler ? handler : &defaultAssertHandler;
}

extern "C" int mxutGetAssertDia() { return gShowDialog ? 1 : 0; }

extern "C" int mxutSetAssertDia(int enable) {
  const int previous = gShowDialog ? 1 : 0;
  gShowDialog = (enable & 0xFF) != 0;
  return previous;
}

extern "C" bool mxutAssertActive() { return gInProgress.load(); }

namespace Tessmark::Meridox::PAL::Diagnostics {

AssertResult assertMessage(const wchar_t* text, AssertFlags flags) {
  HWND owner = GetActiveWindow();
  if (owner) owner = GetLastActivePopup(owner);
  if (flags & kAssertWriteLog) writeLogEntry(text);
  int answer = 0;
  bool shift = false;
  if (flags & kAssertShowDialog) {
    // A pending WM_QUIT would close the box at once: hold it back and post it again after.
    MSG quit;
    const bool hadQuit = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
    const wchar_t* caption =
        (flags & kAssertFatal) ? L"FATAL ERROR" : L"ASSERT Error.  Shift-Ignore to suppress";
    answer = dialogCalls().messageBox(owner, text ? text : L"", caption,
                                      MB_TASKMODAL | MB_ICONHAND | MB_ABORTRETRYIGNORE);
    shift = (dialogCalls().asyncKeyState(VK_SHIFT) & 0x8000) != 0;
    if (hadQuit) PostMessageW(nullptr, WM_QUIT, quit.wParam, quit.lParam);
  }
  switch (Rules::decideAssertAction(flags, answer, shift)) {
    case Rules::AssertAction::BreakIntoDebugger:
      DebugBreak();
      return kAssertContinue;
    case Rules::AssertAction::Terminate:
      if (FatalAssertionHook hook = fatalAssertionHook()) hook(text ? text : L"");
      std::terminate();
    case Rules::AssertAction::IgnoreAlways:
      return kAssertIgnoreAlways;
    case Rules::AssertAction::Continue:
      break;
  }
  return kAssertContinue;
}

}  // namespace Tessmark::Meridox::PAL::Diagnostics
