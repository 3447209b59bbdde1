// The maker's own sources: the web and mobile data folder and the Veltrane workspaces.
#include "filesystem/providers/matchers.h"
#include "filesystem/providers/rules.h"
#include "filesystem/providers/system.h"
#include "pal/cloud.h"

namespace Tessmark::Meridox::PAL::FileSystem {
namespace Providers {
namespace {

const std::wstring kVeltraneKey = L"Software\\Tessmark\\Tessmark Drive";

}  // namespace

bool matchWebMobileData(const std::wstring& path, FileSourceInfo& info) {
  const auto local = environmentFolder(L"LocalAppData");
  const auto folder = local ? combine(*local, L"Tessmark\\WebMobileData") : std::nullopt;
  if (!folder) {
    appendError(info.source, kErrorFindingKey);
    return false;
  }
  if (!isContained(path, *folder)) return false;
  info.source = L"MrdxDM";
  info.relativePath = relativePathIn(path, *folder);
  return true;
}

bool matchVeltrane(const std::wstring& path, FileSourceInfo& info) {
  Key key;
  const LSTATUS opened = key.open(HKEY_CURRENT_USER, kVeltraneKey);
  if (opened == ERROR_FILE_NOT_FOUND) return false;
  std::vector<std::wstring> workspaces;
  if (opened != ERROR_SUCCESS || readMultiString(key.get(), std::wstring(), L"Workspaces", workspaces) != ERROR_SUCCESS ||
      workspaces.empty()) {
    appendError(info.source, kErrorVeltrane);
    return false;
  }
  for (const std::wstring& workspace : workspaces) {
    if (!isContained(path, workspace)) continue;
    const std::size_t slash = workspace.rfind(L'\\');
    if (slash == std::wstring::npos) {
      appendError(info.source, kErrorVeltrane);
      return false;
    }
    info.source = L"Veltrane(" + workspace.substr(slash + 1) + L")";
    info.relativePath = relativePathIn(path, workspace);
    return true;
  }
  return false;
}

}  // namespace Providers

bool isVeltraneConfigured(std::vector<std::wstring>& workspaces) {
  Providers::Key key;
  if (key.open(HKEY_CURRENT_USER, Providers::kVeltraneKey) != ERROR_SUCCESS) return false;
  std::vector<std::wstring> found;
  if (Providers::readMultiString(key.get(), std::wstring(), L"Workspaces", found) != ERROR_SUCCESS) return false;
  workspaces.insert(workspaces.end(), found.begin(), found.end());
  return !workspaces.empty();
}

}  // namespace Tessmark::Meridox::PAL::FileSystem
