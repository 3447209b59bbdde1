// The FreeType catalogue and face functions over the generated fixture fonts.
#include <windows.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <list>

#include "fonts/font_fixture.h"
#include "fonts/font_folder.h"
#include "pal/fonts.h"
#include "pal/settings.h"

namespace {

namespace FreeTypeFontUtils = Tessmark::Meridox::PAL::FreeTypeFontUtils;
namespace fs = std::filesystem;
using namespace mxpal::test;

// Converts through the ANSI code page in two calls. The first returns the length n with the
// terminator counted, so the string holds n - 1 characters and the second call's terminator lands
// on the string's own. If the first call fails, n is 0 and the second call writes nothing, which
// leaves an empty string.
std::string ansi(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The reader takes a narrow path and returns one record per face, with the path and names wide.
// The fixture file must therefore have a path that the ANSI code page can hold.
TEST(FreeTypeFonts, RecordsOfEveryFaceOfAFile) {
  const std::wstring collection = fixtureFont(L"mxcollection.ttc");
  const auto faces = FreeTypeFontUtils::getFontInformationFromFile(ansi(collection));
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].name, L"MxPal Collection One");
  EXPECT_EQ(faces[1].faceName, L"MxPal Collection Two");
  // Both faces repeat the path and file name of the one file they share. The full name is the face
  // name plus the style, such as "MxPal Collection One Regular".
  for (const auto& face : faces) {
    EXPECT_EQ(face.filePath, collection);
    EXPECT_EQ(face.fileName, L"mxcollection.ttc");
    EXPECT_EQ(face.style, L"Regular");
    EXPECT_EQ(face.fullName, face.faceName + L" Regular");
    EXPECT_EQ(face.pitch, FontUtils::FontPitchVariable);
    EXPECT_EQ(face.family, FontUtils::FontFamilyDontCare);
    EXPECT_EQ(face.weight, 4u);
    EXPECT_EQ(face.charset, CharsetDefault);  // a Unicode character map
    EXPECT_FALSE(face.attributes.bold);
  }
  // The bold counterpart of the checks above: the style becomes part of the full name, the flag is
  // set and the weight is 7 instead of 4.
  const auto heavy = FreeTypeFontUtils::getFontInformationFromFile(ansi(fixtureFont(L"mxheavy.ttf")));
  ASSERT_EQ(heavy.size(), 1u);
  EXPECT_EQ(heavy[0].fullName, L"MxPal Heavy Bold");
  EXPECT_TRUE(heavy[0].attributes.bold);
  EXPECT_EQ(heavy[0].weight, 7u);

  // Failure is reported as an empty list, with no partial record. The streamed name tells which of
  // the three inputs broke the rule.
  for (const wchar_t* unreadable : {L"no-such.ttf", L"manytables.ttf", L"notafont.ttf"})
    EXPECT_TRUE(FreeTypeFontUtils::getFontInformationFromFile(ansi(fixtureFont(unreadable))).empty())
        << testing::PrintToString(std::wstring(unreadable));
  EXPECT_TRUE(FreeTypeFontUtils::getFontInformationFromFile("").empty());
}

// A collection of many faces reads in full; one that claims 131072 faces of which only the
// first exists is read in a moment, not at 131072 reads of its whole offset table.
TEST(FreeTypeFonts, CollectionsClaimingManyFaces) {
  // First and last names are numbered 000 and 299, so with a size of 300 these two checks catch a
  // cut list or a shifted order.
  const auto faces = FreeTypeFontUtils::getFontInformationFromFile(ansi(fixtureFont(L"manyfaces.ttc")));
  ASSERT_EQ(faces.size(), 300u);
  EXPECT_EQ(faces.front().faceName, L"MxPal Face 000");
  EXPECT_EQ(faces.back().faceName, L"MxPal Face 299");

  // The face that was read before the missing ones is kept: the list has one record and is not
  // emptied by the failure after it.
  const auto crafted = FreeTypeFontUtils::getFontInformationFromFile(ansi(fixtureFont(L"manyoffsets.ttc")));
  ASSERT_EQ(crafted.size(), 1u);
  EXPECT_EQ(crafted[0].faceName, L"MxPal Collection One");
}

