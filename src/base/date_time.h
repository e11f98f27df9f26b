// Date-time values: days since 30 December 1899 as a double, the fraction being
// the time of day. Time of day in hundredths of a second:
// ((hour × 60 + minute) × 60 + second) × 100 + millisecond div 10.
#pragma once

#include <cstdint>

namespace tkdrv {

struct CivilTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Days from 30 Dec 1899 to the given date (proleptic Gregorian).
int32_t DaysSince1899(int year, int month, int day);
void CivilFromDays1899(int32_t days, int& year, int& month, int& day);

double EncodeDateTime(const CivilTime& t);
// Milliseconds are rounded to the nearest; a value that rounds to the next day rolls over.
CivilTime DecodeDateTime(double dateTime);

inline int32_t TimeOfDayHundredths(const CivilTime& t) {
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.millisecond / 10;
}

}  // namespace tkdrv
