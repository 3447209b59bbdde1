// How resource-module names are classified, completed and searched, and how added folders are
// taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/resource_rules.h"

namespace {

namespace detail = Tessmark::Meridox::PAL::Resources::detail;
using detail::NameClass;
using Paths = std::vector<std::wstring>;

// The drive is judged before the folders: "C:dir\res.dll" contains a folder but has no separator
// right after the colon, so it is unsupported. A name starting with a single separator is
// unsupported as well, while two of them make it absolute. The one-letter name covers input too
// short to hold a drive.
TEST(ResourceNames, ClassesByFirstSeparatorAndDrive) {
  struct Case {
    const wchar_t* name;
    NameClass expected;
  } cases[] = {
      {L"C:\\res\\strings.dll", NameClass::Absolute},
      {L"C:/res.dll", NameClass::Absolute},
      {L"\\\\server\\share\\res.dll", NameClass::Absolute},
      {L"de-DE\\res.dll", NameClass::WithFolders},
      {L"a/b/res.dll", NameClass::WithFolders},
      {L"res.dll", NameClass::BareName},
      {L"r", NameClass::BareName},
      {L"\\res.dll", NameClass::Unsupported},
      {L"/res.dll", NameClass::Unsupported},
      {L"C:res.dll", NameClass::Unsupported},
      {L"C:dir\\res.dll", NameClass::Unsupported},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::classify(c.name), c.expected) << c.name;
}

// An extension needs at least one character after the last dot of the file name itself, so
// "strings." still gets ".dll" and ends up with two dots. The bare file name starts after the last
// separator or the drive colon, which is why "C:res" gives "res.dll".
TEST(ResourceNames, ExtensionAndBareFileName) {
  struct Case {
    const wchar_t* name;
    const wchar_t* completed;
    const wchar_t* fileName;
  } cases[] = {
      {L"strings", L"strings.dll", L"strings.dll"},
      {L"strings.res", L"strings.res", L"strings.res"},
      {L"strings.", L"strings..dll", L"strings..dll"},
      {L"de.DE\\strings", L"de.DE\\strings.dll", L"strings.dll"},  // a dot in a folder is no extension
      {L"C:\\a.b/res", L"C:\\a.b/res.dll", L"res.dll"},
      {L"C:\\res\\x.DLL", L"C:\\res\\x.DLL", L"x.DLL"},
      {L"C:res", L"C:res.dll", L"res.dll"},
  };
  for (const Case& c : cases) {
    const detail::CompletedName completed = detail::completeName(c.name);
    EXPECT_EQ(completed.name, c.completed) << c.name;
    EXPECT_EQ(completed.fileName, c.fileName) << c.name;
  }
}

TEST(ResourceNames, MapOrderIgnoresAsciiCaseAndFallsBackForOtherText) {
  const detail::FileNameLess less;
  // Neither name sorts before the other, which is how an ordered map recognises equal keys. Both
  // spellings therefore share one entry.
  EXPECT_FALSE(less(L"RES.DLL", L"res.dll"));
  EXPECT_FALSE(less(L"res.dll", L"RES.DLL"));
  // By plain character codes "B" (66) would come before "a" (97); with letter case ignored, "a"
  // comes first.
  EXPECT_TRUE(less(L"a.dll", L"B.dll"));
  EXPECT_TRUE(less(L"res", L"res.dll"));
  // From the first unit at or above 128 on, the runtime's comparison decides for the whole text.
  EXPECT_EQ(less(L"x\u00e9.dll", L"X\u00e9.dll"), _wcsicmp(L"x\u00e9.dll", L"X\u00e9.dll") < 0);
  EXPECT_FALSE(less(L"\u00e9.dll", L"\u00e9.dll"));
}

TEST(ResourceSearch, CandidatesInOrderWithTheLanguageForBareNames) {
  // The empty folder must give no candidate, and a folder that already ends in either kind of
  // separator gets no second one: "D:\vert2/" becomes "D:\vert2/de-DE\strings.dll".
  const Paths verticals{L"D:\\vert1", L"", L"D:\\vert2/"};
  const Paths added{L"E:\\added\\"};
  EXPECT_EQ(detail::candidatePaths(L"strings.dll", NameClass::BareName, L"C:\\app\\", verticals, added, L"de-DE"),
            (Paths{L"C:\\app\\de-DE\\strings.dll", L"D:\\vert1\\de-DE\\strings.dll",
                   L"D:\\vert2/de-DE\\strings.dll", L"E:\\added\\de-DE\\strings.dll"}));
  // A name with folders gets no language folder; an empty module folder is skipped.
  EXPECT_EQ(detail::candidatePaths(L"fr-FR\\strings.dll", NameClass::WithFolders, L"", verticals, {}, L"de-DE"),
            (Paths{L"D:\\vert1\\fr-FR\\strings.dll", L"D:\\vert2/fr-FR\\strings.dll"}));
  // Without a language the name goes straight into the folder.
  EXPECT_EQ(detail::candidatePaths(L"s.dll", NameClass::BareName, L"C:\\app", {}, {}, L""),
            (Paths{L"C:\\app\\s.dll"}));
}

TEST(ResourceSearch, BesideAModule) {
  EXPECT_EQ(detail::pathBesideModule(L"C:\\app\\plugin.dll", L"s.dll", NameClass::BareName, L"de-DE"),
            L"C:\\app\\de-DE\\s.dll");
  EXPECT_EQ(detail::pathBesideModule(L"C:\\app\\plugin.dll", L"fr\\s.dll", NameClass::WithFolders, L"de-DE"),
            L"C:\\app\\fr\\s.dll");
  // A module path without a folder part gives no place to look, so the result is empty. The next
  // case shows the same for a separator at the very start.
  EXPECT_EQ(detail::pathBesideModule(L"plugin.dll", L"s.dll", NameClass::BareName, L"de-DE"), L"");
  EXPECT_EQ(detail::pathBesideModule(L"\\plugin.dll", L"s.dll", NameClass::BareName, L"de-DE"), L"");
  EXPECT_EQ(detail::pathBesideModule(L"", L"s.dll", NameClass::BareName, L"de-DE"), L"");
}

TEST(ResourceSearch, AddedFolders) {
  const std::wstring module = L"C:\\app\\";
  // Relative pieces are placed below the module folder, and the second "a" is dropped because the
  // first has already been taken from the same list.
  EXPECT_EQ(detail::foldersToAdd(L"a;b;a", module, {}, {}), (Paths{L"C:\\app\\a", L"C:\\app\\b"}));
  // Empty pieces, a path with only a leading separator and a drive without one are all skipped.
  // The module folder comes without its trailing separator here, and one is inserted.
  EXPECT_EQ(detail::foldersToAdd(L";;D:\\res;;sub\\dir;\\rooted;C:drive;\\\\srv\\share", L"C:\\app", {}, {}),
            (Paths{L"D:\\res", L"C:\\app\\sub\\dir", L"\\\\srv\\share"}));
  // Already among the vertical or added folders, letter case aside.
  EXPECT_EQ(detail::foldersToAdd(L"D:\\VERT;c:\\APP\\x;new", module, {L"d:\\vert"}, {L"C:\\app\\X"}),
            (Paths{L"C:\\app\\new"}));
  // Without a module folder a relative piece has nothing to be taken beside.
  EXPECT_EQ(detail::foldersToAdd(L"rel;D:\\abs", L"", {}, {}), (Paths{L"D:\\abs"}));
}

TEST(ResourceSearch, LocaleFolderJoinedWithName) {
  EXPECT_EQ(detail::joinResourceName(L"de-DE", L"strings"), L"de-DE\\strings");
  EXPECT_EQ(detail::joinResourceName(L"de-DE\\", L"strings"), L"de-DE\\strings");
  // An absolute name is returned as it is, because a locale folder in front would break the path.
  // An empty name stays empty instead of turning into the folder alone.
  EXPECT_EQ(detail::joinResourceName(L"de-DE", L"C:\\res\\strings.dll"), L"C:\\res\\strings.dll");
  EXPECT_EQ(detail::joinResourceName(L"", L"strings"), L"strings");
  EXPECT_EQ(detail::joinResourceName(L"de-DE", L""), L"");
}

}  // namespace
