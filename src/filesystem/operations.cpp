// The standard-shaped file-system operations and the library's own path operations. Every
// error is the Win32 number of the call that failed, in the system category.
#include <windows.h>

#include <mutex>
#include <random>
#include <vector>

#include "filesystem/path_rules.h"
#include "filesystem/win32_util.h"
#include "pal/filesystem.h"

namespace Tessmark::Meridox::PAL::FileSystem {
namespace {

using Detail::forEachEntry;
using Detail::openForQuery;
using Detail::setLastError;
using Detail::setWin32Error;
using Detail::UniqueFind;
using Detail::UniqueHandle;

constexpr DWORD kErrorDirectoryNotSupported = 336;
constexpr std::uintmax_t kAllOnes = static_cast<std::uintmax_t>(-1);

// Calls fill(buffer, capacity) -> length until the text fits; the Win32 convention of
// returning the needed size (terminator included) when the buffer is too small.
template <typename Fill>
bool readGrowing(std::wstring& out, Fill fill, DWORD initial = MAX_PATH) {
  std::vector<wchar_t> buffer(initial);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD n = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return false;
    if (n < buffer.size()) {
      out.assign(buffer.data(), n);
      return true;
    }
    buffer.resize(n + 1);
  }
  return false;
}

// Attributes without following links, and the reparse tag when it is a reparse point.
bool linkAttributes(const path& p, DWORD& attributes, DWORD& tag, DWORD& error) {
  attributes = GetFileAttributesW(p.c_str());
  tag = 0;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = GetLastError();
    return false;
  }
  error = 0;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW(p.c_str(), &data));
    if (find.valid()) tag = data.dwReserved0;
  }
  return true;
}

file_status linkStatus(const path& p, std::error_code& ec) {
  DWORD attributes, tag, error;
  linkAttributes(p, attributes, tag, error);
  if (error) setWin32Error(ec, error);
  else ec.clear();
  return Rules::statusFrom(attributes, tag, error);
}

std::wstring joinChild(const path& directory, const wchar_t* name) {
  return Rules::append(directory.native(), name);
}

bool isDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Deletes one entry named by its own (not followed) attributes: a link is removed itself.
bool removeOne(const path& p, DWORD attributes, std::error_code& ec) {
  BOOL ok = FALSE;
  switch (Rules::removeKind(attributes)) {
    case Rules::RemoveKind::Directory:
    case Rules::RemoveKind::DirectoryLink:  // RemoveDirectoryW removes the link, not its target
      ok = RemoveDirectoryW(p.c_str());
      break;
    case Rules::RemoveKind::File:
      ok = DeleteFileW(p.c_str());
      break;
  }
  if (!ok) {
    setLastError(ec);
    return false;
  }
  return true;
}

bool removeTree(const path& p, DWORD attributes, std::uintmax_t& count, std::error_code& ec) {
  if (Rules::removeKind(attributes) == Rules::RemoveKind::Directory) {
    WIN32_FIND_DATAW data;
    const std::wstring pattern = joinChild(p, L"*");
    UniqueFind find(FindFirstFileW(pattern.c_str(), &data));
    if (!find.valid()) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) {
        setWin32Error(ec, error);
        return false;
      }
    } else {
      bool failed = false;
      const DWORD error = forEachEntry(find.get(), data, FindNextFileW, [&](const WIN32_FIND_DATAW& entry) {
        if (isDotEntry(entry.cFileName)) return true;
        failed = !removeTree(joinChild(p, entry.cFileName), entry.dwFileAttributes, count, ec);
        return !failed;
      });
      if (failed) return false;
      if (error != ERROR_SUCCESS) {
        setWin32Error(ec, error);
        return false;
      }
    }
  }
  if (!removeOne(p, attributes, ec)) return false;
  ++count;
  return true;
}

bool readFinalPath(HANDLE h, DWORD flags, std::wstring& out) {
  return readGrowing(out, [&](wchar_t* b, DWORD n) { return GetFinalPathNameByHandleW(h, b, n, flags); });
}

}  // namespace

// ---- status and the is-tests ----

file_status status(const path& p, std::error_code& ec) {
  DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    setWin32Error(ec, error);
    return Rules::statusFrom(0, 0, error);
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Follow the link: the target's attributes decide.
    UniqueHandle h = openForQuery(p);
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !GetFileInformationByHandle(h.get(), &info)) {
      const DWORD error = GetLastError();
      setWin32Error(ec, error);
      return Rules::statusFrom(0, 0, error);
    }
    attributes = info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
  }
  ec.clear();
  return Rules::statusFrom(attributes, 0, 0);
}

bool exists(file_status s) noexcept {
  return s.type() != file_type::none && s.type() != file_type::not_found;
}

bool exists(const path& p, std::error_code& ec) {
  const file_status s = FileSystem::status(p, ec);
  if (s.type() == file_type::none) return false;
  ec.clear();
  return s.type() != file_type::not_found;
}

bool is_directory(file_status s) noexcept { return s.type() == file_type::directory; }
bool is_regular_file(file_status s) noexcept { return s.type() == file_type::regular; }
bool is_symlink(file_status s) noexcept { return s.type() == file_type::symlink; }
bool is_other(file_status s) noexcept {
  switch (s.type()) {
    case file_type::none: case file_type::not_found: case file_type::regular:
    case file_type::directory: case file_type::symlink:
      return false;
    default:
      return true;
  }
}

bool is_directory(const path& p, std::error_code& ec) { return FileSystem::is_directory(FileSystem::status(p, ec)); }
bool is_regular_file(const path& p, std::error_code& ec) { return FileSystem::is_regular_file(FileSystem::status(p, ec)); }
bool is_other(const path& p, std::error_code& ec) { return FileSystem::is_other(FileSystem::status(p, ec)); }
bool is_symlink(const path& p, std::error_code& ec) { return FileSystem::is_symlink(linkStatus(p, ec)); }

std::uintmax_t file_size(const path& p, std::error_code& ec) {
  // The attribute data by name answers for everything but links, which need the target.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
    setLastError(ec);
    return kAllOnes;
  }
  BY_HANDLE_FILE_INFORMATION info;
  info.dwFileAttributes = data.dwFileAttributes;
  info.nFileSizeHigh = data.nFileSizeHigh;
  info.nFileSizeLow = data.nFileSizeLow;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    UniqueHandle h = openForQuery(p);
    if (!h || !GetFileInformationByHandle(h.get(), &info)) {
      setLastError(ec);
      return kAllOnes;
    }
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    setWin32Error(ec, kErrorDirectoryNotSupported);
    return kAllOnes;
  }
  ec.clear();
  return (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool is_empty(const path& p, std::error_code& ec) {
  const file_status s = FileSystem::status(p, ec);
  if (ec) return false;
  if (!FileSystem::is_directory(s)) {
    const std::uintmax_t size = FileSystem::file_size(p, ec);
    return !ec && size == 0;
  }
  WIN32_FIND_DATAW data;
  const std::wstring pattern = joinChild(p, L"*");
  UniqueFind find(FindFirstFileW(pattern.c_str(), &data));
  if (!find.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;  // not even "." and ".." (a drive root)
    setWin32Error(ec, error);
    return false;
  }
  bool empty = true;
  const DWORD error = forEachEntry(find.get(), data, FindNextFileW, [&](const WIN32_FIND_DATAW& entry) {
    empty = isDotEntry(entry.cFileName);
    return empty;
  });
  // A listing that fails part-way proves nothing about the rest of the folder.
  if (error != ERROR_SUCCESS) {
    setWin32Error(ec, error);
    return false;
  }
  return empty;
}

// ---- copying, renaming, removing, creating ----

void copy_file(const path& from, const path& to, std::error_code& ec) {
  FileSystem::copy_file(from, to, copy_options::none, ec);
}

void copy_file(const path& from, const path& to, copy_options options, std::error_code& ec) {
  const auto has = [&](copy_options o) { return (options & o) != copy_options::none; };
  if (has(copy_options::overwrite_existing)) {
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return setLastError(ec);
    return ec.clear();
  }
  if (has(copy_options::update_existing)) {
    WIN32_FILE_ATTRIBUTE_DATA source, target;
    if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &source)) return setLastError(ec);
    if (GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &target)) {
      if (CompareFileTime(&source.ftLastWriteTime, &target.ftLastWriteTime) <= 0) return ec.clear();
      if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return setLastError(ec);
      return ec.clear();
    }
  }
  if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) {
    const DWORD error = GetLastError();
    if (has(copy_options::skip_existing) && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS))
      return ec.clear();
    return setWin32Error(ec, error);
  }
  ec.clear();
}

