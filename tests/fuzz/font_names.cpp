// Font files' name tables: any bytes give names copied from the file, the lookups agree with one
// another, and a shorter copy of the file never knows a name or a face that the whole file
// does not.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "fonts/sfnt_names.h"
#include "fuzz_support.h"

namespace Sfnt = Tessmark::Meridox::PAL::FontUtils::Sfnt;

namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// The file being read, for the decoder to check what it is handed.
Sfnt::Bytes current;

bool inside(const void* p, std::size_t n, Sfnt::Bytes file) {
  return fuzz::inside(p, n, file.data(), file.size());
}

// Widens like the built-in rule, after checking that the bytes are the file's own.
std::u16string checkedDecode(std::string_view bytes) {
  FUZZ_CHECK(bytes.empty() || inside(bytes.data(), bytes.size(), current));
  std::u16string text;
  for (unsigned char b : bytes) text.push_back(static_cast<char16_t>(b));
  return text;
}

// A name is a run of the file's bytes: UTF-16 units stored big-endian, or bytes widened one per
// unit. Never a zero unit: names end at the first.
void checkCopiedFromFile(const std::u16string& name, Sfnt::Bytes file, std::set<std::u16string>& seen) {
  FUZZ_CHECK(name.find(u'\0') == std::u16string::npos);
  if (name.empty() || !seen.insert(name).second) return;
  std::vector<std::uint8_t> wide, narrow;
  bool fitsBytes = true;
  for (char16_t unit : name) {
    wide.push_back(static_cast<std::uint8_t>(unit >> 8));
    wide.push_back(static_cast<std::uint8_t>(unit));
    fitsBytes = fitsBytes && unit <= 0xFF;
    narrow.push_back(static_cast<std::uint8_t>(unit));
  }
  const auto found = [&](const std::vector<std::uint8_t>& run) {
    return memmem(file.data(), file.size(), run.data(), run.size()) != nullptr;
  };
  FUZZ_CHECK(found(wide) || (fitsBytes && found(narrow)));
}

