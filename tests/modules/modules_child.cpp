// A host process for the plug-in loader: modules_child <kind> [options] <module>...
//   --fatal       checkBeforeLoad declares every module fatal
//   --no-host     no host is installed
//   --kind N      the host answers N from now on (the loader reads the kind only once)
// Prints "loaded <module> <outcome>" or "refused <module> <outcome>" per module and every
// numbered message as "message <id> ...". Built as mrdx.exe and zoem.exe as well, exporting
// the function their importers call.
#include <windows.h>

#include <cstdio>
#include <string>

#include "modules/recording_host.h"
#include "pal/plugins.h"

#if defined(HOST_EXPORT)
extern "C" __declspec(dllexport) int HOST_EXPORT(void) { return 1; }
#endif

using Tessmark::Meridox::PAL::PluginLoader;

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  mxpal::test::RecordingHost host;
  host.kind = _wtoi(argv[1]);
  host.echo = true;
  PluginLoader::setHost(&host);
  PluginLoader loader;
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--fatal") {
      host.statusToSet = 0x20000002;
      continue;
    }
    if (arg == L"--no-host") {
      PluginLoader::setHost(nullptr);
      continue;
    }
    if (arg == L"--kind" && i + 1 < argc) {
      host.kind = _wtoi(argv[++i]);
      continue;
    }
    char outcome = 'x';
    std::fflush(stdout);
    void* module = loader.load(arg.c_str(), true, &outcome);
    const wchar_t* name = wcsrchr(arg.c_str(), L'\\');
    std::printf("%s %ls %d\n", module ? "loaded" : "refused", name ? name + 1 : arg.c_str(), outcome);
    std::fflush(stdout);
  }
  int kindReads = 0;
  for (const auto& c : host.calls) kindReads += c == "hostKind";
  std::printf("hostKind read %d\n", kindReads);
  return 0;
}
