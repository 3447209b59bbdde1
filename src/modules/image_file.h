// A module file mapped read-only as a whole and its parsed view. The view reads through the
// mapping, bounded by the file's size.
#pragma once

#include <windows.h>

#include <memory>

#include "filesystem/win32_util.h"
#include "modules/image_rules.h"

namespace Tessmark::Meridox::PAL::ModuleImage {

class FileImageMapping {
public:
  // Opens, maps and parses path; stops at the first failing step and keeps its error.
  explicit FileImageMapping(const wchar_t* path);
  ~FileImageMapping() { close(); }
  FileImageMapping(const FileImageMapping&) = delete;
  FileImageMapping& operator=(const FileImageMapping&) = delete;

  // The GetLastError value of the failing step, else 0.
  DWORD error() const { return error_; }
  // Null when the file could not be opened or mapped (or after close).
  const View* view() const { return view_.get(); }
  // Whether the view exists and is a PE image.
  bool isImage() const { return view_ && view_->status == kValidImage; }
  // Unmaps the view and closes the handles; the view is gone afterwards.
  void close();

private:
  DWORD error_ = 0;
  std::unique_ptr<View> view_;
  FileSystem::Detail::UniqueHandle file_;
  FileSystem::Detail::UniqueHandle mapping_;
  const void* address_ = nullptr;
};

}  // namespace Tessmark::Meridox::PAL::ModuleImage
