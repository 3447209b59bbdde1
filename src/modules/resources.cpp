// The exported resource-module functions and classes over the process's table.
#include <windows.h>
#include <psapi.h>

#include <atomic>

#include "modules/resource_table.h"
#include "pal/diagnostics.h"
#include "pal/locale.h"
#include "pal/product.h"
#include "pal/resources.h"
#include "pal/settings.h"
#include "settings/product_rules.h"

namespace Tessmark::Meridox::PAL::Resources {
namespace {

std::wstring moduleFileNameOf(HINSTANCE module) {
  return Settings::detail::moduleFileName(
      [module](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(module, buffer, size); });
}

void report(const std::wstring& text, unsigned flags) {
  Diagnostics::assertMessage(text.c_str(), static_cast<Diagnostics::AssertFlags>(flags));
}

detail::ResourceTable& table() {
  static detail::ResourceTable instance(detail::TableCalls{
      [](const std::wstring& path) {
        // As data only: no code of the module runs, DllMain included.
        return static_cast<HINSTANCE>(
            LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE));
      },
      [](HINSTANCE module) { return FreeLibrary(module) != FALSE; },
      moduleFileNameOf,
      [](HINSTANCE module) -> std::wstring {
        std::wstring name(2600, L'\0');
        const DWORD length = K32GetMappedFileNameW(GetCurrentProcess(), module, name.data(), 2600);
        if (length == 0) return L"???";
        name.resize(length);
        return name;
      },
      report,
      [] { return PackageUtils::resDir().wstring(); },
      [] { return Settings::verticalModuleFolders(); },
      [] { return std::wstring(Settings::Roots::currentLanguageName()); }});
  return instance;
}

// The current resource handle: the host's through its hooks, or the library's own cell.
std::atomic<const ResourceHandleHooks*> installedHooks{nullptr};
std::atomic<HINSTANCE>& ownCell() {
  static std::atomic<HINSTANCE> cell{GetModuleHandleW(nullptr)};
  return cell;
}
HINSTANCE currentHandle() {
  const ResourceHandleHooks* hooks = installedHooks.load();
  return hooks ? hooks->get() : ownCell().load();
}
void makeCurrent(HINSTANCE module) {
  if (const ResourceHandleHooks* hooks = installedHooks.load())
    hooks->set(module);
  else
    ownCell().store(module);
}
HINSTANCE applicationHandle() {
  const ResourceHandleHooks* hooks = installedHooks.load();
  return hooks && hooks->application ? hooks->application() : GetModuleHandleW(nullptr);
}

bool usable(HINSTANCE module) { return module && module != reinterpret_cast<HINSTANCE>(-1); }

}  // namespace
}  // namespace Tessmark::Meridox::PAL::Resources

namespace Resources = Tessmark::Meridox::PAL::Resources;

namespace MxUtResource {

HINSTANCE loadDll(const wchar_t* name, int flags, std::int64_t baseModule) {
  return Resources::table().loadDll(name, flags, baseModule);
}

bool freeDll(HINSTANCE const& module, int flags) { return Resources::table().freeDll(module, flags); }

int addPath(const wchar_t* folders) { return Resources::table().addPath(folders); }

bool getFileNameFromHandle(HINSTANCE module, const wchar_t*& path) {
  return Resources::table().fileNameFromHandle(module, path);
}

void validateSelf() {}

std::vector<TrackedModule> trackedModules() {
  std::vector<TrackedModule> list;
  for (const auto& [record, released] : Resources::table().snapshot())
    list.push_back({record.fileName, record.path, record.module, record.references, released});
  return list;
}

std::vector<std::wstring> addedFolders() { return Resources::table().addedFolders(); }

}  // namespace MxUtResource

namespace Tessmark::Meridox::PAL {

MxRxResourceInstanceImp::MxRxResourceInstanceImp(const wchar_t* name)
    : m_module(MxUtResource::loadDll(name, 0, 0)) {
  if (m_module) {
    HINSTANCE module = m_module;
    m_owner = std::shared_ptr<void>(nullptr, [module](void*) { MxUtResource::freeDll(module, 0); });
  }
}

MxRxResourceInstanceImp::MxRxResourceInstanceImp(const MxLocale& locale, const wchar_t* name)
    : MxRxResourceInstanceImp(Resources::detail::joinResourceName(Locale::getResourceFolderNameFromLocale(locale),
                                                                  name ? name : L"")
                                  .c_str()) {}

MxRxResourceInstanceImp::MxRxResourceInstanceImp(void* module) : m_module(static_cast<HINSTANCE>(module)) {}

MxRxResourceInstanceImp::MxRxResourceInstanceImp(const MxRxResourceInstanceImp& other) = default;
MxRxResourceInstanceImp& MxRxResourceInstanceImp::operator=(const MxRxResourceInstanceImp& other) = default;
MxRxResourceInstanceImp::~MxRxResourceInstanceImp() = default;

bool MxRxResourceInstanceImp::isLoaded() const { return m_module != nullptr; }

int MxRxResourceInstanceImp::tryLoadString(int id, const wchar_t*& text, std::wstring&) const {
  if (!Resources::usable(m_module)) return 0;
  // With no room given, LoadStringW hands out a pointer into the module's string table.
  const wchar_t* found = nullptr;
  const int length = LoadStringW(m_module, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&found), 0);
  if (length > 0 && found) text = found;
  return length > 0 ? length : 0;
}

