#include "filesystem/path_rules.h"

#include <array>
#include <cwctype>
#include <vector>

namespace Tessmark::Meridox::PAL::FileSystem::Rules {
namespace {

constexpr std::uint32_t kAttrReadOnly = 0x1;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrReparsePoint = 0x400;
constexpr std::uint32_t kTagMountPoint = 0xA0000003u;
constexpr std::uint32_t kTagSymlink = 0xA000000Cu;
constexpr std::int64_t kEpochDifference = 116444736000000000LL;  // 1601 to 1970 in 100 ns
constexpr std::int64_t kTicksPerSecond = 10000000LL;

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// End of the path component that starts at i.
std::size_t componentEnd(std::wstring_view t, std::size_t i) {
  while (i < t.size() && !isSeparator(t[i])) ++i;
  return i;
}

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

bool isDriveRoot(std::wstring_view rootName) {
  return rootName.size() == 2 && rootName[1] == L':';
}

}  // namespace

std::size_t rootNameLength(std::wstring_view t) {
  if (t.size() >= 2 && isDriveLetter(t[0]) && t[1] == L':') return 2;
  if (t.size() < 3 || !isSeparator(t[0]) || !isSeparator(t[1])) return 0;
  // "\\?\..." and "\\.\...": device and long-path forms.
  if ((t[2] == L'?' || t[2] == L'.') && (t.size() == 3 || isSeparator(t[3]))) {
    if (t.size() <= 4) return 3;  // "\\?" alone
    std::size_t i = 4;
    if (t.size() >= 6 && isDriveLetter(t[4]) && t[5] == L':' &&
        (t.size() == 6 || isSeparator(t[6])))
      return 6;
    std::size_t end = componentEnd(t, i);
    if (equalsIgnoringCase(t.substr(i, end - i), L"UNC") && end < t.size()) {
      std::size_t server = end + 1;
      std::size_t serverEnd = componentEnd(t, server);
      if (serverEnd < t.size()) return componentEnd(t, serverEnd + 1);
      return serverEnd;
    }
    return end;
  }
  if (isSeparator(t[2])) return 0;  // "\\\x" is no UNC name
  std::size_t serverEnd = componentEnd(t, 2);
  if (serverEnd + 1 < t.size() && !isSeparator(t[serverEnd + 1]))
    return componentEnd(t, serverEnd + 1);
  return serverEnd;
}

std::size_t rootLength(std::wstring_view t) {
  std::size_t i = rootNameLength(t);
  while (i < t.size() && isSeparator(t[i])) ++i;
  return i;
}

Parts split(std::wstring_view t) {
  const std::size_t name = rootNameLength(t);
  const std::size_t root = rootLength(t);
  return {t.substr(0, name), t.substr(name, root - name), t.substr(root)};
}

bool isAbsolute(std::wstring_view t) {
  const Parts parts = split(t);
  if (parts.rootName.empty()) return false;
  if (isDriveRoot(parts.rootName)) return !parts.rootDirectory.empty();
  return true;  // UNC and device roots
}

std::wstring normalized(std::wstring_view t) {
  const std::size_t rootLen = rootLength(t);
  std::wstring result(t.substr(0, rootLen));
  std::vector<std::wstring_view> kept;
  bool trailingSeparator = false;
  std::size_t i = rootLen;
  while (i < t.size()) {
    const std::size_t end = componentEnd(t, i);
    const std::wstring_view element = t.substr(i, end - i);
    if (element == L"..") {
      if (!kept.empty()) kept.pop_back();  // at the root it is dropped
    } else if (element != L".") {
      kept.push_back(element);
    }
    i = end;
    while (i < t.size() && isSeparator(t[i])) ++i;
    trailingSeparator = end < t.size() && i == t.size();
  }
  // An element after the root is a name whatever it holds: in a path without a root, a first
  // element such as "a:x" would read as a drive of its own, so it keeps a ".\" in front
  // (as the system's full-path call treats it: a name in the current folder).
  if (rootLen == 0 && !kept.empty() && kept.front().size() >= 2 && isDriveLetter(kept.front()[0]) &&
      kept.front()[1] == L':')
    result += L".\\";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) result += L'\\';
    result += kept[k];
  }
  if (trailingSeparator && !kept.empty()) result += L'\\';
  return result;
}

std::wstring append(std::wstring_view a, std::wstring_view b) {
  const Parts pb = split(b);
  if (!pb.rootName.empty()) {
    // "D:x" onto a path on the same drive continues that path; anything else with a root
    // name replaces it.
    const std::wstring_view ra = split(a).rootName;
    if (!isDriveRoot(pb.rootName) || !pb.rootDirectory.empty() || !isDriveRoot(ra) ||
        std::towupper(ra[0]) != std::towupper(pb.rootName[0]))
      return std::wstring(b);
    b = pb.relative;
  }
  if (!pb.rootDirectory.empty()) return std::wstring(split(a).rootName) + std::wstring(b);
  if (a.empty()) return std::wstring(b);
  std::wstring result(a);
  if (b.empty()) {
    if (!isSeparator(result.back()) && !(isDriveRoot(result) && result.size() == 2)) result += L'\\';
    return result;
  }
  if (!isSeparator(result.back()) && !(result.size() == 2 && isDriveRoot(result))) result += L'\\';
  result += b;
  return result;
}

