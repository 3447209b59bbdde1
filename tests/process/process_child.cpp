// Scenarios that must run in a process of their own: start-up defaults under a chosen
// environment and core module, exit with the CPU sampler running, ending the own process.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "pal/process.h"

namespace Process = Tessmark::Meridox::PAL::Process;
namespace Performance = Tessmark::Meridox::PAL::Performance;

namespace {

std::wstring environmentValue(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(n < value.size() ? n : 0);
  return value;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"defaults") {
    // argv[2]: a folder holding the core module to load first, or "-" for none.
    if (argc > 2 && std::wcscmp(argv[2], L"-") != 0) {
      const std::wstring module = std::wstring(argv[2]) + L"\\MxCore.dll";
      if (!LoadLibraryW(module.c_str())) return 3;
    }
    Process::initializeProcessDefaults();
    std::printf("errormode=%u\n", GetErrorMode() & 0x8001u);
    std::printf("path=%ls\n", environmentValue(L"PATH").c_str());
    return 0;
  }
  if (mode == L"sampler-exit") {
    // The sampler thread runs while the process exits.
    return Performance::CpuUsage() == 0 && Performance::CpuCores() > 0 ? 0 : 4;
  }
  if (mode == L"terminate-self") {
    Process::terminateProcess(static_cast<const char*>(nullptr));
    return 5;
  }
  return 2;
}
