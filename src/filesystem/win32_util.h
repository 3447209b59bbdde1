// Small Win32 helpers shared by the file-system sources.
#pragma once

#include <windows.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace Tessmark::Meridox::PAL::FileSystem::Detail {

// Owns a kernel handle from CreateFileW (invalid value or null: nothing owned).
class UniqueHandle {
public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) { reset(); h_ = std::exchange(o.h_, nullptr); }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE get() const { return h_; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

private:
  HANDLE h_ = nullptr;
};

// Owns a FindFirstFileW search.
class UniqueFind {
public:
  explicit UniqueFind(HANDLE h) : h_(h) {}
  ~UniqueFind() { if (valid()) FindClose(h_); }
  UniqueFind(const UniqueFind&) = delete;
  UniqueFind& operator=(const UniqueFind&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

private:
  HANDLE h_;
};

// Visits the entries of a listing that FindFirstFileW began in data, fetching the rest with
// next (FindNextFileW's shape) until visit returns false or the listing ends. ERROR_SUCCESS at
// the end of the listing (ERROR_NO_MORE_FILES) or when visit stopped; any other failure of next
// is returned, never taken for the end.
template <class Next, class Visit>
DWORD forEachEntry(HANDLE find, WIN32_FIND_DATAW& data, Next&& next, Visit&& visit) {
  do {
    if (!visit(static_cast<const WIN32_FIND_DATAW&>(data))) return ERROR_SUCCESS;
  } while (next(find, &data));
  const DWORD error = GetLastError();
  return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

// Runs call with critical-error dialogs turned off for this thread only, the caller's other
// error-mode flags kept; the thread's mode is restored afterwards.
template <class Call>
auto withoutCriticalErrorDialogs(Call&& call) {
  struct Restore {
    BOOL switched;
    DWORD previous = 0;
    ~Restore() {
      if (switched) SetThreadErrorMode(previous, nullptr);
    }
  } restore{FALSE};
  restore.switched = SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS, &restore.previous);
  return call();
}

inline void setWin32Error(std::error_code& ec, DWORD error) {
  ec.assign(static_cast<int>(error), std::system_category());
}
inline void setLastError(std::error_code& ec) { setWin32Error(ec, GetLastError()); }

// Opens p for attribute queries: no data access, full sharing, directories allowed. Follows
// links unless openReparsePoint.
inline UniqueHandle openForQuery(const std::filesystem::path& p, bool openReparsePoint = false) {
  return UniqueHandle(CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS |
                                      (openReparsePoint ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                                  nullptr));
}

inline std::uint64_t toUInt64(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace Tessmark::Meridox::PAL::FileSystem::Detail
