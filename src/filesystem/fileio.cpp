// FileIO::File: one shared Win32 file handle and the per-thread last-error cell.
#include <windows.h>

#include <share.h>
#include <stdio.h>

#include "filesystem/path_rules.h"
#include "pal/fileio.h"

namespace Tessmark::Meridox::PAL {

Mrdx::ErrorStatus Error::win32ToMrdxError(std::uint32_t error) {
  switch (error) {
    case 0: return Mrdx::eOk;
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: return Mrdx::eFileNotFound;
    case ERROR_ACCESS_DENIED: case ERROR_NETWORK_ACCESS_DENIED: case ERROR_ALREADY_EXISTS:
      return Mrdx::eAccessDenied;
    case ERROR_WRITE_PROTECT: return Mrdx::eWriteProtected;
    case ERROR_SHARING_VIOLATION: case ERROR_NETWORK_BUSY: return Mrdx::eFileBusy;
    case ERROR_HANDLE_EOF: return Mrdx::eEndOfFile;
    case ERROR_INVALID_PARAMETER: return Mrdx::eInvalidParameter;
    case ERROR_DISK_FULL: return Mrdx::eDiskFull;
    case ERROR_FILE_CORRUPT: return Mrdx::eFileCorrupt;
    default: return Mrdx::eFileFailure;
  }
}

namespace FileIO {
namespace {

thread_local std::uint32_t t_lastError = 0;

// Every operation clears the system's error, makes one call, and keeps what the system left.
template <typename Call>
auto tracked(Call call) {
  SetLastError(0);
  auto result = call();
  t_lastError = GetLastError();
  return result;
}

DWORD toDisposition(FileOpenMode mode, FileCreationMode creation) {
  if (mode != kOpenReadWrite) return OPEN_EXISTING;  // read (and no access) never creates
  switch (creation) {
    case kCreateOpenAlways: return OPEN_ALWAYS;
    case kCreateAlways: return CREATE_ALWAYS;
    case kCreateNew: return CREATE_NEW;
    default: return OPEN_EXISTING;
  }
}

std::uint64_t toUInt64(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

class File::FileImp {
public:
  HANDLE handle = nullptr;
  Mrdx::ErrorStatus status = Mrdx::eOk;

  bool close() {
    const BOOL ok = tracked([&] { return CloseHandle(handle); });
    if (!ok) return false;
    handle = nullptr;
    status = Mrdx::eFileFailure;
    return true;
  }
  ~FileImp() {
    if (handle) close();
  }
};

File::File() = default;
File::File(std::shared_ptr<FileImp> imp) : imp_(std::move(imp)) {}
File::File(const File& other) = default;
File& File::operator=(const File& other) = default;
File::~File() = default;
File File::nullFile() { return File(); }

bool File::operator==(const File& other) const {
  if (!imp_ || !other.imp_) return !imp_ && !other.imp_;
  return imp_->handle == other.imp_->handle;
}

File File::openFile(const void* name, FileCharType charType, FileOpenMode openMode,
                    FileShareMode shareMode, FileCreationMode creationMode) {
  const DWORD access = toWin32AccessMode(openMode);
  const DWORD share = toWin32ShareMode(shareMode);
  const DWORD disposition = toDisposition(openMode, creationMode);
  auto imp = std::make_shared<FileImp>();
  HANDLE h = tracked([&] {
    return charType == kCharWide
               ? CreateFileW(static_cast<const wchar_t*>(name), access, share, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr)
               : CreateFileA(static_cast<const char*>(name), access, share, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  });
  if (h != nullptr && h != INVALID_HANDLE_VALUE) {
    imp->handle = h;
    // Consoles, pipes and character devices are not files this class serves.
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      imp->handle = nullptr;
      imp->status = Mrdx::eFileFailure;
    }
  } else {
    imp->status = Error::win32ToMrdxError(t_lastError);
  }
  return File(std::move(imp));
}

Mrdx::ErrorStatus File::openStatus() { return imp_ ? imp_->status : Mrdx::eNullFile; }

void* File::handle() const { return imp_ ? imp_->handle : nullptr; }

bool File::close() { return imp_ ? imp_->close() : true; }

bool File::readFromFile(void* buffer, unsigned int count, unsigned int* read) const {
  DWORD got = 0;
  const BOOL ok = tracked([&] { return ReadFile(handle(), buffer, count, &got, nullptr); });
  if (read) *read = ok ? got : 0;
  return ok;
}

bool File::writeToFile(const void* buffer, unsigned int count, unsigned int* written) const {
  DWORD put = 0;
  const BOOL ok = tracked([&] { return WriteFile(handle(), buffer, count, &put, nullptr); });
  if (written) *written = ok ? put : 0;
  return ok;
}

bool File::seek(std::int64_t distance, FileSeekAnchor anchor) const {
  const DWORD method = anchor == kSeekCurrent ? FILE_CURRENT : anchor == kSeekEnd ? FILE_END : FILE_BEGIN;
  LARGE_INTEGER d;
  d.QuadPart = distance;
  return tracked([&] { return SetFilePointerEx(handle(), d, nullptr, method); });
}

std::int64_t File::getCurrentOffset() const {
  LARGE_INTEGER zero{}, position{};
  const BOOL ok = tracked([&] { return SetFilePointerEx(handle(), zero, &position, FILE_CURRENT); });
  return ok ? position.QuadPart : 0;
}

bool File::setEndOfFile() const { return tracked([&] { return SetEndOfFile(handle()); }); }

bool File::flushFileBuffers() const { return tracked([&] { return FlushFileBuffers(handle()); }); }

std::uint64_t File::getFileSize() const {
  LARGE_INTEGER size{};
  const BOOL ok = tracked([&] { return GetFileSizeEx(handle(), &size); });
  return ok ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool File::getFileTime(std::int64_t* creation, std::int64_t* lastAccess, std::int64_t* lastWrite) const {
  FILETIME c, a, w;
  if (!tracked([&] { return GetFileTime(handle(), &c, &a, &w); })) return false;
  using FileSystem::Rules::secondsFromFileTime;
  if (creation) *creation = secondsFromFileTime(toUInt64(c));
  if (lastAccess) *lastAccess = secondsFromFileTime(toUInt64(a));
  if (lastWrite) *lastWrite = secondsFromFileTime(toUInt64(w));
  return true;
}

bool File::setFileTime(const std::int64_t* creation, const std::int64_t* lastAccess,
                       const std::int64_t* lastWrite) const {
  FILETIME times[3];
  const std::int64_t* seconds[3] = {creation, lastAccess, lastWrite};
  for (int i = 0; i < 3; ++i) {
    if (!seconds[i]) continue;
    std::int64_t ft = 0;
    // seconds x 10^7 + epoch must fit: beyond about +-9.2e11 s it would wrap to another time.
    if (!FileSystem::Rules::fileTimeFromSeconds(*seconds[i], ft)) {
      t_lastError = ERROR_INVALID_PARAMETER;
      return false;
    }
    times[i].dwLowDateTime = static_cast<DWORD>(ft);
    times[i].dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ft) >> 32);
  }
  return tracked([&] {
    return SetFileTime(handle(), creation ? &times[0] : nullptr, lastAccess ? &times[1] : nullptr,
                       lastWrite ? &times[2] : nullptr);
  });
}

std::uint32_t lastError() { return t_lastError; }

std::uint32_t toWin32AccessMode(FileOpenMode mode) {
  switch (mode) {
    case kOpenRead: return GENERIC_READ;
    case kOpenReadWrite: return GENERIC_READ | GENERIC_WRITE;
    default: return 0;
  }
}

std::uint32_t toWin32ShareMode(FileShareMode mode) {
  switch (mode) {
    case kShareRead: return FILE_SHARE_READ;
    case kShareReadWrite: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case kShareAll: return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    default: return 0;
  }
}

FILE* openFILE(const wchar_t* name, const wchar_t* mode) {
  FILE* stream = nullptr;
  if (_wfopen_s(&stream, name, mode) != 0) return nullptr;
  return stream;
}

FILE* openFILEWithShareFlag(const wchar_t* name, const wchar_t* mode, int shareFlag) {
  return _wfsopen(name, mode, shareFlag);
}

int setmaxstdio(int count) { return _setmaxstdio(count); }

}  // namespace FileIO
}  // namespace Tessmark::Meridox::PAL