void copy(const path& from, const path& to, std::error_code& ec) {
  const file_status source = FileSystem::status(from, ec);
  if (ec) return;
  if (FileSystem::is_directory(source)) {
    FileSystem::create_directory(to, ec);
    if (ec) return;
    WIN32_FIND_DATAW data;
    const std::wstring pattern = joinChild(from, L"*");
    UniqueFind find(FindFirstFileW(pattern.c_str(), &data));
    if (!find.valid()) return setLastError(ec);
    const DWORD error = forEachEntry(find.get(), data, FindNextFileW, [&](const WIN32_FIND_DATAW& entry) {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;  // not recursive
      FileSystem::copy_file(joinChild(from, entry.cFileName), joinChild(to, entry.cFileName), ec);
      return !ec;
    });
    if (ec) return;
    if (error != ERROR_SUCCESS) return setWin32Error(ec, error);  // not every file was copied
    return ec.clear();
  }
  std::error_code targetError;
  if (FileSystem::is_directory(FileSystem::status(to, targetError)))
    return FileSystem::copy_file(from, joinChild(to, std::wstring(Rules::filename(from.native())).c_str()), ec);
  FileSystem::copy_file(from, to, ec);
}

void rename(const path& from, const path& to, std::error_code& ec) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return setLastError(ec);
  ec.clear();
}

bool remove(const path& p, std::error_code& ec) {
  DWORD attributes, tag, error;
  if (!linkAttributes(p, attributes, tag, error)) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      ec.clear();
      return false;
    }
    setWin32Error(ec, error);
    return false;
  }
  if (!removeOne(p, attributes, ec)) return false;
  ec.clear();
  return true;
}

std::uintmax_t remove_all(const path& p, std::error_code& ec) {
  DWORD attributes, tag, error;
  if (!linkAttributes(p, attributes, tag, error)) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      ec.clear();
      return 0;
    }
    setWin32Error(ec, error);
    return kAllOnes;
  }
  std::uintmax_t count = 0;
  if (!removeTree(p, attributes, count, ec)) return kAllOnes;
  ec.clear();
  return count;
}

bool create_directory(const path& p, std::error_code& ec) {
  if (CreateDirectoryW(p.c_str(), nullptr)) {
    ec.clear();
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ec.clear();
      return false;
    }
  }
  setWin32Error(ec, error);
  return false;
}

bool create_directories(const path& p, std::error_code& ec) {
  const std::wstring& text = p.native();
  const std::size_t root = Rules::rootLength(text);
  // Trailing separators name the same directory.
  std::size_t end = text.size();
  while (end > root && Rules::isSeparator(text[end - 1])) --end;
  if (end <= root) {
    ec.clear();
    return false;
  }
  bool created = false;
  std::size_t i = root;
  while (i < end) {
    while (i < end && !Rules::isSeparator(text[i])) ++i;
    created = FileSystem::create_directory(path(text.substr(0, i)), ec);
    if (ec) return false;
    while (i < end && Rules::isSeparator(text[i])) ++i;
  }
  return created;
}

path canonical(const path& p, std::error_code& ec) {
  ec.clear();
  if (p.empty()) return {};
  UniqueHandle h = openForQuery(p);
  if (!h) {
    setLastError(ec);
    return {};
  }
  std::wstring text;
  if (readFinalPath(h.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, text))
    return Rules::stripLongPathPrefix(text);
  const DWORD error = GetLastError();
  // A volume without a drive letter or share name: only its NT name exists.
  if (error == ERROR_PATH_NOT_FOUND && readFinalPath(h.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_NT, text))
    return L"\\\\?\\GLOBALROOT" + text;
  setWin32Error(ec, error);
  return {};
}

