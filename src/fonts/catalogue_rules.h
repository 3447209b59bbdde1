// The rules of the font catalogue that need no system call: weight classes, the text of the
// registry font list, font path completion and the choice of a face's catalogue name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tessmark::Meridox::PAL::FontUtils::Rules {

inline constexpr std::uint32_t kEnglishUs = 0x0409;
inline constexpr std::uint32_t kChineseTaiwan = 0x0404;
inline constexpr std::uint32_t kChineseMacao = 0x1404;

// A GDI weight (100 to 900) as its class 0 to 9.
std::uint32_t weightClass(long weight);

// The text of a value of the registry font list: string types only, cut at the data size and
// at the first NUL, so that unterminated data never reads on. Other types give none.
std::optional<std::wstring> fontListText(unsigned long type, const void* data, unsigned long size);

// ".FOT" at the end (any case) becomes ".TTF".
std::wstring withTrueTypeExtension(std::wstring path);
// The last four characters replaced by ".TTC"; none for a shorter text.
std::optional<std::wstring> withCollectionExtension(const std::wstring& path);

// A path without a drive letter is put after fontsFolder (which ends in "\"); a path with one
// is kept. A path whose folder, name or extension is too long for the 256-character parts it
// is split into gives empty, never a shortened path; so does an empty path.
std::wstring completeFontPath(const std::wstring& path, const std::wstring& fontsFolder);

// The file name and extension of a path (after the last "\", "/" or drive colon).
std::wstring fileNameOf(const std::wstring& path);

// Equal when both are equal after mapping ASCII letters to upper case.
bool equalsIgnoringAsciiCase(const std::wstring& first, const std::wstring& second);

using NamePairs = std::vector<std::pair<std::wstring, std::wstring>>;  // (localized, English)

// What the catalogue name of a face depends on beyond its face name.
struct NameSources {
  std::uint32_t lcid;                          // the system default LCID
  std::optional<std::wstring> englishFromFile;  // the font file's English name, when found
  bool charsetIsSystemCharset;                 // the font's charset equals the system's
  const NamePairs* pairs;                      // the pairs read from the fonts folder
};

// The catalogue name of a face: its English name where the system enumerates a localized one,
// the Traditional Chinese renames, and DFKaiShu-SB as DFKai-SB everywhere.
std::wstring catalogueName(const std::wstring& faceName, const NameSources& sources);

}  // namespace Tessmark::Meridox::PAL::FontUtils::Rules
