// The name-table reader over the generated fixture files, well-formed and damaged.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "fonts/font_fixture.h"
#include "fonts/sfnt_names.h"

namespace Sfnt = Tessmark::Meridox::PAL::FontUtils::Sfnt;
using mxpal::test::fileBytes;
using mxpal::test::fixtureFont;

namespace {

const std::u16string kJapanese = u"\u30a8\u30e0\u30a8\u30c3\u30af\u30b9\u898b\u672c";
const std::u16string kJapaneseTwo = u"\u30a8\u30e0\u30a8\u30c3\u30af\u30b9\u4e8c";

std::vector<std::uint8_t> font(const wchar_t* name) {
  auto bytes = fileBytes(fixtureFont(name));
  EXPECT_FALSE(bytes.empty()) << "fixture missing";
  return bytes;
}

TEST(SfntNames, FamilyNamesPerLanguage) {
  const auto sample = font(L"mxsample.ttf");
  EXPECT_EQ(Sfnt::fileKind(sample), Sfnt::FileKind::SingleFont);
  EXPECT_EQ(Sfnt::faceCount(sample), 1u);
  EXPECT_EQ(Sfnt::familyName(sample, 0, 0x0409, nullptr), u"MxPal Sample");
  EXPECT_EQ(Sfnt::familyName(sample, 0, 0x0411, nullptr), kJapanese);
  EXPECT_EQ(Sfnt::familyName(sample, 0, 0x0407, nullptr), u"MxPal Beispiel");
  EXPECT_EQ(Sfnt::familyName(sample, 0, 0x040C, nullptr), std::nullopt);
  // Only a face of a collection has an index above 0.
  EXPECT_EQ(Sfnt::familyName(sample, 1, 0x0409, nullptr), std::nullopt);
  EXPECT_EQ(Sfnt::firstNameLanguage(sample, 0), 0x0407);

  EXPECT_EQ(Sfnt::englishFamilyName(sample, u"anything", 0x0411, nullptr), u"MxPal Sample");
  EXPECT_EQ(Sfnt::englishFamilyName(sample, u"@" + kJapanese, 0x0411, nullptr), u"@MxPal Sample");
  EXPECT_EQ(Sfnt::namePairs(sample, 0x0411, nullptr),
            (std::vector<std::pair<std::u16string, std::u16string>>{{kJapanese, u"MxPal Sample"}}));
  EXPECT_TRUE(Sfnt::namePairs(sample, 0x040C, nullptr).empty());
  // The character set comes from a collection's names only.
  EXPECT_EQ(Sfnt::collectionLanguage(sample), std::nullopt);
}

TEST(SfntNames, CollectionFacesAreNumberedFromOne) {
  const auto collection = font(L"mxcollection.ttc");
  EXPECT_EQ(Sfnt::fileKind(collection), Sfnt::FileKind::Collection);
  EXPECT_EQ(Sfnt::faceCount(collection), 2u);
  EXPECT_EQ(Sfnt::familyName(collection, 1, 0x0409, nullptr), u"MxPal Collection One");
  EXPECT_EQ(Sfnt::familyName(collection, 2, 0x0409, nullptr), u"MxPal Collection Two");
  EXPECT_EQ(Sfnt::familyName(collection, 2, 0x0411, nullptr), kJapaneseTwo);
  // The first face has only English and language-0 names: the second decides.
  EXPECT_EQ(Sfnt::firstNameLanguage(collection, 1), std::nullopt);
  EXPECT_EQ(Sfnt::collectionLanguage(collection), 0x0411);
  EXPECT_EQ(Sfnt::englishFamilyName(collection, kJapaneseTwo, 0x0411, nullptr), u"MxPal Collection Two");
  EXPECT_EQ(Sfnt::englishFamilyName(collection, u"@" + kJapaneseTwo, 0x0411, nullptr),
            u"@MxPal Collection Two");
  // In a collection the candidate must be one of the names.
  EXPECT_EQ(Sfnt::englishFamilyName(collection, u"MxPal Collection One", 0x0411, nullptr), std::nullopt);
  EXPECT_EQ(Sfnt::namePairs(collection, 0x0411, nullptr),
            (std::vector<std::pair<std::u16string, std::u16string>>{{kJapaneseTwo, u"MxPal Collection Two"}}));
}

TEST(SfntNames, DamagedFilesEndTheReadingQuietly) {
  const auto truncated = font(L"truncated.ttf");
  EXPECT_EQ(Sfnt::familyName(truncated, 0, 0x0409, nullptr), std::nullopt);
  EXPECT_TRUE(Sfnt::namePairs(truncated, 0x0411, nullptr).empty());
  EXPECT_EQ(Sfnt::englishFamilyName(truncated, u"x", 0x0411, nullptr), std::nullopt);

  for (const wchar_t* name : {L"pastend.ttf", L"manytables.ttf"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    const auto bytes = font(name);
    EXPECT_EQ(Sfnt::familyName(bytes, 0, 0x0409, nullptr), std::nullopt);
    EXPECT_EQ(Sfnt::firstNameLanguage(bytes, 0), std::nullopt);
  }

  // A stored count of 0xFFFFFFFF is cut to the offsets the file holds; the real faces still read.
  const auto huge = font(L"hugecount.ttc");
  EXPECT_LE(Sfnt::faceCount(huge), (huge.size() - 12) / 4);
  EXPECT_EQ(Sfnt::familyName(huge, 2, 0x0411, nullptr), kJapaneseTwo);
  EXPECT_EQ(Sfnt::familyName(huge, 0xFFFFFFFF, 0x0409, nullptr), std::nullopt);
  EXPECT_EQ(Sfnt::collectionLanguage(huge), 0x0411);
  EXPECT_EQ(Sfnt::namePairs(huge, 0x0411, nullptr).front().second, u"MxPal Collection Two");

  // An odd byte length: the last byte is no unit.
  EXPECT_EQ(Sfnt::familyName(font(L"oddname.ttf"), 0, 0x0409, nullptr), u"MxPal Sampl");

  EXPECT_EQ(Sfnt::fileKind(font(L"notafont.ttf")), Sfnt::FileKind::NotAFont);
  EXPECT_EQ(Sfnt::faceCount(font(L"notafont.ttf")), 0u);
  EXPECT_TRUE(Sfnt::namePairs(font(L"notafont.ttf"), 0x0409, nullptr).empty());
  const std::uint8_t shortFile[] = {'t', 't', 'c'};
  EXPECT_EQ(Sfnt::fileKind(shortFile), Sfnt::FileKind::Unreadable);
  const std::uint8_t headerOnly[] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Sfnt::faceCount(headerOnly), 0u);
  EXPECT_EQ(Sfnt::collectionLanguage(headerOnly), std::nullopt);
}

// Big-endian bytes of a collection built in the test.
struct Sfnt16 {
  std::vector<std::uint8_t> bytes;
  void u16(std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
};

// A directory with one "name" table at nameAt.
void directoryAt(Sfnt16& out, std::uint32_t nameAt) {
  out.u32(0x00010000);
  out.u16(1);
  out.u16(16);
  out.u16(0);
  out.u16(0);
  out.tag("name");
  out.u32(0);
  out.u32(nameAt);
  out.u32(0);
}

// A collection of many faces, each with its own directory and names, reads in full.
TEST(SfntNames, EveryFaceOfALargeCollection) {
  constexpr std::uint32_t kFaces = 300;
  Sfnt16 out;
  out.tag("ttcf");
  out.u32(0x00010000);
  out.u32(kFaces);
  const std::size_t offsets = out.bytes.size();
  out.bytes.resize(offsets + 4 * kFaces);
  std::vector<std::pair<std::u16string, std::u16string>> expected;
  for (std::uint32_t face = 0; face < kFaces; ++face) {
    const std::u16string local = u"\u9854" + std::u16string(1, static_cast<char16_t>(u'A' + face % 26));
    const std::u16string english = u"Face " + std::u16string(1, static_cast<char16_t>(u'A' + face % 26));
    expected.emplace_back(local, english);
    const auto here = static_cast<std::uint32_t>(out.bytes.size());
    for (int i = 0; i < 4; ++i) out.bytes[offsets + 4 * face + i] = static_cast<std::uint8_t>(here >> (24 - 8 * i));
    directoryAt(out, here + 28);
    out.u16(0);
    out.u16(2);
    out.u16(6 + 2 * 12);
    out.u16(3), out.u16(1), out.u16(0x0409), out.u16(1), out.u16(2 * english.size()), out.u16(0);
    out.u16(3), out.u16(1), out.u16(0x0411), out.u16(1), out.u16(2 * local.size()), out.u16(2 * english.size());
    for (char16_t unit : english + local) out.u16(unit);
  }
  EXPECT_EQ(Sfnt::faceCount(out.bytes), kFaces);
  EXPECT_EQ(Sfnt::namePairs(out.bytes, 0x0411, nullptr), expected);
  EXPECT_EQ(Sfnt::englishFamilyName(out.bytes, expected.back().first, 0x0411, nullptr), expected.back().second);
  EXPECT_EQ(Sfnt::collectionLanguage(out.bytes), 0x0411);
}

// A crafted collection whose million faces share one name table of 65535 records that never
// match: read face by face that is 65535 x 10^6 records, hours of work. A call visits no more
// records than the file has bytes, so each lookup ends at once and finds nothing.
TEST(SfntNames, FacesSharingOneLongTableCostNoMoreThanTheFileSize) {
  constexpr std::uint32_t kFaces = 1'000'000;
  constexpr std::uint32_t kRecords = 65535;
  Sfnt16 out;
  out.tag("ttcf");
  out.u32(0x00010000);
  out.u32(kFaces);
  const std::uint32_t directory = 12 + 4 * kFaces;
  for (std::uint32_t face = 0; face < kFaces; ++face) out.u32(directory);
  directoryAt(out, directory + 28);
  out.u16(0);
  out.u16(kRecords);
  out.u16(6 + 12 * kRecords);
  // English style names: no family name in any language, and no language other than English.
  for (std::uint32_t i = 0; i < kRecords; ++i)
    out.u16(3), out.u16(1), out.u16(0x0409), out.u16(2), out.u16(0), out.u16(0);
  ASSERT_EQ(Sfnt::faceCount(out.bytes), kFaces);
  EXPECT_TRUE(Sfnt::namePairs(out.bytes, 0x0411, nullptr).empty());
  EXPECT_EQ(Sfnt::englishFamilyName(out.bytes, u"x", 0x0411, nullptr), std::nullopt);
  EXPECT_EQ(Sfnt::collectionLanguage(out.bytes), std::nullopt);
  EXPECT_EQ(Sfnt::familyName(out.bytes, kFaces, 0x0409, nullptr), std::nullopt);
}

// Every cut of a font is read without passing its end: each cut ends where an inaccessible
// page begins, so a read past it faults. A name found in a cut is the whole name.
TEST(SfntNames, EveryCutOfAFontStaysInBounds) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  auto* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
  for (const wchar_t* name : {L"mxsample.ttf", L"mxcollection.ttc"}) {
    const auto bytes = font(name);
    ASSERT_LE(bytes.size(), page);
    const std::uint32_t face = Sfnt::fileKind(bytes) == Sfnt::FileKind::Collection ? 2 : 0;
    const auto whole = Sfnt::familyName(bytes, face, 0x0409, nullptr);
    ASSERT_TRUE(whole.has_value());
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
      std::uint8_t* cut = base + page - size;
      std::copy(bytes.begin(), bytes.begin() + size, cut);
      const Sfnt::Bytes view(cut, size);
      const auto found = Sfnt::familyName(view, face, 0x0409, nullptr);
      if (found) {
        EXPECT_EQ(*found, *whole) << "cut at " << size;
      }
      Sfnt::namePairs(view, 0x0411, nullptr);
      Sfnt::englishFamilyName(view, kJapaneseTwo, 0x0411, nullptr);
      Sfnt::collectionLanguage(view);
    }
  }
  VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace
