// [filesystem]: temporary and current folders, and every drive with its volume descriptor;
// `realpath` resolves a path, `hash` prints the SHA-1 text of a text.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "pal/filesystem.h"
#include "pal/hash.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace fs = Tessmark::Meridox::PAL::FileSystem;

// Turns the answers of the library's file system calls into labelled output lines. The section
// walks the mask of drive letters and builds one line per drive from its volume descriptor, its
// volume information and its Win32 drive type. The two commands first insist on exactly one
// argument and then print their result directly. withError is shared by the section and realpath,
// and nothing is kept between calls except the registration made at start-up.
const wchar_t* driveTypeName(UINT type) {
  switch (type) {
    case DRIVE_REMOVABLE: return L"removable";
    case DRIVE_FIXED: return L"fixed";
    case DRIVE_REMOTE: return L"network";
    case DRIVE_CDROM: return L"CD-ROM";
    case DRIVE_RAMDISK: return L"RAM disk";
    case DRIVE_NO_ROOT_DIR: return L"no root directory";
    default: return L"unknown";
  }
}

std::wstring hex32(std::uint32_t value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08x", value);
  return text;
}

// The path is printed even when the call failed, with the error after it; an ec that holds no
// error adds nothing. The category is named because the same number means different things in
// different categories.
std::wstring withError(const fs::path& p, const std::error_code& ec) {
  std::wstring text = palinfo::quoted(p.native());
  if (ec) text += L" (error " + std::to_wstring(ec.value()) + L", " + (ec.category() == std::system_category() ? L"Win32" : L"generic") + L")";
  return text;
}

int filesystemSection() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  field(L"temporary folder", withError(temp, ec));
  const fs::path current = fs::current_path(ec);
  field(L"current folder", withError(current, ec));

  const DWORD drives = GetLogicalDrives();
  // Bit 0 of the mask stands for A and bit 25 for Z, so a mask of 0x0C has bits 2 and 3 set and
  // yields C: and D:.
  for (int i = 0; i < 26; ++i) {
    if (!(drives & (1u << i))) continue;
    const std::wstring name = std::wstring(1, static_cast<wchar_t>(L'A' + i)) + L":";
    // GetDriveTypeW needs the trailing backslash, whereas the descriptor is created from the bare
    // name, such as C:.
    const std::wstring root = name + L"\\";
    std::unique_ptr<fs::VolumeDescriptor> descriptor(fs::CreateVolumeDescriptor(name.c_str()));
    // The cast gives null for a descriptor of another class, and the flags are then printed as
    // 0x00000000.
    const auto* win = dynamic_cast<const fs::WinVolumeDescriptor*>(descriptor.get());
    bool shortNames = false;
    const std::wstring fileSystem = fs::getVolumeInformation(root.c_str(), shortNames);
    std::wstring flags;
    if (descriptor->IsRemovable()) flags += L" removable";
    if (descriptor->IsRemote()) flags += L" remote";
    if (descriptor->IsReadOnly()) flags += L" read-only";
    if (descriptor->preservesCase()) flags += L" case-preserving";
    if (shortNames) flags += L" 8.3-only";
    std::wstring text = driveTypeName(GetDriveTypeW(root.c_str()));
    text += L", file system " + (fileSystem.empty() ? std::wstring(L"(none)") : palinfo::quoted(fileSystem));
    text += L", flags " + hex32(win ? win->getFileSystemFlags() : 0) + flags;
    text += L", longest name " + std::to_wstring(descriptor->getMaxComponentSize());
    text += L", free " + std::to_wstring(fs::getFreeSpace(root.c_str())) + L" KiB";
    field(L"drive " + name.substr(0, 1), text);
  }
  return kOk;
}

int realpathCommand(std::span<const std::wstring> args) {
  if (args.size() != 1) {
    error(L"realpath: give one path");
    return kUsage;
  }
  std::error_code ec;
  if (!fs::exists(args[0], ec)) {
    error(L"realpath: no such file or folder: " + palinfo::quoted(args[0]));
    return kFailed;
  }
  field(L"path", palinfo::quoted(args[0]));
  field(L"final path", palinfo::quoted(fs::getRealPath(args[0])));
  field(L"stored case", palinfo::quoted(fs::get_actual_case(args[0]).native()));
  // A failure here shows only in the printed field, through ec; the command still ends with kOk.
  const fs::path canonical = fs::canonical(args[0], ec);
  field(L"canonical", withError(canonical, ec));
  return kOk;
}

int hashCommand(std::span<const std::wstring> args) {
  if (args.size() != 1) {
    error(L"hash: give one text");
    return kUsage;
  }
  line(Tessmark::Meridox::PAL::HashUtils::sha1FromWString(args[0]));
  return kOk;
}

// Initialising this constant does the registering as a side effect. The && chain stops at the
// first call that returns false and leaves the later ones unregistered.
const bool registered =
    addSection({L"filesystem", L"temporary and current folders, drives and their volumes", filesystemSection}) &&
    addCommand({L"realpath", L"<path>", L"the final path of a file or folder and its stored letter case",
                realpathCommand}) &&
    addCommand({L"hash", L"<text>", L"the SHA-1 text of a text (its UTF-8 bytes)", hashCommand});

}  // namespace
}  // namespace palinfo
