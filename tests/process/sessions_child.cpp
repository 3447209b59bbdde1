// Reports whether another process runs this executable; used by one test only, so that no
// other test's process of the same file can be counted. "sleep MS" only sleeps.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "pal/process.h"

int wmain(int argc, wchar_t** argv) {
  if (argc > 2 && std::wcscmp(argv[1], L"sleep") == 0) {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  std::printf("multiple=%d\n", Tessmark::Meridox::PAL::Process::getMultipleSessions() ? 1 : 0);
  return 0;
}
