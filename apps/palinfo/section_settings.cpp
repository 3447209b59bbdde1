// [settings]: the product configuration as a host's start-up makes it (product, language,
// identity file, settings roots, profile, vertical folders, PATH), against the installation
// beside palinfo.exe. `--product P --language L` makes that start-up with a request.
#include <windows.h>

#include <string>
#include <vector>

#include "pal/locale.h"
#include "pal/product.h"
#include "pal/settings.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace Settings = Tessmark::Meridox::PAL::Settings;

// The operating system's environment, as the library reads it.
std::wstring osVariable(const wchar_t* name) { return Settings::envVars().getString(name, L""); }

std::wstring orNone(const std::wstring& text) {
  return text.empty() ? std::wstring(L"(none)") : palinfo::quoted(text);
}

// The start-up of a host: the configuration runs once per process, so only the first call
// decides; later ones report what it decided.
int report(const wchar_t* product, const wchar_t* language) {
  const std::wstring pathBefore = osVariable(L"PATH");
  const bool ok = Settings::Roots::initializeByConvention(product, language, nullptr, false);
  field(L"configuration", ok ? L"initialised" : L"failed (see the installation beside palinfo.exe)");
  field(L"module folder", orNone(Tessmark::Meridox::PAL::PackageUtils::resDir().wstring()));
  field(L"product", orNone(Settings::getCurrentProduct()));
  field(L"language", orNone(Settings::Roots::currentLanguageName()));
  field(L"identity.ini", orNone(Settings::getCurrentProductIdentityIniPath()));
  field(L"global root", orNone(Settings::Roots::productGlobalRootName()));
  field(L"culture-specific root", orNone(Settings::Roots::productCultureSpecificRootName()));
  field(L"roaming root", orNone(Settings::Roots::roamingRootName()));
  const auto roots = Settings::rootsList();
  field(L"roots", roots.empty() ? L"(none)" : std::to_wstring(roots.size()) + L", in search order");
  for (const auto& [hive, path] : roots)
    line(L"    " + std::wstring(hive == HKEY_CURRENT_USER ? L"HKCU " : L"HKLM ") + palinfo::quoted(path));
  field(L"current profile", palinfo::quoted(Settings::Roots::currentProfileName()));
  field(L"OEM", Settings::isOem() ? L"yes" : L"no");
  field(L"vertical path", orNone(Settings::getVerticalPath()));
  const auto& folders = Settings::verticalModuleFolders();
  field(L"vertical folders", folders.empty() ? L"(none)" : std::to_wstring(folders.size()));
  for (const std::wstring& folder : folders) line(L"    " + palinfo::quoted(folder));
  field(L"MXVERTICALPATH", orNone(osVariable(L"MXVERTICALPATH")));
  // What the configuration put in front of PATH, entry by entry.
  const std::wstring pathAfter = osVariable(L"PATH");
  std::wstring front;
  if (pathAfter.size() > pathBefore.size() &&
      pathAfter.compare(pathAfter.size() - pathBefore.size(), pathBefore.size(), pathBefore) == 0)
    front = pathAfter.substr(0, pathAfter.size() - pathBefore.size());
  if (!front.empty() && front.back() == L';') front.pop_back();
  size_t entries = front.empty() ? 0 : 1;
  for (wchar_t c : front) entries += c == L';';
  field(L"PATH front", front.empty() ? L"(unchanged)" : std::to_wstring(entries) + L" added, in order");
  for (size_t start = 0; !front.empty() && start <= front.size();) {
    size_t end = front.find(L';', start);
    if (end == std::wstring::npos) end = front.size();
    line(L"    " + palinfo::quoted(front.substr(start, end - start)));
    start = end + 1;
  }
  const MxLocale& productLocale = Tessmark::Meridox::PAL::Locale::getProductLocale();
  field(L"product locale folder",
        orNone(Tessmark::Meridox::PAL::Locale::getResourceFolderNameFromLocale(productLocale)));
  return ok ? kOk : kFailed;
}

int settingsSection() { return report(nullptr, nullptr); }

// palinfo --product P --language L
int productCommand(std::span<const std::wstring> args) {
  if (args.size() != 3 || args[1] != L"--language") {
    error(L"usage: palinfo --product P --language L");
    return kUsage;
  }
  heading(L"settings");
  return report(args[0].c_str(), args[2].c_str());
}

const bool registered =
    addSection({L"settings", L"product, language, identity file, settings roots, PATH edits",
                settingsSection}) &&
    addCommand({L"--product", L"P --language L",
                L"start up as product P in language L and show the settings section",
                productCommand});

}  // namespace
}  // namespace palinfo
