// Putting a written temporary file in its target's place, over ReplaceFileW-, MoveFileExW- and
// DeleteFileW-shaped calls, so that the replace call's partial failures (which Wine does not
// produce) can be tested.
#pragma once

#include <windows.h>

#include <string>

namespace Tessmark::Meridox::PAL::PropertyTree::detail {

// temp holds the complete new text. An existing destination is replaced with
// replace(destination, temp) (shaped like ReplaceFileW without a backup name), a new one with
// move(temp, destination) (a replacing MoveFileExW), as is one on a file system that cannot
// replace. True when the destination holds the new text. On failure the old file is untouched
// and the temporary file removed, except where the replace call has already taken the old file
// from its name: the temporary file is then the only copy of anything and is kept.
template <class Replace, class Move, class Remove>
bool putInPlace(const std::wstring& destination, const std::wstring& temp, bool exists, Replace&& replace,
                Move&& move, Remove&& remove) {
  if (exists) {
    if (replace(destination.c_str(), temp.c_str())) return true;
    switch (GetLastError()) {
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        // The old file has left its name, the new text is still under the temporary one.
        return move(temp.c_str(), destination.c_str());
      case ERROR_INVALID_FUNCTION:
      case ERROR_NOT_SUPPORTED:
      case ERROR_INVALID_PARAMETER:
      case ERROR_FILE_NOT_FOUND:  // the target went away since it was looked up
        break;
      default:
        remove(temp.c_str());
        return false;
    }
  }
  if (move(temp.c_str(), destination.c_str())) return true;
  remove(temp.c_str());
  return false;
}

}  // namespace Tessmark::Meridox::PAL::PropertyTree::detail
