// The memory of slow network paths: (operation, path) pairs whose last call failed slowly,
// each remembered for 30 seconds. No Win32 calls; the clock is injected.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Tessmark::Meridox::PAL::FileSystem::Network {

// More than two characters, the first two both `\`.
bool isUncPath(const wchar_t* path);

class SlowPathTable {
public:
  static constexpr std::int32_t kLifetimeMs = 30000;

  // now: whole seconds, the runtime library's 64-bit time.
  explicit SlowPathTable(std::function<std::int64_t()> now);

  // Whether (operation, path) is marked and not expired; an expired entry is erased.
  bool isLive(const std::wstring& operation, const std::wstring& path);
  // Marks (operation, path) for kLifetimeMs from now, replacing an older entry.
  void mark(const std::wstring& operation, const std::wstring& path);

private:
  struct Entry {
    std::int32_t lifetimeMs;
    std::int64_t written;
    void* value;  // carried along, read by nothing
  };
  // One lock for lookups, erases and writes; never held during a system call.
  std::mutex lock_;
  std::map<std::wstring, std::map<std::wstring, Entry>> entries_;
  std::function<std::int64_t()> now_;
};

// The process-wide table, created on first use and never freed.
SlowPathTable& slowPaths();

}  // namespace Tessmark::Meridox::PAL::FileSystem::Network
