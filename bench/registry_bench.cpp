// Registry wrappers against the Win32 calls they make. Each case runs as "<case>/lib" and
// "<case>/win32"; tools/bench prints the ratio of the pair.
#include <benchmark/benchmark.h>
#include <windows.h>

#include "pal/registry.h"

namespace {

// Times reading a string, reading a number and opening and closing a key, each through the wrapper
// and directly. One key under the user's hive serves every case: benchKey() creates it with both
// values on first use and keeps its handle open. The direct value queries reuse that handle, while
// the open and close cases call benchKey() only to make sure the key exists.
const wchar_t kPath[] = L"Software\\MxPalBench";

// One key with a string and a number, made once for the whole run.
HKEY benchKey() {
  static HKEY key = [] {
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    const wchar_t text[] = L"C:\\Program Files\\Meridox\\Support";
    // sizeof counts the terminator, as REG_SZ data should: 32 characters and a null make 66 bytes.
    RegSetValueExW(k, L"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    const DWORD number = 42;
    RegSetValueExW(k, L"d", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    return k;
  }();
  return key;
}

void QueryValueLib(benchmark::State& state) {
  HKEY key = benchKey();
  wchar_t buffer[128];
  for (auto _ : state) {
    // The size goes in as the buffer's capacity, 256 bytes, and comes back as the length of the
    // data, so it is set again on each pass.
    DWORD type = 0, size = sizeof buffer;
    benchmark::DoNotOptimize(
        mxRegQueryValueEx(key, L"s", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size));
  }
}
void QueryValueWin32(benchmark::State& state) {
  HKEY key = benchKey();
  wchar_t buffer[128];
  for (auto _ : state) {
    DWORD type = 0, size = sizeof buffer;
    benchmark::DoNotOptimize(
        RegQueryValueExW(key, L"s", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size));
  }
}

void OpenCloseLib(benchmark::State& state) {
  // The handle is not needed here, but without this call a run of this case alone could time
  // failing opens.
  benchKey();
  for (auto _ : state) {
    HKEY key = nullptr;
    benchmark::DoNotOptimize(mxRegOpenKeyEx(HKEY_CURRENT_USER, kPath, 0, KEY_READ, &key, true));
    // Closed on each pass, so that handles do not pile up over the many iterations.
    mxRegCloseKey(key);
  }
}
void OpenCloseWin32(benchmark::State& state) {
  benchKey();
  for (auto _ : state) {
    HKEY key = nullptr;
    benchmark::DoNotOptimize(RegOpenKeyExW(HKEY_CURRENT_USER, kPath, 0, KEY_READ, &key));
    RegCloseKey(key);
  }
}

void QueryDWordLib(benchmark::State& state) {
  benchKey();
  // Constructed before the loop, so the timing covers the query by value name but not the setup of
  // the object.
  MxRegistryAccess access(HKEY_CURRENT_USER, kPath);
  for (auto _ : state) {
    DWORD value = 0;
    benchmark::DoNotOptimize(access.QueryDWORDValue(L"d", value));
  }
}
void QueryDWordWin32(benchmark::State& state) {
  HKEY key = benchKey();
  for (auto _ : state) {
    DWORD value = 0, type = 0, size = sizeof value;
    benchmark::DoNotOptimize(
        RegQueryValueExW(key, L"d", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
  }
}

BENCHMARK(QueryValueLib)->Name("mxRegQueryValueEx/lib")->UseRealTime();
BENCHMARK(QueryValueWin32)->Name("mxRegQueryValueEx/win32")->UseRealTime();
BENCHMARK(OpenCloseLib)->Name("mxRegOpenKeyEx+mxRegCloseKey/lib")->UseRealTime();
BENCHMARK(OpenCloseWin32)->Name("mxRegOpenKeyEx+mxRegCloseKey/win32")->UseRealTime();
BENCHMARK(QueryDWordLib)->Name("MxRegistryAccess::QueryDWORDValue/lib")->UseRealTime();
BENCHMARK(QueryDWordWin32)->Name("MxRegistryAccess::QueryDWORDValue/win32")->UseRealTime();

}  // namespace