bool equivalent(const path& p1, const path& p2, std::error_code& ec) {
  BY_HANDLE_FILE_INFORMATION a, b;
  UniqueHandle h1 = openForQuery(p1);
  if (!h1 || !GetFileInformationByHandle(h1.get(), &a)) {
    setLastError(ec);
    return false;
  }
  UniqueHandle h2 = openForQuery(p2);
  if (!h2 || !GetFileInformationByHandle(h2.get(), &b)) {
    setLastError(ec);
    return false;
  }
  ec.clear();
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

space_info space(const path& p, std::error_code& ec) {
  ULARGE_INTEGER available, total, free;
  BOOL ok = GetDiskFreeSpaceExW(p.c_str(), &available, &total, &free);
  if (!ok && GetLastError() == ERROR_DIRECTORY) {
    // The query wants a directory; a file answers for the volume of its folder. The folder
    // keeps its trailing separator, which a share root needs.
    const std::wstring& text = p.native();
    const std::size_t root = Rules::rootLength(text);
    std::size_t end = text.size();
    while (end > root && !Rules::isSeparator(text[end - 1])) --end;
    const std::wstring folder = text.substr(0, end);
    ok = GetDiskFreeSpaceExW(folder.empty() ? nullptr : folder.c_str(), &available, &total, &free);
  }
  if (!ok) {
    setLastError(ec);
    return {kAllOnes, kAllOnes, kAllOnes};
  }
  ec.clear();
  return {total.QuadPart, free.QuadPart, available.QuadPart};
}

path current_path(std::error_code& ec) {
  std::wstring text;
  if (!readGrowing(text, [](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); })) {
    setLastError(ec);
    return {};
  }
  ec.clear();
  return text;
}

void current_path(const path& p, std::error_code& ec) {
  if (!SetCurrentDirectoryW(p.c_str())) return setLastError(ec);
  ec.clear();
}

path temp_directory_path(std::error_code& ec) {
  std::wstring text;
  if (!readGrowing(text, [](wchar_t* b, DWORD n) { return GetTempPathW(n, b); })) {
    setLastError(ec);
    return {};
  }
  ec.clear();
  const DWORD attributes = GetFileAttributesW(text.c_str());
  bool usable = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (usable && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) usable = static_cast<bool>(openForQuery(text));
  if (!usable) ec = std::make_error_code(std::errc::not_a_directory);
  return text;
}

// ---- the library's own operations ----

namespace {
bool hasPermission(const path& p, std::error_code& ec, std::filesystem::perms bits) {
  const file_status s = FileSystem::status(p, ec);
  if (ec) return false;
  return (s.permissions() & bits) != std::filesystem::perms::none;
}
}  // namespace

bool is_readonly(const path& p, std::error_code& ec) {
  const file_status s = FileSystem::status(p, ec);
  if (ec) return false;
  return (s.permissions() & std::filesystem::perms::all & (std::filesystem::perms::owner_write |
                                                           std::filesystem::perms::group_write |
                                                           std::filesystem::perms::others_write)) ==
         std::filesystem::perms::none;
}

bool is_writable(const path& p, std::error_code& ec) {
  using std::filesystem::perms;
  return hasPermission(p, ec, perms::owner_write | perms::group_write | perms::others_write);
}

bool is_readable(const path& p, std::error_code& ec) {
  using std::filesystem::perms;
  return hasPermission(p, ec, perms::owner_read | perms::group_read | perms::others_read);
}

bool is_readable_by_me(const path& p, std::error_code& ec) {
  return hasPermission(p, ec, std::filesystem::perms::owner_read);
}

void make_writable(const path& p, std::error_code& ec) {
  // Through the handle, so that a link's target is changed rather than the link.
  UniqueHandle h(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_BASIC_INFO info;
  if (!h || !GetFileInformationByHandleEx(h.get(), FileBasicInfo, &info, sizeof info))
    return setLastError(ec);
  if (info.FileAttributes & FILE_ATTRIBUTE_READONLY) {
    info.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Zero times leave the times as they are.
    info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
    info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
    if (!SetFileInformationByHandle(h.get(), FileBasicInfo, &info, sizeof info)) return setLastError(ec);
  }
  ec.clear();
}

std::int64_t last_write_time(const path& p, std::error_code& ec) {
  ec.clear();
  UniqueHandle h = openForQuery(p);
  FILETIME written;
  if (!h || !GetFileTime(h.get(), nullptr, nullptr, &written)) {
    setLastError(ec);
    return -1;
  }
  return Rules::secondsFromFileTime(Detail::toUInt64(written));
}

std::int64_t create_time(const path& p, std::error_code& ec) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
    setLastError(ec);
    return -1;
  }
  ec.clear();
  return Rules::secondsFromFileTime(Detail::toUInt64(data.ftCreationTime));
}

