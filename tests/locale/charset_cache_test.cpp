// The charset rule and cache through injected system queries: Wine's
// TranslateCharsetInfo(TCI_SRCLOCALE) always fails, so the success path is reached here.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <thread>
#include <vector>

#include "locale/charset_cache.h"
#include "locale/locale_answers.h"

namespace detail = Tessmark::Meridox::PAL::detail;
namespace Locale = Tessmark::Meridox::PAL::Locale;

namespace {

// The fakes are plain functions with no object behind them, so each test steers them through these
// globals. Only the counter is atomic: the threads of the concurrent test all raise it, while the
// other globals are only read once those threads run.
std::atomic<int> g_translateCalls{0};
std::uint32_t g_charset = 0;
const wchar_t* g_codePage = L"";
bool g_translateOk = true;
int g_codePageResult = 1;

// Failed calls are counted too, and the charset is written even when false is returned, so an
// answer of CharsetUnknown shows that the caller went by the return value and not by the output.
bool fakeTranslate(std::int32_t, std::uint32_t* charset) {
  ++g_translateCalls;
  *charset = g_charset;
  return g_translateOk;
}
// The returned length is set apart from the text, so a test can pair a readable code page with a
// failed query. At most size - 1 characters are copied and the last element is never written; the
// short texts used here are ended by the zero padding of wcsncpy.
int fakeCodePage(std::int32_t, wchar_t* buffer, int size) {
  std::wcsncpy(buffer, g_codePage, size - 1);
  return g_codePageResult;
}
constexpr detail::CharsetQueries kFake = {fakeTranslate, fakeCodePage};

class CharsetCacheTest : public testing::Test {
protected:
  // The globals outlive each test, so they are all reset here to a consistent Japanese answer. The
  // result 4 is the three digits of "932" plus the terminator, as the Windows query counts them.
  void SetUp() override {
    g_translateCalls = 0;
    g_charset = 128;
    g_codePage = L"932";
    g_translateOk = true;
    g_codePageResult = 4;
  }
};

TEST_F(CharsetCacheTest, SystemAnswers) {
  EXPECT_EQ(detail::charsetFromSystem(0x0411, kFake), CharsetShiftJis);
  // A locale with no ANSI code page has the default character set.
  g_codePage = L"0";
  // The charset is still 128 and the query still succeeds, so the code page text alone turns the
  // answer into the default.
  EXPECT_EQ(detail::charsetFromSystem(0x0481, kFake), CharsetDefault);
  g_codePage = L"";
  EXPECT_EQ(detail::charsetFromSystem(0x0481, kFake), CharsetDefault);
  g_codePage = L"1252";
  g_codePageResult = 0;
  // A result of 0 means the code page query failed, whatever text is in the buffer.
  EXPECT_EQ(detail::charsetFromSystem(0x0411, kFake), CharsetUnknown);
  // Makes the code page query succeed again ("1252" plus terminator is 5), so the next unknown
  // answer can come only from the failed translation.
  g_codePageResult = 5;
  g_translateOk = false;
  EXPECT_EQ(detail::charsetFromSystem(0x0411, kFake), CharsetUnknown);
}

TEST_F(CharsetCacheTest, StartingTableAnswersWithoutTheSystem) {
  detail::CharsetCache cache;
  EXPECT_EQ(detail::CharsetCache::startingSize(), 160);
  EXPECT_EQ(cache.size(), 160);
  // With translation failing, an LCID absent from the starting table would read as CharsetUnknown
  // instead of matching by luck.
  g_translateOk = false;
  struct Case {
    int lcid;
    Charset expected;
  };
  // The first and last LCID of every group, and a few between.
  for (const Case& c : std::vector<Case>{
           {0x0401, CharsetArabic},     {0x4001, CharsetArabic},   {0x0429, CharsetArabic},
           {0x0402, CharsetCyrillic},   {0x0450, CharsetCyrillic}, {0x0403, CharsetAnsi},
           {0x500A, CharsetAnsi},       {0x046C, CharsetAnsi},     {0x0404, CharsetBig5},
           {0x1404, CharsetBig5},       {0x0804, CharsetGb2312},   {0x1004, CharsetGb2312},
           {0x0405, CharsetCentralEuropean}, {0x0443, CharsetCentralEuropean},
           {0x0408, CharsetGreek},      {0x040D, CharsetHebrew},   {0x0411, CharsetShiftJis},
           {0x0412, CharsetHangul},     {0x041E, CharsetThai},     {0x041F, CharsetTurkish},
           {0x0425, CharsetBaltic},     {0x0427, CharsetBaltic},   {0x042A, CharsetVietnamese},
           {0x042B, CharsetDefault},    {0x0481, CharsetDefault},  {0x0439, CharsetDevanagari},
           {0x0457, CharsetDevanagari}, {0x0445, CharsetBengali},  {0x0446, CharsetGurmukhi},
           {0x0447, CharsetGujarati},   {0x0449, CharsetTamil},    {0x044A, CharsetTelugu},
           {0x044B, CharsetKannada},    {0x044C, CharsetMalayalam}}) {
    EXPECT_EQ(cache.lookup(c.lcid, kFake), c.expected) << std::hex << c.lcid;
  }
  EXPECT_EQ(g_translateCalls, 0);
  // Odia is left to the system.
  EXPECT_EQ(cache.lookup(0x0448, kFake), CharsetUnknown);
  // The miss reached the system exactly once, and its failure became the unknown answer.
  EXPECT_EQ(g_translateCalls, 1);
}

TEST_F(CharsetCacheTest, RemembersSuccessesOnly) {
  detail::CharsetCache cache;
  g_translateOk = false;
  EXPECT_EQ(cache.lookup(0x0448, kFake), CharsetUnknown);
  // The failed lookup took no slot, so a later call can still get a real answer for the same LCID.
  EXPECT_EQ(cache.size(), 160);
  g_translateOk = true;
  g_charset = 1;
  EXPECT_EQ(cache.lookup(0x0448, kFake), CharsetDefault);
  EXPECT_EQ(cache.size(), 161);
  // Now cached: the system is not asked again, and a changed system answer is not seen.
  const int calls = g_translateCalls;
  g_charset = 204;
  EXPECT_EQ(cache.lookup(0x0448, kFake), CharsetDefault);
  EXPECT_EQ(g_translateCalls, calls);
}

TEST_F(CharsetCacheTest, FullTableStillAnswers) {
  detail::CharsetCache cache;
  g_charset = 204;
  g_codePage = L"1251";
  // The table starts with 160 entries and holds 256, so 96 new LCIDs fill it exactly.
  for (int i = 0; i < 96; ++i) EXPECT_EQ(cache.lookup(0x10000 + i, kFake), CharsetCyrillic);
  EXPECT_EQ(cache.size(), 256);
  const int calls = g_translateCalls;
  EXPECT_EQ(cache.lookup(0x20000, kFake), CharsetCyrillic);
  EXPECT_EQ(cache.lookup(0x20000, kFake), CharsetCyrillic);
  EXPECT_EQ(cache.size(), 256);
  // Both lookups of 0x20000 went to the system, because a full table neither stores the new answer
  // nor evicts an old one.
  EXPECT_EQ(g_translateCalls, calls + 2);
  // Earlier answers are still found.
  EXPECT_EQ(cache.lookup(0x10000, kFake), CharsetCyrillic);
  EXPECT_EQ(g_translateCalls, calls + 2);
}

TEST_F(CharsetCacheTest, ConcurrentFirstLookupsStoreEachLcidOnce) {
  detail::CharsetCache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&cache] {
      // All eight threads ask for the same 40 LCIDs, so they race to insert the same new entries.
      for (int i = 0; i < 40; ++i) EXPECT_EQ(cache.lookup(0x30000 + i, kFake), CharsetShiftJis);
    });
  // The threads hold the cache by reference, so they must end before it goes away and before its
  // final size is read.
  for (std::thread& thread : threads) thread.join();
  // 160 starting entries plus 40 distinct LCIDs. An insert that did not check again for an entry
  // added by another thread would push the size above 200.
  EXPECT_EQ(cache.size(), 200);
}

