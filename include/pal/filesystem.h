/// \file
/// File-system operations and paths, network-aware queries and volumes.
///
/// Paths are std::filesystem::path over UTF-16 text; both separators are accepted and `\` is
/// preferred. Root names are parsed by the library itself (drive "X:", "\\server\share",
/// "\\?\X:", "\\?\UNC\server\share", "\\?\Volume{...}"): libstdc++ on MinGW does not know the
/// UNC and long-path forms. Errors are Win32 numbers in std::system_category(), made from the
/// Win32 call that failed; only temp_directory_path reports a generic-category value (20).
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL::FileSystem {

using path = std::filesystem::path;
using file_status = std::filesystem::file_status;
using file_type = std::filesystem::file_type;
using copy_options = std::filesystem::copy_options;
using space_info = std::filesystem::space_info;

/// A directory junction (mount-point reparse tag). libstdc++ has no enumerator for it; the
/// value is the one other Windows implementations use.
inline constexpr file_type junction = static_cast<file_type>(10);

// ---- Standard-shaped operations ----
// No file-system failure throws: it is reported through ec, which every operation sets.
// Allocation failure propagates as std::bad_alloc.

/// Follows links. ec = the attribute query's Win32 error, also for a missing path.
MXPAL_API file_status status(const path& p, std::error_code& ec);
/// Follows links. A missing path is no error (ec cleared, false); type none gives false and ec.
MXPAL_API bool exists(const path& p, std::error_code& ec);
MXPAL_API bool exists(file_status s) noexcept;
MXPAL_API bool is_directory(const path& p, std::error_code& ec);
MXPAL_API bool is_directory(file_status s) noexcept;
MXPAL_API bool is_regular_file(const path& p, std::error_code& ec);
MXPAL_API bool is_regular_file(file_status s) noexcept;
/// Any type other than none, not-found, regular, directory and symlink (junctions included).
MXPAL_API bool is_other(const path& p, std::error_code& ec);
MXPAL_API bool is_other(file_status s) noexcept;
/// Does not follow links.
MXPAL_API bool is_symlink(const path& p, std::error_code& ec);
MXPAL_API bool is_symlink(file_status s) noexcept;
/// Follows links; all bits set on error.
MXPAL_API std::uintmax_t file_size(const path& p, std::error_code& ec);
/// A directory without entries or a file of size 0; false on error.
MXPAL_API bool is_empty(const path& p, std::error_code& ec);
/// Fails with 80 when the target exists.
MXPAL_API void copy_file(const path& from, const path& to, std::error_code& ec);
/// skip_existing, overwrite_existing, update_existing (copy when the source is newer).
MXPAL_API void copy_file(const path& from, const path& to, copy_options options,
                         std::error_code& ec);
/// A file is copied (into a target directory under its own name); a directory gives the
/// target directory and a copy of the files directly inside it (subdirectories skipped).
MXPAL_API void copy(const path& from, const path& to, std::error_code& ec);
/// Replaces an existing target; may move across volumes.
MXPAL_API void rename(const path& from, const path& to, std::error_code& ec);
/// A file or an empty directory; a missing path is no error and gives false.
MXPAL_API bool remove(const path& p, std::error_code& ec);
/// Count of removed entries, all bits set on error. Links (directory reparse points of any
/// tag) are removed themselves, never followed.
MXPAL_API std::uintmax_t remove_all(const path& p, std::error_code& ec);
/// true when created; false when it existed (no error when that is a directory).
MXPAL_API bool create_directory(const path& p, std::error_code& ec);
/// Creates every missing parent; true when the last one was created.
MXPAL_API bool create_directories(const path& p, std::error_code& ec);
/// Absolute final path in DOS form without the long-path prefix (C:\d\f, \\server\share\f);
/// a volume without a DOS name as "\\?\GLOBALROOT" + NT path. Empty p gives an empty path.
MXPAL_API path canonical(const path& p, std::error_code& ec);
/// Same volume serial and file identifier.
MXPAL_API bool equivalent(const path& p1, const path& p2, std::error_code& ec);
MXPAL_API space_info space(const path& p, std::error_code& ec);
MXPAL_API path current_path(std::error_code& ec);
MXPAL_API void current_path(const path& p, std::error_code& ec);
/// The system's temporary path with its trailing separator; when it is missing or no
/// directory the text is still returned with ec = generic 20 (not a directory).
MXPAL_API path temp_directory_path(std::error_code& ec);

// ---- The library's own operations ----

/// Read-only attribute set (ec = status error; false on error).
MXPAL_API bool is_readonly(const path& p, std::error_code& ec);
/// Read-only attribute clear.
MXPAL_API bool is_writable(const path& p, std::error_code& ec);
/// Every existing file is readable.
MXPAL_API bool is_readable(const path& p, std::error_code& ec);
MXPAL_API bool is_readable_by_me(const path& p, std::error_code& ec);
/// Clears the read-only attribute (of a link's target).
MXPAL_API void make_writable(const path& p, std::error_code& ec);
/// Seconds since 1970 of the last write (directories too); -1 and ec on failure.
MXPAL_API std::int64_t last_write_time(const path& p, std::error_code& ec);
/// Seconds since 1970 of the creation, read by name (links not followed); -1 on failure.
MXPAL_API std::int64_t create_time(const path& p, std::error_code& ec);
/// The system's full path name of p; empty p gives an empty path and no error.
MXPAL_API path system_complete(const path& p, std::error_code& ec);
/// p completed against an absolute base (empty: the current directory). Throws
/// std::filesystem::filesystem_error("absolute", base) when base cannot be completed.
MXPAL_API path absolute(const path& p, const path& base = path());
/// Lexical normalisation: "." dropped, ".." removes the element before it and never climbs
/// above the root (a leading ".." of a relative path is dropped). The root keeps its own
/// separators; the others become `\`. The result has the root of p: a relative path whose first
/// remaining element looks like a drive ("a:x") keeps ".\" in front of it.
MXPAL_API path normalized(const path& p);
/// Every '%' of the model replaced by a random lower-case hex digit; nothing on disk is
/// touched. ec is always cleared.
MXPAL_API path unique_path(const path& model, std::error_code& ec);
/// The long (non-8.3) form of p; p unchanged when the system has none.
MXPAL_API path long_path(const path& p);
/// The last element of p in the letter case stored on disk (unchanged when not found). The
/// flag has no effect.
MXPAL_API path get_actual_case(const path& p, bool flag = false);
/// The final path of a file (not a directory) as the system gives it, long-path prefix
/// included; empty on failure or when it does not fit 260 characters.
MXPAL_API path resolve_path(const path& p);
MXPAL_API wchar_t path_separator() noexcept;
MXPAL_API bool is_dir_separator(wchar_t c) noexcept;
MXPAL_API bool is_drive_separator(wchar_t c) noexcept;
/// The shell's URL test.
MXPAL_API bool isPathUrl(const std::wstring& text);
/// The shell's network-path test (UNC paths, drives mapped to shares).
MXPAL_API bool isPathNetworkPath(const std::wstring& text);
/// The shell's relative path from one file to another; empty when they cannot be related.
MXPAL_API std::wstring pathRelativePathTo(const std::wstring& from, const std::wstring& to);
/// The user's Documents folder (current location); created when missing with create. Empty
/// on failure.
MXPAL_API std::wstring getMyDocumentsPath(bool create);

namespace Internal {
/// current_path with the error ignored (empty on failure).
MXPAL_API path current_path_no_throw();
/// Same as FileSystem::last_write_time.
MXPAL_API std::int64_t last_write_time(const path& p, std::error_code& ec);
/// One random lower-case hex digit from the process-wide generator.
MXPAL_API char genRandomHexDigit();
/// 0..9 give '0'..'9', 10..15 give 'a'..'f'.
MXPAL_API char toCharHex(signed char v) noexcept;
}  // namespace Internal

// ---- Network-aware operations and volumes ----
//
// A call on a UNC path that fails after taking longer than its threshold marks (operation,
// path) slow for 30 seconds; meanwhile the operation answers with its failure value at once.

/// File-system kinds shared with the host; the library only passes them through and uses 0.
enum FS_TYPE : std::int32_t { FS_TYPE_UNKNOWN = 0 };

struct FileAttributes {
  bool exists = false;
  bool isDirectory = false;
  bool isHidden = false;
};

/// 0 for a UNC path currently marked slow for "GetFileSystem", else type.
MXPAL_API FS_TYPE networkAwareGetFileSystem(const wchar_t* path, FS_TYPE type);
/// Changes the current directory to path: empty on success (or with keepDirectory); otherwise
/// the directory that stays current (empty when that cannot be read either).
MXPAL_API std::wstring networkAwareChangeDir(const wchar_t* path, bool keepDirectory);
/// First-file search of path (wildcards allowed); low/high receive the found entry's last-write
/// file time. The caller closes the handle with FindClose; INVALID_HANDLE_VALUE on failure.
MXPAL_API HANDLE networkAwareLastWriteTime(const wchar_t* path, unsigned& low, unsigned& high);
/// Attributes of path, or of path completed against base when base is non-empty.
MXPAL_API FileAttributes networkAwareGetAttributes(const wchar_t* path, const wchar_t* base);

class VolumeDescriptor;
/// A new WinVolumeDescriptor for root given without its trailing separator ("C:",
/// "\\server\share"); the caller deletes it. An unqueryable volume reports 255 and flags 2.
MXPAL_API VolumeDescriptor* CreateVolumeDescriptor(const wchar_t* root);

/// What the host needs to know of a volume. Layout: vtable, then the four fields in this order.
/// preservesCase is vtable slot 0; the virtual destructor (two slots under GCC) follows it so
/// that deleting through this type is defined without moving that slot.
class MXPAL_API VolumeDescriptor {
public:
  VolumeDescriptor();
  VolumeDescriptor(const VolumeDescriptor& other);
  VolumeDescriptor& operator=(const VolumeDescriptor& other);
  virtual bool preservesCase() const = 0;
  virtual ~VolumeDescriptor();

  bool IsReadOnly() const { return readOnly; }
  bool IsRemote() const { return remote; }
  bool IsRemovable() const { return removable; }
  std::uint32_t getMaxComponentSize() const { return maxComponentSize; }

protected:
  VolumeDescriptor(bool removable, bool remote, bool readOnly, std::uint32_t maxComponentSize);

  bool removable;
  bool remote;
  bool readOnly;
  std::uint32_t maxComponentSize;
};

class MXPAL_API WinVolumeDescriptor : public VolumeDescriptor {
public:
  WinVolumeDescriptor();
  WinVolumeDescriptor(bool removable, bool remote, bool readOnly, std::uint32_t maxComponentSize,
                      std::uint32_t fileSystemFlags);
  bool preservesCase() const override;  ///< FILE_CASE_PRESERVED_NAMES (0x2)
  std::uint32_t getFileSystemFlags() const { return fileSystemFlags; }

protected:
  std::uint32_t fileSystemFlags;
};

/// The file-system name of root (e.g. "NTFS"), empty on failure; shortNamesOnly is set on
/// success to whether names are limited to 8.3 (maximum component length 12).
MXPAL_API std::wstring getVolumeInformation(const wchar_t* root, bool& shortNamesOnly);
/// Free space available to the caller in KiB.
MXPAL_API std::uint64_t getFreeSpace(const wchar_t* directory);
/// The drive type of root is neither unknown (0) nor no-root-directory (1).
MXPAL_API bool isDriveValid(const wchar_t* root);
/// The last element names a reserved device (CON, AUX, LPT1, ...), or the path is an LPTn port
/// redirected to the network.
MXPAL_API bool isPathDeviceName(const wchar_t* path);
/// The UNC form of a path on a mapped drive; empty when there is none.
MXPAL_API std::wstring getNetworkPathForFile(const wchar_t* localPath);
/// The full path of fileName by the system's executable search order; empty when not found.
MXPAL_API std::wstring searchPath(const wchar_t* fileName);
/// The final path of path (links and substituted drives resolved, stored letter case), without
/// the long-path prefix; path unchanged when it cannot be opened or resolved.
MXPAL_API std::wstring getRealPath(const std::wstring& path);

}  // namespace Tessmark::Meridox::PAL::FileSystem
