// Installs the crash reporter and fails in the way its command line asks:
//   crash_child <kind> <folder> [keep <n>] [chain] [unwritable] [modules <n>]
// Before failing it prints "thread <id>" and "fault <offset>" (the failing function's offset
// in its module), so that the test can check what the report says.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <stdexcept>
#include <string>

#include "pal/crashreport.h"
#include "crash_faults.h"
#include "pal/diagnostics.h"

namespace CrashReport = Tessmark::Meridox::PAL::CrashReport;
namespace Diagnostics = Tessmark::Meridox::PAL::Diagnostics;
using namespace palinfo::crashfaults;

namespace {

std::wstring gFolder;

// Overwrites the C runtime heap's own records around and between live blocks, then fails.
__attribute__((noinline)) void heapFault() {
  char* blocks[16];
  for (char*& b : blocks) b = static_cast<char*>(std::malloc(48));
  for (char* b : blocks) std::memset(b - 16, 0x5A, 96);
  writeFault();
}

LONG WINAPI earlierFilter(EXCEPTION_POINTERS*) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((gFolder + L"\\crash-*.json").c_str(), &found);
  std::printf("earlier filter: report %s\n", find != INVALID_HANDLE_VALUE ? "present" : "missing");
  std::fflush(stdout);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  // Ends the process quietly, without the system's debugger.
  return EXCEPTION_EXECUTE_HANDLER;
}

void printFault(const void* function, HMODULE module) {
  std::printf("thread %lu\nfault 0x%llx\n", GetCurrentThreadId(),
              static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(function) -
                                              reinterpret_cast<ULONG_PTR>(module)));
  std::fflush(stdout);
}

}  // namespace


int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring kind = argv[1];
  gFolder = argv[2];
  CrashReport::Options options;
  options.folder = gFolder;
  options.fields = {{L"scenario", kind}, {L"quote\"d", L"line\nbreak \u00e9\U0001F600"}};
  bool unwritable = false;
  int modules = 0;
  for (int i = 3; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"keep" && i + 1 < argc) options.keep = static_cast<unsigned>(std::wcstoul(argv[++i], nullptr, 10));
    if (a == L"chain") SetUnhandledExceptionFilter(&earlierFilter);
    if (a == L"unwritable") unwritable = true;
    if (a == L"full") options.fullDump = true;
    if (a == L"modules" && i + 1 < argc) modules = static_cast<int>(std::wcstol(argv[++i], nullptr, 10));
  }
  // Ordinary system modules up to the count asked for, for measuring the report of a larger process.
  const wchar_t* extra[] = {L"ole32.dll", L"oleaut32.dll", L"shell32.dll", L"shlwapi.dll", L"gdi32.dll",
                            L"comctl32.dll", L"comdlg32.dll", L"winmm.dll", L"ws2_32.dll", L"crypt32.dll",
                            L"wininet.dll", L"urlmon.dll", L"setupapi.dll", L"version.dll", L"winspool.drv",
                            L"imm32.dll", L"msimg32.dll", L"uxtheme.dll", L"dwmapi.dll", L"iphlpapi.dll",
                            L"netapi32.dll", L"secur32.dll", L"wintrust.dll", L"mpr.dll", L"d3d9.dll",
                            L"d3d11.dll", L"dxgi.dll", L"opengl32.dll", L"usp10.dll", L"gdiplus.dll",
                            L"propsys.dll", L"wtsapi32.dll", L"userenv.dll", L"powrprof.dll", L"credui.dll",
                            L"cryptui.dll", L"hid.dll", L"dinput8.dll", L"xinput1_3.dll", L"msacm32.dll",
                            L"avifil32.dll", L"msvfw32.dll", L"oledlg.dll", L"rpcrt4.dll", L"bcrypt.dll"};
  for (const wchar_t* name : extra) {
    HMODULE loaded[1024];
    DWORD needed = 0;
    K32EnumProcessModules(GetCurrentProcess(), loaded, sizeof loaded, &needed);
    if (static_cast<int>(needed / sizeof(HMODULE)) >= modules) break;
    LoadLibraryW(name);
  }
  if (!CrashReport::install(options)) {
    std::printf("install failed\n");
    return 3;
  }
  Diagnostics::setCurrentThreadName("crash child main");
  if (unwritable) {
    // The folder goes away and a file takes its name: nothing can be written there any more.
    RemoveDirectoryW(gFolder.c_str());
    CloseHandle(CreateFileW(gFolder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  }
  HMODULE self = GetModuleHandleW(nullptr);
  if (kind == L"read") printFault(reinterpret_cast<void*>(&readFault), self), readFault();
  if (kind == L"write") printFault(reinterpret_cast<void*>(&writeFault), self), writeFault();
  if (kind == L"divide") printFault(reinterpret_cast<void*>(&divideFault), self), divideFault();
  if (kind == L"stack") printFault(reinterpret_cast<void*>(&overflow), self), overflow(0);
  if (kind == L"heap") printFault(reinterpret_cast<void*>(&heapFault), self), heapFault();
  if (kind == L"terminate") printFault(nullptr, self), std::terminate();
  if (kind == L"uncaught") printFault(nullptr, self), throw std::runtime_error("nobody catches this");
  if (kind == L"purecall") printFault(reinterpret_cast<void*>(&callStep), self), Derived();
  if (kind == L"assert")
    printFault(nullptr, self), Diagnostics::assertMessage(L"a fatal check failed", Diagnostics::kAssertFatal);
  if (kind == L"fixture") {
    HMODULE fixture = LoadLibraryW(argc > 3 ? argv[3] : L"crash_fixture.dll");
    auto* fail = reinterpret_cast<void (*)(volatile int*)>(
        reinterpret_cast<void*>(GetProcAddress(fixture, "crashFixtureWriteThrough")));
    if (!fail) return 4;
    printFault(reinterpret_cast<void*>(fail), fixture);
    fail(nullptr);
  }
  if (kind == L"uninstalled") {
    CrashReport::uninstall();
    printFault(reinterpret_cast<void*>(&writeFault), self);
    writeFault();
  }
  return 5;
}
