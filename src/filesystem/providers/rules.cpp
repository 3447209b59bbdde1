/*
 * Decides whether a path lies in a root and what remains of it there, collects error texts in a
 * source, and takes stored texts and bytes apart. Containment compares lower-case texts that end
 * in a backslash, built by LoweredPath and loweredRoot; relativePathIn finds its position in them
 * but cuts from the original text, so the case survives. joinTranslated writes four fields between
 * backslashes and parseTranslated splits such a text again.
 */
#include "filesystem/providers/rules.h"

#include <cwctype>

namespace Tessmark::Meridox::PAL::FileSystem::Providers {
namespace {

// Removes every occurrence of needle from text; returns whether one was found.
bool eraseAll(std::wstring& text, std::wstring_view needle) {
  // An empty needle would be found again and again without start moving on, and the loop would
  // never end.
  if (needle.empty()) return false;
  bool found = false;
  std::wstring out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(needle, start)) != std::wstring::npos; start = at + needle.size()) {
    out.append(text, start, at - start);
    found = true;
  }
  if (!found) return false;
  out.append(text, start, std::wstring::npos);
  text.swap(out);
  return true;
}

}  // namespace

// One character gives one character, so the length stays the same; relativePathIn needs this to
// use lowered positions on the original text.
std::wstring lowered(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

LoweredPath::LoweredPath(std::wstring_view path) : text(path), lowerSlash(lowered(path)) { lowerSlash += L'\\'; }

std::wstring loweredRoot(std::wstring_view root) {
  std::wstring r = lowered(root);
  r += L'\\';
  return r;
}

bool isContained(std::wstring_view path, std::wstring_view root) {
  return isContained(LoweredPath(path), loweredRoot(root));
}

bool isContained(const LoweredPath& path, std::wstring_view lowerRootSlash) {
  return path.lowerSlash.find(lowerRootSlash) != std::wstring::npos;
}

std::wstring relativePathIn(std::wstring_view path, std::wstring_view root) {
  return relativePathIn(LoweredPath(path), loweredRoot(root));
}

std::wstring relativePathIn(const LoweredPath& path, std::wstring_view lowerRootSlash) {
  const std::wstring_view lower = std::wstring_view(path.lowerSlash).substr(0, path.lowerSlash.size() - 1);
  const std::wstring_view r = lowerRootSlash.substr(0, lowerRootSlash.size() - 1);
  std::wstring rest(lower);
  std::size_t before = lower.find(lowerRootSlash);
  // The path has no closing backslash here, so one that is the root itself matches only on the
  // second try and gives an empty result. A path without the root comes back whole.
  if (!eraseAll(rest, lowerRootSlash)) {
    before = lower.find(r);
    if (!eraseAll(rest, r)) return path.text;
  }
  // What stood before the root (a long-path prefix, another folder) is not inside it: left in
  // the count, "\\?\C:\Box\a.drw" would give "Box\a.drw" under C:\Box.
  const std::size_t inside = rest.size() - before;
  return path.text.substr(path.text.size() - inside);
}

// Only kErrorFindingKey is kept from repeating. The closing bar is where sourceKind later cuts the
// errors off.
void appendError(std::wstring& source, std::wstring_view text) {
  if (text == kErrorFindingKey && source.find(kErrorFindingKey) != std::wstring::npos) return;
  source.append(text);
  source.append(L" | ");
}

std::wstring sourceKind(std::wstring_view source) {
  if (const std::size_t bar = source.rfind(L'|'); bar != std::wstring_view::npos)
    source.remove_prefix(bar + 1);
  const std::size_t first = source.find_first_not_of(L' ');
  if (first == std::wstring_view::npos) return L"Local";
  source.remove_prefix(first);
  // A kind of only blanks and tabs is as good as none.
  if (source.find_first_not_of(L" \t") == std::wstring_view::npos) return L"Local";
  return std::wstring(source);
}

std::wstring joinTranslated(const FileSourceInfo& info, std::wstring_view accountId) {
  std::wstring text = sourceKind(info.source);
  text += L'\\';
  text += info.accountType;
  text += L'\\';
  text += accountId;
  text += L'\\';
  text += info.relativePath;
  return text;
}

// Cuts at the first three backslashes, so later ones stay in relativePath:
// Box\Business\me\dir\a.drw gives dir\a.drw. With fewer than three, the whole text is a Local
// path.
FileSourceInfo parseTranslated(std::wstring_view text) {
  FileSourceInfo info;
  std::size_t cut[3];
  std::size_t from = 0;
  for (std::size_t& c : cut) {
    c = text.find(L'\\', from);
    if (c == std::wstring_view::npos) {
      info.source = L"Local";
      info.relativePath = std::wstring(text);
      return info;
    }
    from = c + 1;
  }
  info.source = std::wstring(text.substr(0, cut[0]));
  info.accountType = std::wstring(text.substr(cut[0] + 1, cut[1] - cut[0] - 1));
  info.accountId = std::wstring(text.substr(cut[1] + 1, cut[2] - cut[1] - 1));
  info.relativePath = std::wstring(text.substr(cut[2] + 1));
  info.isRemoteSource = info.source != L"Local";
  return info;
}

std::vector<std::wstring> parseMultiString(std::span<const std::uint8_t> bytes) {
  // Registry text is UTF-16LE whatever the width of wchar_t where this is compiled.
  std::wstring all(bytes.size() / 2, L'\0');
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  std::vector<std::wstring> out;
  std::size_t start = 0;
  // An empty text ends the list, and a last text without its closing zero still counts.
  while (start < all.size()) {
    std::size_t end = all.find(L'\0', start);
    if (end == std::wstring::npos) end = all.size();
    if (end == start) break;
    out.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return out;
}

std::optional<std::wstring> personalScopeId(std::wstring_view cid) {
  // The first four characters become a group of their own: 0123456789abcdef is written as
  // 0123-456789abcdef.
  if (cid.size() < 4) return std::nullopt;
  std::wstring id = L"00000000-0000-0000-";
  id += cid.substr(0, 4);
  id += L'-';
  id += cid.substr(4);
  id += L".9188040d-6c67-4c5b-b112-36a304b66dad";
  return id;
}

std::wstring withoutLongPathPrefix(std::wstring_view root) {
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\", kLong = L"\\\\?\\";
  // The UNC form is tested first, since it starts with the shorter prefix too.
  if (root.starts_with(kUnc)) return L"\\\\" + std::wstring(root.substr(kUnc.size()));
  if (root.starts_with(kLong)) return std::wstring(root.substr(kLong.size()));
  return std::wstring(root);
}

std::optional<std::string> firstLine(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
  if (bytes.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < bytes.size() && bytes[end] != '\n') ++end;
  // The limit counts a closing \r but not the \n. Empty input gives none, while a leading \n gives
  // an empty line.
  if (end > maxBytes) return std::nullopt;
  std::string line(reinterpret_cast<const char*>(bytes.data()), end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::wstring_view lastElement(std::wstring_view path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::wstring> veltraneWorkspaceName(std::wstring_view source) {
  const std::size_t open = source.find(L'(');
  if (open == std::wstring_view::npos) return std::nullopt;
  const std::size_t close = source.find(L')', open + 1);
  // Without a closing bracket the count is npos, and the rest of the text is the name.
  return std::wstring(source.substr(open + 1, close == std::wstring_view::npos ? close : close - open - 1));
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation bytes add nothing
    // A lead byte from 0xF0 up starts a four-byte character, which takes a surrogate pair in
    // UTF-16.
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers
