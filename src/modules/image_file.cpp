#include "modules/image_file.h"

namespace Tessmark::Meridox::PAL::ModuleImage {

FileImageMapping::FileImageMapping(const wchar_t* path) {
  using FileSystem::Detail::UniqueHandle;
  file_ = UniqueHandle(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_) {
    error_ = GetLastError();
    return;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file_.get(), &size)) {
    error_ = GetLastError();
    return;
  }
  // An empty file cannot be mapped: CreateFileMappingW fails with 1006.
  mapping_ = UniqueHandle(CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping_) {
    error_ = GetLastError();
    return;
  }
  address_ = MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0);
  if (!address_) {
    error_ = GetLastError();
    return;
  }
  // The mapped region is rounded up to a page: the file's size is the bound of every read.
  view_ = std::make_unique<View>(parse(std::span<const std::uint8_t>(
      static_cast<const std::uint8_t*>(address_), static_cast<std::size_t>(size.QuadPart))));
}

void FileImageMapping::close() {
  view_.reset();
  if (address_) UnmapViewOfFile(address_);
  address_ = nullptr;
  mapping_.reset();
  file_.reset();
}

}  // namespace Tessmark::Meridox::PAL::ModuleImage
