// A font file mapped read-only, seen as bytes bounded by the file's size.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace Tessmark::Meridox::PAL::FontUtils {

class MappedFile {
public:
  // An unreadable, empty or missing file gives no bytes.
  explicit MappedFile(const std::wstring& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return {m_view, m_size}; }

private:
  const std::uint8_t* m_view = nullptr;
  std::size_t m_size = 0;
};

}  // namespace Tessmark::Meridox::PAL::FontUtils
