// Names and access rights of the named inter-process objects.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <string>
#include <string_view>

#include "filesystem/win32_util.h"

namespace Tessmark::Meridox::PAL::IPC::Detail {

// The objects live as files in one folder: a name must stay a single plain file name there.
inline bool isValidObjectName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Whether an existing object whose file is owned by owner may be used by the account user
// (SIDs in string form, empty when unknown). Every local account may create files in the
// objects' folder, so another account could make a name first and feed this process its
// count or messages: only the user's own objects and those of the system account and the
// Administrators group are used.
inline bool isTrustedOwner(std::wstring_view owner, std::wstring_view user) {
  return !owner.empty() && (owner == user || owner == L"S-1-5-18" || owner == L"S-1-5-32-544");
}

// Whether an object's file of size bytes whose first 32-bit word is word was left half made by
// its creator: too small to hold Boost's initialisation word (0 while it was being created, 1
// as its marker of a failed creation), or a word other than Boost's "initialised" value (2).
// Judged only once the opener's initialisation time-out has passed.
inline bool isHalfMadeObject(unsigned long long size, unsigned long word) {
  return size < 4 || word != 2;
}

// Security attributes that grant full access to the current user and the system account
// only; built once. Null when the process token cannot be read (the objects are then not
// made: wider default rights are never used instead).
SECURITY_ATTRIBUTES* objectSecurity();

// The current user's SID in string form, read once; empty when the token cannot be read.
const std::wstring& currentUserSid();

// The call that reads an existing object's owner. Replaceable because Wine runs every process
// as one account, so that a file of another owner cannot be made there; set before objects
// are opened concurrently.
struct OwnerCalls {
  DWORD(WINAPI* getSecurityInfo)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*,
                                 PACL*, PSECURITY_DESCRIPTOR*);
};
OwnerCalls& ownerCalls();

// The file of an existing object, held open from before Boost opens the object by name until
// after, with its owner judged by isTrustedOwner.
//
// Boost opens by name, so the file it opens must be the one judged here. The file is held for
// reading without delete sharing, so that nobody can delete or rename it meanwhile and put
// another in its place: in that folder no account can delete or rename another's files anyway,
// but whoever made the folder itself may, and the held file is safe from that account too.
// stillNamedBy then confirms that the name leads to the held file (same volume serial number
// and file index) once Boost has opened it.
class ExistingObjectFile {
public:
  // Busy: another handle denies the sharing asked for, as an owner's removal of the object
  // does for a moment. Linked: the file has other names too. An object's file has one name; a
  // second one is a hard link, which another account may have made to a file it does not own
  // so that this process writes into that file.
  enum class State { Trusted, Missing, Busy, Unreadable, Untrusted, Linked };

  // path: the object's file exactly as Boost names it (narrow, so that both resolve it alike).
  explicit ExistingObjectFile(const std::string& path);
  State state() const { return state_; }
  // Whether path leads to the held file now.
  bool stillNamedBy(const std::string& path) const;
  // Whether the held file is half made (see isHalfMadeObject).
  bool isHalfMade() const;
  // Deletes the held file if it is still half made, still trusted and still the file path
  // names; gives the file up in every case. True when it was deleted.
  bool removeHalfMade(const std::string& path);

private:
  FileSystem::Detail::UniqueHandle file_;
  State state_ = State::Unreadable;
};

}  // namespace Tessmark::Meridox::PAL::IPC::Detail