std::uint32_t firstFace(Sfnt::Bytes file) {
  return Sfnt::fileKind(file) == Sfnt::FileKind::Collection ? 1 : 0;
}
std::uint32_t lastFace(Sfnt::Bytes file) {
  return Sfnt::fileKind(file) == Sfnt::FileKind::Collection ? Sfnt::faceCount(file) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sfnt::Bytes file(data, size);
  current = file;
  const Sfnt::FileKind kind = Sfnt::fileKind(file);
  const std::uint32_t faces = Sfnt::faceCount(file);
  FUZZ_CHECK((kind == Sfnt::FileKind::Unreadable) == (size < 4));
  const bool font = kind == Sfnt::FileKind::Collection || kind == Sfnt::FileKind::SingleFont;
  if (kind == Sfnt::FileKind::SingleFont) FUZZ_CHECK(faces == 1);
  if (kind == Sfnt::FileKind::Collection) {
    // Never more faces than the stored count or than the offsets the file holds.
    if (size < 12) {
      FUZZ_CHECK(faces == 0);
    } else {
      const std::uint32_t stored = std::uint32_t{data[8]} << 24 | std::uint32_t{data[9]} << 16 |
                                   std::uint32_t{data[10]} << 8 | data[11];
      FUZZ_CHECK(faces <= stored && faces <= (size - 12) / 4);
    }
  }
  if (!font) {
    FUZZ_CHECK(faces == 0);
    FUZZ_CHECK(Sfnt::namePairs(file, Sfnt::kEnglishUs, nullptr).empty());
    FUZZ_CHECK(!Sfnt::englishFamilyName(file, u"", Sfnt::kEnglishUs, nullptr));
    FUZZ_CHECK(!Sfnt::collectionLanguage(file));
    return 0;
  }

  // The first face's own other language, so that the names of a second language are compared.
  const std::uint32_t first = firstFace(file), last = lastFace(file);
  const auto firstLanguage = Sfnt::firstNameLanguage(file, first);
  if (firstLanguage) FUZZ_CHECK(*firstLanguage != 0 && *firstLanguage != Sfnt::kEnglishUs);
  const std::uint32_t language = firstLanguage.value_or(0x0411);

  std::set<std::u16string> seen;
  std::uint64_t walked = 0;
  for (const std::uint32_t lang : {language, Sfnt::kEnglishUs}) {
    const Pairs pairs = Sfnt::namePairs(file, lang, nullptr);
    FUZZ_CHECK(pairs.size() <= std::max<std::uint32_t>(faces, 1));
    // The pairs are the faces that have both names, in face order. The faces are looked up one
    // by one as far as the pairs go (what namePairs itself read, so no more work) and a few more.
    Pairs expected;
    std::vector<std::pair<std::optional<std::u16string>, std::optional<std::u16string>>> faceNames;
    for (std::uint64_t face = first; face <= last && (expected.size() < pairs.size() || face < first + 8); ++face) {
      const auto index = static_cast<std::uint32_t>(face);
      const auto local = Sfnt::familyName(file, index, lang, nullptr);
      if (local) checkCopiedFromFile(*local, file, seen);
      const auto english =
          local ? Sfnt::familyName(file, index, Sfnt::kEnglishUs, nullptr) : std::nullopt;
      faceNames.emplace_back(local, english);
      if (local && english) expected.emplace_back(*local, *english);
    }
    walked = std::max<std::uint64_t>(walked, faceNames.size());
    // One call reads no more records than the file has bytes, which one face never needs: a
    // single font's pairs are all there are, a collection's stop early only when many faces
    // share long tables.
    if (kind == Sfnt::FileKind::SingleFont) FUZZ_CHECK(pairs == expected);
    FUZZ_CHECK(pairs.size() <= expected.size() && std::equal(pairs.begin(), pairs.end(), expected.begin()));
    // A decoder handed the ANSI bytes gives what the built-in widening does.
    FUZZ_CHECK(pairs == Sfnt::namePairs(file, lang, checkedDecode));
    for (const auto& [local, english] : pairs) checkCopiedFromFile(english, file, seen);

    // The English name that stands for a local one: a collection's first face of that name
    // decides (its English name, or none when it has none or the faces before it used up the
    // reading), a single font's English name stands for any; "@" in front stays in front and
    // changes nothing else. A few distinct names are enough: each lookup walks every face.
    std::set<std::u16string> tried;
    const auto singleEnglish = Sfnt::familyName(file, 0, Sfnt::kEnglishUs, nullptr);
    for (const auto& names : faceNames) {
      if (tried.size() == 4) break;
      if (!names.first || !tried.insert(*names.first).second) continue;
      const std::u16string& local = *names.first;
      const bool marked = local.starts_with(u'@');
      const std::u16string bare = marked ? local.substr(1) : local;
      std::optional<std::u16string> expectedEnglish;
      if (kind == Sfnt::FileKind::SingleFont) {
        expectedEnglish = singleEnglish;
      } else {
        // Without "@", the deciding face is at the latest the one the name came from; the face
        // of a name behind "@" may lie beyond the faces looked up.
        const auto decides = std::find_if(faceNames.begin(), faceNames.end(),
                                          [&](const auto& f) { return f.first == bare; });
        if (decides == faceNames.end()) continue;
        expectedEnglish = decides->second;
      }
      if (expectedEnglish && marked) expectedEnglish = u"@" + *expectedEnglish;
      const auto found = Sfnt::englishFamilyName(file, local, lang, nullptr);
      if (kind == Sfnt::FileKind::SingleFont) FUZZ_CHECK(found == expectedEnglish);
      if (found) FUZZ_CHECK(found == expectedEnglish);
      if (marked) continue;
      const auto withAt = Sfnt::englishFamilyName(file, u"@" + local, lang, nullptr);
      FUZZ_CHECK(withAt.has_value() == found.has_value());
      if (withAt) FUZZ_CHECK(*withAt == u"@" + *found);
    }
  }
  if (kind == Sfnt::FileKind::SingleFont) {
    FUZZ_CHECK(Sfnt::englishFamilyName(file, u"x", language, nullptr) ==
               Sfnt::familyName(file, 0, Sfnt::kEnglishUs, nullptr));
  }

  // A collection's language is the first face's that has one (or none, when the faces before
  // it used up the reading).
  const auto setLanguage = Sfnt::collectionLanguage(file);
  if (kind == Sfnt::FileKind::SingleFont) {
    FUZZ_CHECK(!setLanguage);
  } else if (setLanguage) {
    std::optional<std::uint16_t> expected;
    for (std::uint64_t face = first; face <= last && !expected; ++face)
      expected = Sfnt::firstNameLanguage(file, static_cast<std::uint32_t>(face));
    FUZZ_CHECK(setLanguage == expected);
  }

  // A prefix of the file (its own allocation, so that a read past its end is caught): what it
  // reads it reads from the same bytes, so it finds no face, name or language of a face that
  // the whole file does not, and every name it finds is the whole file's. (Not so for the
  // lookups over all faces: the whole file may spend its reading on records the prefix lacks.)
  const std::size_t cut = size * (1 + data[size - 1] % 7) / 8;
  const std::vector<std::uint8_t> prefixBytes(data, data + cut);
  const Sfnt::Bytes prefix(prefixBytes);
  current = prefix;
  if (cut >= 4) {
    FUZZ_CHECK(Sfnt::fileKind(prefix) == kind);
    FUZZ_CHECK(Sfnt::faceCount(prefix) <= faces);
  }
  for (std::uint64_t face = firstFace(prefix); face <= lastFace(prefix) && face < first + walked; ++face) {
    const auto index = static_cast<std::uint32_t>(face);
    for (const std::uint32_t lang : {language, Sfnt::kEnglishUs}) {
      const auto name = Sfnt::familyName(prefix, index, lang, checkedDecode);
      if (name) FUZZ_CHECK(name == Sfnt::familyName(file, index, lang, nullptr));
    }
    const auto other = Sfnt::firstNameLanguage(prefix, index);
    if (other) FUZZ_CHECK(other == Sfnt::firstNameLanguage(file, index));
  }
  return 0;
}