// Registered files are read by their wide path: a name the ANSI code page cannot hold opens
// that file, not the look-alike its best-fit conversion names.
TEST(FreeTypeFonts, RegisteredFilesInPathOrder) {
  // Registration lasts beyond the call that makes it, so the exact counts below hold only in a
  // process where no other font has been registered.
  TempFolder folder;
  // The hex escape ends at the dot, which is no hex digit, so the name is "pr", the single
  // character U+014D and ".ttf".
  const std::wstring unicodeName = folder / L"pr\x014D.ttf";
  ASSERT_TRUE(copyTo(fixtureFont(L"mxsample.ttf"), unicodeName));
  ASSERT_TRUE(copyTo(fixtureFont(L"mxheavy.ttf"), folder / L"pro.ttf"));  // the look-alike
  ASSERT_TRUE(copyTo(fixtureFont(L"mxcollection.ttc"), folder / L"a.ttc"));
  // Registered in the opposite order to the one expected from the catalogue, so that a list kept
  // in registration order would fail.
  ASSERT_TRUE(FreeTypeFontUtils::addExternalFont(unicodeName));
  ASSERT_TRUE(FreeTypeFontUtils::addExternalFont(folder / L"a.ttc"));
  // A file already registered and a file that does not exist are both refused, and neither may add
  // to the three records counted next.
  EXPECT_FALSE(FreeTypeFontUtils::addExternalFont(folder / L"a.ttc"));
  EXPECT_FALSE(FreeTypeFontUtils::addExternalFont(folder / L"missing.ttf"));

  // Two registered files give three records, as a.ttc holds two faces. The copy named pro.ttf lies
  // in the same folder but is not registered, so it must not appear.
  const auto& fonts = FreeTypeFontUtils::getAllFontsInformation();
  ASSERT_EQ(fonts.size(), 3u) << "no package font folder in this process";
  EXPECT_EQ(fonts[0].faceName, L"MxPal Collection One");
  EXPECT_EQ(fonts[1].faceName, L"MxPal Collection Two");
  // Tells the two files apart by content: had the look-alike been opened, the face here would be
  // "MxPal Heavy".
  EXPECT_EQ(fonts[2].faceName, L"MxPal Sample");
  EXPECT_EQ(fonts[2].filePath, unicodeName);
  EXPECT_EQ(fonts[2].fileName, L"pr\x014D.ttf");
  // Unchanged until a new file is registered.
  EXPECT_EQ(&FreeTypeFontUtils::getAllFontsInformation(), &fonts);
  EXPECT_EQ(FreeTypeFontUtils::getAllFontsInformation().size(), 3u);

  // A relative path is registered in its absolute form, ".." climbing from the current folder.
  wchar_t current[MAX_PATH];
  // Kept for the restore below, as the current folder belongs to the whole process and not to this
  // test.
  GetCurrentDirectoryW(MAX_PATH, current);
  const std::wstring sub = folder / L"sub";
  ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW(sub.c_str()));
  // Resolves to the a.ttc registered above and is refused as a duplicate. The next path resolves
  // to a file not yet registered and is accepted.
  EXPECT_FALSE(FreeTypeFontUtils::addExternalFont(L"..\\a.ttc"));
  EXPECT_TRUE(FreeTypeFontUtils::addExternalFont(L"..\\pro.ttf"));
  // Must come before the removal, since Windows does not delete a folder that is a process's
  // current one.
  SetCurrentDirectoryW(current);
  RemoveDirectoryW(sub.c_str());
  // The new registration makes the catalogue grow from 3 to 4. In path order pro.ttf comes after
  // the two faces of a.ttc and before the U+014D name, because "o" is U+006F, hence index 2.
  EXPECT_EQ(FreeTypeFontUtils::getAllFontsInformation().size(), 4u);
  EXPECT_EQ(FreeTypeFontUtils::getAllFontsInformation()[2].filePath, folder / L"pro.ttf");
}

TEST(FreeTypeFonts, FontFilesOfAFolderOldestFirst) {
  TempFolder folder;
  // The number is the file's age order in minutes. The files that must be left out, c.otf, e.txt
  // and the extensionless ttf, are the oldest, so any that slipped through would lead the list.
  // The mixed-case names show that the extension is matched without regard to case.
  const std::pair<const wchar_t*, int> files[] = {{L"c.otf", 1}, {L"a.ttf", 3}, {L"b.TTC", 2}, {L"d.TtF", 2},
                                                   {L"e.txt", 0}, {L"ttf", 0}};
  for (const auto& [name, minutes] : files) {
    ASSERT_TRUE(copyTo(fixtureFont(L"mxsample.ttf"), folder / name));
    // File times count units of 100 nanoseconds, so 600000000 of them are one minute: a.ttf is
    // stamped three minutes after the base time and b.TTC two.
    ASSERT_TRUE(setWriteTime(folder / name, 130000000000000000ll + minutes * 600000000ll));
  }
  // A folder whose name ends in a font extension is not a font file and must not be listed.
  ASSERT_TRUE(CreateDirectoryW((folder / L"f.ttf").c_str(), nullptr));
  const auto found = FreeTypeFontUtils::fontFilesOf(folder.path());
  RemoveDirectoryW((folder / L"f.ttf").c_str());
  std::vector<std::wstring> names;
  for (const auto& path : found) names.push_back(path.filename().wstring());
  // b and d were written at the same time and keep the folder's order.
  std::vector<std::wstring> expected = {L"b.TTC", L"d.TtF", L"a.ttf"};
  // Either order of the tied pair is accepted by swapping the expectation. The size test comes
  // first because names[0] does not exist in an empty result.
  if (names.size() == 3 && names[0] == L"d.TtF") std::swap(expected[0], expected[1]);
  EXPECT_EQ(names, expected);
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(FreeTypeFontUtils::fontFilesOf(folder / L"missing").empty());
}

