// Scenarios of the default assertion handler, each in its own process because the switches are
// read once (at load, or at the first assertion) and because Abort ends the process. Prints
// "name=value" lines for the test to read.
//
//   assert_child flags                 the dialog flag at load, then mxutSetAssertDia(1)
//   assert_child log                   two assertions with the box off
//   assert_child box ANSWER            one assertion answered ANSWER (abort, retry, ignore)
//   assert_child fatal ANSWER|nobox    Diagnostics::assertMessage with the fatal bit
//   assert_child quit                  a pending WM_QUIT survives the box
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "pal/diagnostics.h"

namespace Diag = Tessmark::Meridox::PAL::Diagnostics;

namespace {

constexpr wchar_t kAssertCaption[] = L"ASSERT Error.  Shift-Ignore to suppress";
constexpr wchar_t kFatalCaption[] = L"FATAL ERROR";

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c == L'\n' ? '|' : (c < 128 ? static_cast<char>(c) : '?');
  return out;
}

// Answers every box of this process with the caption: reports its text, clicks the button.
class Answerer {
public:
  Answerer(const wchar_t* caption, int button) : caption_(caption), button_(button), thread_([this] { run(); }) {}
  ~Answerer() {
    stop_ = true;
    thread_.join();
  }
  int boxes() const { return boxes_; }

private:
  // Boxes of other test processes may be open at the same time.
  HWND ownBox() const {
    for (HWND box = nullptr; (box = FindWindowExW(nullptr, box, L"#32770", caption_)) != nullptr;) {
      DWORD process = 0;
      GetWindowThreadProcessId(box, &process);
      if (process == GetCurrentProcessId()) return box;
    }
    return nullptr;
  }
  void run() {
    while (!stop_) {
      HWND box = ownBox();
      if (!box) {
        Sleep(10);  // polling for a window of another thread: there is no event to wait on
        continue;
      }
      wchar_t text[2048] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 2048);
      std::printf("text=%s\n", narrow(text).c_str());
      std::fflush(stdout);
      ++boxes_;
      SendMessageW(GetDlgItem(box, button_), BM_CLICK, 0, 0);
      while (IsWindow(box)) Sleep(5);
    }
  }
  const wchar_t* caption_;
  int button_;
  std::atomic<bool> stop_{false};
  std::atomic<int> boxes_{0};
  std::thread thread_;
};

int answerId(const std::wstring& name) {
  if (name == L"abort") return IDABORT;
  if (name == L"retry") return IDRETRY;
  return IDIGNORE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // An exception nobody handles ends the process with its code, instead of starting Wine's
  // debugger (Retry breaks into a debugger that is not there).
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* pointers) -> LONG {
    std::fflush(stdout);
    ExitProcess(pointers->ExceptionRecord->ExceptionCode);
  });
  const std::wstring scenario = argc > 1 ? argv[1] : L"";
  const std::wstring arg = argc > 2 ? argv[2] : L"";
  if (scenario == L"flags") {
    std::printf("dia=%d\n", mxutGetAssertDia());
    std::printf("previous=%d\n", mxutSetAssertDia(1));
    std::printf("dia=%d\n", mxutGetAssertDia());
  } else if (scenario == L"log") {
    mxutSetAssertDia(0);
    mxutAssertMessage(L"first", L"C:\\src\\a.cpp", 10, nullptr);
    mxutAssertMessage(L"second \u00E9", L"C:\\src\\b.cpp", 11, L"eFail");
    std::printf("done=1\n");
  } else if (scenario == L"box") {
    Answerer answerer(kAssertCaption, answerId(arg));
    mxutAssertMessage(L"p != 0", L"a.cpp", 120, nullptr);
    std::printf("returned=1\n");
  } else if (scenario == L"fatal") {
    if (arg == L"nobox") {
      Diag::assertMessage(L"fatal text", Diag::kAssertFatal);
    } else {
      Answerer answerer(kFatalCaption, answerId(arg));
      Diag::assertMessage(L"fatal text", Diag::kAssertShowDialog | Diag::kAssertFatal);
    }
    std::printf("returned=1\n");
  } else if (scenario == L"quit") {
    PostQuitMessage(7);
    {
      Answerer answerer(kAssertCaption, IDIGNORE);
      const Diag::AssertResult result = Diag::assertMessage(L"with quit", Diag::kAssertShowDialog);
      std::printf("result=%d\nboxes=%d\n", static_cast<int>(result), answerer.boxes());
    }
    MSG msg;
    const BOOL got = PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    std::printf("quit=%d wparam=%d\n", got ? 1 : 0, got ? static_cast<int>(msg.wParam) : -1);
  } else {
    return 2;
  }
  std::fflush(stdout);
  return 0;
}
