#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "pal/propertytree.h"
#include "pal/string.h"
#include "filesystem/win32_util.h"
#include "utilities/property_tree_text.h"
#include "utilities/replace_rules.h"
#include "utilities/replace_step.h"

namespace Tessmark::Meridox::PAL::PropertyTree {
namespace {

namespace pt = boost::property_tree;
using detail::diagnostic;
using detail::parseInto;
using detail::utf8Locale;

// For diagnostics only: the library's own conversion, which does not throw.
std::string pathForMessage(const std::filesystem::path& path) {
  std::string out;
  UnicodeConvert::wideCharToUtf8(path.c_str(), out);
  return out;
}

// The file a write replaces: the final path of an existing target, so that a link is written
// through rather than replaced by a file; the target itself when it does not exist (yet).
std::wstring fileToReplace(const std::filesystem::path& target, bool& exists) {
  exists = false;
  FileSystem::Detail::UniqueHandle handle(CreateFileW(target.c_str(), 0,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return target.native();
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle.get(), final.data(), static_cast<DWORD>(final.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return target.native();
    if (n < final.size()) {
      final.resize(n);
      break;
    }
    final.resize(n + 1);
  }
  exists = true;
  return final;
}

bool writeNew(const std::wstring& path, const std::string& bytes) noexcept {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Until the text is complete the file is deleted when its handle closes, so that a process
  // that ends while writing (killed, or out of disk) leaves no temporary file behind.
  FILE_DISPOSITION_INFO disposition{TRUE};
  const bool deletePending = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
    done += written;
  }
  ok = ok && FlushFileBuffers(file);
  if (ok && deletePending) {
    disposition.DeleteFile = FALSE;
    ok = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  }
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) DeleteFileW(path.c_str());
  SetLastError(error);
  return ok;
}

// Puts replacement in replaced's place with one rename, after giving it replaced's attributes
// and access rights: a process that ends at any point leaves either file whole under the name.
// (ReplaceFileW takes several steps, between which the name can be empty.) A read-only target
// is refused, as ReplaceFileW refuses it.
bool replaceByRename(const wchar_t* replaced, const wchar_t* replacement) {
  const DWORD attributes = GetFileAttributesW(replaced);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  DWORD size = 0;
  GetFileSecurityW(replaced, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> security(size);
  if (!GetFileSecurityW(replaced, DACL_SECURITY_INFORMATION, security.data(), size, &size) ||
      !SetFileSecurityW(replacement, DACL_SECURITY_INFORMATION, security.data()))
    return false;
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if ((attributes & kKept) && !SetFileAttributesW(replacement, attributes & kKept)) return false;
  return MoveFileExW(replacement, replaced, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// Deletes the temporary files in folder that processes which no longer run left behind (they
// ended between finishing their file and putting it in place).
void removeOrphanedTemporaries(const std::wstring& folder) noexcept {
  try {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"~*-*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      const auto process = detail::temporaryNameProcess(found.cFileName);
      if (!process || *process == GetCurrentProcessId() || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      // Gone: no such process, or one that has ended (its object may outlive it).
      bool gone = false;
      if (HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, *process)) {
        gone = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
        CloseHandle(handle);
      } else {
        gone = GetLastError() == ERROR_INVALID_PARAMETER;
      }
      if (gone) DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  } catch (...) {
  }
}

// Writes the bytes to a new file beside the target and puts it in the target's place, so a
// failure at any step loses neither the old text nor the new. An existing target keeps its
// attributes and access rights; the plain move is used for a new file and where the file
// system has no access rights to copy.
bool replaceFile(const std::filesystem::path& target, const std::string& bytes) noexcept {
  static std::atomic<unsigned> counter{0};
  try {
    bool exists = false;
    const std::wstring destination = fileToReplace(target, exists);
    const size_t slash = destination.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : destination.substr(0, slash + 1);
    const std::wstring_view name = std::wstring_view(destination).substr(folder.size());
    removeOrphanedTemporaries(folder);
    std::wstring temp;
    bool written = false;
    // A name another process holds is tried again with the next counter.
    for (int attempt = 0; attempt < 8 && !written; ++attempt) {
      temp = folder + detail::temporaryName(name, GetCurrentProcessId(), ++counter);
      written = writeNew(temp, bytes);
      if (!written && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (!written) return false;
    return detail::putInPlace(
        destination, temp, exists,
        replaceByRename,
        [](const wchar_t* from, const wchar_t* to) {
          return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
        },
        [](const wchar_t* file) { DeleteFileW(file); });
  } catch (...) {
    return false;  // no memory for the names
  }
}

}  // namespace

bool fromJsonFileWithUtf8Encoding(const std::filesystem::path& file, wptree& tree) {
  std::string failure;
  const bool ok = parseInto(tree, [&](wptree& parsed) {
    std::wifstream stream;
    stream.imbue(utf8Locale());
    stream.open(file, std::ios::in | std::ios::binary);  // unopened: reads nothing
    try {
      pt::read_json(stream, parsed);
    } catch (const pt::json_parser::json_parser_error& e) {
      failure = e.message();
      throw;
    }
  });
  if (!ok) {
    try {
      diagnostic((failure.empty() ? std::string("read error") : failure) + " path:" +
                 pathForMessage(file));
    } catch (...) {
    }
  }
  return ok;
}

bool fromXmlFileWithUtf8Encoding(const std::filesystem::path& file, wptree& tree) {
  return parseInto(tree, [&](wptree& parsed) {
    std::wifstream stream;
    stream.imbue(utf8Locale());
    stream.open(file, std::ios::in | std::ios::binary);
    pt::read_xml(stream, parsed);
  });
}

bool toJsonFileWithUtf8Encoding(const std::filesystem::path& file, const wptree& tree) {
  std::wstring text;
  if (!detail::renderJson(tree, text)) return false;
  std::string bytes;
  try {
    bytes = detail::withCrLf(detail::encodeUtf8(text));
  } catch (...) {
    diagnostic("write error");  // a lone surrogate has no UTF-8 form
    return false;
  }
  if (!replaceFile(file, bytes)) {
    diagnostic("write error");
    return false;
  }
  return true;
}

}  // namespace Tessmark::Meridox::PAL::PropertyTree
