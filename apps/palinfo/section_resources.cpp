// [resources]: where resource modules are searched, the modules tracked and those kept loaded
// after their last release. `resources <name>...` first loads and releases the named modules.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pal/product.h"
#include "pal/resources.h"
#include "pal/settings.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace PAL = Tessmark::Meridox::PAL;

std::wstring handleText(HINSTANCE module) {
  wchar_t text[32];
  std::swprintf(text, 32, L"0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(module)));
  return text;
}

void startUp() {
  // Vertical folders and the language come from the product configuration: start up as a
  // host would (only the first start-up of the process decides).
  PAL::Settings::Roots::initializeByConvention(nullptr, nullptr, nullptr, false);
}

int report() {
  field(L"module folder", palinfo::quoted(PAL::PackageUtils::resDir().native()));
  const std::wstring language = PAL::Settings::Roots::currentLanguageName();
  field(L"language folder", language.empty() ? std::wstring(L"(none)") : palinfo::quoted(language));
  const auto& verticals = PAL::Settings::verticalModuleFolders();
  if (verticals.empty()) field(L"vertical folders", L"(none)");
  for (const std::wstring& folder : verticals) field(L"vertical folder", palinfo::quoted(folder));
  const auto added = MxUtResource::addedFolders();
  if (added.empty()) field(L"added folders", L"(none)");
  for (const std::wstring& folder : added) field(L"added folder", palinfo::quoted(folder));

  const auto tracked = MxUtResource::trackedModules();
  int kept = 0;
  if (tracked.empty()) field(L"tracked modules", L"(none)");
  for (const MxUtResource::TrackedModule& module : tracked) {
    std::wstring state;
    if (!module.module)
      state = module.path.empty() ? L"not found" : L"unloaded, was " + palinfo::quoted(module.path);
    else if (module.recentlyReleased)
      state = palinfo::quoted(module.path) + L" at " + handleText(module.module) + L", kept loaded with no users";
    else
      state = palinfo::quoted(module.path) + L" at " + handleText(module.module) + L", " +
              std::to_wstring(module.references) + (module.references == 1 ? L" user" : L" users");
    if (module.recentlyReleased) ++kept;
    field(L"tracked " + palinfo::quoted(module.fileName), state);
  }
  field(L"kept after release", std::to_wstring(kept) + L" of 32");
  return kOk;
}

int resourcesSection() {
  startUp();
  return report();
}

int resourcesCommand(std::span<const std::wstring> names) {
  startUp();
  std::vector<HINSTANCE> loaded;
  bool allFound = true;
  for (const std::wstring& name : names) {
    const HINSTANCE module = MxUtResource::loadDll(name.c_str(), 0, 0);
    const wchar_t* path = nullptr;
    if (module && MxUtResource::getFileNameFromHandle(module, path)) {
      field(L"loaded " + palinfo::quoted(name), palinfo::quoted(path));
      loaded.push_back(module);
    } else {
      field(L"loaded " + palinfo::quoted(name), L"(not found)");
      allFound = false;
    }
  }
  for (HINSTANCE module : loaded) MxUtResource::freeDll(module, 0);
  report();
  return allFound ? kOk : kFailed;
}

const bool registered =
    addSection({L"resources", L"resource-module search folders, tracked and kept modules", resourcesSection}) &&
    addCommand({L"resources", L"[name...]",
                L"the resources section after loading and releasing the named modules (exit 1 if one is missing)",
                resourcesCommand});

}  // namespace
}  // namespace palinfo
