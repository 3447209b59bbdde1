// The pure Windows path rules and attribute decisions.
#include <gtest/gtest.h>

#include "filesystem/path_rules.h"

namespace Rules = Tessmark::Meridox::PAL::FileSystem::Rules;
using std::filesystem::file_type;
using std::filesystem::perms;

TEST(PathRules, RootNames) {
  struct Case { const wchar_t* text; const wchar_t* rootName; const wchar_t* rootDirectory; bool absolute; };
  // Drive and root directory are both needed for an absolute drive path: C:a lacks the directory
  // and \a lacks the drive, so neither is absolute. A network share is absolute even with nothing
  // after it. The parts keep the separators as written, as in c:/a.
  const Case cases[] = {
      {L"C:\\a\\b", L"C:", L"\\", true},
      {L"c:/a", L"c:", L"/", true},
      {L"C:a", L"C:", L"", false},
      {L"\\a", L"", L"\\", false},
      {L"a\\b", L"", L"", false},
      {L"\\\\server\\share\\dir", L"\\\\server\\share", L"\\", true},
      {L"//server/share", L"//server/share", L"", true},
      {L"\\\\server", L"\\\\server", L"", true},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:", L"\\", true},
      {L"\\\\?\\UNC\\srv\\sh\\f", L"\\\\?\\UNC\\srv\\sh", L"\\", true},
      {L"\\\\?\\Volume{1234}\\f", L"\\\\?\\Volume{1234}", L"\\", true},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe", L"\\", true},
      {L"", L"", L"", false},
  };
  for (const Case& c : cases) {
    const Rules::Parts parts = Rules::split(c.text);
    EXPECT_EQ(parts.rootName, c.rootName) << c.text;
    EXPECT_EQ(parts.rootDirectory, c.rootDirectory) << c.text;
    EXPECT_EQ(Rules::isAbsolute(c.text), c.absolute) << c.text;
  }
}

TEST(PathRules, Normalized) {
  // In the first row the first ".." removes a, and the second finds nothing left above the root
  // and is dropped, giving C:\b. The root keeps its own text while separators between elements
  // become backslashes, so C:/x/./y/../z ends as C:/x\z. A trailing separator survives only if an
  // element is left before it.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"C:\\a\\..\\..\\b", L"C:\\b"},
      {L"../x", L"x"},
      {L"a/../../b", L"b"},
      {L"a/./b/../c", L"a\\c"},
      {L"C:/x/./y/../z", L"C:/x\\z"},
      {L"a/b/", L"a\\b\\"},
      {L".", L""},
      {L"", L""},
      {L"C:\\\\a//b", L"C:\\\\a\\b"},
      {L"C:a\\..\\..", L"C:"},
      {L"\\a\\..\\..\\b", L"\\b"},
      {L"\\\\server\\share\\..\\x", L"\\\\server\\share\\x"},
      {L"\\\\?\\UNC\\srv\\sh\\a\\..\\..\\f", L"\\\\?\\UNC\\srv\\sh\\f"},
      {L"a\\..\\", L""},
      // An element after the root is a name, even one that looks like a drive: the result
      // keeps the input's (empty) root and is stable under a second normalisation.
      {L".\\a:x", L".\\a:x"},
      {L"d\\..\\c:x", L".\\c:x"},
      {L".\\x:.\\", L".\\x:.\\"},
      {L"..\\c:\\y", L".\\c:\\y"},
      {L"\\.\\a:x", L"\\a:x"},
      {L"C:\\..\\d:x", L"C:\\d:x"},
  };
  for (const auto& [in, out] : cases) {
    const std::wstring once = Rules::normalized(in);
    EXPECT_EQ(once, out) << in;
    EXPECT_EQ(Rules::normalized(once), once) << in;
    // Guards the leading ".\" in the results. Without it d\..\c:x would become c:x, whose root
    // name has length 2 where the input's had 0, and a file name would have turned into a drive.
    EXPECT_EQ(Rules::rootNameLength(once), Rules::rootNameLength(in)) << in;
  }
}

