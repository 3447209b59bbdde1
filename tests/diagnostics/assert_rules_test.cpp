// The assertion path's pure decisions: the message text, the log file's name, the silenced
// lines and the meaning of each answer of the box.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/assert_rules.h"

namespace {

namespace Rules = Tessmark::Meridox::PAL::Diagnostics::Rules;
using Rules::AssertAction;

TEST(AssertMessageText, StatusLineAndNullSubstitutes) {
  // Without a status the middle line is empty; a status line brings its own newline, so an
  // empty line follows it.
  EXPECT_EQ(Rules::formatAssertMessage(L"p != 0", L"C:\\src\\a.cpp", 12, nullptr),
            L"Failed:  p != 0.\n\nFile: \"C:\\src\\a.cpp\".  Line: 12.");
  EXPECT_EQ(Rules::formatAssertMessage(L"ok", L"b.cpp", -3, L"eBad %s %n"),
            L"Failed:  ok.\nStatus:  eBad %s %n.\n\nFile: \"b.cpp\".  Line: -3.");
  EXPECT_EQ(Rules::formatAssertMessage(nullptr, nullptr, 0, L""),
            L"Failed:  (null).\nStatus:  .\n\nFile: \"(null)\".  Line: 0.");
}

TEST(AssertMessageText, LongPartsAreCutToTheirPrecision) {
  const std::wstring condition(1000, L'c'), file(1000, L'f'), status(1000, L's');
  const std::wstring message =
      Rules::formatAssertMessage(condition.c_str(), file.c_str(), 7, status.c_str());
  EXPECT_EQ(message, L"Failed:  " + std::wstring(400, L'c') + L".\nStatus:  " +
                         std::wstring(200, L's') + L".\n\nFile: \"" + std::wstring(260, L'f') +
                         L"\".  Line: 7.");
}

TEST(AssertLogFile, ExtensionReplacedAfterTheLastSeparator) {
  const struct {
    std::wstring exe, log;
  } cases[] = {
      {L"C:\\Program Files\\App\\host.exe", L"C:\\Program Files\\App\\host.err"},
      {L"C:\\tools.v2\\host", L"C:\\tools.v2\\host.err"},  // a dot in a folder is no extension
      {L"C:\\a\\b.c.exe", L"C:\\a\\b.c.err"},
      {L"", L"assert.err"},
      {L".x", L".x.err"},  // the first two positions are never searched
      {L"ab.x", L"ab.err"},
      // Cut to the 260-character buffer, then no room after the dot: ".err" at 255.
      {std::wstring(300, L'p'), std::wstring(255, L'p') + L".err"},
      {L"C:\\" + std::wstring(254, L'p') + L".xy", L"C:\\" + std::wstring(252, L'p') + L".err"},
      {L"C:\\" + std::wstring(240, L'p') + L".extension", L"C:\\" + std::wstring(240, L'p') + L".err"},
  };
  for (const auto& c : cases) {
    const std::wstring got = Rules::assertLogPath(c.exe);
    EXPECT_EQ(got, c.log) << c.exe.size() << " characters";
    EXPECT_LE(got.size(), 259u);
  }
  EXPECT_EQ(Rules::bareFileName(L"C:\\a\\host.err"), L"host.err");
  EXPECT_EQ(Rules::bareFileName(L"host.err"), L"host.err");
}

TEST(AssertLogFile, EntryLayout) {
  EXPECT_EQ(Rules::assertLogEntry({2026, 3, 4, 9, 5, 7}, L"Failed:  x.\n\nFile"),
            L"Assert failure at 9:05:07 on 3/04/2026\nFailed:  x.\n\nFile\n-------------\n");
}

TEST(SuppressedLines, KeyedByLineAndCappedAtFifty) {
  Rules::SuppressedLines lines;
  EXPECT_FALSE(lines.contains(120));
  EXPECT_TRUE(lines.add(120));
  EXPECT_FALSE(lines.add(120));
  EXPECT_TRUE(lines.contains(120));
  for (int i = 1; i < 50; ++i) EXPECT_TRUE(lines.add(1000 + i));
  EXPECT_EQ(lines.size(), 50u);
  EXPECT_FALSE(lines.add(7));
  EXPECT_FALSE(lines.contains(7));
  EXPECT_TRUE(lines.contains(1049));
}

TEST(AssertAnswer, EveryFlagAndAnswer) {
  constexpr int kAbort = 3, kRetry = 4, kIgnore = 5, kFailedBox = -1, kNoBox = 0;
  const struct {
    unsigned flags;
    int answer;
    bool shift;
    AssertAction action;
  } cases[] = {
      {1, kAbort, false, AssertAction::Terminate},
      {1, kRetry, true, AssertAction::BreakIntoDebugger},
      {1, kIgnore, false, AssertAction::Continue},
      {1, kIgnore, true, AssertAction::IgnoreAlways},
      {3, kFailedBox, false, AssertAction::Continue},  // no display: Ignore, never Abort
      {3, kFailedBox, true, AssertAction::Continue},   // and nobody chose to silence it
      {3, kNoBox, true, AssertAction::Continue},
      {5, kIgnore, true, AssertAction::Terminate},  // fatal: Ignore is Abort
      {5, kFailedBox, false, AssertAction::Terminate},
      {5, kRetry, false, AssertAction::BreakIntoDebugger},
      {2, kNoBox, true, AssertAction::Continue},  // no box: Shift counts as up
      {0, kAbort, false, AssertAction::Continue},
      {6, kIgnore, false, AssertAction::Terminate},
      {4, kNoBox, false, AssertAction::Terminate},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Rules::decideAssertAction(c.flags, c.answer, c.shift), c.action)
        << "flags " << c.flags << " answer " << c.answer << " shift " << c.shift;
}

}  // namespace
