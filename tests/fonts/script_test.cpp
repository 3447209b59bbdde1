// Script analysis over Wine's Uniscribe, and through substituted Uniscribe answers where Wine
// gives none: it never marks a sequence invalid, and it is never Windows 10. Script numbers
// come from the test's own itemization, as Wine's numbering is its own.
#include <windows.h>
#include <usp10.h>

#include <gtest/gtest.h>

#include "fonts/script_analysis.h"
#include "pal/fonts.h"

namespace {

namespace ScriptProcessor = Tessmark::Meridox::PAL::ScriptProcessor;
namespace Analysis = Tessmark::Meridox::PAL::ScriptProcessor::Analysis;
using Processor = ScriptProcessor::ScriptBoundsAndLayoutProcessor;

// Returns the script of the first item only, so the text must begin with the script that is
// wanted. The array has one element more than the maximum passed, as ScriptItemize adds a
// terminating item.
WORD scriptOf(const std::wstring& text) {
  SCRIPT_ITEM items[4] = {};
  int count = 0;
  EXPECT_EQ(ScriptItemize(text.c_str(), static_cast<int>(text.size()), 3, nullptr, nullptr, items, &count), S_OK);
  return items[0].a.eScript;
}

// Eight units, with the space at index 5.
const std::wstring kArabic = L"\x0645\x0631\x062D\x0628\x0627 \x0628\x0643";  // two words

TEST(Script, EmptyAndPlainText) {
  // No text gives no entries, and the text counts as not complex.
  Processor empty(false, L"");
  EXPECT_TRUE(empty.getScriptBoundsAndRTL().empty());
  EXPECT_FALSE(empty.isComplexScript());

  const std::wstring text = L"Hello world";
  Processor plain(false, text);
  const auto entries = plain.getScriptBoundsAndRTL();
  ASSERT_EQ(entries.size(), 11u);
  // The break attributes are the system's for the one item of the text.
  SCRIPT_ITEM items[3] = {};
  int count = 0;
  ASSERT_EQ(ScriptItemize(text.c_str(), 11, 2, nullptr, nullptr, items, &count), S_OK);
  // ScriptBreak takes the analysis of a single item, so the comparison below is valid only if the
  // whole text is one item.
  ASSERT_EQ(count, 1);
  SCRIPT_LOGATTR attributes[11] = {};
  ASSERT_EQ(ScriptBreak(text.c_str(), 11, &items[0].a, attributes), S_OK);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].rtlScript, 0) << i;
    EXPECT_FALSE(entries[i].isLayoutRTL);
    EXPECT_EQ(entries[i].zero, 0);
    EXPECT_EQ(entries[i].isWhiteSpace, attributes[i].fWhiteSpace != 0) << i;
    EXPECT_EQ(entries[i].isCharStop, attributes[i].fCharStop != 0) << i;
    EXPECT_EQ(entries[i].isWordStop, attributes[i].fWordStop != 0) << i;
    EXPECT_EQ(entries[i].isSoftBreak, attributes[i].fSoftBreak != 0) << i;
  }
  // Fixed answers beside the comparison, which would also pass if both sides had no attribute set
  // at all. Index 5 is the space and index 3 an ordinary letter.
  EXPECT_TRUE(entries[5].isWhiteSpace);
  EXPECT_TRUE(entries[3].isCharStop);
  EXPECT_FALSE(plain.isComplexScript());
}

TEST(Script, RightToLeftRuns) {
  const WORD arabic = scriptOf(kArabic);
  // The Arabic entries must be the same for both values of the layout flag.
  for (bool rightToLeft : {false, true}) {
    Processor processor(rightToLeft, L"ab " + kArabic);
    const auto entries = processor.getScriptBoundsAndRTL();
    ASSERT_EQ(entries.size(), 3 + kArabic.size());
    EXPECT_EQ(entries[0].rtlScript, 0);
    for (std::size_t i = 0; i < kArabic.size(); ++i) {
      // The Arabic text starts after the three units of "ab ".
      const auto& entry = entries[3 + i];
      EXPECT_TRUE(entry.isLayoutRTL) << i;
      // Letters carry the script number plus one, which leaves 0 for units outside a right-to-left
      // script. The space between the words carries 0x7FF, the largest value that fits in 11 bits,
      // and the next check requires the bits above those to be clear.
      EXPECT_EQ(entry.rtlScript, kArabic[i] == L' ' ? 0x7FF : arabic + 1) << i;
      EXPECT_EQ(entry.rtlScript & 0xF800, 0);
    }
    EXPECT_TRUE(processor.isComplexScript());
  }
}

TEST(Script, ComplexUnitsFromTheTable) {
  // Mostly neighbours on either side of a range's edge, such as U+D7A3 and U+D7A4, where an
  // off-by-one in the lookup would show.
  const std::pair<wchar_t, bool> units[] = {
      {0x0000, false}, {0x0001, true},  {0x000B, true},  {0x000C, false}, {0x000D, true},
      {L'A', false},   {0x05D0, true},  {0x09B2, true},  {0x09B3, false}, {0xAC00, true},
      {0xD7A3, true},  {0xD7A4, false}, {0xD800, true},  {0xFFDC, true},  {0xFFDD, false},
      {0xFFFF, false},
  };
  for (const auto& [unit, complex] : units) EXPECT_EQ(Analysis::isComplexUnit(unit), complex) << std::hex << static_cast<unsigned>(unit);

  // On Windows 10 the table decides.
  Analysis::Uniscribe windows10 = Analysis::system();
  // Only this flag differs from the system's own set of functions.
  windows10.windows10OrLater = true;
  // Starts as the opposite of the first expected answer, so an analysis that never wrote it would
  // fail.
  bool complex = true;
  Analysis::analyse(windows10, false, L"Room 101", complex);
  EXPECT_FALSE(complex);
  Analysis::analyse(windows10, false, L"a \xD55C\xAE00", complex);
  EXPECT_TRUE(complex);
}

