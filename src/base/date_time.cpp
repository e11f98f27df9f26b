/*
 * Converts between calendar dates and the driver's day counts from 30 December 1899, and between
 * CivilTime and the date-time double whose fraction is the time of day. DaysSince1899 and
 * CivilFromDays1899 shift a day count from 1970 by the precomputed day number of the 1899 epoch.
 * EncodeDateTime and DecodeDateTime add or split off the millisecond fraction of the day.
 */
#include "base/date_time.h"

#include <cmath>

namespace tkdrv {

namespace {
// Days from 1970-01-01 (H. Hinnant's civil calendar algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the previous year, so a leap day falls at the
  // end of the shifted year.
  y -= m <= 2;
  // An era is a 400-year cycle of 146097 days; subtracting 399 makes the division floor for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: for 1 March, (153 × 0 + 2) / 5 + 1 − 1 gives 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}
// Computed once at static initialisation; DaysSince1899(1899, 12, 31) is then 1.
const int64_t kEpoch1899 = DaysFromCivil(1899, 12, 30);
}  // namespace

int32_t DaysSince1899(int year, int month, int day) {
  return static_cast<int32_t>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpoch1899);
}

void CivilFromDays1899(int32_t days, int& year, int& month, int& day) {
  CivilFromDays(days + kEpoch1899, year, month, day);
}

double EncodeDateTime(const CivilTime& t) {
  const double days = DaysSince1899(t.year, t.month, t.day);
  const double ms = ((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond;
  return days + ms / 86400000.0;
}

CivilTime DecodeDateTime(double dateTime) {
  CivilTime t;
  // floor keeps the fraction non-negative for negative values: −0.25 gives day −1 at 18:00, that
  // is 29 December 1899.
  double whole = std::floor(dateTime);
  auto ms = static_cast<int64_t>(std::llround((dateTime - whole) * 86400000.0));
  // A fraction within half a millisecond of 1 rounds to 86400000 and becomes midnight of the next
  // day.
  if (ms >= 86400000) {
    ms -= 86400000;
    whole += 1;
  }
  CivilFromDays1899(static_cast<int32_t>(whole), t.year, t.month, t.day);
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

}  // namespace tkdrv
