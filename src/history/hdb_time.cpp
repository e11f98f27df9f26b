/*
 * Turns a record time, counted in seconds from 1 Jan 2000 00:00:00, into day, month, year, hour,
 * minute and second, treating every year divisible by four as a leap year.
 */
#include "history/hdb_time.h"

namespace tkdrv {

DateTimeWords SecondsToDateTime(uint32_t seconds) {
  static constexpr uint16_t kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  DateTimeWords t;
  t.Hour = static_cast<uint16_t>((seconds % 86400) / 3600);
  t.Minute = static_cast<uint16_t>((seconds % 3600) / 60);
  t.Second = static_cast<uint16_t>(seconds % 60);
  uint32_t days = seconds / 86400;
  // Four years of this calendar are always 1461 days; step the rest day by day.
  t.Year = static_cast<uint16_t>(2000 + 4 * (days / 1461));
  days %= 1461;
  // Each pass moves one day on from 1 January of the four-year block. For days = 59, 31 steps
  // reach 1 Feb, 27 more reach 28 Feb, and the last step gives 29 Feb 2000.
  for (; days > 0; --days) {
    if (t.Day == 28 && t.Month == 2 && t.Year % 4 == 0) {
      t.Day = 29;
    } else if (t.Day < kMonthLength[t.Month - 1]) {
      ++t.Day;
    } else {
      t.Day = 1;
      if (++t.Month > 12) {
        t.Month = 1;
        ++t.Year;
      }
    }
  }
  return t;
}

void SecondsToDateTime(uint32_t seconds, uint16_t (&words)[6]) {
  const DateTimeWords t = SecondsToDateTime(seconds);
  words[0] = t.Day;
  words[1] = t.Month;
  words[2] = t.Year;
  words[3] = t.Hour;
  words[4] = t.Minute;
  words[5] = t.Second;
}

}  // namespace tkdrv
