// File-source records and translated paths: classification of a full path by the providers,
// the text forms, and the way back to a local path.
#include "filesystem/providers/matchers.h"
#include "filesystem/providers/rules.h"
#include "filesystem/providers/system.h"
#include "pal/cloud.h"
#include "pal/filesource.h"
#include "pal/filesystem.h"
#include "pal/hash.h"

namespace Tessmark::Meridox::PAL::FileSystem {
namespace {

using namespace Providers;

bool matchAnyProvider(const std::wstring& fullPath, FileSourceInfo& info) {
  ProviderCall call;
  const LoweredPath path(fullPath);
  bool missingKey = false;
  const std::wstring dropboxFile = dropboxAccountFile(missingKey);
  if (missingKey) appendError(info.source, kErrorFindingKey);
  if (!dropboxFile.empty() && matchDropbox(call, dropboxFile, path, info)) return true;
  return matchOneDrive(call, path, info) || matchGoogleDrive(call, path, info) || matchBox(call, path, info) ||
         matchBoxSync(call, path, info) || matchWebMobileData(path, info) || matchVeltrane(call, path, info);
}

bool joinRoot(const std::wstring& root, const FileSourceInfo& info, std::wstring& out) {
  out = root + L"\\" + info.relativePath;
  if (!out.empty() && out.back() == L'\\') out.pop_back();
  return true;
}

bool providerRoot(const FileSourceInfo& info, std::wstring& root) {
  const std::wstring& kind = info.source;
  if (kind == L"Dropbox")
    return info.accountType == L"Business" ? isDropboxBusinessConfigured(root) : isDropboxPersonalConfigured(root);
  if (kind == L"OneDrive") {
    std::vector<std::wstring> roots;
    const bool found = info.accountType == L"Business" ? isOneDriveBusinessConfigured(info.accountId, roots)
                                                       : isOneDrivePersonalConfigured(info.accountId, roots);
    if (!found || roots.empty()) return false;
    root = roots.front();
    return true;
  }
  if (kind == L"Google Drive") return isGoogleDriveConfigured(info.accountId, root);
  return isBoxConfigured(info.accountId, root);
}

bool veltraneRoot(const FileSourceInfo& info, std::wstring& root) {
  std::vector<std::wstring> workspaces;
  if (!isVeltraneConfigured(workspaces)) return false;
  const std::optional<std::wstring> name = veltraneWorkspaceName(info.source);
  if (!name) return false;
  for (const std::wstring& workspace : workspaces) {
    if (lastElement(workspace) == *name) {
      root = workspace;
      return true;
    }
  }
  return false;
}

}  // namespace

FileSourceInfo getFileSourceInfoFromFullPath(const wchar_t* fullPath) {
  FileSourceInfo info;
  info.relativePath = getRealPath(fullPath ? std::wstring(fullPath) : std::wstring());
  if (Providers::isNetworkPath(info.relativePath, Providers::snapshotsEnabled())) {
    info.isRemoteSource = true;
    info.source = L"Local Network";
    return info;
  }
  const std::wstring path = info.relativePath;
  if (matchAnyProvider(path, info)) {
    info.isRemoteSource = true;
    return info;
  }
  info.isRemoteSource = false;
  info.source += L"Local";
  return info;
}

FileSourceInfo getFileSourceInfoFromTranslatedPath(const std::wstring& translatedPath) {
  return parseTranslated(translatedPath);
}

std::wstring getTranslatedPath(const FileSourceInfo& info) { return joinTranslated(info, info.accountId); }

std::wstring getTranslatedPath(const wchar_t* fullPath) {
  return getTranslatedPath(getFileSourceInfoFromFullPath(fullPath));
}

std::wstring getSecureTranslatedPath(const FileSourceInfo& info) {
  return joinTranslated(info, HashUtils::sha1FromWString(info.accountId));
}

std::wstring getSecureTranslatedPath(const wchar_t* fullPath) {
  return getSecureTranslatedPath(getFileSourceInfoFromFullPath(fullPath));
}

std::wstring convertToSecureTranslatedPath(const wchar_t* translatedPath) {
  const std::wstring text = translatedPath ? translatedPath : L"";
  const FileSourceInfo info = parseTranslated(text);
  if (info.accountId.find(L'@') == std::wstring::npos) return text;
  return getSecureTranslatedPath(info);
}

bool getFullPath(const FileSourceInfo& info, std::wstring& out) {
  const std::wstring& source = info.source;
  if (source == L"Local" || source == L"Local Network") {
    out = info.relativePath;
    return true;
  }
  std::wstring root;
  if (source == L"Dropbox" || source == L"Google Drive" || source == L"OneDrive" || source == L"Box") {
    if (providerRoot(info, root)) return joinRoot(root, info, out);
    joinRoot(source, info, out);
    return false;
  }
  if (source.starts_with(L"Veltrane")) {
    if (veltraneRoot(info, root)) return joinRoot(root, info, out);
    joinRoot(source, info, out);
    return false;
  }
  out = info.relativePath;
  return true;
}

bool getFullPath(const std::wstring& translatedPath, std::wstring& out) {
  return getFullPath(parseTranslated(translatedPath), out);
}

}  // namespace Tessmark::Meridox::PAL::FileSystem
