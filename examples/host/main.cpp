// A host's start-up with the library, one capability a few lines each: settings from the
// product installation beside it, a cloud-aware path, fonts (with the library's FreeType), a
// main-thread dispatcher fed by workers, a plug-in, a guarded faulting call, a property tree.
// Every step prints one line "example: <step>: ..." and the host exits 0 when all succeeded.
#include <windows.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "pal/diagnostics.h"
#include "pal/filesource.h"
#include "pal/fonts.h"
#include "pal/plugin_sdk.h"
#include "pal/plugins.h"
#include "pal/propertytree.h"
#include "pal/settings.h"
#include "pal/threading.h"
#include "pal/version.h"

namespace PAL = Tessmark::Meridox::PAL;

namespace {

bool report(const char* step, bool ok, const std::wstring& detail) {
  std::printf("example: %s: %s %ls\n", step, ok ? "ok" : "FAILED", detail.c_str());
  return ok;
}

// The host's policy for plug-ins: its own modules, built with GCC (linker version 2), load.
class ExamplePluginHost final : public PAL::IPluginLoaderHost {
public:
  void reportMessage(int messageId, ...) override { std::printf("plug-in loader: message %d\n", messageId); }
  bool approveLoad(const wchar_t*) override { return true; }
  bool acceptToolsetMismatch(const wchar_t*) override { return true; }
  void notifyLoading() override {}
  bool checkBeforeLoad(const void*, const wchar_t*, void*, bool, const wchar_t*, bool, bool, int*, int,
                       int) override {
    return false;
  }
  int decideLoad(const wchar_t*, int, const void*, void*) override { return 1; }
  int hostKind() override { return 0; }
  const wchar_t* hostIdentity() override { return L"ExampleHost"; }
};

bool settings() {
  // The installation beside the host: identityver.ini and identity.ini from the fixed templates,
  // and HKLM\...\MRDX:409\InstalledUILanguages from installation.reg.
  if (!PAL::Settings::Roots::initializeByConvention(L"MRDX", L"en-US", nullptr, false))
    return report("settings", false, L"the product installation is incomplete (run palinfo settings beside it)");
  auto roaming = PAL::Settings::write().roaming(L"Example");
  const bool stored = roaming.setString(L"LastRun", L"today");
  return report("settings", stored && roaming.getString(L"LastRun", L"") == L"today",
                std::wstring(L"language ") + PAL::Settings::Roots::currentLanguageName() + L", roaming root " +
                    PAL::Settings::Roots::roamingRootName());
}

bool cloudPath() {
  // A path inside a cloud client's folder becomes text another machine can resolve; a local
  // path comes back as itself.
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring local = std::wstring(windows) + L"\\win.ini";
  const std::wstring translated = PAL::FileSystem::getSecureTranslatedPath(local.c_str());
  std::wstring back;
  const bool ok = PAL::FileSystem::getFullPath(translated, back) && _wcsicmp(back.c_str(), local.c_str()) == 0;
  return report("cloud path", ok, translated + L" -> " + back);
}

bool fonts() {
  const auto& installed = PAL::FontUtils::getAllInstalledFonts();
  std::wstring file;
  for (const auto& font : installed)
    if (file.empty() && font.filePath.size() > 4 &&
        _wcsicmp(font.filePath.c_str() + font.filePath.size() - 4, L".ttf") == 0)
      file = font.filePath;
  // A face made with the library's own FreeType (MxPal::FreeType) can be handed to it.
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  bool ok = !file.empty() && FT_Init_FreeType(&library) == 0;
  char narrow[MAX_PATH * 3] = {};
  ok = ok && WideCharToMultiByte(CP_ACP, 0, file.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr) > 0 &&
       FT_New_Face(library, narrow, 0, &face) == 0;
  const int charset = ok ? static_cast<int>(get_font_charset(face)) : -1;
  if (face) FT_Done_Face(face);
  if (library) FT_Done_FreeType(library);
  return report("fonts", ok && charset == 1,
                std::to_wstring(installed.size()) + L" installed, " + file + L" charset " + std::to_wstring(charset));
}

bool dispatcher() {
  // A message-only window on the main thread; workers hand it tasks, its loop runs them.
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  const DWORD mainThread = GetCurrentThreadId();
  TaskDispatcher tasks([mainThread] { return GetCurrentThreadId() == mainThread; }, window);
  std::atomic<int> ranOnMain{0};
  auto task = [&] { ranOnMain += GetCurrentThreadId() == mainThread; };
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&, i] { tasks.dispatch(TaskDispatcher::RunLoopTask::fromFunction(task), i == 2); });
  // The host's message loop, bounded for the example: every message goes to messageProc first.
  const ULONGLONG until = GetTickCount64() + 10000;
  while (ranOnMain < 3 && GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      if (!tasks.messageProc(&msg)) DispatchMessageW(&msg);
  }
  for (auto& worker : workers) worker.join();
  DestroyWindow(window);
  return report("dispatcher", ranOnMain == 3,
                std::to_wstring(ranOnMain.load()) + L" worker tasks ran on the main thread");
}

bool plugin() {
  static ExamplePluginHost host;
  PAL::PluginLoader::setHost(&host);
  PAL::PluginLoader loader;
  char outcome = 0;
  void* module = loader.load(L"example_plugin.dll", true, &outcome);
  auto entry = reinterpret_cast<MxrxEntryPointFunction>(
      module ? loader.getSymbol(module, PAL::PluginLoader::entryPointSymbolName()) : nullptr);
  int answer = 0;
  const bool ok = entry && entry(&answer) == 0 && answer == 42;
  if (module) loader.unload(module);
  return report("plug-in", ok, L"example_plugin.dll answered " + std::to_wstring(answer));
}

bool guardedCall() {
  PAL::SEH::ExceptionInformation info;
  const bool completed = PAL::SEH::callWithSEH(
      [] {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      },
      info);
  return report("guarded call", !completed && info.code == EXCEPTION_ACCESS_VIOLATION, info.name);
}

bool propertyTree() {
  PAL::PropertyTree::wptree tree;
  const bool parsed =
      PAL::PropertyTree::fromJsonString(L"{\"drawing\": {\"units\": \"mm\", \"layers\": 3}}", tree);
  const bool ok = parsed && tree.get<std::wstring>(L"drawing.units", L"") == L"mm" &&
                  tree.get<int>(L"drawing.layers", 0) == 3;
  return report("property tree", ok, L"drawing.units = " + tree.get<std::wstring>(L"drawing.units", L"?"));
}

}  // namespace

int main() {
  bool ok = report("version", mxpalLibraryMatchesHeaders(),
                   std::wstring(L"library ") + mxpalGetLibraryVersionString() + L", headers " MXPAL_VERSION_STRING_W);
  ok &= settings();
  ok &= cloudPath();
  ok &= fonts();
  ok &= dispatcher();
  ok &= plugin();
  ok &= guardedCall();
  ok &= propertyTree();
  std::printf("example host: %s\n", ok ? "every step succeeded" : "a step failed");
  return ok ? 0 : 1;
}
