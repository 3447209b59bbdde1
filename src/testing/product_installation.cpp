// A product installation in a temporary folder, with its registry values under keys of its own.
#include "pal/testing.h"
#include "testing/kit_files.h"

namespace Tessmark::Meridox::PAL::Testing {
namespace {

constexpr wchar_t kProducts[] = L"Software\\MxPalTesting\\Products";
const wchar_t* const kLibraryFiles[] = {L"MxPal.dll", L"libfreetype.dll", L"libstdc++-6.dll",
                                        L"libgcc_s_seh-1.dll", L"libwinpthread-1.dll"};

// Ini files as the profile functions read them: ASCII text here (the kit's names are ASCII;
// anything else is refused).
bool writeIni(const std::wstring& path, const std::wstring& text) {
  std::string bytes;
  for (wchar_t c : text) {
    if (c >= 0x80) return false;
    bytes.push_back(static_cast<char>(c));
  }
  return Detail::writeFile(path, bytes.data(), bytes.size());
}

void removeKeys(const std::wstring& path) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) deleteKey(root, path);
}

std::wstring libraryFolder() {
  HMODULE library = GetModuleHandleW(L"MxPal.dll");
  wchar_t path[MAX_PATH];
  const DWORD n = library ? GetModuleFileNameW(library, path, MAX_PATH) : 0;
  if (n == 0 || n >= MAX_PATH) return {};
  const std::wstring file(path, n);
  return file.substr(0, file.find_last_of(L"\\/"));
}

}  // namespace

ProductInstallation::ProductInstallation(const std::wstring& product, const std::wstring& language) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) Detail::removeStaleKeys(root, kProducts);
  folder_ = Detail::makeTempFolder(L"mxpal-install");
  if (folder_.empty() || product.empty() || language.empty()) return;
  keyBase_ = std::wstring(kProducts) + L"\\" + Detail::uniqueName();
  versionKey_ = keyBase_ + L"\\R1";
  globalRoot_ = keyBase_ + L"\\" + product;
  productRoot_ = keyBase_ + L"\\" + product + L":" + language;
  const bool base = _wcsicmp(product.c_str(), L"MRDX") == 0;
  identityIni_ = folder_ + L"\\" + (base ? language : product + L"\\" + language) + L"\\identity.ini";
  ok_ = writeIni(folder_ + L"\\identityver.ini",
                 L"[ProductIdentity]\r\nProductVersionKey=" + versionKey_ + L"\r\nIsConfigurable=1\r\n") &&
        writeIni(identityIni_, L"[ProductIdentity]\r\nGlobalRegistryRootKey=" + globalRoot_ +
                                   L"\r\nProductRegistryRootKey=" + productRoot_ + L"\r\n") &&
        // In the user's hive, read there when the machine has no such release; no administrator
        // rights needed. The last-launched values are written below it too.
        setString(HKEY_CURRENT_USER, versionKey_ + L"\\InstalledProducts\\" + product, L"0", language) ==
            ERROR_SUCCESS &&
        // A vertical product names its module folders; its own folder here.
        (base || setString(HKEY_LOCAL_MACHINE, productRoot_ + L"\\VerticalEnvPath", nullptr,
                           folder_ + L"\\" + product) == ERROR_SUCCESS);
}

ProductInstallation::~ProductInstallation() {
  if (!keyBase_.empty()) removeKeys(keyBase_);
  if (!folder_.empty()) Detail::removeTree(folder_);
}

bool ProductInstallation::copyLibrary() const {
  const std::wstring from = libraryFolder();
  if (from.empty() || folder_.empty()) return false;
  for (const wchar_t* file : kLibraryFiles) {
    const std::wstring source = from + L"\\" + file;
    // The DLLs it needs may sit elsewhere on the search path; the library itself must be there.
    if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES && file != kLibraryFiles[0]) continue;
    if (!CopyFileW(source.c_str(), (folder_ + L"\\" + file).c_str(), FALSE)) return false;
  }
  return true;
}

std::wstring ProductInstallation::copyIn(const std::wstring& file) const {
  if (folder_.empty()) return {};
  const std::wstring target = folder_ + L"\\" + file.substr(file.find_last_of(L"\\/") + 1);
  return CopyFileW(file.c_str(), target.c_str(), FALSE) ? target : std::wstring();
}

}  // namespace Tessmark::Meridox::PAL::Testing
