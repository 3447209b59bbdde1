// [cloud]: each cloud-storage client as the library sees it, its roots and accounts (e-mails
// and logins only as their SHA-1 text unless `cloud --show-accounts`); `translate` shows the
// file-source record of a path, `resolve` turns a translated text back into a local path.
#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "pal/cloud.h"
#include "pal/filesource.h"
#include "pal/hash.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace fs = Tessmark::Meridox::PAL::FileSystem;
using Tessmark::Meridox::PAL::HashUtils::sha1FromWString;

// Set by cloudCommand before it calls cloudReport and read by account(). When the section runs by
// default or by name through runSections, it stays false and accounts appear hashed.
bool g_showAccounts = false;

std::wstring account(const std::wstring& id) {
  // An empty id is answered first, because hashing it would give a digest that looks like a real
  // account.
  if (id.empty()) return L"(none)";
  return g_showAccounts ? quoted(id) : L"sha1 " + sha1FromWString(id);
}

// The library's interface gives a provider's account only through the record of a path, so the
// root itself is classified; a root inside an earlier provider's folder shows that provider.
std::wstring accountOfRoot(const std::wstring& root, const std::wstring& kind) {
  const fs::FileSourceInfo info = fs::getFileSourceInfoFromFullPath(root.c_str());
  // Without this check the account of the enclosing provider would be printed as if it belonged to
  // the provider being reported.
  if (info.source != kind) return L"(root classified as " + quoted(info.source) + L")";
  return account(info.accountId);
}

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  // On success n excludes the terminator; when the buffer is too small it is the size needed, so n
  // >= 32768 means the buffer was not filled. Zero covers a missing variable and an empty one
  // alike, and both read as not set.
  return n == 0 || n >= 32768 ? L"(not set)" : quoted(std::wstring(buffer, n));
}

void oneDrive(const wchar_t* label, bool business) {
  std::vector<std::wstring> roots, mountIds;
  std::wstring scopeId, settingsFile;
  const bool found = business ? fs::isOneDriveBusinessConfigured(roots, scopeId, &mountIds, &settingsFile)
                              : fs::isOneDrivePersonalConfigured(roots, scopeId, &mountIds, &settingsFile);
  if (!found) {
    field(label, L"not configured");
    return;
  }
  field(label, L"configured, " + std::to_wstring(roots.size()) + L" root(s)");
  // mountIds runs parallel to roots by index but may be shorter or hold empty entries, so both are
  // tested before an id is added to the line.
  for (std::size_t i = 0; i < roots.size(); ++i) {
    std::wstring text = quoted(roots[i]);
    if (i < mountIds.size() && !mountIds[i].empty()) text += L", mount id " + quoted(mountIds[i]);
    // The leading spaces only indent the text report. Repeated names are fine in JSON too, where
    // field() numbers them: one personal root gives the key "  root" and the first business root
    // then gives "  root (2)".
    field(L"  root", text);
    field(L"  account", accountOfRoot(roots[i], L"OneDrive"));
  }
  field(L"  scope id", scopeId.empty() ? L"(none)" : quoted(scopeId));
  field(L"  settings file", settingsFile.empty() ? L"(none)" : quoted(settingsFile));
}