TEST(PathRules, AbsoluteFromBase) {
  struct Case { const wchar_t* p; const wchar_t* base; const wchar_t* result; };
  // Whatever the path lacks is taken from the base. D:a keeps its drive and borrows only the
  // folder: D: plus \work plus a. \a keeps its folder and borrows the drive. In the last row the
  // share has no root directory to lend, so the result stays relative to its drive.
  const Case cases[] = {
      {L"D:a", L"C:\\work", L"D:\\work\\a"},
      {L"\\a", L"C:\\work", L"C:\\a"},
      {L"", L"C:\\work", L"C:\\work"},
      {L"a\\b", L"C:\\work", L"C:\\work\\a\\b"},
      {L"a", L"C:\\", L"C:\\a"},
      {L"D:\\x", L"C:\\work", L"D:\\x"},
      {L"D:", L"C:\\work", L"D:\\work"},
      {L"\\\\s\\sh\\f", L"C:\\work", L"\\\\s\\sh\\f"},
      {L"f", L"\\\\s\\sh\\dir", L"\\\\s\\sh\\dir\\f"},
      {L"\\f", L"\\\\s\\sh\\dir", L"\\\\s\\sh\\f"},
      // After the drive every element is a name, one that looks like a drive too.
      {L"D:C:x", L"C:\\work", L"D:\\work\\C:x"},
      {L"D:C:\\x", L"\\\\s\\sh", L"D:C:\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rules::absoluteFrom(c.p, c.base), c.result) << c.p << L" on " << c.base;
}

TEST(PathRules, Append) {
  struct Case { const wchar_t* a; const wchar_t* b; const wchar_t* result; };
  // A separator goes in only where it does not change the meaning: C: with x gives C:x, because
  // C:\x would be a different, absolute path. An empty right side adds a trailing separator. A
  // right side that starts at the root, such as \x, keeps only the left side's root name.
  const Case cases[] = {
      {L"C:\\dir", L"x", L"C:\\dir\\x"},
      {L"C:\\dir\\", L"x", L"C:\\dir\\x"},
      {L"C:", L"x", L"C:x"},
      {L"", L"x", L"x"},
      {L"C:\\dir", L"", L"C:\\dir\\"},
      {L"C:\\dir", L"\\x", L"C:\\x"},
      {L"\\\\s\\sh\\dir", L"\\x", L"\\\\s\\sh\\x"},
      {L"C:\\dir", L"D:\\x", L"D:\\x"},
      {L"C:\\dir", L"\\\\s\\sh\\x", L"\\\\s\\sh\\x"},
      // A drive-relative path continues a path on its own drive and replaces one on another.
      {L"D:\\dir", L"D:x", L"D:\\dir\\x"},
      {L"D:\\dir", L"d:x", L"D:\\dir\\x"},
      {L"D:", L"D:x", L"D:x"},
      {L"D:\\dir", L"D:", L"D:\\dir\\"},
      {L"C:\\dir", L"D:x", L"D:x"},
      {L"\\\\s\\sh", L"D:x", L"D:x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rules::append(c.a, c.b), c.result) << c.a << L" / " << c.b;
}

TEST(PathRules, Filename) {
  EXPECT_EQ(Rules::filename(L"C:\\a\\B.txt"), L"B.txt");
  EXPECT_EQ(Rules::filename(L"C:\\a\\"), L"");
  EXPECT_EQ(Rules::filename(L"C:\\"), L"");
  EXPECT_EQ(Rules::filename(L"name"), L"name");
  // The whole text is the root name here, so nothing is left to be a file name.
  EXPECT_EQ(Rules::filename(L"\\\\srv\\share"), L"");
}

TEST(AttributeRules, StatusFromAttributesTagAndError) {
  constexpr std::uint32_t kReparse = 0x400, kDir = 0x10, kReadOnly = 0x1;
  constexpr std::uint32_t kSymlinkTag = 0xA000000C, kMountTag = 0xA0000003;
  // The standard enumeration has no value for a junction, so it travels as a number cast to
  // file_type.
  const file_type junction = static_cast<file_type>(10);
  struct Case { std::uint32_t attributes, tag, error; file_type type; perms permissions; };
  // Columns are attributes, reparse tag, error, then the expected type and permissions. Read-only
  // takes the write bits from 0777 and leaves 0555. With an error set, 2, 3, 53 and 123 mean
  // nothing is there, while 5 (access denied) and 32 (sharing violation) give none: something may
  // exist but could not be examined.
  const Case cases[] = {
      {0x20, 0, 0, file_type::regular, perms(0777)},
      {0x20 | kReadOnly, 0, 0, file_type::regular, perms(0555)},
      {kDir, 0, 0, file_type::directory, perms(0777)},
      {kDir | kReparse, kSymlinkTag, 0, file_type::symlink, perms(0777)},
      {kReparse, kSymlinkTag, 0, file_type::symlink, perms(0777)},
      {kDir | kReparse, kMountTag, 0, junction, perms(0777)},
      // Wine shows a linked directory with tag 0; other tags (cloud files, dedup) too.
      {kDir | kReparse, 0, 0, file_type::directory, perms(0777)},
      {kReparse, 0x9000001A, 0, file_type::regular, perms(0777)},
      {0, 0, 2, file_type::not_found, perms::unknown},
      {0, 0, 3, file_type::not_found, perms::unknown},
      {0, 0, 53, file_type::not_found, perms::unknown},
      {0, 0, 123, file_type::not_found, perms::unknown},
      {0, 0, 5, file_type::none, perms::unknown},
      {0, 0, 32, file_type::none, perms::unknown},
  };
  for (const Case& c : cases) {
    const auto s = Rules::statusFrom(c.attributes, c.tag, c.error);
    EXPECT_EQ(s.type(), c.type) << std::hex << c.attributes << " " << c.tag << " " << c.error;
    EXPECT_EQ(s.permissions(), c.permissions) << std::hex << c.attributes << " " << c.error;
  }
}

TEST(AttributeRules, RemoveNeverDescendsIntoALinkedDirectory) {
  EXPECT_EQ(Rules::removeKind(0x10), Rules::RemoveKind::Directory);
  // The reparse bit alone decides, with no tag needed, so a linked folder is kept apart from one
  // whose content is to be walked. On a file the bit changes nothing, as there is nothing to
  // descend into.
  EXPECT_EQ(Rules::removeKind(0x10 | 0x400), Rules::RemoveKind::DirectoryLink);
  EXPECT_EQ(Rules::removeKind(0x20), Rules::RemoveKind::File);
  EXPECT_EQ(Rules::removeKind(0x20 | 0x400), Rules::RemoveKind::File);
}

TEST(TimeRules, SecondsTruncateTowardZero) {
  constexpr std::int64_t kEpoch = 116444736000000000LL;
  EXPECT_EQ(Rules::secondsFromFileTime(kEpoch), 0);
  EXPECT_EQ(Rules::secondsFromFileTime(kEpoch + 10000000), 1);
  EXPECT_EQ(Rules::secondsFromFileTime(kEpoch + 19999999), 1);
  EXPECT_EQ(Rules::secondsFromFileTime(kEpoch - 15000000), -1);
  // Half a second before 1970 gives 0. Rounding down would give -1 here and -2 in the row above.
  EXPECT_EQ(Rules::secondsFromFileTime(kEpoch - 5000000), 0);
  EXPECT_EQ(Rules::secondsFromFileTime(0), -11644473600LL);
}

TEST(TimeRules, FileTimeFromSecondsRefusesOverflow) {
  std::int64_t ft = 0;
  ASSERT_TRUE(Rules::fileTimeFromSeconds(1, ft));
  EXPECT_EQ(ft, 116444736010000000LL);
  // The lower end of real file times: this many seconds before 1970 is tick 0, the start of 1601.
  ASSERT_TRUE(Rules::fileTimeFromSeconds(-11644473600LL, ft));
  EXPECT_EQ(ft, 0);
  // Largest that fits: (INT64_MAX - epoch) / 10^7.
  const std::int64_t largest = (INT64_MAX - 116444736000000000LL) / 10000000;
  EXPECT_TRUE(Rules::fileTimeFromSeconds(largest, ft));
  // One second more still fits once multiplied by 10^7 and overflows only when the epoch is added,
  // so the sum needs its own check beside the product's.
  EXPECT_FALSE(Rules::fileTimeFromSeconds(largest + 1, ft));
  EXPECT_FALSE(Rules::fileTimeFromSeconds(1000000000000LL, ft));    // 1e12 s: the product overflows
  EXPECT_FALSE(Rules::fileTimeFromSeconds(-1000000000000LL, ft));
  EXPECT_FALSE(Rules::fileTimeFromSeconds(INT64_MIN, ft));
  // The product is -9 * 10^18, just inside the 64-bit range, so it is accepted even though the
  // file time is negative. Only overflow is refused, not dates before 1601.
  EXPECT_TRUE(Rules::fileTimeFromSeconds(-900000000000LL, ft));
}

TEST(PathRules, LongPathPrefixStripped) {
  EXPECT_EQ(Rules::stripLongPathPrefix(L"\\\\?\\UNC\\server\\share\\f"), L"\\\\server\\share\\f");
  EXPECT_EQ(Rules::stripLongPathPrefix(L"\\\\?\\C:\\dir\\f"), L"C:\\dir\\f");
  EXPECT_EQ(Rules::stripLongPathPrefix(L"C:\\dir\\f"), L"C:\\dir\\f");
}

TEST(DeviceNameRules, ReservedNames) {
  // Only the last element counts, in any case and after a drive such as c: is removed, so a folder
  // named con does no harm. One extension is ignored but two are not: con.txt is reserved,
  // con.tar.gz is not.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"C:\\dir\\con.txt", true}, {L"aux", true},         {L"c:nul", true},
      {L"C:\\dir\\com5", false},   {L"con.tar.gz", false}, {L"C:\\dir\\Clock$", true},
      {L"xmsxxxx0.sys", true},     {L"C:\\con\\file", false}, {L"LPT1", true},
      {L"LPT5", false},            {L"", false},            {L"C:\\dir\\", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(Rules::isReservedDeviceName(path), expected) << path;
}

TEST(DeviceNameRules, LptPortCandidates) {
  // LPT5 is not reserved by the rule above, yet it is named here as a possible port. The name must
  // be LPT and a single digit, with no folder before it; an extension or a closing colon is cut
  // and the typed case kept. Anything else gives an empty string.
  EXPECT_EQ(Rules::lptPortName(L"LPT5"), L"LPT5");
  EXPECT_EQ(Rules::lptPortName(L"lpt7.txt"), L"lpt7");
  EXPECT_EQ(Rules::lptPortName(L"LPT9:"), L"LPT9");
  EXPECT_EQ(Rules::lptPortName(L"LPTX"), L"");
  EXPECT_EQ(Rules::lptPortName(L"LPT10"), L"");
  EXPECT_EQ(Rules::lptPortName(L"C:\\LPT5"), L"");
}
