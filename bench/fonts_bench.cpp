// The font catalogue and cached text extents against the Win32 calls they stand for. Each case
// runs as "<case>/lib" and "<case>/win32"; tools/bench prints the ratio of the pair.
//
// The catalogue is built cold (cleared first) with 0, 50 and 200 generated fonts added to the
// system's; its baseline enumerates the same families with EnumFontFamiliesExW and reads the
// same font files. The generated fonts are listed in a registry font list of the benchmark's
// own (HKEY_LOCAL_MACHINE redirected for this process), beside a copy of the system's.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <string>
#include <vector>

#include "pal/fonts.h"

namespace {

namespace FontUtils = Tessmark::Meridox::PAL::FontUtils;

// Measures building the font catalogue from nothing and measuring one line of text. The catalogue
// cases share one Fonts object, which fills a private font list, points this process's
// HKEY_LOCAL_MACHINE at it and then adds or removes generated fonts to reach the count a case asks
// for. The system's list must be copied before that redirection, since afterwards the same path
// leads to the private copy. The text cases prepare their font before the loop and time only the
// measuring call.
const wchar_t kFontList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
// Stands in for the root of HKEY_LOCAL_MACHINE, so the whole kFontList path is created again below
// it and resolves there once the override is active.
const wchar_t kSandbox[] = L"Software\\MxPalBench\\Fonts";

std::wstring benchFont(int i) {
  wchar_t name[32];
  // The number is padded to three digits: 7 gives "\bench007.ttf", added to the folder that the
  // build defines as a wide string.
  swprintf(name, 32, L"\\bench%03d.ttf", i);
  return std::wstring(MXPAL_BENCH_FONTS) + name;
}

struct Fonts {
  Fonts() {
    HKEY machine = nullptr, list = nullptr, system = nullptr;
    // Creating a key that exists would open it with its old values, so a tree left by an earlier
    // run is removed first.
    RegDeleteTreeW(HKEY_CURRENT_USER, kSandbox);
    RegCreateKeyExW(HKEY_CURRENT_USER, kSandbox, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &machine, nullptr);
    RegCreateKeyExW(machine, kFontList, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &list, nullptr);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFontList, 0, KEY_READ, &system) == ERROR_SUCCESS) {
      for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        BYTE data[1024];
        // RegEnumValueW takes the capacities in these variables and overwrites them with the
        // actual lengths, so they are set again for each value. The name is counted in characters
        // and the data in bytes.
        DWORD nameLength = 512, size = sizeof data, type = 0;
        // Any status but success ends the copy, normally the one saying that no values remain.
        if (RegEnumValueW(system, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        RegSetValueExW(list, name, 0, type, data, size);
      }
      RegCloseKey(system);
    }
    // All 200 generated fonts are listed whatever count a case uses; use() decides how many are
    // also added through the library.
    for (int i = 0; i < 200; ++i) {
      wchar_t name[64];
      swprintf(name, 64, L"MxPal Bench %03d (TrueType)", i);
      const std::wstring path = benchFont(i);
      // REG_SZ data is sized in bytes with its terminator: a path of 20 characters is stored as 21
      // * 2 = 42 bytes.
      RegSetValueExW(list, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(list);
    // This comes last because it changes every later HKEY_LOCAL_MACHINE lookup in the process:
    // only what was created under the sandbox can be found there.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
  }
  // Exactly count generated fonts added.
  void use(int count) {
    // Moves from the current count to the wanted one. Going from 50 to 200 adds fonts 50 to 199;
    // going from 200 to 0 removes 199 down to 0. When the count already matches, neither loop
    // runs.
    for (; added < count; ++added) FontUtils::addExternalFont(benchFont(added));
    for (; added > count; --added) FontUtils::removeExternalFont(benchFont(added - 1));
  }
  static Fonts& get() {
    static Fonts fonts;
    return fonts;
  }
  // Fonts 0 to added - 1 are the ones currently added, so added - 1 is the next to remove.
  int added = 0;
};

void catalogueLib(benchmark::State& state, int added) {
  Fonts::get().use(added);
  for (auto _ : state) {
    // Clearing belongs inside the loop, or iterations after the first could be answered from the
    // cache.
    FontUtils::clearCachedInstallFonts();
    benchmark::DoNotOptimize(FontUtils::getAllInstalledFonts().size());
  }
  state.counters["faces"] = static_cast<double>(FontUtils::getAllInstalledFonts().size());
}

int CALLBACK countFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM context) {
  ++*reinterpret_cast<int*>(context);
  // A nonzero result tells GDI to continue the enumeration; 0 would stop it.
  return 1;
}

int CALLBACK collectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM context) {
  if (type == TRUETYPE_FONTTYPE) reinterpret_cast<std::vector<std::wstring>*>(context)->push_back(font->lfFaceName);
  return 1;
}