std::wstring absoluteFrom(std::wstring_view p, std::wstring_view base) {
  if (p.empty()) return std::wstring(base);
  const Parts pp = split(p);
  const Parts pb = split(base);
  if (pp.rootName.empty()) {
    if (pp.rootDirectory.empty()) return append(base, p);
    return std::wstring(pb.rootName) + std::wstring(p);
  }
  if (!isDriveRoot(pp.rootName) || !pp.rootDirectory.empty()) return std::wstring(p);
  // "D:a" and "D:": the drive of p with the directories of the base.
  std::wstring result(pp.rootName);
  result += pb.rootDirectory;
  result += pb.relative;
  if (pp.relative.empty()) return result;
  // Joined as text: the relative part is names only, even where its first element looks like
  // a drive ("D:C:x" is the file "C:x" in D:'s folder), so it must not be parsed again.
  if (!isSeparator(result.back()) && result.size() > 2) result += L'\\';
  result += pp.relative;
  return result;
}

std::wstring_view filename(std::wstring_view t) {
  const std::size_t root = rootLength(t);
  if (root == t.size()) return {};
  std::size_t i = t.size();
  while (i > root && !isSeparator(t[i - 1])) --i;
  return t.substr(i);
}

std::filesystem::file_type typeFromAttributes(std::uint32_t attributes, std::uint32_t tag) {
  using std::filesystem::file_type;
  if (attributes & kAttrReparsePoint) {
    if (tag == kTagSymlink) return file_type::symlink;
    if (tag == kTagMountPoint) return static_cast<file_type>(10);  // junction
  }
  return (attributes & kAttrDirectory) ? file_type::directory : file_type::regular;
}

std::filesystem::file_type typeFromError(std::uint32_t error) {
  switch (error) {
    case 2: case 3: case 53: case 123:
      return std::filesystem::file_type::not_found;
    default:
      return std::filesystem::file_type::none;
  }
}

std::filesystem::file_status statusFrom(std::uint32_t attributes, std::uint32_t tag,
                                        std::uint32_t error) {
  using std::filesystem::perms;
  if (error != 0) return std::filesystem::file_status(typeFromError(error), perms::unknown);
  const perms p = (attributes & kAttrReadOnly) ? static_cast<perms>(0555) : static_cast<perms>(0777);
  return std::filesystem::file_status(typeFromAttributes(attributes, tag), p);
}

std::int64_t secondsFromFileTime(std::uint64_t fileTime) {
  return (static_cast<std::int64_t>(fileTime) - kEpochDifference) / kTicksPerSecond;
}

bool fileTimeFromSeconds(std::int64_t seconds, std::int64_t& fileTime) {
  std::int64_t ticks = 0;
  if (__builtin_mul_overflow(seconds, kTicksPerSecond, &ticks)) return false;
  return !__builtin_add_overflow(ticks, kEpochDifference, &fileTime);
}

std::wstring stripLongPathPrefix(std::wstring_view f) {
  if (f.starts_with(L"\\\\?\\UNC\\")) return L"\\" + std::wstring(f.substr(7));
  if (f.starts_with(L"\\\\?\\")) return std::wstring(f.substr(4));
  return std::wstring(f);
}

RemoveKind removeKind(std::uint32_t attributes) {
  if (attributes & kAttrDirectory)
    return (attributes & kAttrReparsePoint) ? RemoveKind::DirectoryLink : RemoveKind::Directory;
  return RemoveKind::File;
}

bool isReservedDeviceName(std::wstring_view path) {
  static constexpr std::array<std::wstring_view, 17> kNames = {
      L"CON",      L"PRN",      L"NUL",      L"AUX",      L"LPT1",   L"LPT2",
      L"LPT3",     L"COM1",     L"COM2",     L"COM3",     L"COM4",   L"CLOCK$",
      L"MACWD$",   L"EMMXXXX0", L"PROTMAN$", L"SETVERXX", L"XMSXXXX0"};
  std::size_t start = path.rfind(L'\\');
  if (start == std::wstring_view::npos) start = path.rfind(L':');
  std::wstring name(start == std::wstring_view::npos ? path : path.substr(start + 1));
  if (const std::size_t dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  for (std::wstring_view entry : kNames) {
    if (entry.size() > name.size()) break;  // the list is sorted by length
    if (entry.size() == name.size() && entry == name) return true;
  }
  return false;
}

std::wstring lptPortName(std::wstring_view path) {
  if (path.size() < 4 || !equalsIgnoringCase(path.substr(0, 3), L"LPT")) return {};
  std::size_t end = path.find(L'.');
  if (end == std::wstring_view::npos) end = path.find(L':');
  if (end == std::wstring_view::npos) end = path.size();
  if (end != 4 || path[3] < L'0' || path[3] > L'9') return {};
  return std::wstring(path.substr(0, 4));
}

}  // namespace Tessmark::Meridox::PAL::FileSystem::Rules
