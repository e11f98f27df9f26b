// The few number formats that the channel paths and the history store read
// and write: the 3-byte wire real, the Tarvik (IEEE single) real as the host
// sees it, and the history-database time stamp.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/short_string.h"

namespace tkdrv::channel_values {

// 3-byte real: sign bit, 7-bit exponent in excess 64, 16-bit fraction.
// Missing bytes of a shorter string count as 0; three zero bytes are 0.
long double Real3Decode(std::string_view bytes);
// The fraction is truncated, not rounded; magnitudes below 2^-63 give ±2^-63,
// magnitudes of 2^64 and more are clamped to the largest value of the format.
ShortString<3> Real3Encode(long double value);

// The four value bytes of a REAL station variable (low byte first) as the
// number the host is shown: its 23-character scientific text read back (15
// significant digits). False for the infinities and NaN, which are no number.
bool TarvikRealValue(uint32_t raw, long double& value);

// Seconds since 1 January 2000 00:00:00 to day, month, year, hour, minute, second.
void HdbSecondsToDateTime(uint32_t seconds, uint16_t out[6]);

}  // namespace tkdrv::channel_values