void catalogueWin32(benchmark::State& state, int added) {
  Fonts::get().use(added);
  std::vector<std::wstring> files;
  // The file list comes from the library's own catalogue before timing starts, so both sides of
  // the pair work with the same added fonts. Faces without a file path are left out.
  for (const auto& font : FontUtils::getAllInstalledFonts())
    if (!font.filePath.empty()) files.push_back(font.filePath);
  // One read per file fills this at most, so the baseline touches no more than the first 65,536
  // bytes of each font.
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    HDC dc = GetDC(nullptr);
    LOGFONTW all = {};
    // With the face name left empty by the zero initialisation, this character set makes GDI
    // report every family rather than the faces of one.
    all.lfCharSet = DEFAULT_CHARSET;
    std::vector<std::wstring> families;
    EnumFontFamiliesExW(dc, &all, collectFamily, reinterpret_cast<LPARAM>(&families), 0);
    int faces = 0;
    for (const std::wstring& family : families) {
      LOGFONTW one = {};
      one.lfCharSet = DEFAULT_CHARSET;
      // copy() writes no terminator. Stopping at 31 of the 32 characters leaves the zero from the
      // initialisation in place.
      family.copy(one.lfFaceName, LF_FACESIZE - 1);
      EnumFontFamiliesExW(dc, &one, countFace, reinterpret_cast<LPARAM>(&faces), 0);
    }
    ReleaseDC(nullptr, dc);
    for (const std::wstring& path : files) {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) continue;
      DWORD read = 0;
      ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr);
      CloseHandle(file);
    }
    benchmark::DoNotOptimize(faces);
  }
}

// "catalogue_cold_<added>/lib" and "/win32", for 0, 50 and 200 added fonts.
const bool registered = [] {
  // Runs during static initialisation, so the cases exist before main starts the benchmarks. They
  // are registered by call because their names are built at run time.
  for (int added : {0, 50, 200}) {
    const std::string name = "catalogue_cold_" + std::to_string(added);
    benchmark::RegisterBenchmark((name + "/lib").c_str(), catalogueLib, added)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((name + "/win32").c_str(), catalogueWin32, added)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  return true;
}();

const std::wstring kText = L"The quick brown fox jumps over the lazy dog 0123456789";

void extentsLib(benchmark::State& state) {
  FontUtils::FontInformation font;
  font.name = L"Liberation Sans";
  // Done once ahead of the loop, so that any first-use cost of the font stays out of the timing.
  FontUtils::getFontMetrics(font);
  std::vector<float> advances(kText.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(FontUtils::getExtentsMetrics(font, kText, 0, 1.0, 1, 1, advances.data()).topRight.x);
}

void extentsWin32(benchmark::State& state) {
  HDC dc = GetDC(GetDesktopWindow());
  LOGFONTW logFont = {};
  // A negative height asks for that em size; a positive one would ask for the cell height, which
  // includes internal leading.
  logFont.lfHeight = -2048;
  wcscpy(logFont.lfFaceName, L"Liberation Sans");
  HFONT font = CreateFontIndirectW(&logFont);
  HGDIOBJ old = SelectObject(dc, font);
  std::vector<int> partial(kText.size());
  for (auto _ : state) {
    SIZE size = {};
    // With no pointer for the fitting count, the maximum width of 0 is ignored and all 54
    // characters are measured. Each entry of partial receives the width from the start of the text
    // through that character.
    GetTextExtentExPointW(dc, kText.c_str(), static_cast<int>(kText.size()), 0, nullptr, partial.data(), &size);
    benchmark::DoNotOptimize(size.cx);
  }
  // A font must not be deleted while selected into a device context, so the previous one is put
  // back first.
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(GetDesktopWindow(), dc);
}

BENCHMARK(extentsLib)->Name("extents_cached/lib")->UseRealTime();
BENCHMARK(extentsWin32)->Name("extents_cached/win32")->UseRealTime();

}  // namespace
