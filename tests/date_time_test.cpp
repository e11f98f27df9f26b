// Date-time values (days since 30 December 1899) and time of day in hundredths.
#include "base/date_time.h"

#include <gtest/gtest.h>

namespace tkdrv {
namespace {

// Day 0 is 30 December 1899 and earlier days are negative. 1900 is not a leap year here, so 1
// March 1900 is 2 + 31 + 28 = 61. CivilFromDays1899 must map each count back to the same date.
TEST(DateTime, DaysSince1899) {
  struct Case {
    int y, m, d;
    int32_t days;
  };
  const Case cases[] = {
      {1899, 12, 30, 0},   {1899, 12, 31, 1},    {1900, 1, 1, 2},
      {1900, 3, 1, 61},    {2000, 1, 1, 36526},  {2000, 2, 29, 36585},
      {2000, 3, 1, 36586}, {2006, 8, 31, 38960}, {1899, 12, 29, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DaysSince1899(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    CivilFromDays1899(c.days, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

// The whole part counts days and the fraction is the time of day, so noon on day 38960 is 38960.5.
// Decoding rounds to the nearest millisecond and carries any overflow into the date.
TEST(DateTime, EncodeDecodeRoundTrip) {
  CivilTime t{2006, 8, 31, 12, 0, 0, 0};
  EXPECT_DOUBLE_EQ(EncodeDateTime(t), 38960.5);
  t = {2026, 12, 12, 23, 59, 59, 999};
  const CivilTime back = DecodeDateTime(EncodeDateTime(t));
  EXPECT_EQ(back.year, 2026);
  EXPECT_EQ(back.month, 12);
  EXPECT_EQ(back.day, 12);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.minute, 59);
  EXPECT_EQ(back.second, 59);
  EXPECT_EQ(back.millisecond, 999);
  // Half a millisecond before midnight rounds into the next day.
  const CivilTime next = DecodeDateTime(38960.0 + (86400000.0 - 0.4) / 86400000.0);
  EXPECT_EQ(next.day, 1);
  EXPECT_EQ(next.month, 9);
  EXPECT_EQ(next.hour, 0);
  EXPECT_EQ(next.millisecond, 0);
}

// Milliseconds are cut down to hundredths: 1:02:03.456 is 3723 s, giving 372300 + 45 = 372345.
TEST(DateTime, TimeOfDayInHundredths) {
  EXPECT_EQ(TimeOfDayHundredths(CivilTime{2000, 1, 1, 0, 0, 0, 0}), 0);
  EXPECT_EQ(TimeOfDayHundredths(CivilTime{2000, 1, 1, 1, 2, 3, 456}), 372345);
  EXPECT_EQ(TimeOfDayHundredths(CivilTime{2000, 1, 1, 23, 59, 59, 999}), 8639999);
}

}  // namespace
}  // namespace tkdrv
