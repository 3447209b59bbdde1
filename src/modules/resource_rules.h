// Pure rules of the resource-module table: how names are classified, completed and searched,
// and how added folders are taken. No Win32 calls, so tests run them directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tessmark::Meridox::PAL::Resources::detail {

enum class NameClass {
  Absolute = 1,      // "X:\..." or "\\..."
  WithFolders = 2,   // "lang\res.dll"
  BareName = 3,      // "res.dll"
  Unsupported = 4,   // "\res.dll", "X:res.dll", "X:dir\res.dll"
};
NameClass classify(std::wstring_view name);

struct CompletedName {
  std::wstring name;      // with ".dll" appended when it had no extension
  std::wstring fileName;  // the part after the last separator (or after the drive)
};
// The name with its extension ensured: ".dll" is appended when no '.' follows the last
// separator (a leading drive aside) or the '.' is the last character.
CompletedName completeName(std::wstring_view name);

// The tracked-module map's order: ASCII letters folded one by one until either text has a
// unit at or above 128, from where _wcsicmp decides.
struct FileNameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// The files tried for a name of class WithFolders or BareName, in order: each non-empty
// folder of the module folder, the vertical folders and the added folders, then a '\' unless
// the folder ends in one, the language folder and '\' for a bare name (when there is a
// language), and the name.
std::vector<std::wstring> candidatePaths(const std::wstring& name, NameClass nameClass,
                                         const std::wstring& moduleFolder,
                                         const std::vector<std::wstring>& verticalFolders,
                                         const std::vector<std::wstring>& addedFolders,
                                         const std::wstring& language);

// The file tried beside a module: its folder (the module's path up to its last '\'; empty when
// there is none after the first character), the language folder for a bare name, the name.
// Empty when the module's path has no folder.
std::wstring pathBesideModule(const std::wstring& modulePath, const std::wstring& name,
                              NameClass nameClass, const std::wstring& language);

// The folders addPath appends, in order: pieces of the ';'-separated text (empty ones
// skipped), absolute ones as they are, relative ones beside the module folder, unsupported
// ones skipped; a folder equal (_wcsicmp) to a vertical folder, an already added folder or
// an earlier piece is left out.
std::vector<std::wstring> foldersToAdd(std::wstring_view folders, const std::wstring& moduleFolder,
                                       const std::vector<std::wstring>& verticalFolders,
                                       const std::vector<std::wstring>& addedFolders);

// folder joined with name: the name alone when it is absolute, rooted or has a drive, or when
// folder is empty; otherwise with one separator between.
std::wstring joinResourceName(const std::wstring& folder, const std::wstring& name);

}  // namespace Tessmark::Meridox::PAL::Resources::detail