path system_complete(const path& p, std::error_code& ec) {
  ec.clear();
  if (p.empty()) return {};
  std::wstring text;
  if (!readGrowing(text, [&](wchar_t* b, DWORD n) { return GetFullPathNameW(p.c_str(), n, b, nullptr); })) {
    setLastError(ec);
    return {};
  }
  return text;
}

path absolute(const path& p, const path& base) {
  path b = base.empty() ? Internal::current_path_no_throw() : base;
  if (!Rules::isAbsolute(b.native())) {
    std::wstring full;
    if (b.empty() ||
        !readGrowing(full, [&](wchar_t* buf, DWORD n) { return GetFullPathNameW(b.c_str(), n, buf, nullptr); })) {
      const DWORD error = b.empty() ? ERROR_INVALID_NAME : GetLastError();
      throw std::filesystem::filesystem_error("absolute", base,
                                              std::error_code(static_cast<int>(error), std::system_category()));
    }
    b = full;
  }
  return Rules::absoluteFrom(p.native(), b.native());
}

path normalized(const path& p) { return Rules::normalized(p.native()); }

path unique_path(const path& model, std::error_code& ec) {
  std::wstring text = model.native();
  for (wchar_t& c : text)
    if (c == L'%') c = static_cast<wchar_t>(Internal::genRandomHexDigit());
  ec.clear();
  return text;
}

path long_path(const path& p) {
  constexpr DWORD kFirst = MAX_PATH + 1;
  wchar_t buffer[kFirst];
  const DWORD n = GetLongPathNameW(p.c_str(), buffer, kFirst);
  if (n >= kFirst) {
    std::vector<wchar_t> big(n);
    const DWORD m = GetLongPathNameW(p.c_str(), big.data(), n);
    if (m != 0 && m <= n - 1) return std::wstring(big.data(), m);
    return p;
  }
  if (n != 0) return std::wstring(buffer, n);
  return p;
}

path get_actual_case(const path& p, bool) {
  std::wstring result(Rules::filename(p.native()));
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW(p.c_str(), &data));
  if (find.valid() && CompareStringOrdinal(data.cFileName, -1, result.c_str(), static_cast<int>(result.size()),
                                           TRUE) == CSTR_EQUAL)
    result = data.cFileName;
  return result;
}

path resolve_path(const path& p) {
  UniqueHandle h(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return {};
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetFinalPathNameByHandleW(h.get(), buffer, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= 1 && n <= MAX_PATH - 1) return std::wstring(buffer, n);
  return {};
}

wchar_t path_separator() noexcept { return L'\\'; }
bool is_dir_separator(wchar_t c) noexcept { return c == L'/' || c == L'\\'; }
bool is_drive_separator(wchar_t c) noexcept { return c == L':'; }

namespace Internal {

path current_path_no_throw() {
  try {
    std::error_code ec;
    path p = FileSystem::current_path(ec);
    return ec ? path() : p;
  } catch (...) {
    return {};
  }
}

std::int64_t last_write_time(const path& p, std::error_code& ec) { return FileSystem::last_write_time(p, ec); }

char toCharHex(signed char v) noexcept { return static_cast<char>(v < 10 ? v + 48 : v + 87); }

char genRandomHexDigit() {
  // Generator, distribution and their lock live together, built on first use.
  struct Generator {
    std::mutex lock;
    std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<std::int32_t> distribution{0, 2147483647};
  };
  static Generator generator;
  std::int32_t value;
  {
    std::lock_guard<std::mutex> guard(generator.lock);
    value = generator.distribution(generator.engine);
  }
  return toCharHex(static_cast<signed char>(value % 16));
}

}  // namespace Internal
}  // namespace Tessmark::Meridox::PAL::FileSystem