bool MxRxResourceInstanceImp::loadDataResource(int id, unsigned long& size, const void*& data) const {
  size = 0;
  data = nullptr;
  // A null module would search the host executable's resources instead.
  if (!Resources::usable(m_module)) return false;
  HRSRC found = FindResourceW(m_module, MAKEINTRESOURCEW(id & 0xFFFF), MAKEINTRESOURCEW(10));
  if (!found) return false;
  HGLOBAL loaded = ::LoadResource(m_module, found);
  const DWORD bytes = SizeofResource(m_module, found);
  const void* locked = loaded ? LockResource(loaded) : nullptr;
  if (!locked || bytes == 0) return false;
  size = bytes;
  data = locked;
  return true;
}

void MxRxResourceInstanceImp::freeDataResource(const void*&) const {}

void* MxRxResourceInstanceImp::loadBitmap(int id) const {
  // A null module would give the system's own bitmaps.
  if (!Resources::usable(m_module)) return nullptr;
  return LoadBitmapW(m_module, MAKEINTRESOURCEW(id));
}

void MxRxResourceInstanceImp::freeBitmap(void* bitmap) const {
  if (bitmap) DeleteObject(static_cast<HGDIOBJ>(bitmap));
}

void* MxRxResourceInstanceImp::loadCursor(int id) const {
  if (!Resources::usable(m_module)) return nullptr;
  return LoadCursorW(m_module, MAKEINTRESOURCEW(id));
}

void MxRxResourceInstanceImp::setCursor(void* cursor) { SetCursor(static_cast<HCURSOR>(cursor)); }

bool MxRxResourceInstanceImp::setAsGlobalResource() const {
  if (Resources::currentHandle() == m_module) return true;
  if (m_module) Resources::makeCurrent(m_module);
  return false;
}

MxRxResourceInstanceImp MxRxResourceInstanceImp::globalResource() {
  return MxRxResourceInstanceImp(static_cast<void*>(Resources::currentHandle()));
}

bool setResourceHandleHooks(const ResourceHandleHooks* hooks) {
  if (hooks && (!hooks->get || !hooks->set)) return false;
  Resources::installedHooks.store(hooks);
  return true;
}

MxRxSharedObjImp::MxRxSharedObjImp(HMODULE module, bool unloadOnRelease) : m_module(module) {
  if (module && unloadOnRelease)
    m_owner = std::shared_ptr<void>(nullptr, [module](void*) { FreeLibrary(module); });
}

MxRxSharedObjImp* MxRxSharedObjImp::tryLoad(const wchar_t* path, bool unloadOnRelease) {
  HMODULE module = path ? LoadLibraryW(path) : nullptr;
  return new MxRxSharedObjImp(module, unloadOnRelease);
}

MxRxSharedObjImp* MxRxSharedObjImp::getNullObject() { return new MxRxSharedObjImp(nullptr, false); }

MxRxSharedObjImp* MxRxSharedObjImp::getFromNative(void* module) {
  return new MxRxSharedObjImp(static_cast<HMODULE>(module), false);
}

MxRxSharedObjImp::MxRxSharedObjImp(const MxRxSharedObjImp& other) = default;
MxRxSharedObjImp& MxRxSharedObjImp::operator=(const MxRxSharedObjImp& other) = default;

MxRxSharedObjImp& MxRxSharedObjImp::operator=(MxRxSharedObjImp&& other) noexcept {
  if (this != &other) {
    m_module = other.m_module;
    m_owner = std::move(other.m_owner);
    other.m_module = nullptr;
    other.m_owner.reset();
  }
  return *this;
}

MxRxSharedObjImp::~MxRxSharedObjImp() = default;

void* MxRxSharedObjImp::getSymbol(const char* name) const {
  if (!Resources::usable(reinterpret_cast<HINSTANCE>(m_module)) || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(m_module, name));
}

bool MxRxSharedObjImp::isLoaded() const { return m_module != nullptr; }

// Without hooks there is one state, the application's, and the guard switches nothing; a
// handle made current inside it stays current, as it would in the application's own state.
ManageMFCAppState::ManageMFCAppState() : m_previous(&Resources::ownCell()) {
  if (Resources::installedHooks.load()) {
    m_previous = Resources::currentHandle();
    Resources::makeCurrent(Resources::applicationHandle());
  }
}

ManageMFCAppState::~ManageMFCAppState() {
  if (m_previous != &Resources::ownCell()) Resources::makeCurrent(static_cast<HINSTANCE>(m_previous));
}

const char* LoadResource(const wchar_t* prefix, const wchar_t* type, const wchar_t* suffix, unsigned int& size,
                         void* module) {
  return Resources::detail::loadNamedResource(Resources::report, prefix, type, suffix, size,
                                              static_cast<HMODULE>(module));
}

}  // namespace Tessmark::Meridox::PAL