// The package's font folder (here an absolute "FontsDirectory" of the product's machine root)
// comes first, oldest file first, then the registered files.
TEST(FreeTypeFonts, PackageFolderThenRegisteredFiles) {
  TempFolder folder;
  ASSERT_TRUE(copyTo(fixtureFont(L"mxsample.ttf"), folder / L"a.ttf"));
  ASSERT_TRUE(copyTo(fixtureFont(L"mxcollection.ttc"), folder / L"b.TTC"));
  // Holds a readable font, yet its extension keeps it out of the expected list at the end.
  ASSERT_TRUE(copyTo(fixtureFont(L"mxheavy.ttf"), folder / L"c.otf"));
  ASSERT_TRUE(setWriteTime(folder / L"a.ttf", 130000000000000000ll));
  // Older than a.ttf, so the expected order is the reverse of the order by name.
  ASSERT_TRUE(setWriteTime(folder / L"b.TTC", 120000000000000000ll));
  TestKeyPath roots;
  const std::wstring product = roots / L"Product";
  ASSERT_TRUE(createKey(HKEY_LOCAL_MACHINE, product + L"\\Settings.Package"));
  // The registry takes the size in bytes with the terminator included: (length + 1) times the size
  // of a wide character.
  ASSERT_TRUE(setRawValue(HKEY_LOCAL_MACHINE, product + L"\\Settings.Package", L"FontsDirectory", REG_SZ,
                          folder.path().c_str(), static_cast<DWORD>((folder.path().size() + 1) * sizeof(wchar_t))));
  // Runs after the value is written and before the catalogue is first asked for, so the folder is
  // in place when the fonts are listed.
  Tessmark::Meridox::PAL::Settings::Roots::initializeFromRoots(nullptr, product.c_str(), MxLocale(L"en", L"US"));
  ASSERT_TRUE(FreeTypeFontUtils::addExternalFont(fixtureFont(L"mxheavy.ttf")));

  // Joining file and face name lets one comparison check the count, the order and which face came
  // from which file.
  const auto& fonts = FreeTypeFontUtils::getAllFontsInformation();
  std::vector<std::wstring> seen;
  for (const auto& font : fonts) seen.push_back(font.fileName + L":" + font.faceName);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"b.TTC:MxPal Collection One", L"b.TTC:MxPal Collection Two",
                                              L"a.ttf:MxPal Sample", L"mxheavy.ttf:MxPal Heavy"}));
}

// The faces read stay open for the process's life: an updater must still be able to write,
// rename and delete their files meanwhile, and so put a new file in place of one (the name of
// a file still open is freed by a rename; a deleted one goes when its last handle closes).
TEST(FreeTypeFonts, FilesOfOpenFacesCanBeUpdated) {
  TempFolder folder;
  const std::wstring held = folder / L"held.ttf", aside = folder / L"held.old";
  ASSERT_TRUE(copyTo(fixtureFont(L"mxsample.ttf"), held));
  ASSERT_EQ(FreeTypeFontUtils::getFontInformationFromFile(ansi(held)).size(), 1u);

  const HANDLE writer = CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "write: " << GetLastError();
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  ASSERT_TRUE(MoveFileExW(held.c_str(), aside.c_str(), 0)) << "rename: " << GetLastError();
  ASSERT_TRUE(copyTo(fixtureFont(L"mxheavy.ttf"), held));
  EXPECT_EQ(fileBytes(held), fileBytes(fixtureFont(L"mxheavy.ttf")));
  EXPECT_TRUE(DeleteFileW(aside.c_str())) << "delete: " << GetLastError();
}

