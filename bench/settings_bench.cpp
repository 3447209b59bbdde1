// Settings containers and roots against the Win32 calls they make. Each case runs as
// "<case>/lib" and "<case>/win32"; tools/bench prints the ratio of the pair.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pal/settings.h"

namespace {

namespace Settings = Tessmark::Meridox::PAL::Settings;

// Compares typed reads from a settings container, and a walk over all settings roots, with the
// registry calls beneath them. A single Fixture initialises the roots, writes the values to read
// and records the hive and path of each root for the direct walk. Every case touches the fixture
// before its loop, because the library side depends on the initialised roots and the Win32 side on
// the keys. Containers and handles for the value reads are also obtained before timing.
const std::wstring kBase = L"Software\\MxPalBench\\Settings";
const std::wstring kSub = L"MxPalBench";

// The roots of a product with no base products; the benchmark sub-key exists only below the
// last one (the machine's SDK root), so a walk opens every root.
struct Fixture {
  Fixture() {
    // The roots must be initialised before anything else here, since sdkRootName() and rootsList()
    // are read further down.
    Settings::Roots::initializeFromRoots((kBase + L"\\Roaming").c_str(),
                                         (kBase + L"\\Product:en").c_str(), MxLocale(L"en", L"US"));
    HKEY key = nullptr;
    // The library cases reach this key as roaming(L"Values"), and the direct ones open the same
    // path by its full name.
    RegCreateKeyExW(HKEY_CURRENT_USER, (kBase + L"\\Roaming\\Values").c_str(), 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const wchar_t text[] = L"C:\\Program Files\\Meridox\\Support";
    RegSetValueExW(key, L"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    const DWORD number = 42;
    RegSetValueExW(key, L"d", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegCloseKey(key);
    // Combines the root name, known only after initialisation, with the sub-key that the walk
    // looks for.
    sdkSub = std::wstring(Settings::Roots::sdkRootName()) + L"\\" + kSub;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, sdkSub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    RegCloseKey(key);
    // The full paths are joined once here, so the direct walk times only opening and closing keys.
    for (const auto& entry : Settings::rootsList())
      walk.push_back({entry.first, entry.second + L"\\" + kSub});
    std::atexit([] {
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, fixture().sdkSub.c_str());
      RegDeleteTreeW(HKEY_CURRENT_USER, kBase.c_str());
    });
  }
  static Fixture& fixture();
  std::wstring sdkSub;
  std::vector<std::pair<HKEY, std::wstring>> walk;
};
Fixture& Fixture::fixture() {
  static Fixture f;
  return f;
}

void GetStringLib(benchmark::State& state) {
  Fixture::fixture();
  // Obtained outside the loop, like the open key in the Win32 twin, so both time reads alone.
  Settings::Container values = Settings::write().roaming(L"Values");
  const std::wstring fallback;
  for (auto _ : state) benchmark::DoNotOptimize(values.getString(L"s", fallback));
}
void GetStringWin32(benchmark::State& state) {
  Fixture::fixture();
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_CURRENT_USER, (kBase + L"\\Roaming\\Values").c_str(), 0, KEY_ALL_ACCESS, &key);
  for (auto _ : state) {
    // The same two calls: the size, then the text into a string of that size.
    DWORD type = 0, size = 0;
    // With no buffer the call reports only the size in bytes, terminator included, and the flag
    // rejects values that are not strings.
    RegGetValueW(key, nullptr, L"s", RRF_RT_REG_SZ, &type, nullptr, &size);
    // The division turns bytes into characters and one more is added: 66 bytes give 33 + 1 = 34.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    RegGetValueW(key, nullptr, L"s", RRF_RT_REG_SZ, &type, text.data(), &size);
    // Cuts the string at its first null, dropping the terminator and the spare character, which
    // leaves the 32 characters of the text.
    text.resize(wcslen(text.c_str()));
    benchmark::DoNotOptimize(text);
  }
  RegCloseKey(key);
}

void GetUInt32Lib(benchmark::State& state) {
  Fixture::fixture();
  Settings::Container values = Settings::write().roaming(L"Values");
  const unsigned fallback = 0;
  for (auto _ : state) benchmark::DoNotOptimize(values.getUInt32(L"d", fallback));
}
void GetUInt32Win32(benchmark::State& state) {
  Fixture::fixture();
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_CURRENT_USER, (kBase + L"\\Roaming\\Values").c_str(), 0, KEY_ALL_ACCESS, &key);
  for (auto _ : state) {
    DWORD type = 0, size = 0, value = 0;
    // Asks for the size alone, so that the number costs two registry calls like the string does.
    RegGetValueW(key, nullptr, L"d", RRF_RT_DWORD, &type, nullptr, &size);
    // The second call reads this as the capacity of value, so it must be 4 whatever the size query
    // returned.
    size = sizeof value;
    RegGetValueW(key, nullptr, L"d", RRF_RT_DWORD, &type, &value, &size);
    benchmark::DoNotOptimize(value);
  }
  RegCloseKey(key);
}

void ProductSettingsLib(benchmark::State& state) {
  Fixture::fixture();
  for (auto _ : state) {
    int visits = 0;
    // The comma expression counts the visit and then returns true. The count gives the loop a
    // result that the optimiser must keep.
    Settings::read().getProductSettings(
        kSub.c_str(), [&](const Settings::Container&) { return ++visits, true; }, true);
    benchmark::DoNotOptimize(visits);
  }
}
void ProductSettingsWin32(benchmark::State& state) {
  const Fixture& f = Fixture::fixture();
  for (auto _ : state) {
    int visits = 0;
    // The same opens: a machine key missing there is tried under the user's hive.
    for (const auto& [hive, path] : f.walk) {
      HKEY key = nullptr;
      LSTATUS status = RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key);
      // Only a missing machine key is retried under the user's hive; another failure, such as
      // denied access, is left as it is.
      if (status == ERROR_FILE_NOT_FOUND && hive == HKEY_LOCAL_MACHINE)
        status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
      // Just a successful open yields a handle, so closing and counting happen only here.
      if (status == ERROR_SUCCESS) {
        ++visits;
        RegCloseKey(key);
      }
    }
    benchmark::DoNotOptimize(visits);
  }
}

BENCHMARK(GetStringLib)->Name("Container::getString/lib")->UseRealTime();
BENCHMARK(GetStringWin32)->Name("Container::getString/win32")->UseRealTime();
BENCHMARK(GetUInt32Lib)->Name("Container::getUInt32/lib")->UseRealTime();
BENCHMARK(GetUInt32Win32)->Name("Container::getUInt32/win32")->UseRealTime();
BENCHMARK(ProductSettingsLib)->Name("Roots::getProductSettings(last root)/lib")->UseRealTime();
BENCHMARK(ProductSettingsWin32)->Name("Roots::getProductSettings(last root)/win32")->UseRealTime();

}  // namespace
