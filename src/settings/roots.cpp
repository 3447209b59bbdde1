// The settings roots, the profile and roaming containers, and the OEM flag.
#include <memory>
#include <cwchar>

#include "pal/settings.h"
#include "registry/backend.h"
#include "settings/product_config.h"
#include "settings/registry_key.h"
#include "settings/roots_rules.h"
#include "settings/roots_state.h"
#include "settings/text_bounds.h"

namespace Tessmark::Meridox::PAL::Settings {

namespace {

// KEY_WRITE includes KEY_CREATE_SUB_KEY, so a RegistryKey opened with this mask creates a missing
// key, while plain KEY_READ does not.
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;  // 0x2001F

// The state sits in function-local statics, built on first use, so code running during static
// initialisation can reach it in any order.
std::vector<detail::RootEntry>& rootsListStorage() {
  static std::vector<detail::RootEntry> list;
  return list;
}
std::wstring& baseProductLookupKey() {
  static std::wstring key;
  return key;
}
std::wstring& profileName() {
  static std::wstring name = L"Current";
  return name;
}

// Building a std::wstring from a null pointer is undefined, so null becomes empty here.
std::wstring textOf(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// Put together afresh on each call: a new profile name affects containers opened later, not those
// already open. Roaming root "SOFTWARE\X" and profile "Current" give
// "SOFTWARE\X\Profiles\Current".
std::wstring profilePath() {
  return detail::rootsRecord().roamingRootName + L"\\Profiles\\" + profileName();
}

// Must run after any change to the root names, as the list holds copies of them. The lookup key is
// stored first because getHKLMBaseProductGlobalRootKeys takes no key argument and reads it from
// there. The list is replaced whole, so repeated calls do not pile up entries.
void rebuildRootsList() {
  const detail::RootsRecord& record = detail::rootsRecord();
  baseProductLookupKey() = record.productGlobalRootName;
  std::vector<std::wstring> baseProducts;
  getHKLMBaseProductGlobalRootKeys(baseProducts);
  rootsListStorage() = detail::buildRootsList(record.roamingRootName, record.productGlobalRootName,
                                              record.productCultureSpecificRootName, baseProducts,
                                              Roots::sdkRootName());
}

// The default profile name exists from load, as hosts may ask for it before any set-up.
const bool g_profileNameReady = (profileName(), true);

}  // namespace

namespace detail {

RootsRecord& rootsRecord() {
  static RootsRecord record;
  return record;
}

bool& oemFlag() {
  static bool oem = false;
  return oem;
}

}  // namespace detail

bool Roots::initializeByConvention(const wchar_t* product, const wchar_t* language,
                                   const wchar_t* roamingRoot, bool isOem) {
  // Set before the configuration runs, because the configuration reads it; it keeps the new value
  // even when the configuration then fails.
  detail::oemFlag() = isOem;
  if (!detail::initializeProductConfiguration(product, language)) return false;
  detail::RootsRecord& record = detail::rootsRecord();
  // The fall-back name is read only once the configuration has succeeded. A later call, for which
  // the configuration returns at once, still replaces the roaming root and rebuilds the list.
  record.roamingRootName = roamingRoot && *roamingRoot ? std::wstring(roamingRoot)
                                                       : record.productCultureSpecificRootName;
  rebuildRootsList();
  return true;
}

// Takes the root names straight from the caller without running the product configuration. A
// productRoot of "SOFTWARE\X:en" becomes the culture-specific root as it stands and gives the
// global root "SOFTWARE\X".
void Roots::initializeFromRoots(const wchar_t* roamingRoot, const wchar_t* productRoot,
                                const MxLocale& locale) {
  detail::RootsRecord& record = detail::rootsRecord();
  record.productCultureSpecificRootName = textOf(productRoot);
  record.productGlobalRootName = detail::globalRootOf(record.productCultureSpecificRootName);
  record.roamingRootName = textOf(roamingRoot);
  rebuildRootsList();
  // A language already recorded wins, so a second call with another locale does not change it.
  if (record.currentLanguageName.empty())
    record.currentLanguageName = Locale::getResourceFolderNameFromLocale(locale);
}

// This and the next three accessors return pointers into the shared record; copy the text if it
// must outlive another initialisation.
const wchar_t* Roots::currentLanguageName() {
  return detail::rootsRecord().currentLanguageName.c_str();
}
const wchar_t* Roots::roamingRootName() { return detail::rootsRecord().roamingRootName.c_str(); }
const wchar_t* Roots::productGlobalRootName() {
  return detail::rootsRecord().productGlobalRootName.c_str();
}
const wchar_t* Roots::productCultureSpecificRootName() {
  return detail::rootsRecord().productCultureSpecificRootName.c_str();
}

// The text comes to 30 characters and a terminator, within the 40 of the buffer, and the pointer
// stays valid for the life of the process.
const wchar_t* Roots::sdkRootName() {
  static wchar_t buffer[40];
  // Formatted under the one-time guard: a concurrent first caller must not read it half-filled.
  static const bool formatted =
      (std::swprintf(buffer, 40, L"SOFTWARE\\Tessmark\\Dornix\\R%d.%d", 24, 1), true);
  (void)formatted;
  return buffer;
}

const wchar_t* Roots::currentProfileName() { return profileName().c_str(); }

// The old name is copied out before the overwrite, so a caller can put it back later. Pointers
// from currentProfileName do not survive this call. Null sets an empty name, not "Current".
std::wstring Roots::setCurrentProfileName(const wchar_t* name) {
  std::wstring previous = profileName();
  profileName() = textOf(name);
  return previous;
}

// The container comes back even when the key could not be opened, so callers need to check it.
Container Roots::currentProfile(const wchar_t* name) {
  return Container(std::make_unique<RegistryKey>(HKEY_CURRENT_USER, profilePath().c_str(), name, kReadWrite).release());
}
// Constness selects the access: through read() this overload opens with KEY_READ and creates
// nothing, while write() reaches the creating overload above.
ReadOnlyContainer Roots::currentProfile(const wchar_t* name) const {
  return ReadOnlyContainer(
      std::make_unique<RegistryKey>(HKEY_CURRENT_USER, profilePath().c_str(), name, KEY_READ).release());
}
Container Roots::roaming(const wchar_t* name) {
  return Container(std::make_unique<RegistryKey>(HKEY_CURRENT_USER,
                                                detail::rootsRecord().roamingRootName.c_str(), name,
                                                kReadWrite)
                       .release());
}
ReadOnlyContainer Roots::roaming(const wchar_t* name) const {
  return ReadOnlyContainer(std::make_unique<RegistryKey>(
                               HKEY_CURRENT_USER, detail::rootsRecord().roamingRootName.c_str(), name, KEY_READ)
                               .release());
}

// Visits subKey under each root in search order until the visitor returns false. Roots where the
// key does not open are passed over. Without user roots, the SDK's entry under HKEY_CURRENT_USER
// is skipped too.
void Roots::getProductSettings(const wchar_t* subKey, std::function<bool(const Container&)> visitor,
                               bool includeUserRoots) const {
  // This walks the live list, so a visitor must not call either initialise method, which would
  // replace the list under the loop.
  for (const detail::RootEntry& entry : rootsListStorage()) {
    if (!includeUserRoots && entry.first == HKEY_CURRENT_USER) continue;
    auto key = std::make_unique<RegistryKey>(entry.first, entry.second.c_str(), subKey, KEY_READ);
    if (!key->good()) continue;
    // Lives for one turn of the loop, so the visitor must not keep a reference to it.
    Container container(key.release());
    if (visitor && !visitor(container)) return;
  }
}

const Roots& read() {
  static Roots roots;
  return roots;
}
// Casting const away is well defined because the object inside read() is not itself declared
// const.
Roots& write() { return const_cast<Roots&>(read()); }
bool isOem() { return detail::oemFlag(); }

// Returns a copy, which stays usable when the list is rebuilt.
std::vector<std::pair<HKEY, std::wstring>> rootsList() { return rootsListStorage(); }

}  // namespace Tessmark::Meridox::PAL::Settings

// Depends on the lookup key that rebuildRootsList stores. Any result but ERROR_SUCCESS leaves keys
// untouched, so a product without base products simply adds no roots.
void getHKLMBaseProductGlobalRootKeys(std::vector<std::wstring>& keys) {
  namespace S = Tessmark::Meridox::PAL::Settings;
  const std::wstring& lookup = S::baseProductLookupKey();
  wchar_t value[260];
  DWORD size = sizeof value;
  if (mxRegGetValue2(HKEY_LOCAL_MACHINE, lookup.c_str(), L"BaseProduct", RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS)
    return;
  // The size comes back in bytes and is divided into characters before the text is cut.
  S::detail::appendBaseProductKeys(
      lookup, S::detail::boundedText(value, size / sizeof(wchar_t)), keys);
}
