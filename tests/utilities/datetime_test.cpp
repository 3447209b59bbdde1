/*
 * Compares the date and time functions with fixed values, with the system's own conversions and
 * with each other. File times count 100-nanosecond intervals from 1601 and second counts start at
 * 1970; small helpers join or split the two halves of a FILETIME so that times can be handled as
 * plain 64-bit numbers. A tm counts years from 1900 and months from 0, whereas SYSTEMTIME uses
 * calendar numbers. The tests that parse or format by locale are skipped unless the user's locale
 * is en-US.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pal/datetime.h"

namespace DateTime = Tessmark::Meridox::PAL::DateTime;

namespace {

// The file time of 1970-01-01: 11644473600 seconds after 1601, times 10000000 intervals per
// second.
constexpr std::int64_t kEpoch = 116444736000000000LL;

// Goes through unsigned arithmetic so that masking and shifting are well defined for every value.
// kEpoch, for example, splits into the high half 0x019DB1DE and the low half 0xD53E8000.
FILETIME fileTime(std::int64_t intervals) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(intervals) & 0xFFFFFFFFu);
  f.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(intervals) >> 32);
  return f;
}

std::int64_t intervals(const FILETIME& f) {
  // The high half has to be widened before the shift, as shifting a 32-bit value by 32 is
  // undefined.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(f.dwHighDateTime) << 32) |
                                   f.dwLowDateTime);
}

// Takes calendar numbers: 2024 and 3 become 124 and 2. The weekday and the day of the year stay 0,
// and -1 marks daylight saving as unknown.
tm makeTm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

TEST(DateTimeTest, FileTimeAndSeconds) {
  struct Case {
    std::int64_t intervals;
    std::int64_t seconds;
  };
  // The division truncates toward zero on both sides of 1970: one interval before it gives -1 /
  // 10000000 = 0, and only a full 10000000 intervals give -1.
  for (const Case& c : std::vector<Case>{{kEpoch, 0},
                                         {kEpoch + 9999999, 0},  // truncated
                                         {kEpoch + 10000000, 1},
                                         {kEpoch - 1, 0},        // toward zero, not down
                                         {kEpoch - 10000000, -1},
                                         {0, -11644473600LL},    // 1601-01-01
                                         {kEpoch + 17094528000000000LL, 1709452800}}) {
    EXPECT_EQ(DateTime::to_time_t(fileTime(c.intervals)), c.seconds) << c.intervals;
  }
  // Whole seconds survive the trip both ways. The last value, the start of 1601, has file time 0,
  // the same number that a failed conversion returns.
  for (std::int64_t seconds : {0LL, 1LL, -1LL, 1709452800LL, 4102444800LL, -11644473600LL}) {
    const FILETIME f = DateTime::toFILETIME(seconds);
    EXPECT_EQ(intervals(f), seconds * 10000000 + kEpoch) << seconds;
    EXPECT_EQ(DateTime::to_time_t(f), seconds);
  }
  // The last second whose file time fits, then times that do not (the product or the sum
  // would overflow, or the time lies before 1601).
  constexpr std::int64_t kLast = (INT64_MAX - kEpoch) / 10000000;
  // Cleared first, so that the 0 expected afterwards shows that a successful call reported no
  // error.
  SetLastError(0);
  EXPECT_EQ(intervals(DateTime::toFILETIME(kLast)), kLast * 10000000 + kEpoch);
  EXPECT_EQ(GetLastError(), 0u);
  // For kLast + 1 the product still fits but adding kEpoch overflows; for INT64_MAX / 10000000 + 1
  // the product itself does. -11644473601 is one second before 1601.
  for (std::int64_t seconds : {kLast + 1, INT64_MAX / 10000000 + 1, INT64_MAX, -11644473601LL, INT64_MIN}) {
    SetLastError(0);
    EXPECT_EQ(intervals(DateTime::toFILETIME(seconds)), 0) << seconds;
    // The returned 0 is also a valid file time, so only the last error tells a failure from the
    // start of 1601.
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER}) << seconds;
  }
  // The same answer as the system's own conversion.
  SYSTEMTIME st = {2024, 3, 2, 5, 13, 45, 30, 0};
  FILETIME system;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &system));
  EXPECT_EQ(DateTime::to_time_t(system), 1709646330);
}

TEST(DateTimeTest, SystemTimeAndTm) {
  const SYSTEMTIME march5 = {2024, 3, 2, 5, 13, 45, 30, 250};
  const tm t = DateTime::toStdTm(march5);
  EXPECT_EQ(t.tm_year, 124);
  EXPECT_EQ(t.tm_mon, 2);
  EXPECT_EQ(t.tm_mday, 5);
  EXPECT_EQ(t.tm_hour, 13);
  EXPECT_EQ(t.tm_min, 45);
  EXPECT_EQ(t.tm_sec, 30);
  EXPECT_EQ(t.tm_wday, 2);
  // The day of the year is not worked out: 5 March 2024 would be 64.
  EXPECT_EQ(t.tm_yday, 0);
  EXPECT_EQ(t.tm_isdst, -1);

  const SYSTEMTIME back = DateTime::toSystemTime(t);
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 3);
  EXPECT_EQ(back.wDay, 5);
  EXPECT_EQ(back.wHour, 13);
  EXPECT_EQ(back.wMinute, 45);
  EXPECT_EQ(back.wSecond, 30);
  EXPECT_EQ(back.wDayOfWeek, 2);
  // A tm has no milliseconds, so the 250 that went in are lost.
  EXPECT_EQ(back.wMilliseconds, 0);

  // The empty date: all zero, whatever the time fields hold.
  tm empty = {};
  // Year, month and day all stay 0, and that alone makes the date empty.
  empty.tm_hour = 10;
  empty.tm_min = 30;
  empty.tm_wday = 3;
  const SYSTEMTIME zero = DateTime::toSystemTime(empty);
  const SYSTEMTIME allZero = {};
  EXPECT_EQ(std::memcmp(&zero, &allZero, sizeof zero), 0);
  // Day 1 of month 0 of year 0 is a real date.
  tm first = {};
  // Only the day differs from the empty date, which is enough to make it 1 January 1900.
  first.tm_mday = 1;
  const SYSTEMTIME y1900 = DateTime::toSystemTime(first);
  EXPECT_EQ(y1900.wYear, 1900);
  EXPECT_EQ(y1900.wMonth, 1);
  EXPECT_EQ(y1900.wDay, 1);
}

TEST(DateTimeTest, LocalTimeIsNow) {
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  const SYSTEMTIME now = DateTime::getLocalTime();
  GetLocalTime(&after);
  FILETIME b, n, a;
  before.wMilliseconds = after.wMilliseconds = 0;
  // The conversion reads local times as if they were UTC. As all three are treated alike, their
  // order still holds, unless the clock is set back between the calls.
  ASSERT_TRUE(SystemTimeToFileTime(&before, &b));
  ASSERT_TRUE(SystemTimeToFileTime(&now, &n));
  ASSERT_TRUE(SystemTimeToFileTime(&after, &a));
  EXPECT_LE(DateTime::to_time_t(b), DateTime::to_time_t(n));
  EXPECT_LE(DateTime::to_time_t(n), DateTime::to_time_t(a));
  EXPECT_EQ(now.wMilliseconds, 0);
}

TEST(DateTimeTest, ParseInUserLocale) {
  // The expected values need the month-first order of en-US, where 3/5 is 5 March.
  if (GetUserDefaultLCID() != 0x0409) GTEST_SKIP() << "user locale is not en-US";
  struct Case {
    const wchar_t* text;
    int year, month, day, hour, minute, second, weekday;
  };
  // Expected years count from 1900 and months from 0, so 12/31/1999 is 99, 11, 31. A text without
  // a time means midnight, and the weekday is filled in from the date.
  for (const Case& c : std::vector<Case>{{L"2024-03-05", 124, 2, 5, 0, 0, 0, 2},
                                         {L"3/5/2024 13:45:30", 124, 2, 5, 13, 45, 30, 2},
                                         {L"12/31/1999 11:59 PM", 99, 11, 31, 23, 59, 0, 5}}) {
    tm out = {};
    ASSERT_TRUE(DateTime::parseDateTime(c.text, out)) << testing::PrintToString(std::wstring(c.text));
    EXPECT_EQ(out.tm_year, c.year);
    EXPECT_EQ(out.tm_mon, c.month);
    EXPECT_EQ(out.tm_mday, c.day);
    EXPECT_EQ(out.tm_hour, c.hour);
    EXPECT_EQ(out.tm_min, c.minute);
    EXPECT_EQ(out.tm_sec, c.second);
    EXPECT_EQ(out.tm_wday, c.weekday);
    EXPECT_EQ(out.tm_yday, 0);
    EXPECT_EQ(out.tm_isdst, -1);
  }
  // The cast gives all elements one type; a bare nullptr would keep the list's type from being
  // deduced.
  for (const wchar_t* bad : {L"", static_cast<const wchar_t*>(nullptr), L"not a date"}) {
    // Filled with values other than zero, so that even clearing the output on failure would be
    // noticed.
    tm out = makeTm(2001, 2, 3, 4, 5, 6);
    const tm before = out;
    EXPECT_FALSE(DateTime::parseDateTime(bad, out));
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
  }
}

TEST(DateTimeTest, FormatInUserLocale) {
  if (GetUserDefaultLCID() != 0x0409) GTEST_SKIP() << "user locale is not en-US";
  const tm t = makeTm(2024, 3, 5, 13, 45, 30);
  EXPECT_EQ(DateTime::getShortDateString(t), L"3/5/2024");
  EXPECT_EQ(DateTime::getLocaleShortDateString(t), L"3/5/2024");
  EXPECT_EQ(DateTime::getFormattedDateString(t, L"yyyy'-'MM'-'dd"), L"2024-03-05");
  // makeTm leaves tm_wday at 0, which is Sunday, so "Tuesday" has to come from the date itself.
  EXPECT_EQ(DateTime::getFormattedDateString(t, L"dddd, MMMM d"), L"Tuesday, March 5");
  // A null format selects the locale's short date, as the null time format below selects its usual
  // time.
  EXPECT_EQ(DateTime::getFormattedDateString(t, nullptr), L"3/5/2024");
  EXPECT_EQ(DateTime::getFormattedTimeString(t, L"HH':'mm':'ss"), L"13:45:30");
  EXPECT_EQ(DateTime::getFormattedTimeString(t, nullptr), L"1:45:30 PM");
  // The empty date cannot be formatted.
  const tm empty = {};
  EXPECT_EQ(DateTime::getShortDateString(empty), L"");
  EXPECT_EQ(DateTime::getFormattedDateString(empty, L"yyyy"), L"");
}

TEST(DateTimeTest, Wcsftime) {
  const tm t = makeTm(2024, 3, 5, 13, 45, 30);
  EXPECT_EQ(DateTime::wcsftime(L"%Y", t), L"2024");
  EXPECT_EQ(DateTime::wcsftime(L"%Y-%m-%d %H:%M:%S", t), L"2024-03-05 13:45:30");
  EXPECT_EQ(DateTime::wcsftime(L"", t), L"");
  // Exactly 511 characters fit; one more does not.
  EXPECT_EQ(DateTime::wcsftime(std::wstring(511, L'x').c_str(), t), std::wstring(511, L'x'));
  EXPECT_EQ(DateTime::wcsftime(std::wstring(512, L'x').c_str(), t), L"");
}

TEST(DateTimeTest, WcsftimeFromTwoThreads) {
  // An invalid specifier next to valid calls: each call gets its own answer and the process
  // goes on (the handler swap itself is tested through its seam).
  const tm t = makeTm(2024, 3, 5, 13, 45, 30);
  // Both threads count their failures here, hence the atomic; the single check follows after both
  // have ended.
  std::atomic<int> wrong{0};
  std::thread valid([&] {
    for (int i = 0; i < 2000; ++i)
      if (DateTime::wcsftime(L"%Y", t) != L"2024") ++wrong;
  });
  std::thread invalid([&] {
    for (int i = 0; i < 2000; ++i)
      if (!DateTime::wcsftime(L"%Q", t).empty()) ++wrong;
  });
  valid.join();
  invalid.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(DateTime::wcsftime(nullptr, t), L"");
}

// The local time in between depends on the machine's time zone, so only the result of the full
// round trip is compared.
TEST(DateTimeTest, UtcAndLocalRoundTrip) {
  const tm utc = makeTm(2024, 3, 5, 13, 45, 30);
  EXPECT_EQ(DateTime::convertUTCtmTotime_t(utc), 1709646330);
  const tm local = DateTime::convertUTCToLocal(utc);
  const tm back = DateTime::convertLocalToUTC(local);
  EXPECT_EQ(back.tm_year, 124);
  EXPECT_EQ(back.tm_mon, 2);
  EXPECT_EQ(back.tm_mday, 5);
  EXPECT_EQ(back.tm_hour, 13);
  EXPECT_EQ(back.tm_min, 45);
  EXPECT_EQ(back.tm_sec, 30);
}

}  // namespace
