// Scenarios of the kit in a process of their own: testing_child.exe <scenario> [-isKestraDoc].
//   virtual   scripted failures of the virtual registry; prints "<call> <status>" lines
//   crash     a sandbox of this process; prints "key <user key>" and ends the process as a crash
//             would, leaving the sandbox behind
// Exits with 0 when the scenario ran as expected.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "pal/registry.h"
#include "pal/testing.h"

namespace Testing = Tessmark::Meridox::PAL::Testing;
using Testing::VirtualCall;

namespace {

int virtualScenario() {
  if (!Testing::virtualRegistryLoaded()) return 2;
  HKEY key = nullptr;
  if (mxRegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\Kit", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr,
                       false))
    return 3;
  mxRegCloseKey(key);
  // The second and third opens from now fail with 5; the first and fourth succeed.
  if (!Testing::failVirtualCall(VirtualCall::OpenKey, ERROR_ACCESS_DENIED, 2, 2)) return 4;
  const long before = Testing::virtualCallCount(VirtualCall::OpenKey);
  for (int i = 0; i < 4; ++i) {
    const LSTATUS status = mxRegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\Kit", 0, KEY_READ, &key, false);
    if (status == ERROR_SUCCESS) mxRegCloseKey(key);
    std::printf("open %ld\n", static_cast<long>(status));
  }
  std::printf("counted %ld\n", Testing::virtualCallCount(VirtualCall::OpenKey) - before);
  Testing::failVirtualCall(VirtualCall::OpenKey, ERROR_OUTOFMEMORY);
  Testing::clearVirtualFailures();
  const LSTATUS after = mxRegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\Kit", 0, KEY_READ, &key, false);
  if (after == ERROR_SUCCESS) mxRegCloseKey(key);
  std::printf("cleared %ld\nopen-keys %ld\n", static_cast<long>(after), Testing::virtualOpenKeys());
  return 0;
}

int crashScenario() {
  Testing::RegistrySandbox sandbox;
  if (!sandbox.ok() || Testing::setDword(HKEY_CURRENT_USER, L"Software\\Kit", L"mine", GetCurrentProcessId()))
    return 2;
  std::printf("key %ls\n", sandbox.userKey().c_str());
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 9);
  return 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1;
  const std::wstring scenario = argv[1];
  if (scenario == L"virtual") return virtualScenario();
  if (scenario == L"crash") return crashScenario();
  return 1;
}