int cloudReport() {
  field(L"LocalAppData", environment(L"LocalAppData"));
  field(L"AppData", environment(L"AppData"));
  field(L"USERPROFILE", environment(L"USERPROFILE"));

  std::wstring root;
  field(L"Dropbox personal", fs::isDropboxPersonalConfigured(root) ? quoted(root) : L"not configured");
  // The same string serves several clients in turn, so it is emptied before each reuse to keep one
  // client's folder from carrying over into the next query.
  root.clear();
  field(L"Dropbox business", fs::isDropboxBusinessConfigured(root) ? quoted(root) : L"not configured");
  oneDrive(L"OneDrive personal", false);
  oneDrive(L"OneDrive business", true);

  root.clear();
  if (fs::isGoogleDriveConfigured(root)) {
    field(L"Google Drive", quoted(root));
    field(L"  account", accountOfRoot(root, L"Google Drive"));
  } else {
    field(L"Google Drive", L"not configured");
  }

  root.clear();
  std::wstring login;
  if (fs::isBoxConfigured(root, &login)) {
    field(L"Box", quoted(root));
    field(L"  login", account(login));
  } else {
    field(L"Box", L"not configured");
  }

  wchar_t local[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"LocalAppData", local, MAX_PATH);
  // Here the buffer holds only MAX_PATH characters, so a longer LocalAppData reads as not usable
  // even though environment() above can still print it.
  if (n > 0 && n < MAX_PATH) {
    const std::wstring folder = std::wstring(local, n) + L"\\Tessmark\\WebMobileData";
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would report a missing
    // folder as present; the comparison has to come first. A plain file of that name counts as
    // absent.
    field(L"web and mobile data", quoted(folder) + (attributes != INVALID_FILE_ATTRIBUTES &&
                                                           (attributes & FILE_ATTRIBUTE_DIRECTORY)
                                                       ? L" (present)"
                                                       : L" (absent)"));
  } else {
    field(L"web and mobile data", L"(LocalAppData not usable)");
  }

  std::vector<std::wstring> workspaces;
  if (fs::isVeltraneConfigured(workspaces)) {
    field(L"Veltrane", std::to_wstring(workspaces.size()) + L" workspace(s)");
    for (const std::wstring& w : workspaces) field(L"  workspace", quoted(w));
  } else {
    field(L"Veltrane", L"not configured");
  }
  // A client that is not configured is a fact to report, not a failure, so the section succeeds
  // whatever it finds.
  return kOk;
}

int cloudCommand(std::span<const std::wstring> args) {
  // Every option is checked before the heading prints, so an unknown one leaves no partial report.
  // Repeating the valid option changes nothing.
  for (const std::wstring& arg : args) {
    if (arg != L"--show-accounts") {
      error(L"cloud: unknown option " + quoted(arg));
      return kUsage;
    }
    g_showAccounts = true;
  }
  // runSections prints the heading when this report runs as a section; a command is called
  // directly and has to print its own.
  heading(L"cloud");
  return cloudReport();
}

int translateCommand(std::span<const std::wstring> args) {
  if (args.size() != 1) {
    error(L"translate: give one path");
    return kUsage;
  }
  // The path is classified once, and both translated texts below are built from this one record,
  // so they describe the same source and account.
  const fs::FileSourceInfo info = fs::getFileSourceInfoFromFullPath(args[0].c_str());
  field(L"path", quoted(args[0]));
  field(L"remote source", info.isRemoteSource ? L"yes" : L"no");
  field(L"source", quoted(info.source));
  field(L"account type", quoted(info.accountType));
  field(L"account id", quoted(info.accountId));
  field(L"relative path", quoted(info.relativePath));
  field(L"translated", quoted(fs::getTranslatedPath(info)));
  field(L"secure translated", quoted(fs::getSecureTranslatedPath(info)));
  return kOk;
}

int resolveCommand(std::span<const std::wstring> args) {
  if (args.size() != 1) {
    error(L"resolve: give one translated path");
    return kUsage;
  }
  std::wstring out;
  const bool found = fs::getFullPath(args[0], out);
  // The output text is printed in both cases; the field name and the exit code tell a resolved
  // path from the fallback.
  field(found ? L"full path" : L"not set up here", quoted(out));
  return found ? kOk : kFailed;
}

// Initialising this constant before wmain is what performs the registration. The && chain runs on
// only while each call returns true, which addSection and addCommand always do; a false result
// would leave the later commands unregistered.
const bool registered =
    addSection({L"cloud", L"cloud-storage clients, their roots and (hashed) accounts", cloudReport}) &&
    addCommand({L"cloud", L"[--show-accounts]", L"the cloud section, with e-mails and logins in clear when asked",
                cloudCommand}) &&
    addCommand({L"translate", L"<path>", L"the file-source record, translated and secure translated text of a path",
                translateCommand}) &&
    addCommand({L"resolve", L"<translated path>",
                L"the local full path of a translated text (exit 1 with the fallback text when not set up)",
                resolveCommand});

}  // namespace
}  // namespace palinfo
