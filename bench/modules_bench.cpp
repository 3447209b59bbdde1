// Judging a plug-in file without loading it (PluginLoader::isBuiltWithCompatibleSDKVersion)
// against only mapping the same file, on a small and a 50 MB module: the reader touches the
// headers, the export table and the version function, so its cost must not grow with the size.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "modules/image_builder.h"
#include "pal/plugins.h"

namespace {

using Tessmark::Meridox::PAL::PluginLoader;

// A plug-in image with the version marker, followed by `extra` bytes of data.
std::wstring writeModule(const wchar_t* name, std::size_t extra) {
  mxpal::test::ImageLayout layout;
  layout.exports = {{"mxrxGetApiVersion", mxpal::test::markerCode(), ""}, {"mxrxEntryPoint", {0xC3}, ""}};
  layout.imports = {{"KERNEL32.dll", {"GetTickCount"}}};
  const auto image = mxpal::test::buildImage(layout);
  wchar_t temp[MAX_PATH + 1];
  const std::wstring path = std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)) + name;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(h, image.bytes.data(), static_cast<DWORD>(image.bytes.size()), &written, nullptr);
  const std::vector<char> chunk(1 << 20, 'x');
  for (std::size_t done = 0; done < extra; done += chunk.size())
    WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
  CloseHandle(h);
  return path;
}

struct Modules {
  std::wstring small = writeModule(L"mxpal-bench-module-small.dll", 0);
  std::wstring big = writeModule(L"mxpal-bench-module-50m.dll", 50u << 20);
  ~Modules() {
    DeleteFileW(small.c_str());
    DeleteFileW(big.c_str());
  }
};

Modules& modules() {
  static Modules m;
  return m;
}

void judge(benchmark::State& state, const std::wstring& path) {
  for (auto _ : state) benchmark::DoNotOptimize(PluginLoader::isBuiltWithCompatibleSDKVersion(path.c_str()));
  if (!PluginLoader::isBuiltWithCompatibleSDKVersion(path.c_str())) state.SkipWithError("module judged incompatible");
}

// The same open, map and close, reading only the first byte.
void mapOnly(benchmark::State& state, const std::wstring& path) {
  for (auto _ : state) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    benchmark::DoNotOptimize(*static_cast<const volatile char*>(view));
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
  }
}

const bool registered = [] {
  benchmark::RegisterBenchmark("isBuiltWithCompatibleSDKVersion_small/lib",
                               [](benchmark::State& s) { judge(s, modules().small); })->UseRealTime();
  benchmark::RegisterBenchmark("isBuiltWithCompatibleSDKVersion_small/win32",
                               [](benchmark::State& s) { mapOnly(s, modules().small); })->UseRealTime();
  benchmark::RegisterBenchmark("isBuiltWithCompatibleSDKVersion_50MB/lib",
                               [](benchmark::State& s) { judge(s, modules().big); })->UseRealTime();
  benchmark::RegisterBenchmark("isBuiltWithCompatibleSDKVersion_50MB/win32",
                               [](benchmark::State& s) { mapOnly(s, modules().big); })->UseRealTime();
  return true;
}();

}  // namespace
