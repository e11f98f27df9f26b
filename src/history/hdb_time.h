// The time of a history-database record: seconds since 1 Jan 2000 00:00:00.
#pragma once

#include <cstdint>

namespace tkdrv {

struct DateTimeWords {
  uint16_t Day = 1, Month = 1, Year = 2000;
  uint16_t Hour = 0, Minute = 0, Second = 0;
};
// Every year divisible by four counts as a leap year, as the stations count.
DateTimeWords SecondsToDateTime(uint32_t seconds);
// The same as six words in the order day, month, year, hour, minute, second.
void SecondsToDateTime(uint32_t seconds, uint16_t (&words)[6]);

}  // namespace tkdrv
