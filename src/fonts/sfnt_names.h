// Names and name-record languages read from the bytes of a TrueType font or collection file.
//
// Font files are outside input: every read is bounded by the span, reading stops at the first
// read that would pass its end, and one call visits no more table and name records than the
// file has bytes (so a collection of many faces sharing one long table costs no more than
// its size). Nothing here uses the system (no Windows headers), and
// text is kept in 16-bit units whatever the platform's wchar_t, so that this file also builds
// natively for fuzzing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tessmark::Meridox::PAL::FontUtils::Sfnt {

using Bytes = std::span<const std::uint8_t>;

// Converts a name stored in the system's ANSI code page (name records of encoding 4). Null:
// each byte becomes one unit.
using AnsiDecoder = std::u16string (*)(std::string_view bytes);

inline constexpr std::uint32_t kEnglishUs = 0x0409;

enum class FileKind {
  Unreadable,  // fewer than 4 bytes
  NotAFont,    // an executable, a UTF-16 or UTF-8 text or a font resource script
  Collection,  // "ttcf"
  SingleFont,  // anything else is tried as one font
};

FileKind fileKind(Bytes file);

// The faces that can be looked up: for a collection the indices 1 to n, where n is the stored
// count cut to the offsets the file holds (0 when the header is short); for a single font 1
// (the face of index 0).
std::uint32_t faceCount(Bytes file);

// The family name (name id 1) of a face in the language: the first Windows name record of
// encoding 1 (UTF-16) or 4 (ANSI) with that language, up to its first zero unit. Index 0 is a
// single font; index n >= 1 the n-th font of a collection.
std::optional<std::u16string> familyName(Bytes file, std::uint32_t faceIndex,
                                         std::uint32_t language, AnsiDecoder decode);

// The language of the face's first name record whose language is neither 0 nor en-US.
std::optional<std::uint16_t> firstNameLanguage(Bytes file, std::uint32_t faceIndex);

// (name in language, English name) of every face that has both, in face order; nothing for a
// file that is not a font.
std::vector<std::pair<std::u16string, std::u16string>> namePairs(Bytes file, std::uint32_t language,
                                                                 AnsiDecoder decode);

// The English family name that stands for candidate (a name in language, "@" kept in front
// when candidate has one). In a collection, the first face whose name in language equals the
// candidate decides; a single font gives its English name without comparing.
std::optional<std::u16string> englishFamilyName(Bytes file, std::u16string_view candidate,
                                                std::uint32_t language, AnsiDecoder decode);

// The first name-record language of the first collection face that has one; none for a
// single font or when no face has one.
std::optional<std::uint16_t> collectionLanguage(Bytes file);

}  // namespace Tessmark::Meridox::PAL::FontUtils::Sfnt
