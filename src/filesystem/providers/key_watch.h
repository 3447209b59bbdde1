// Which keys to register for change notifications so that any change below one key path is
// signalled, whether that key exists yet or not. Kept apart from the registry calls so that the
// order of opening and registering can be tested against any sequence of other writers.
#pragma once

#include <windows.h>

#include <string>

namespace Tessmark::Meridox::PAL::FileSystem::Providers {

inline std::wstring parentKeyPath(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Registers the notifications for the key at path (below a root, "" being the root itself):
// an existing key with its whole subtree, a missing one through its nearest existing parent for
// a name appearing; the key found is watched in its parent too, since a key's own deletion does
// not reach its watchers everywhere. Two registrations at most, in slots 0 and 1.
//   open(at) -> LSTATUS   opens at and keeps it for the next notify
//   notify(subtree, slot) -> bool   registers on the key opened last
//   probe(at) -> LSTATUS  whether at exists, keeping nothing
//   signal(slot)          marks the slot changed
// False when a registration cannot be made (a key that may not be opened could change without a
// name appearing above it).
template <class Open, class Notify, class Probe, class Signal>
bool watchKeyPath(const std::wstring& path, Open open, Notify notify, Probe probe, Signal signal) {
  std::wstring at = path, missing;
  bool found = false;
  for (;;) {
    const LSTATUS opened = open(at);
    if (opened == ERROR_SUCCESS) {
      const bool whole = !found && at == path;
      if (!notify(whole, found ? 1 : 0)) return false;
      // The missing key may have been made between its failed open and this registration, which
      // only sees names appear from now on: then it counts as changed, and the next arming
      // watches the key itself.
      if (!found && !whole && probe(missing) != ERROR_FILE_NOT_FOUND) signal(0);
      if (found || at.empty()) return true;
      found = true;
    } else if (opened != ERROR_FILE_NOT_FOUND || at.empty()) {
      return false;
    } else {
      missing = at;
    }
    at = parentKeyPath(at);
  }
}

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers
