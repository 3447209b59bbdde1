/*
 * Checks the mapping between code page ids and code page numbers, the text conversions among
 * UTF-8, UTF-16 and multibyte strings, and the choice of Windows flags behind them. Tests mostly
 * loop over a local table of inputs and expected results. Output strings often start as "stale",
 * so a pass also proves that old text is replaced, on failure as well as on success. Where the
 * answer depends on the machine, as for GB18030 or the ANSI code page, the test asks Windows
 * first. The last test takes its input from the system's own tables instead of fixed rows.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "locale/conversion_flags.h"
#include "pal/string.h"

namespace UnicodeConvert = Tessmark::Meridox::PAL::UnicodeConvert;
namespace detail = Tessmark::Meridox::PAL::detail;
using namespace UnicodeConvert;

namespace {

// Several ids share a code page (2 and 30 both give 1252), so a number alone cannot tell which id
// it came from. Ids 0, 1 and 23 give 0, while -1, 45 and 50 fall back to 1252.
TEST(CodePageIdTest, WinCodePageFromId) {
  struct Case {
    int id;
    std::uint32_t codePage;
  };
  for (const Case& c : std::vector<Case>{{0, 0},     {1, 0},      {2, 1252},  {3, 1250},
                                         {8, 1253},  {11, 437},   {21, 869},  {22, 932},
                                         {23, 0},    {26, 1361},  {27, 866},  {30, 1252},
                                         {31, 936},  {37, 874},   {43, 1200}, {44, 1258},
                                         {45, 1252}, {50, 1252},  {-1, 1252}}) {
    // The cast lets the table hold values such as 50 and -1 next to the listed ids.
    EXPECT_EQ(winCodePageFromId(static_cast<code_page_id>(c.id)), c.codePage) << c.id;
  }
}

// Goes from number to id and back. 1252 must give id 30 although id 2 has the same code page, and
// 932 must give 38 rather than 22. 65001 and 28591 share id 45 yet each returns its own number, so
// the number has to be kept beside the id. 12345 is invalid with id -1 but still hands back 12345.
TEST(CodePageIdTest, FromCodePageNumber) {
  struct Case {
    std::uint32_t codePage;
    int id;
    bool valid;
    std::uint32_t back;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, true, 0},          {1252, 30, true, 1252},   {1250, 28, true, 1250},
           {932, 38, true, 932},     {936, 39, true, 936},     {950, 41, true, 950},
           {437, 11, true, 437},     {866, 27, true, 866},     {1200, 43, true, 1200},
           {65001, 45, true, 65001}, {28591, 45, true, 28591}, {12345, -1, false, 12345}}) {
    const code_page_id_ex code(c.codePage);
    EXPECT_EQ(static_cast<int>(static_cast<code_page_id>(code)), c.id) << c.codePage;
    EXPECT_EQ(code.isValid(), c.valid) << c.codePage;
    EXPECT_EQ(static_cast<std::uint32_t>(code), c.back) << c.codePage;
  }
  // Eight bytes leave room for two 32-bit values, the id and the number, and nothing more.
  static_assert(sizeof(code_page_id_ex) == 8);
  // A code page outside the table gets the "other" id only where the system knows it: GB18030
  // is 45 on Windows and -1 under Wine, which does not know it.
  const code_page_id_ex gb18030(54936);
  EXPECT_EQ(static_cast<int>(static_cast<code_page_id>(gb18030)), IsValidCodePage(54936) ? 45 : -1);
}

// A listed id takes its number from the table. Id 50 is turned into 45 with number 0 and still
// counts as valid, although winCodePageFromId gives 1252 for 50, so the two paths must not be
// swapped for each other.
TEST(CodePageIdTest, FromId) {
  const code_page_id_ex listed(CodePageId2);
  EXPECT_EQ(static_cast<code_page_id>(listed), CodePageId2);
  EXPECT_EQ(static_cast<std::uint32_t>(listed), 1252u);
  const code_page_id_ex outside(static_cast<code_page_id>(50));
  EXPECT_EQ(static_cast<int>(static_cast<code_page_id>(outside)), 45);
  EXPECT_EQ(static_cast<std::uint32_t>(outside), 0u);
  EXPECT_TRUE(outside.isValid());
}

TEST(CodePageIdTest, CanInterpretEncoding) {
  EXPECT_FALSE(canInterpretEncoding(CodePageId0));
  EXPECT_FALSE(canInterpretEncoding(CodePageIdUnlisted));
  // winCodePageFromId turns -1 into 1252, which is convertible, so this answer cannot rest on the
  // code page alone: the id itself has to be judged.
  EXPECT_FALSE(canInterpretEncoding(static_cast<code_page_id>(-1)));
  EXPECT_TRUE(canInterpretEncoding(CodePageId30));
  EXPECT_TRUE(canInterpretEncoding(CodePageId30));  // from the memo
  EXPECT_FALSE(canInterpretEncoding(CodePageId43)); // 1200 is no convertible code page
  EXPECT_TRUE(canInterpretEncoding(CodePageId38));
}

// Eight threads keep asking about two ids with opposite answers. If the memo let a reader see the
// id of one call with the answer of another, some thread would get false for CodePageId30 or true
// for CodePageId23 and count it as wrong.
TEST(CodePageIdTest, MemoNeverPairsAnIdWithAnotherAnswer) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        // The value picks the id and is also the expected answer. Adding t makes neighbouring
        // threads start on different ids: thread 0 begins with CodePageId23, thread 1 with
        // CodePageId30.
        const bool odd = ((i + t) & 1) != 0;
        if (canInterpretEncoding(odd ? CodePageId30 : CodePageId23) != odd) ++wrong;
      }
    });
  // The lambdas refer to the local counter, and destroying a joinable std::thread ends the
  // program, so all threads are joined before the count is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// Covers one to four bytes per character. The last row is U+1F600, which does not fit one UTF-16
// unit: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give 0xD83D and lower ten bits 0xDE00.
TEST(UnicodeConvertTest, Utf8ToWide) {
  struct Case {
    const char* utf8;
    std::wstring wide;
  };
  for (const Case& c : std::vector<Case>{{"", L""},
                                         {"C:\\Drawings\\plan.dwg", L"C:\\Drawings\\plan.dwg"},
                                         {"caf\xC3\xA9", L"caf\u00E9"},
                                         {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
                                         {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"}}) {
    std::wstring out = L"stale";
    EXPECT_TRUE(utf8ToWideChar(c.utf8, out)) << c.utf8;
    EXPECT_EQ(out, c.wide) << c.utf8;
  }
  std::wstring out = L"stale";
  // Null is a failure while the empty string in the table is a success. Both leave the output
  // empty, so only the return value tells them apart.
  EXPECT_FALSE(utf8ToWideChar(nullptr, out));
  EXPECT_EQ(out, L"");
  // Without the error flag an invalid sequence becomes U+FFFD.
  EXPECT_TRUE(utf8ToWideChar("a\xC3", out));
  EXPECT_EQ(out, L"a\uFFFD");
}

// The reverse of Utf8ToWide with the same sample characters, plus one long string. Here too null
// fails and clears the output.
TEST(UnicodeConvertTest, WideToUtf8) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  for (const Case& c : std::vector<Case>{{L"", ""},
                                         {L"plan.dwg", "plan.dwg"},
                                         {L"caf\u00E9", "caf\xC3\xA9"},
                                         {L"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
                                         {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
                                         {std::wstring(300, L'\u20AC'), [] {
                                            // Each U+20AC takes three bytes, so 300 units become
                                            // 900 bytes. A buffer sized by the number of input
                                            // units would be too small.
                                            std::string s;
                                            for (int i = 0; i < 300; ++i) s += "\xE2\x82\xAC";
                                            return s;
                                          }()}}) {
    std::string out = "stale";
    EXPECT_TRUE(wideCharToUtf8(c.wide.c_str(), out));
    EXPECT_EQ(out, c.utf8);
  }
  std::string out = "stale";
  EXPECT_FALSE(wideCharToUtf8(nullptr, out));
  EXPECT_EQ(out, "");
}

// Each row gives the code page, the bytes, the flags and the expected status and text. Bit 1 of
// the flags makes invalid input an error: "a\xC3" in 65001 fails with empty output when it is set,
// and becomes "a" and U+FFFD when it is clear. An unknown code page fails whatever the flags.
TEST(UnicodeConvertTest, MultibyteToWide) {
  struct Case {
    std::uint32_t codePage;
    // High bytes show which code page was really used: 0xE0 is U+0430 in 1251, U+05D0 in 1255 and
    // U+0105 in 1257. The empty row must succeed, although MultiByteToWideChar itself returns 0
    // for a zero length, just as it does on failure.
    std::string in;
    int flags;
    ToWideCharStat stat;
    std::wstring out;
  };
  for (const Case& c : std::vector<Case>{
           {1252, "caf\xE9 \x80", 0, ToWideCharConverted, L"caf\u00E9 \u20AC"},
           {1250, "\x8A", 0, ToWideCharConverted, L"\u0160"},
           {1251, "\xC4\xE0", 0, ToWideCharConverted, L"\u0414\u0430"},
           {1253, "\xE1", 0, ToWideCharConverted, L"\u03B1"},
           {1254, "\xFD", 0, ToWideCharConverted, L"\u0131"},
           {1255, "\xE0", 0, ToWideCharConverted, L"\u05D0"},
           {1256, "\xC7", 0, ToWideCharConverted, L"\u0627"},
           {1257, "\xE0", 0, ToWideCharConverted, L"\u0105"},
           {1258, "\xE2", 0, ToWideCharConverted, L"\u00E2"},
           {874, "\xA1", 0, ToWideCharConverted, L"\u0E01"},
           {437, "\x82", 0, ToWideCharConverted, L"\u00E9"},
           {850, "\x82", 0, ToWideCharConverted, L"\u00E9"},
           {866, "\x80", 0, ToWideCharConverted, L"\u0410"},
           {932, "\x82\xA0", 0, ToWideCharConverted, L"\u3042"},
           {936, "\xC4\xE3", 0, ToWideCharConverted, L"\u4F60"},
           {949, "\xB0\xA1", 0, ToWideCharConverted, L"\uAC00"},
           {950, "\xA4\xA4", 0, ToWideCharConverted, L"\u4E2D"},
           {65001, "caf\xC3\xA9", 3, ToWideCharConverted, L"caf\u00E9"},
           {932, "", 1, ToWideCharConverted, L""},
           // A lead byte with no trail byte is invalid in Shift-JIS.
           {932, "a\x82", 1, ToWideCharFailed, L""},
           {65001, "a\xC3", 1, ToWideCharFailed, L""},
           {65001, "a\xC3", 0, ToWideCharConverted, L"a\uFFFD"},
           {12345, "abc", 0, ToWideCharFailed, L""}}) {
    std::wstring out = L"stale";
    EXPECT_EQ(multibyteToWide(code_page_id_ex(c.codePage), c.in, out, c.flags), c.stat)
        << c.codePage << " " << c.in;
    EXPECT_EQ(out, c.out) << c.codePage << " " << c.in;
  }
  // Ids convert with their table's code page; id 0 with the ANSI code page.
  std::wstring out;
  // Id 22 reaches 932 directly, although building from the number 932 would give id 38.
  EXPECT_EQ(multibyteToWide(code_page_id_ex(CodePageId22), "\x82\xA0", out, 0), ToWideCharConverted);
  EXPECT_EQ(out, L"\u3042");
  // Plain ASCII keeps the expected text independent of which ANSI code page the machine has.
  EXPECT_EQ(multibyteToWide(code_page_id_ex(CodePageId0), "plain", out, 0), ToWideCharConverted);
  EXPECT_EQ(out, L"plain");
}

// The status separates an exact result, one in which a default character was put in, and a
// failure. Text with a default character is still returned, as in "a?" for a Cyrillic letter in
// 1252, whereas a failure leaves the output empty.
TEST(UnicodeConvertTest, WideToMultibyte) {
  struct Case {
    std::uint32_t codePage;
    std::wstring in;
    // ToMultibyteNoBestFit is not treated alike everywhere: 65001 converts as if it were not
    // given, while 54936 fails with it. FlagsWindowsAccepts checks the decision behind this.
    ToMultibyteFlag flag;
    ToMultiByteStat stat;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {1252, L"caf\u00E9 \u20AC", ToMultibyteDefault, ToMultiByteConverted, "caf\xE9 \x80"},
           {1252, L"caf\u00E9", ToMultibyteNoBestFit, ToMultiByteConverted, "caf\xE9"},
           // Missing from 1252, no look-alike allowed: the default character.
           {1252, L"\u65E5", ToMultibyteNoBestFit, ToMultiByteDefaultCharUsed, "?"},
           {1252, L"a\u0416", ToMultibyteDefault, ToMultiByteDefaultCharUsed, "a?"},
           {1251, L"\u0414\u0430", ToMultibyteDefault, ToMultiByteConverted, "\xC4\xE0"},
           {932, L"\u65E5\u672C", ToMultibyteNoBestFit, ToMultiByteConverted, "\x93\xFA\x96\x7B"},
           {949, L"\uAC00", ToMultibyteDefault, ToMultiByteConverted, "\xB0\xA1"},
           {65001, L"caf\u00E9", ToMultibyteNoBestFit, ToMultiByteConverted, "caf\xC3\xA9"},
           {65001, L"\xD83D\xDE00", ToMultibyteDefault, ToMultiByteConverted, "\xF0\x9F\x98\x80"},
           {54936, L"abc", ToMultibyteNoBestFit, ToMultiByteFailed, ""},
           {12345, L"abc", ToMultibyteDefault, ToMultiByteFailed, ""}}) {
    std::string out = "stale";
    EXPECT_EQ(wideToMultibyte(code_page_id_ex(c.codePage), c.in, out, c.flag), c.stat)
        << c.codePage;
    EXPECT_EQ(out, c.out) << c.codePage;
  }
}

// Windows rejects a conversion call that carries a flag its code page does not support, so the
// flags have to be filtered for each code page first. The first table covers the way to UTF-16,
// the second the way back.
TEST(UnicodeConvertTest, FlagsWindowsAccepts) {
  struct WideCase {
    UINT codePage;
    // Bit 1 asks for MB_ERR_INVALID_CHARS and bit 2 for MB_PRECOMPOSED; 4 maps to nothing. With 3,
    // code page 932 gets both, 65001 keeps only the error flag and 65000 gets neither.
    int flags;
    DWORD expected;
  };
  for (const WideCase& c : std::vector<WideCase>{{1252, 0, 0},
                                                 {1252, 1, MB_ERR_INVALID_CHARS},
                                                 {1252, 2, MB_PRECOMPOSED},
                                                 {932, 3, MB_ERR_INVALID_CHARS | MB_PRECOMPOSED},
                                                 {1252, 4, 0},
                                                 {65001, 3, MB_ERR_INVALID_CHARS},
                                                 {65001, 2, 0},
                                                 {54936, 3, MB_ERR_INVALID_CHARS},
                                                 {65000, 3, 0},
                                                 // ISO-2022, ISCII and Symbol take no flags at all
                                                 {50220, 1, 0}, {50229, 3, 0}, {57002, 2, 0},
                                                 {57011, 1, 0}, {42, 3, 0},
                                                 {57001, 1, MB_ERR_INVALID_CHARS}, {52936, 1, MB_ERR_INVALID_CHARS}}) {
    EXPECT_EQ(detail::toWideFlags(c.codePage, c.flags), c.expected) << c.codePage << "/" << c.flags;
  }
  struct NarrowCase {
    UINT codePage;
    int flag;
    // Set where the request cannot be met and the conversion must not run: 54936 with flag 1. For
    // 65001 the same flag is merely dropped.
    bool refuse;
    DWORD flags;
    // WideCharToMultiByte fails for UTF-7 and UTF-8 if it is given a pointer for the used-default
    // answer, so the pointer may be passed only where this is true.
    bool askUsedDefault;
  };
  for (const NarrowCase& c : std::vector<NarrowCase>{{1252, 0, false, 0, true},
                                                     {1252, 1, false, WC_NO_BEST_FIT_CHARS, true},
                                                     {932, 2, false, 0, true},
                                                     {65001, 1, false, 0, false},
                                                     {65001, 0, false, 0, false},
                                                     {65000, 1, false, 0, false},
                                                     {54936, 1, true, 0, false},
                                                     {54936, 0, false, 0, false},
                                                     {52936, 1, false, 0, false},
                                                     {50221, 1, false, 0, false},
                                                     {57006, 0, false, 0, false},
                                                     {42, 1, false, 0, false},
                                                     {50000, 1, false, WC_NO_BEST_FIT_CHARS, true}}) {
    const detail::ToMultiByteCall call = detail::toMultiByteCall(c.codePage, c.flag);
    EXPECT_EQ(call.refuse, c.refuse) << c.codePage << "/" << c.flag;
    // A refused call is never made, so its flags and its used-default choice have no meaning to
    // check.
    if (!c.refuse) {
      EXPECT_EQ(call.flags, c.flags) << c.codePage << "/" << c.flag;
      EXPECT_EQ(call.askUsedDefault, c.askUsedDefault) << c.codePage << "/" << c.flag;
    }
  }
  // Code page 0 is judged as the ANSI code page it stands for (a UTF-8 system included).
  EXPECT_EQ(detail::effectiveCodePage(CP_ACP, 65001), 65001u);
  // A code page other than 0 passes through unchanged, whatever the ANSI code page is.
  EXPECT_EQ(detail::effectiveCodePage(932, 65001), 932u);
}

// wchar_t has 16 bits on Windows, so both helpers can work on the caller's memory. The address
// comparisons prove that no copy is made.
TEST(UnicodeConvertTest, Utf16Helpers) {
  const wchar_t text[] = L"ab\0cd";
  // The count is an upper limit: with 5 the length stops at the embedded null after "ab" and is 2,
  // while with 1 the limit comes first and the length is 1.
  WideCharToUtf16Helper view(text, 5);
  EXPECT_EQ(static_cast<const void*>(view.getUtf16Buffer()), static_cast<const void*>(text));
  EXPECT_EQ(view.getNumUTF16Chars(), 2u);
  EXPECT_EQ(WideCharToUtf16Helper(text, 1).getNumUTF16Chars(), 1u);
  EXPECT_EQ(WideCharToUtf16Helper(text, 0).getNumUTF16Chars(), 0u);

  wchar_t own[6] = L"xyz";
  Utf16ToWideCharHelper fill(own, 6);
  EXPECT_EQ(static_cast<void*>(fill.getUtf16Buffer()), static_cast<void*>(own));
  // For the helper's own buffer the length is output only: 0 goes in, the call still succeeds, and
  // 3 comes back for "xyz".
  std::size_t length = 0;
  EXPECT_TRUE(fill.getWideBuffer(own, length));  // its own buffer: nothing to copy
  EXPECT_EQ(length, 3u);

  wchar_t small[4] = {};
  // For another buffer the length goes in as its capacity. Four units would hold "xyz" and its
  // terminator, but the helper asks for all six it was built with, reports 6 and leaves the buffer
  // untouched.
  length = 4;
  EXPECT_FALSE(fill.getWideBuffer(small, length));
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(small[0], L'\0');

  wchar_t large[8] = L"0123456";
  length = 8;
  EXPECT_TRUE(fill.getWideBuffer(large, length));
  EXPECT_EQ(length, 3u);
  // Comparing six units with an explicit length includes the zeros after "xyz", which a comparison
  // up to the terminator would miss.
  EXPECT_EQ(std::wstring(large, 6), std::wstring(own, 6));
  EXPECT_EQ(large[6], L'6');  // only the count's units are copied
}

}  // namespace

namespace {
TEST(CodePageIdTest, SystemCodePage) {
  // The suite runs with code page 1252 (other systems: the LC_ALL tests).
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page is not 1252";
  // The system's number follows the same rule as in FromCodePageNumber, so 1252 arrives as id 30
  // and not as id 2.
  const code_page_id_ex code = Tessmark::Meridox::PAL::Locale::getSystemCodePageIdEx();
  EXPECT_EQ(static_cast<code_page_id>(code), CodePageId30);
  EXPECT_EQ(static_cast<std::uint32_t>(code), 1252u);
}
}  // namespace

namespace {
// Every table code page this system converts: printable ASCII and, for single-byte code pages,
// every byte that maps to a character of its own, survive a round trip unchanged.
TEST(UnicodeConvertTest, RoundTripEveryTableCodePage) {
  int tried = 0;
  // Ids from 45 on have no table entry of their own. Ids that share a code page are each tried, so
  // the counter counts ids, not distinct code pages.
  for (int id = 0; id <= 44; ++id) {
    const auto cid = static_cast<code_page_id>(id);
    if (!canInterpretEncoding(cid)) continue;
    const UINT codePage = winCodePageFromId(cid);
    CPINFO info = {};
    ASSERT_TRUE(GetCPInfo(codePage, &info)) << codePage;
    std::string bytes;
    for (int b = 0x20; b < 0x7F; ++b) bytes.push_back(static_cast<char>(b));
    // In a multi-byte code page a byte from 0x80 up may be a lead byte that means nothing alone,
    // so only ASCII is tried there.
    if (info.MaxCharSize == 1) {
      for (int b = 0x80; b <= 0xFF; ++b) {
        const char c = static_cast<char>(b);
        wchar_t w = 0;
        char back = 0;
        // The two direct system calls decide which bytes are fair to expect back. A byte that is
        // undefined, or that returns as another byte or as the default character, is left out.
        BOOL usedDefault = FALSE;
        // Only bytes that the system itself maps one to one.
        if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) == 1 &&
            WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, &w, 1, &back, 1, nullptr,
                                &usedDefault) == 1 &&
            !usedDefault && back == c)
          bytes.push_back(c);
      }
    }
    std::wstring wide;
    // Flag 1 turns an invalid byte into a failure. The high bytes have each passed the same check
    // alone, so the whole string must pass too.
    ASSERT_EQ(multibyteToWide(code_page_id_ex(cid), bytes, wide, 1), ToWideCharConverted) << codePage;
    std::string back;
    // With look-alikes ruled out, ToMultiByteConverted also means that no default character was
    // needed.
    EXPECT_EQ(wideToMultibyte(code_page_id_ex(cid), wide, back, ToMultibyteNoBestFit),
              ToMultiByteConverted)
        << codePage;
    EXPECT_EQ(back, bytes) << codePage;
    ++tried;
  }
  // Ids the system cannot convert are skipped, so without this minimum the test would pass even if
  // every id were skipped.
  EXPECT_GE(tried, 30);
}
}  // namespace
