/*
 * Maps a whole file for reading in the constructor and unmaps it in the destructor; each early
 * return leaves the null view and zero size that bytes() turns into an empty span.
 */
#include "fonts/mapped_file.h"

#include <windows.h>

#include "filesystem/win32_util.h"

namespace Tessmark::Meridox::PAL::FontUtils {

MappedFile::MappedFile(const std::wstring& path) {
  using FileSystem::Detail::UniqueHandle;
  if (path.empty()) return;
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size = {};
  // An empty file cannot be mapped; the mapping is page-sized, so the size bounds every read.
  if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX)
    return;
  const UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return;
  // The view itself keeps the mapping alive, so neither the file nor the mapping handle has to
  // outlive the constructor.
  m_view = static_cast<const std::uint8_t*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (m_view) m_size = static_cast<std::size_t>(size.QuadPart);
}

MappedFile::~MappedFile() {
  if (m_view) UnmapViewOfFile(m_view);
}

}  // namespace Tessmark::Meridox::PAL::FontUtils
