// [settings]: the product configuration as a host's start-up makes it (product, language,
// identity file, settings roots, profile, vertical folders, PATH), against the installation
// beside palinfo.exe. `--product P --language L` makes that start-up with a request.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pal/locale.h"
#include "pal/package.h"
#include "pal/product.h"
#include "pal/registry.h"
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

// What a failed configuration lacked: the product configuration's steps walked again over the
// files and values they read, through the same registry back-end, stopping at the first thing
// that is missing. Empty when nothing is.
class InstallationCheck {
public:
  InstallationCheck(const wchar_t* product, const wchar_t* language)
      : product_(product ? product : L""), language_(language ? language : L"") {}

  std::wstring firstMissing() {
    const std::wstring folder = Tessmark::Meridox::PAL::PackageUtils::resDir().wstring();
    if (folder.empty()) return L"the module folder (the file name of MxPal.dll could not be read)";
    const std::wstring identityVer = folder + L"identityver.ini";
    const std::wstring versionKey = ini(identityVer, L"ProductVersionKey");
    const std::wstring configurable = versionKey.empty() ? L"" : ini(identityVer, L"IsConfigurable");
    std::wstring identity;
    if (configurable.empty() || configurable == L"1") {
      std::vector<std::wstring> products;
      if (!versionKey.empty()) subKeys(versionKey + L"\\InstalledProducts", products);
      if (!chooseFrom(products, product_, lastLaunched(versionKey, L"LastLaunchedProduct"), nullptr))
        return versionKey.empty()
                   ? identityVer + L" with ProductVersionKey and IsConfigurable (or a requested product)"
                   : L"an installed product: a sub-key of HKLM\\" + versionKey + L"\\InstalledProducts";
      std::vector<std::wstring> languages;
      if (!versionKey.empty()) values(versionKey + L"\\InstalledProducts\\" + product_, languages);
      if (!chooseFrom(languages, language_, lastLaunched(versionKey, L"LastLaunchedLanguage"), L"en-US"))
        return L"a language of " + product_ + L": a string value under HKLM\\" + versionKey +
               L"\\InstalledProducts\\" + product_;
      const bool base = _wcsicmp(product_.c_str(), L"MRDX") == 0 || mxIsKestraDoc();
      identity = folder + (base ? language_ : product_ + L"\\" + language_) + L"\\identity.ini";
    } else {
      product_ = L"MRDX";
      identity = folder + L"\\identity.ini";
    }
    if (GetFileAttributesW(identity.c_str()) == INVALID_FILE_ATTRIBUTES) return identity;
    const std::wstring global = ini(identity, L"GlobalRegistryRootKey");
    const std::wstring specific = ini(identity, L"ProductRegistryRootKey");
    if (global.empty()) return L"GlobalRegistryRootKey in " + identity;
    if (specific.empty()) return L"ProductRegistryRootKey in " + identity;
    if (!configurable.empty() && configurable != L"1" && machineString(specific + L"\\InstalledUILanguages").empty())
      return L"HKLM\\" + specific + L"\\InstalledUILanguages (default value, REG_SZ): the language of a fixed installation";
    if (_wcsicmp(product_.c_str(), L"MRDX") != 0 && !mxIsKestraDoc() &&
        machineString(specific + L"\\VerticalEnvPath").empty())
      return L"HKLM\\" + specific + L"\\VerticalEnvPath (default value, REG_SZ): the folders of a vertical product";
    return L"";
  }

private:
  static std::wstring ini(const std::wstring& file, const wchar_t* key) {
    wchar_t buffer[260] = {};
    GetPrivateProfileStringW(L"ProductIdentity", key, L"", buffer, 260, file.c_str());
    return buffer;
  }
  // The installed-products keys are read from HKLM, else HKCU.
  static HKEY open(const std::wstring& path) {
    HKEY key = nullptr;
    if (mxRegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key, false) == ERROR_SUCCESS) return key;
    if (mxRegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key, false) == ERROR_SUCCESS) return key;
    return nullptr;
  }
  static void subKeys(const std::wstring& path, std::vector<std::wstring>& names) {
    HKEY key = open(path);
    if (!key) return;
    for (DWORD i = 0;; ++i) {
      wchar_t name[260];
      DWORD length = 260;
      if (mxRegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    std::sort(names.begin(), names.end());
    mxRegCloseKey(key);
  }
  static void values(const std::wstring& path, std::vector<std::wstring>& data) {
    HKEY key = open(path);
    if (!key) return;
    for (DWORD i = 0;; ++i) {
      wchar_t name[260];
      DWORD length = 260, type = 0;
      wchar_t text[130] = {};
      DWORD size = sizeof text - sizeof(wchar_t);
      if (mxRegEnumValue(key, i, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
          ERROR_SUCCESS)
        break;
      data.emplace_back(text);
    }
    mxRegCloseKey(key);
  }
  static std::wstring lastLaunched(const std::wstring& versionKey, const wchar_t* name) {
    if (versionKey.empty()) return L"";
    wchar_t text[130] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    mxRegGetValue2(HKEY_CURRENT_USER, versionKey.c_str(), name, RRF_RT_ANY, nullptr, text, &size);
    return text;
  }
  static std::wstring machineString(const std::wstring& path) {
    wchar_t text[260] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (mxRegGetValue2(HKEY_LOCAL_MACHINE, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &size) != 0)
      return L"";
    return text;
  }
  // The choice the configuration makes: the request when offered, else the last launched, else
  // the preferred one, else the first; false when nothing is left.
  static bool chooseFrom(const std::vector<std::wstring>& offered, std::wstring& choice, const std::wstring& last,
                         const wchar_t* preferred) {
    auto has = [&](const std::wstring& x) { return std::find(offered.begin(), offered.end(), x) != offered.end(); };
    if (choice.empty() || !has(choice)) {
      if (has(last))
        choice = last;
      else if (preferred && has(preferred))
        choice = preferred;
      else if (!offered.empty())
        choice = offered.front();
    }
    return !choice.empty();
  }

  std::wstring product_, language_;
};

// The start-up of a host: the configuration runs once per process, so only the first call
// decides; later ones report what it decided.
int report(const wchar_t* product, const wchar_t* language) {
  const std::wstring pathBefore = osVariable(L"PATH");
  const bool ok = Settings::Roots::initializeByConvention(product, language, nullptr, false);
  field(L"configuration", ok ? L"initialised" : L"failed (see the installation beside palinfo.exe)");
  if (!ok) {
    const std::wstring missing = InstallationCheck(product, language).firstMissing();
    field(L"missing", missing.empty() ? L"(nothing found missing)" : palinfo::quoted(missing));
  }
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
