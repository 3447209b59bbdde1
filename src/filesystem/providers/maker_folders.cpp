// The maker's own sources: the web and mobile data folder and the Veltrane workspaces.
#include "filesystem/providers/matchers.h"
#include "filesystem/providers/rules.h"
#include "filesystem/providers/snapshot.h"
#include "filesystem/providers/system.h"
#include "pal/cloud.h"

namespace Tessmark::Meridox::PAL::FileSystem {
namespace Providers {
namespace {

const std::wstring kVeltraneKey = L"Software\\Tessmark\\Tessmark Drive";

// The workspaces as read under one registry generation.
struct Workspaces {
  Generation generation = 0;
  // readStatus keeps this start value when the key cannot be opened, so openStatus has to be
  // tested first.
  LSTATUS openStatus = ERROR_FILE_NOT_FOUND, readStatus = ERROR_FILE_NOT_FOUND;
  // Parallel: lowerFolders[i] is the loweredRoot form of folders[i], computed once per read so
  // that matching a path need not lower it again.
  std::vector<std::wstring> folders, lowerFolders;
};

std::shared_ptr<const Workspaces> readWorkspaces(Generation generation) {
  auto result = std::make_shared<Workspaces>();
  result->generation = generation;
  Key key;
  result->openStatus = key.open(HKEY_CURRENT_USER, kVeltraneKey);
  // A failed open is a result too: it goes back with its status, so that matchVeltrane can tell a
  // missing key from an unreadable one.
  if (result->openStatus != ERROR_SUCCESS) return result;
  result->readStatus = readMultiString(key.get(), std::wstring(), L"Workspaces", result->folders);
  for (const std::wstring& folder : result->folders) result->lowerFolders.push_back(loweredRoot(folder));
  return result;
}

std::shared_ptr<const Workspaces> workspaces(ProviderCall& call) {
  static SnapshotSlot<Workspaces> snapshot;
  return registrySnapshot(call, Watched::Veltrane, snapshot, readWorkspaces);
}

}  // namespace

bool matchWebMobileData(const LoweredPath& path, FileSourceInfo& info) {
  const auto local = environmentFolder(L"LocalAppData");
  const auto folder = local ? combine(*local, L"Tessmark\\WebMobileData") : std::nullopt;
  if (!folder) {
    appendError(info.source, kErrorFindingKey);
    return false;
  }
  const std::wstring lowerFolder = loweredRoot(*folder);
  // The test compares texts alone; whether the folder exists is not checked here.
  if (!isContained(path, lowerFolder)) return false;
  info.source = L"MrdxDM";
  info.relativePath = relativePathIn(path, lowerFolder);
  return true;
}

// A missing key means no set-up and stays silent. A key that cannot be opened, or whose Workspaces
// value is unreadable or empty, appends an error.
bool matchVeltrane(ProviderCall& call, const LoweredPath& path, FileSourceInfo& info) {
  const auto found = workspaces(call);
  if (found->openStatus == ERROR_FILE_NOT_FOUND) return false;
  if (found->openStatus != ERROR_SUCCESS || found->readStatus != ERROR_SUCCESS || found->folders.empty()) {
    appendError(info.source, kErrorVeltrane);
    return false;
  }
  for (std::size_t i = 0; i < found->folders.size(); ++i) {
    const std::wstring& workspace = found->folders[i];
    if (!isContained(path, found->lowerFolders[i])) continue;
    // The last element names the workspace: D:\Work\Plant gives Veltrane(Plant), from which
    // veltraneWorkspaceName takes Plant again. It is cut from folders, not lowerFolders, to keep
    // its case.
    const std::size_t slash = workspace.rfind(L'\\');
    if (slash == std::wstring::npos) {
      appendError(info.source, kErrorVeltrane);
      return false;
    }
    info.source = L"Veltrane(" + workspace.substr(slash + 1) + L")";
    info.relativePath = relativePathIn(path, found->lowerFolders[i]);
    return true;
  }
  return false;
}

}  // namespace Providers

// Adds to what the caller's vector already holds, and leaves it alone when the key or its value
// cannot be read. No error text is given here.
bool isVeltraneConfigured(std::vector<std::wstring>& workspaces) {
  Providers::ProviderCall call;
  const auto found = Providers::workspaces(call);
  if (found->openStatus != ERROR_SUCCESS || found->readStatus != ERROR_SUCCESS) return false;
  workspaces.insert(workspaces.end(), found->folders.begin(), found->folders.end());
  return !workspaces.empty();
}

}  // namespace Tessmark::Meridox::PAL::FileSystem