// A Uniscribe whose break analysis marks units invalid, and that can fail.
const SCRIPT_PROPERTIES** g_table = nullptr;
// The substitutes are plain functions without a context argument, so what they answer is held in
// globals that the fixture sets before each test.
int g_tableSize = 0;
bool g_failItemize = false, g_failBreaks = false;
HRESULT fakeItemize(const wchar_t* text, int length, int most, const SCRIPT_CONTROL* control,
                    const SCRIPT_STATE* state, SCRIPT_ITEM* items, int* count) {
  if (g_failItemize) return E_FAIL;
  return ScriptItemize(text, length, most, control, state, items, count);
}
// Hands out the fixture's pointers, which are valid only between its SetUp and TearDown.
HRESULT fakeProperties(const SCRIPT_PROPERTIES*** table, int* count) {
  *table = g_table;
  *count = g_tableSize;
  return S_OK;
}
// Runs the real break analysis first and then only adds marks. U+0E34 is marked at index 0 or
// after a unit outside U+0E01 to U+0E2E: after a space it is invalid, after U+0E01 it is not.
HRESULT fakeBreaks(const wchar_t* text, int length, const SCRIPT_ANALYSIS* analysis, SCRIPT_LOGATTR* attributes) {
  if (g_failBreaks) return E_FAIL;
  const HRESULT result = ScriptBreak(text, length, analysis, attributes);
  // A Thai vowel sign that follows no consonant is invalid.
  for (int i = 0; i < length; ++i)
    if (text[i] == 0x0E34 && (i == 0 || text[i - 1] < 0x0E01 || text[i - 1] > 0x0E2E)) attributes[i].fInvalid = 1;
  return result;
}

class ScriptWithSubstitutes : public testing::Test {
protected:
  void SetUp() override {
    const SCRIPT_PROPERTIES** table = nullptr;
    ASSERT_EQ(ScriptGetProperties(&table, &g_tableSize), S_OK);
    // The system's table is read-only, so its entries are copied to let one be changed. Both
    // vectors get their full size before addresses are taken, as a later resize could leave
    // pointers_ dangling.
    copies_.resize(g_tableSize);
    pointers_.resize(g_tableSize);
    for (int i = 0; i < g_tableSize; ++i) {
      copies_[i] = *table[i];
      pointers_[i] = &copies_[i];
    }
    // Thai rejects invalid sequences, whatever this system's table says.
    const WORD thai = scriptOf(L"\x0E01");
    // The script number is used as an index into the copies on the next line.
    ASSERT_LT(thai, g_tableSize);
    copies_[thai].fRejectInvalid = 1;
    g_table = pointers_.data();
    // The flags are global and would otherwise carry a failure set by one test into the next.
    g_failItemize = g_failBreaks = false;
  }
  // The table points into vectors that are destroyed with this fixture.
  void TearDown() override { g_table = nullptr; }
  std::vector<SCRIPT_PROPERTIES> copies_;
  std::vector<const SCRIPT_PROPERTIES*> pointers_;
  const Analysis::Uniscribe fake_{fakeItemize, fakeProperties, fakeBreaks, false};
};

TEST_F(ScriptWithSubstitutes, InvalidSequencesInScriptsThatRejectThem) {
  const wchar_t vowel = 0x0E34;
  // Alone and after a space the vowel sign is rejected, after a consonant it is accepted. Text
  // without the sign has no unit to mark invalid.
  EXPECT_FALSE(Analysis::isValidSequence(fake_, vowel, L"\x0E34"));
  EXPECT_FALSE(Analysis::isValidSequence(fake_, vowel, L"ab \x0E34"));
  EXPECT_TRUE(Analysis::isValidSequence(fake_, vowel, L"\x0E01\x0E34"));
  EXPECT_TRUE(Analysis::isValidSequence(fake_, vowel, L"abc"));
  // A Latin character is valid whatever the text.
  EXPECT_TRUE(Analysis::isValidSequence(fake_, L'a', L"\x0E34"));
  // The public function takes no substitutes and answers from the system's Uniscribe.
  EXPECT_TRUE(ScriptProcessor::isValidScriptSequence(L'a', L"\x0E34"));
  // A failed itemization has nothing to object to.
  g_failItemize = true;
  EXPECT_TRUE(Analysis::isValidSequence(fake_, vowel, L"\x0E34"));
}

TEST_F(ScriptWithSubstitutes, FailedAnalysis) {
  // Losing the break analysis costs only the four break attributes: there is still one entry for
  // each of the ten units.
  g_failBreaks = true;
  bool complex = false;
  const auto entries = Analysis::analyse(fake_, false, L"a " + kArabic, complex);
  ASSERT_EQ(entries.size(), 2 + kArabic.size());
  for (const auto& entry : entries) {
    EXPECT_FALSE(entry.isWhiteSpace || entry.isCharStop || entry.isWordStop || entry.isSoftBreak);
  }
  // Index 2 is the first Arabic letter, after "a ".
  EXPECT_EQ(entries[2].rtlScript, scriptOf(kArabic) + 1);  // the runs are still known
  g_failItemize = true;
  // Set to true so that the check below proves the failed call resets it. Without items there are
  // no entries either, although the text is not empty.
  complex = true;
  EXPECT_TRUE(Analysis::analyse(fake_, false, L"abc", complex).empty());
  EXPECT_FALSE(complex);
}

}  // namespace
