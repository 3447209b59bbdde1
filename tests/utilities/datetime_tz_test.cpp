// UTC and local time in a process that ctest starts with TZ=EST5EDT (UTC-5, daylight saving
// UTC-4 from the second Sunday of March to the first Sunday of November).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pal/datetime.h"

namespace DateTime = Tessmark::Meridox::PAL::DateTime;

namespace {

tm makeTm(int year, int month, int day, int hour, int minute, int isdst) {
  tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = isdst;
  return t;
}

class EasternTime : public testing::Test {
protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    ASSERT_TRUE(tz && std::string(tz) == "EST5EDT") << "run with TZ=EST5EDT";
  }
};

TEST_F(EasternTime, UtcToSeconds) {
  struct Case {
    tm utc;
    std::int64_t seconds;
  };
  // Winter and summer, with every daylight-saving flag: a UTC time has none.
  for (int isdst : {-1, 0, 1}) {
    for (const Case& c : std::vector<Case>{{makeTm(2024, 1, 15, 12, 0, isdst), 1705320000},
                                           {makeTm(2024, 7, 15, 12, 0, isdst), 1721044800},
                                           {makeTm(2024, 3, 10, 7, 0, isdst), 1710054000},
                                           {makeTm(2024, 11, 3, 6, 0, isdst), 1730613600}}) {
      EXPECT_EQ(DateTime::convertUTCtmTotime_t(c.utc), c.seconds) << c.utc.tm_mon << "/" << isdst;
    }
  }
}

TEST_F(EasternTime, UtcToLocalOnBothSidesOfTheChange) {
  struct Case {
    tm utc;
    int hour, day, isdst;
  };
  for (const Case& c : std::vector<Case>{{makeTm(2024, 1, 15, 12, 0, 0), 7, 15, 0},
                                         {makeTm(2024, 7, 15, 12, 0, 1), 8, 15, 1},
                                         // 2024-03-10 06:59 UTC is 01:59 EST; 07:00 is 03:00 EDT.
                                         {makeTm(2024, 3, 10, 6, 59, 0), 1, 10, 0},
                                         {makeTm(2024, 3, 10, 7, 0, 0), 3, 10, 1},
                                         {makeTm(2024, 1, 1, 2, 0, 0), 21, 31, 0}}) {
    const tm local = DateTime::convertUTCToLocal(c.utc);
    EXPECT_EQ(local.tm_hour, c.hour) << c.utc.tm_mon << "-" << c.utc.tm_mday << " " << c.utc.tm_hour;
    EXPECT_EQ(local.tm_mday, c.day);
    EXPECT_EQ(local.tm_isdst, c.isdst);
  }
}

TEST_F(EasternTime, LocalToUtc) {
  struct Case {
    tm local;
    int hour;
  };
  for (const Case& c : std::vector<Case>{{makeTm(2024, 1, 15, 7, 0, -1), 12},
                                         {makeTm(2024, 7, 15, 8, 0, -1), 12},
                                         {makeTm(2024, 12, 1, 19, 0, -1), 0}}) {
    const tm utc = DateTime::convertLocalToUTC(c.local);
    EXPECT_EQ(utc.tm_hour, c.hour) << c.local.tm_mon;
    EXPECT_EQ(utc.tm_isdst, 0);
  }
}

}  // namespace
