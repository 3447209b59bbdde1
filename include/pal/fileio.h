/// \file
/// File handles: FileIO::File shares one open disk file among its copies and closes it with the
/// last one. Members report success as bool and leave the Win32 error of their system call in
/// a per-thread cell read by FileIO::lastError(), on success as well as on failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL {

namespace Mrdx {
/// The product's status values; only the numbers are a contract.
enum ErrorStatus : std::int32_t {
  eOk = 0,
  eInvalidParameter = 3,
  eNullFile = 11,
  eDiskFull = 27,
  eEndOfFile = 41,
  eFileFailure = 53,  ///< any other error; also a closed file or a refused non-disk object
  eAccessDenied = 72,
  eFileNotFound = 76,
  eWriteProtected = 91,
  eFileCorrupt = 314,
  eFileBusy = 433,
};
}  // namespace Mrdx

namespace Error {
/// The status of a Win32 error (0 gives eOk; unknown errors eFileFailure).
MXPAL_API Mrdx::ErrorStatus win32ToMrdxError(std::uint32_t win32Error);
}  // namespace Error

namespace FileIO {

enum FileCharType : std::int32_t { kCharNarrow = 0, kCharWide = 1 };
enum FileOpenMode : std::int32_t { kOpenNoAccess = 0, kOpenRead = 1, kOpenReadWrite = 2 };
enum FileShareMode : std::int32_t { kShareNone = 0, kShareRead = 1, kShareReadWrite = 2, kShareAll = 3 };
enum FileCreationMode : std::int32_t {
  kCreateOpenExisting = 0,
  kCreateOpenAlways = 1,
  kCreateAlways = 2,
  kCreateNew = 3,
};
enum FileSeekAnchor : std::int32_t { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

class MXPAL_API File {
public:
  class FileImp;

  /// A null file.
  File();
  File(const File& other);
  File& operator=(const File& other);
  ~File();
  static File nullFile();

  /// Null files are equal; otherwise the handles are compared (two closed files are equal).
  bool operator==(const File& other) const;

  /// Opens name (narrow in the active code page unless kCharWide). Read mode always opens an
  /// existing file; read-write follows the creation mode. Never null: the result carries the
  /// open status, and a handle only when it reached a disk file.
  static File openFile(const void* name, FileCharType charType, FileOpenMode openMode,
                       FileShareMode shareMode, FileCreationMode creationMode);

  /// 0 when open, the mapped error of a failed open, 53 once closed or refused; 11 when null.
  Mrdx::ErrorStatus openStatus();
  /// The Win32 handle; null for a null, failed or closed file.
  void* handle() const;
  /// Closes the handle (true for a null file). A second close fails with error 6.
  bool close();

  /// One synchronous read at the current position; 0 bytes at end of file is success.
  bool readFromFile(void* buffer, unsigned int count, unsigned int* read) const;
  bool writeToFile(const void* buffer, unsigned int count, unsigned int* written) const;
  bool seek(std::int64_t distance, FileSeekAnchor anchor) const;
  /// The position; 0 when the query fails.
  std::int64_t getCurrentOffset() const;
  /// Truncates or extends the file at the current position.
  bool setEndOfFile() const;
  bool flushFileBuffers() const;
  /// The size in bytes; 0 when the query fails.
  std::uint64_t getFileSize() const;
  /// Times in seconds since 1970 into each non-null pointer; nothing written on failure.
  bool getFileTime(std::int64_t* creation, std::int64_t* lastAccess, std::int64_t* lastWrite) const;
  /// Sets each non-null time (seconds since 1970). Seconds whose file time would not fit a
  /// signed 64-bit value are refused: false, last error 87, nothing changed.
  bool setFileTime(const std::int64_t* creation, const std::int64_t* lastAccess,
                   const std::int64_t* lastWrite) const;

private:
  explicit File(std::shared_ptr<FileImp> imp);
  std::shared_ptr<FileImp> imp_;
};

/// The calling thread's last file error; 0 before its first file operation.
MXPAL_API std::uint32_t lastError();
/// 0x80000000 for kOpenRead, 0xC0000000 for kOpenReadWrite, 0 otherwise.
MXPAL_API std::uint32_t toWin32AccessMode(FileOpenMode mode);
/// 1, 3 and 7 for kShareRead, kShareReadWrite and kShareAll; 0 otherwise.
MXPAL_API std::uint32_t toWin32ShareMode(FileShareMode mode);
/// A stream from the runtime library's secure wide open; null on failure. Close it with fclose.
MXPAL_API FILE* openFILE(const wchar_t* name, const wchar_t* mode);
/// A stream from the runtime's shared wide open (_SH_DENYNO, _SH_DENYRD, _SH_DENYWR,
/// _SH_DENYRW); null on failure.
MXPAL_API FILE* openFILEWithShareFlag(const wchar_t* name, const wchar_t* mode, int shareFlag);
/// The runtime's limit of open streams; the new limit or -1.
MXPAL_API int setmaxstdio(int count);

}  // namespace FileIO
}  // namespace Tessmark::Meridox::PAL
