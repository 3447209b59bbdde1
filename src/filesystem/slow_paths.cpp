#include "filesystem/slow_paths.h"

#include <time.h>

namespace Tessmark::Meridox::PAL::FileSystem::Network {

bool isUncPath(const wchar_t* path) {
  return path && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\0';
}

SlowPathTable::SlowPathTable(std::function<std::int64_t()> now) : now_(std::move(now)) {}

bool SlowPathTable::isLive(const std::wstring& operation, const std::wstring& path) {
  const std::int64_t now = now_();
  std::lock_guard<std::mutex> guard(lock_);
  const auto op = entries_.find(operation);
  if (op == entries_.end()) return false;
  const auto entry = op->second.find(path);
  if (entry == op->second.end()) return false;
  const double elapsedSeconds = static_cast<double>(now - entry->second.written);
  if (elapsedSeconds * 1000.0 <= entry->second.lifetimeMs) return true;
  op->second.erase(entry);
  return false;
}

void SlowPathTable::mark(const std::wstring& operation, const std::wstring& path) {
  const std::int64_t now = now_();
  std::lock_guard<std::mutex> guard(lock_);
  entries_[operation][path] = Entry{kLifetimeMs, now, nullptr};
}

SlowPathTable& slowPaths() {
  // Never destroyed: callers on other threads may still use it during process exit.
  static SlowPathTable* table = new SlowPathTable([] { return static_cast<std::int64_t>(_time64(nullptr)); });
  return *table;
}

}  // namespace Tessmark::Meridox::PAL::FileSystem::Network