TEST(LocaleAnswersTest, FallbacksOfFailedQueries) {
  // The first argument is the result of the query: 0 is a failure and selects the fallback
  // character, as a one-character string.
  EXPECT_EQ(detail::textOrFallback(0, L"", L';'), L";");
  EXPECT_EQ(detail::textOrFallback(2, L",", L';'), L",");
  // A successful empty answer stays empty.
  EXPECT_EQ(detail::textOrFallback(1, L"", L';'), L"");

  const auto seven = static_cast<Locale::MeasureUnits>(7);
  // A fallback that is neither known unit, such as 7, becomes USSystem; a valid fallback is
  // returned as it is.
  EXPECT_EQ(detail::measureUnitsFromAnswer(0, L"", seven), Locale::USSystem);
  EXPECT_EQ(detail::measureUnitsFromAnswer(0, L"", Locale::Metric), Locale::Metric);
  // After a successful query the text decides and the fallback is ignored, so each case passes a
  // fallback that differs from the expected unit.
  EXPECT_EQ(detail::measureUnitsFromAnswer(2, L"0", seven), Locale::Metric);
  EXPECT_EQ(detail::measureUnitsFromAnswer(2, L"1", Locale::Metric), Locale::USSystem);
  EXPECT_EQ(detail::measureUnitsFromAnswer(2, L"2", Locale::Metric), Locale::USSystem);
}

}  // namespace
