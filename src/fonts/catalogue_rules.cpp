#include "fonts/catalogue_rules.h"

#include <cstring>

namespace Tessmark::Meridox::PAL::FontUtils::Rules {
namespace {

constexpr unsigned long kRegSz = 1;
constexpr unsigned long kRegExpandSz = 2;

// Parts of a split font path, in characters, each with room for its terminator.
constexpr std::size_t kFolderRoom = 256;
constexpr std::size_t kNameRoom = 256;
constexpr std::size_t kExtensionRoom = 256;

wchar_t asciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

bool endsWithIgnoringAsciiCase(const std::wstring& text, const std::wstring& suffix) {
  return text.size() >= suffix.size() &&
         equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

// The two Traditional Chinese faces whose names some systems report as their Big5 bytes, one
// byte per unit.
struct Big5Name {
  const wchar_t* units;
  const wchar_t* english;
};
const Big5Name kBig5Names[] = {
    {L"\x00B2\x00D3\x00A9\x00FA\x00C5\x00E9", L"MingLiU"},
    {L"\x00B7\x0073\x00B2\x00D3\x00A9\x00FA\x00C5\x00E9", L"PMingLiU"},
};

struct Rename {
  const wchar_t* from;
  const wchar_t* to;
};
const Rename kTaiwanRenames[] = {
    {L"MingLi", L"MingLiU"},   {L"PMingLi", L"PMingLiU"},   {L"Kai", L"DFKai-SB"},
    {L"@MingLi", L"@MingLiU"}, {L"@PMingLi", L"@PMingLiU"}, {L"@Kai", L"@DFKai-SB"},
};
const Rename kEverywhereRenames[] = {
    {L"DFKaiShu-SB", L"DFKai-SB"},
    {L"@DFKaiShu-SB", L"@DFKai-SB"},
};

template <std::size_t N>
void applyRenames(std::wstring& candidate, const Rename (&renames)[N]) {
  for (const Rename& rename : renames) {
    if (equalsIgnoringAsciiCase(candidate, rename.from)) {
      candidate = rename.to;
      return;
    }
  }
}

}  // namespace

std::uint32_t weightClass(long weight) {
  if (weight < 100) return 0;
  if (weight >= 900) return 9;
  return static_cast<std::uint32_t>(weight / 100);
}

std::optional<std::wstring> fontListText(unsigned long type, const void* data, unsigned long size) {
  if (type != kRegSz && type != kRegExpandSz) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * sizeof(wchar_t));
  const std::size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

std::wstring withTrueTypeExtension(std::wstring path) {
  if (endsWithIgnoringAsciiCase(path, L".FOT")) path.replace(path.size() - 4, 4, L".TTF");
  return path;
}

std::optional<std::wstring> withCollectionExtension(const std::wstring& path) {
  if (path.size() < 4) return std::nullopt;
  return path.substr(0, path.size() - 4) + L".TTC";
}

std::wstring completeFontPath(const std::wstring& path, const std::wstring& fontsFolder) {
  if (path.empty()) return path;
  const bool hasDrive = path.size() >= 2 && path[1] == L':';
  const std::size_t rest = hasDrive ? 2 : 0;
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::size_t nameStart = (slash == std::wstring::npos || slash < rest) ? rest : slash + 1;
  const std::size_t dot = path.rfind(L'.');
  const std::size_t extensionStart = (dot == std::wstring::npos || dot < nameStart) ? path.size() : dot;
  if (nameStart - rest >= kFolderRoom || extensionStart - nameStart >= kNameRoom ||
      path.size() - extensionStart >= kExtensionRoom)
    return std::wstring();
  return hasDrive ? path : fontsFolder + path;
}

std::wstring fileNameOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/:");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

bool equalsIgnoringAsciiCase(const std::wstring& first, const std::wstring& second) {
  if (first.size() != second.size()) return false;
  for (std::size_t i = 0; i < first.size(); ++i)
    if (asciiUpper(first[i]) != asciiUpper(second[i])) return false;
  return true;
}

std::wstring catalogueName(const std::wstring& faceName, const NameSources& sources) {
  std::wstring candidate = faceName;
  if (sources.lcid != kEnglishUs) {
    if (sources.englishFromFile) {
      candidate = *sources.englishFromFile;
    } else if (sources.charsetIsSystemCharset) {
      const bool vertical = !faceName.empty() && faceName.front() == L'@';
      const std::wstring bare = vertical ? faceName.substr(1) : faceName;
      const std::wstring mark = vertical ? L"@" : L"";
      bool matched = false;
      if (sources.pairs) {
        for (const auto& [localized, english] : *sources.pairs) {
          if (localized == bare) {
            candidate = mark + english;
            matched = true;
            break;
          }
        }
      }
      if (!matched && (sources.lcid == kChineseTaiwan || sources.lcid == kChineseMacao)) {
        for (const Big5Name& entry : kBig5Names) {
          if (bare == entry.units) {
            candidate = mark + entry.english;
            break;
          }
        }
      }
    }
    if (sources.lcid == kChineseTaiwan) applyRenames(candidate, kTaiwanRenames);
  }
  applyRenames(candidate, kEverywhereRenames);
  return candidate;
}

}  // namespace Tessmark::Meridox::PAL::FontUtils::Rules