// Owns the FreeType library, the faces opened from memory and the bytes behind them.
class FaceFunctions : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(FT_Init_FreeType(&library_), 0); }
  // Faces go first: FT_Done_FreeType also destroys the faces still open, so releasing them
  // afterwards would free them twice. The byte buffers outlive both, as they are members destroyed
  // after TearDown.
  void TearDown() override {
    for (FT_Face face : faces_) FT_Done_Face(face);
    FT_Done_FreeType(library_);
  }
  // Returns null after recording a failure when the face cannot be opened, so callers assert the
  // result before using it.
  FT_Face open(const wchar_t* name) {
    const std::vector<std::uint8_t> bytes = fileBytes(fixtureFont(name));
    // FreeType reads from this memory for as long as the face lives and makes no copy, so the
    // bytes are stored in the fixture and the stored copy is what the face is given.
    buffers_.push_back(bytes);
    FT_Face face = nullptr;
    EXPECT_EQ(FT_New_Memory_Face(library_, buffers_.back().data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
    if (face) faces_.push_back(face);
    return face;
  }
  FT_Library library_ = nullptr;
  std::vector<FT_Face> faces_;
  // A list, as its elements stay where they are when another buffer is added.
  std::list<std::vector<std::uint8_t>> buffers_;
};

TEST_F(FaceFunctions, CharsetAndFirstCharacterCode) {
  FT_Face symbol = open(L"mxsymbol.ttf");
  FT_Face text = open(L"mxsample.ttf");
  FT_Face noMap = open(L"nocmap.ttf");
  ASSERT_TRUE(symbol && text && noMap);
  ASSERT_EQ(noMap->num_charmaps, 0);
  EXPECT_EQ(get_first_char_code_offset(symbol), 0xF000ul);
  // The call does more than return an offset: afterwards the symbol map is the face's active one.
  EXPECT_EQ(symbol->charmap->encoding, FT_ENCODING_MS_SYMBOL);
  EXPECT_EQ(get_first_char_code_offset(text), 0ul);
  // A face without any character map gives offset 0 and, below, the default charset, just as the
  // text face does.
  EXPECT_EQ(get_first_char_code_offset(noMap), 0ul);
  EXPECT_EQ(get_font_charset(symbol), CharsetDefault);
  EXPECT_EQ(get_font_charset(text), CharsetDefault);
  EXPECT_EQ(get_font_charset(noMap), CharsetDefault);
}

TEST_F(FaceFunctions, SpacingDeltaOfAWidthFactor) {
  FT_Face face = open(L"mxsample.ttf");
  ASSERT_TRUE(face);
  // "x" advances 1024 of 2048 units: about 10 pixels (640 in 26.6) at 20 pixels per em, as the
  // hinter rounds it.
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 20), 0);
  // Matrix entries are 16.16 fixed point, so 0x10000 is 1. Loading a glyph applies the face's
  // transform to its advance, and the identity keeps the reference advance unchanged.
  FT_Matrix identity = {0x10000, 0, 0, 0x10000};
  FT_Vector origin = {0, 0};
  FT_Set_Transform(face, &identity, &origin);
  ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, 'x'), 0), 0);
  const FT_Pos advance = face->glyph->advance.x;
  ASSERT_NEAR(advance, 640, 64);

  FT_Vector delta = get_text_spacing_delta(1.5, face, identity, origin);
  // The delta is the advance times (factor - 1): with an advance of 640, factor 1.5 gives 320 and
  // factor 0.7 gives -192.
  EXPECT_EQ(delta.x, advance / 2);
  EXPECT_EQ(delta.y, 0);
  delta = get_text_spacing_delta(0.7, face, identity, origin);
  EXPECT_EQ(delta.x, static_cast<FT_Pos>(std::trunc(advance * (0.7 - 1.0))));  // toward zero
  // A transform that turns the text upright moves the advance onto y.
  FT_Matrix quarterTurn = {0, -0x10000, 0x10000, 0};
  // The matrix maps (x, y) to (-y, x), so at factor 2 a delta of (640, 0) becomes (0, 640).
  delta = get_text_spacing_delta(2.0, face, quarterTurn, origin);
  EXPECT_EQ(delta.x, 0);
  EXPECT_EQ(delta.y, advance);
  FT_Matrix doubled = {0x20000, 0, 0, 0x20000};
  // At factor 1 there is no extra space, so even a doubling transform has nothing to scale.
  delta = get_text_spacing_delta(1.0, face, doubled, origin);
  EXPECT_EQ(delta.x, 0);
  EXPECT_EQ(delta.y, 0);
  // Factor 1 left the quarter turn in place.
  EXPECT_EQ(get_text_spacing_delta(1.5, face, quarterTurn, origin).y, advance / 2);
}

}  // namespace
