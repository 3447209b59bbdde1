// The product configuration: identity files, installed products, selection of product and
// language, registry roots, and the PATH and MXVERTICALPATH edits. Runs once per process.
#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include "pal/product.h"
#include "pal/settings.h"
#include "registry/backend.h"
#include "registry/owned_key.h"
#include "settings/product_config.h"
#include "settings/product_rules.h"
#include "settings/roots_state.h"
#include "settings/text_bounds.h"

namespace Tessmark::Meridox::PAL::Settings {

namespace {

// Works out which product and language the process runs as and sets the process up for them.
// CProductInstalledInfo gathers what is installed; CProductConfigInit::initialize then picks
// product and language, finds identity.ini, reads the registry roots from it and puts folders at
// the front of PATH, so the order of its steps matters. The language and the roots live in the
// shared detail::rootsRecord(), not in the class. Most getters start this with empty requests, so
// a caller wanting a particular product or language has to call
// detail::initializeProductConfiguration first.
constexpr wchar_t kSection[] = L"ProductIdentity";
// The product that has no folder level of its own and no vertical path.
constexpr wchar_t kBaseProduct[] = L"MRDX";

// A missing file, section or key gives empty text, just like a blank entry, so callers treat empty
// as absent. Entries are cut at 259 characters.
std::wstring iniString(const std::wstring& file, const wchar_t* key) {
  wchar_t buffer[260];
  const DWORD length =
      GetPrivateProfileStringW(kSection, key, L"", buffer, 260, file.c_str());
  return detail::boundedText(buffer, length);
}

bool equalsNoCase(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

// Opens under HKLM, or under HKCU when the key is missing there.
LSTATUS openMachineThenUser(const std::wstring& path, HKEY* key) {
  return mxRegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key, true);
}

std::vector<std::wstring>& verticalFolders() {
  static std::vector<std::wstring> folders;
  return folders;
}

}  // namespace

// What identityver.ini and the registry say is installed.
class CProductInstalledInfo {
public:
  virtual ~CProductInstalledInfo() = default;
  virtual bool load();

  std::wstring versionKey;
  std::wstring moduleFolder;
  std::wstring lastLaunchedProduct;
  std::wstring lastLaunchedLanguage;
  // Stays true when load stops before it reads the flag, and selection is then attempted with no
  // installed products.
  bool isConfigurable = true;
  // Maps the name of each product's subkey to the texts of its values, which are its languages.
  // The value names are not kept.
  detail::InstalledProducts installedProducts;

private:
  bool readInstalledProducts();
  bool readLastLaunched();
};

// The order counts: the folder gives the ini path, the ini gives the version key and the flag, and
// both registry reads depend on those two. A load that stops early keeps what it has read so far.
bool CProductInstalledInfo::load() {
  moduleFolder = PackageUtils::resDir().wstring();
  // The name is appended directly, so the folder has to end in a separator.
  const std::wstring identityVer = moduleFolder + L"identityver.ini";
  versionKey = iniString(identityVer, L"ProductVersionKey");
  if (versionKey.empty()) return false;
  const std::wstring configurable = iniString(identityVer, L"IsConfigurable");
  if (configurable.empty()) return false;
  // Only the exact text 1 means configurable; any other non-empty entry means it is not.
  isConfigurable = configurable == L"1";
  if (!readInstalledProducts()) return false;
  return readLastLaunched();
}

// Collects the product names first and closes the parent key, then opens each product in turn. One
// failing call fails the whole read, so a damaged product entry is not passed over.
bool CProductInstalledInfo::readInstalledProducts() {
  // The same test as CProductConfigInit::selects(), negated: where nothing is selected, the list
  // is not needed.
  if (!detail::oemFlag() && !isConfigurable) return true;
  RegistryStrategy& backEnd = Registry::current();
  const std::wstring productsPath = versionKey + L"\\InstalledProducts";
  Registry::OwnedKey key;
  if (key.opened(openMachineThenUser(productsPath, key.receive())) != ERROR_SUCCESS) return false;
  DWORD count = 0;
  std::vector<std::wstring> names;
  bool ok = backEnd.queryInfoKey(key.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  for (DWORD index = 0; ok && index < count; ++index) {
    wchar_t name[260];
    DWORD length = 260;
    ok = backEnd.enumKeyEx(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
    if (ok) names.push_back(detail::boundedText(name, length));
  }
  key.Close();
  if (!ok) return false;

  for (const std::wstring& product : names) {
    Registry::OwnedKey productKey;
    if (productKey.opened(openMachineThenUser(productsPath + L"\\" + product, productKey.receive())) !=
        ERROR_SUCCESS)
      return false;
    DWORD values = 0;
    std::vector<std::wstring> languages;
    ok = backEnd.queryInfoKey(productKey.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    for (DWORD index = 0; ok && index < values; ++index) {
      wchar_t valueName[260];
      DWORD nameLength = 260;
      wchar_t data[130];
      // In bytes, matching the 130 wide units of the buffer.
      DWORD dataSize = 260;
      DWORD type = 0;
      ok = backEnd.enumValue(productKey.get(), index, valueName, &nameLength, nullptr, &type,
                             reinterpret_cast<BYTE*>(data), &dataSize) == ERROR_SUCCESS;
      if (ok) languages.push_back(detail::boundedText(data, dataSize / sizeof(wchar_t)));
    }
    productKey.Close();
    if (!ok) return false;
    // Stored only after all its values were read, so a product is never listed with part of its
    // languages. Products read before a failure remain in the map.
    installedProducts[product] = std::move(languages);
  }
  return true;
}

bool CProductInstalledInfo::readLastLaunched() {
  if (!isConfigurable) return true;
  if (versionKey.empty()) return false;
  RegistryStrategy& backEnd = Registry::current();
  Registry::OwnedKey key;
  // No key for this user is normal, not an error: both texts stay empty and the choice is made
  // without a last launch.
  if (key.opened(backEnd.openKeyEx(HKEY_CURRENT_USER, versionKey.c_str(), 0, KEY_READ, key.receive())) !=
      ERROR_SUCCESS)
    return true;
  // A value that is missing or longer than the 260 bytes of the buffer reads as empty text.
  auto readText = [&](const wchar_t* name) {
    wchar_t buffer[130];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (backEnd.getValue(key.get(), nullptr, name, RRF_RT_ANY, &type, buffer, &size) != ERROR_SUCCESS)
      return std::wstring();
    return detail::boundedText(buffer, size / sizeof(wchar_t));
  };
  lastLaunchedProduct = readText(L"LastLaunchedProduct");
  lastLaunchedLanguage = readText(L"LastLaunchedLanguage");
  return true;
}

// The product and language this process runs as. Slot order of the virtual operations is
// kept as the product's other modules know it.
class CProductConfigInit {
public:
  CProductConfigInit() : installedInfo(std::make_unique<CProductInstalledInfo>()) {
    // The result is dropped: after a load that stopped early, initialize works with the fields as
    // they stand.
    installedInfo->load();
  }
  virtual ~CProductConfigInit() = default;
  virtual bool locateIdentityIni();
  virtual bool addLanguageFolderToPath();
  virtual bool applyVerticalPath();
  virtual bool readRegistryRoots();

  bool initialize(const std::wstring& product, const std::wstring& language);

  // Says that initialize was attempted, not that it succeeded.
  bool initialized = false;
  std::wstring currentProduct;
  std::wstring identityIniPath;
  std::wstring verticalPath;
  std::unique_ptr<CProductInstalledInfo> installedInfo;

private:
  // When false, selectProduct and selectLanguage do nothing; the product is then fixed and the
  // language comes from the machine's registry.
  bool selects() const { return detail::oemFlag() || installedInfo->isConfigurable; }
  bool selectProduct(const std::wstring& requested);
  bool selectLanguage(const std::wstring& requested);
  bool saveLastLaunched();
  bool readInstalledUILanguage();
};

bool CProductConfigInit::selectProduct(const std::wstring& requested) {
  if (!selects()) return true;
  const std::wstring candidate = detail::chooseProduct(requested, installedInfo->installedProducts,
                                                       installedInfo->lastLaunchedProduct);
  // The name becomes part of a path in locateIdentityIni, so one that is not a plain folder name
  // is refused before it is stored.
  if (candidate.empty() || !detail::isSafeFolderName(candidate)) return false;
  currentProduct = candidate;
  return true;
}

// Needs currentProduct, so it runs after selectProduct. A product that is not in the list offers
// no languages.
bool CProductConfigInit::selectLanguage(const std::wstring& requested) {
  if (!selects()) return true;
  static const std::vector<std::wstring> none;
  const auto found = installedInfo->installedProducts.find(currentProduct);
  const std::vector<std::wstring>& offered =
      found == installedInfo->installedProducts.end() ? none : found->second;
  const std::wstring candidate =
      detail::chooseLanguage(requested, offered, installedInfo->lastLaunchedLanguage);
  if (candidate.empty() || !detail::isSafeFolderName(candidate)) return false;
  // Kept in the shared record, where saveLastLaunched, locateIdentityIni and the PATH edits read
  // it.
  detail::rootsRecord().currentLanguageName = candidate;
  return true;
}

// The key is opened but never created, so a user without it has nothing saved and the call still
// succeeds. A key that opens but refuses a write makes it fail, which ends initialize.
bool CProductConfigInit::saveLastLaunched() {
  if (!installedInfo->isConfigurable) return true;
  RegistryStrategy& backEnd = Registry::current();
  Registry::OwnedKey key;
  if (key.opened(backEnd.openKeyEx(HKEY_CURRENT_USER, installedInfo->versionKey.c_str(), 0, KEY_SET_VALUE,
                                   key.receive())) != ERROR_SUCCESS)
    return true;
  auto write = [&](const wchar_t* name, const std::wstring& text) {
    return backEnd.setValueEx(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  };
  // Both writes are made before the results are combined, so a failure of the first does not skip
  // the second.
  const bool product = write(L"LastLaunchedProduct", currentProduct);
  const bool language = write(L"LastLaunchedLanguage", detail::rootsRecord().currentLanguageName);
  return product && language;
}

bool CProductConfigInit::locateIdentityIni() {
  const std::wstring& moduleFolder = installedInfo->moduleFolder;
  if (moduleFolder.empty()) return false;
  const std::wstring& language = detail::rootsRecord().currentLanguageName;
  std::wstring folder;
  if (detail::oemFlag())
    folder = moduleFolder + L"\\" + language;
  else if (installedInfo->isConfigurable)
    folder = equalsNoCase(currentProduct, kBaseProduct) || mxIsKestraDoc()
                 ? moduleFolder + language
                 : moduleFolder + currentProduct + L"\\" + language;
  else
    folder = moduleFolder;
  const std::wstring file = folder + L"\\identity.ini";
  if (!PathFileExistsW(file.c_str())) return false;
  // Set only for a file that was found, so readRegistryRoots can take an empty path as a sign that
  // this step failed.
  identityIniPath = file;
  return true;
}

bool CProductConfigInit::readRegistryRoots() {
  if (identityIniPath.empty()) return false;
  const std::wstring global = iniString(identityIniPath, L"GlobalRegistryRootKey");
  const std::wstring culture = iniString(identityIniPath, L"ProductRegistryRootKey");
  // Both names must be present before either is stored, so the record never holds half a pair from
  // this step.
  if (global.empty() || culture.empty()) return false;
  detail::RootsRecord& record = detail::rootsRecord();
  record.productGlobalRootName = global;
  record.productCultureSpecificRootName = culture;
  return true;
}

// Stands in for selectLanguage when there is nothing to select. The path starts with the
// culture-specific root, so readRegistryRoots has to come first.
bool CProductConfigInit::readInstalledUILanguage() {
  detail::RootsRecord& record = detail::rootsRecord();
  if (record.productCultureSpecificRootName.empty()) return false;
  const std::wstring path = record.productCultureSpecificRootName + L"\\InstalledUILanguages";
  wchar_t buffer[260];
  DWORD size = sizeof buffer;
  const LSTATUS status =
      mxRegGetValue2(HKEY_LOCAL_MACHINE, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer,
                     &size);
  record.currentLanguageName =
      status == ERROR_SUCCESS ? detail::boundedText(buffer, size / sizeof(wchar_t)) : L"";
  // The machine's value names a folder under the installation like any selected language.
  if (!detail::isSafeFolderName(record.currentLanguageName)) record.currentLanguageName.clear();
  return status == ERROR_SUCCESS && !record.currentLanguageName.empty();
}

bool CProductConfigInit::applyVerticalPath() {
  // An empty value deletes the variable, so one inherited from the parent process does not survive
  // when a test below returns early.
  _wputenv_s(L"MXVERTICALPATH", L"");
  const detail::RootsRecord& record = detail::rootsRecord();
  if (record.productCultureSpecificRootName.empty() || record.currentLanguageName.empty())
    return false;
  wchar_t key[1024];
  std::swprintf(key, 1024, L"%ls\\%ls", record.productCultureSpecificRootName.c_str(),
                L"VerticalEnvPath");
  // 8096 bytes are 4048 wide units; the size passed to getValue is in bytes.
  std::vector<wchar_t> buffer(8096 / sizeof(wchar_t));
  DWORD size = 8096;
  if (Registry::current().getValue(HKEY_LOCAL_MACHINE, key, nullptr, RRF_RT_REG_SZ, nullptr,
                                   buffer.data(), &size) != ERROR_SUCCESS)
    return false;
  const std::wstring value = detail::boundedText(buffer.data(), size / sizeof(wchar_t));
  _wputenv_s(L"MXVERTICALPATH", value.c_str());
  verticalPath = value;
  detail::VerticalPathEdit edit = detail::verticalPathEdit(value, record.currentLanguageName);
  for (std::wstring& folder : edit.folders) verticalFolders().push_back(std::move(folder));
  // Comes last: when the PATH edit fails, the variable, verticalPath and the folder list have
  // already been set.
  return AppendEnvironmentPath(edit.pathFront.c_str()) != 0;
}

// initialize calls this after applyVerticalPath, and each edit goes to the front of PATH, so the
// language folder is searched before the vertical ones.
bool CProductConfigInit::addLanguageFolderToPath() {
  const std::wstring& language = detail::rootsRecord().currentLanguageName;
  if (installedInfo->moduleFolder.empty() || language.empty()) return false;
  return AppendEnvironmentPath((installedInfo->moduleFolder + language).c_str()) != 0;
}

bool CProductConfigInit::initialize(const std::wstring& product, const std::wstring& language) {
  if (initialized) return true;
  // Set before the steps, so they run at most once and PATH is not extended twice; the arguments
  // of later calls are ignored. A host function called through mxIsKestraDoc that asks for the
  // product gets the state reached so far instead of starting over.
  initialized = true;
  if (!selectProduct(product) || !selectLanguage(language) || !saveLastLaunched() ||
      !locateIdentityIni())
    return false;
  // Makes SearchPath look in the system's path before the current directory; the permanent flag
  // holds for the rest of the process.
  SetSearchPathMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT);
  if (!readRegistryRoots()) return false;
  if (!detail::oemFlag()) {
    if (!installedInfo->isConfigurable) {
      // selectProduct stored nothing in this case, so the product is named here, before the
      // comparison below.
      currentProduct = kBaseProduct;
      if (!readInstalledUILanguage()) return false;
    }
    if (!equalsNoCase(currentProduct, kBaseProduct) && !mxIsKestraDoc() && !applyVerticalPath())
      return false;
  }
  return addLanguageFolderToPath();
}

namespace {

CProductConfigInit& configuration() {
  static CProductConfigInit instance;
  return instance;
}

// The result is not passed on: after a failed step the getters return what was set until then,
// which may be empty text.
CProductConfigInit& initializedConfiguration() {
  CProductConfigInit& config = configuration();
  if (!config.initialized) config.initialize(std::wstring(), std::wstring());
  return config;
}

}  // namespace

namespace detail {

// Null means no particular request. The requests count only in the call that comes first, before
// any getter has started the selection.
bool initializeProductConfiguration(const wchar_t* product, const wchar_t* language) {
  return configuration().initialize(product ? product : L"", language ? language : L"");
}

}  // namespace detail

// The pointer belongs to the one configuration object and stays valid while that exists, because
// the text is not changed after its single run.
const wchar_t* getCurrentProduct() { return initializedConfiguration().currentProduct.c_str(); }
const wchar_t* getCurrentProductIdentityIniPath() {
  return initializedConfiguration().identityIniPath.c_str();
}
const wchar_t* getVerticalPath() { return initializedConfiguration().verticalPath.c_str(); }
// Unlike the getters above, this does not start the initialization: the list is empty until
// applyVerticalPath has run.
const std::vector<std::wstring>& verticalModuleFolders() { return verticalFolders(); }

}  // namespace Tessmark::Meridox::PAL::Settings

namespace Tessmark::Meridox::PAL::PackageUtils {

// Looks up the module that contains this function's own address, so inside a DLL the folder is
// that of the DLL and not of the executable. The answer is computed once; a failure is kept as an
// empty path.
const std::filesystem::path& resDir() {
  static const std::filesystem::path folder = [] {
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(reinterpret_cast<const void*>(&resDir), &region, sizeof region))
      return std::filesystem::path();
    // For code inside a loaded module, the base of its memory allocation is also its module
    // handle.
    const HMODULE module = static_cast<HMODULE>(region.AllocationBase);
    const std::wstring name = Settings::detail::moduleFileName(
        [module](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(module, buffer, size); });
    if (name.empty()) return std::filesystem::path();
    return std::filesystem::path(Settings::detail::folderOfModule(name));
  }();
  return folder;
}

}  // namespace Tessmark::Meridox::PAL::PackageUtils

namespace {

// 0 unknown, 1 false, 2 true. Published only once the answer is computed, so a concurrent
// first caller computes it too instead of reading a provisional false.
std::atomic<int> g_kestraDoc{0};

}  // namespace

bool mxIsKestraDoc() {
  const int known = g_kestraDoc.load(std::memory_order_acquire);
  if (known != 0) return known == 2;
  using Answer = bool (*)();
  bool answer = false;
  // The host executable answers for itself by exporting this function; a host without it counts as
  // false.
  if (FARPROC function = GetProcAddress(GetModuleHandleW(nullptr), "iAmKestraDoc"))
    answer = reinterpret_cast<Answer>(reinterpret_cast<void*>(function))();
  g_kestraDoc.store(answer ? 2 : 1, std::memory_order_release);
  return answer;
}

// Puts the folder in front, despite the name: C added to A;B gives C;A;B. Returns 1 on success and
// 0 on failure.
int AppendEnvironmentPath(const wchar_t* folder) {
  // The operating system's block, not the runtime's copy: edits made with
  // SetEnvironmentVariableW (by hosts and other modules) are seen there only, on Windows.
  std::wstring old;
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  // Success gives the length without the terminator, so it is below the size: 49 for a size of 50.
  // If PATH has grown to need 70, the call returns 70 and the loop tries again with that.
  while (size != 0) {
    old.assign(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"PATH", old.data(), size);
    if (got < size) {
      old.resize(got);
      break;
    }
    size = got;
  }
  // A missing PATH is no failure: the new one is then just the folder and a semicolon. Any other
  // error stops here, before the old content could be replaced by nothing.
  if (size == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND) return 0;
  std::wstring assignment = L"PATH=";
  assignment.append(folder ? folder : L"").append(L";").append(old);
  // The runtime's setter updates its own copy and the operating system's together.
  return _wputenv(assignment.c_str()) == 0 ? 1 : 0;
}
