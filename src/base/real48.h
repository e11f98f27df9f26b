// The 6-byte real used for measured values, counters, limits, timers and
// statistics. Byte 0 is the binary exponent biased by 129 (0 means the value
// 0); bytes 1..5 hold a 39-bit fraction, least significant byte first, with
// bit 7 of byte 5 as the sign: value = ±(1 + f / 2^39) × 2^(e − 129).
#pragma once

#include <cstdint>

namespace tkdrv {

struct Real48 {
  uint8_t bytes[6] = {0, 0, 0, 0, 0, 0};

  friend bool operator==(const Real48&, const Real48&) = default;
};

// Nearest Real48 (ties to even). Magnitudes below the smallest normal value
// become 0; magnitudes above the largest become the largest of their sign;
// NaN becomes 0.
Real48 Real48FromLongDouble(long double value);
inline Real48 Real48FromDouble(double value) {
  return Real48FromLongDouble(value);
}
// Exact: every Real48 is representable as a long double.
long double Real48ToLongDouble(const Real48& value);
// Rounded to the nearest double (39 fraction bits always fit).
inline double Real48ToDouble(const Real48& value) {
  return static_cast<double>(Real48ToLongDouble(value));
}

// The value −999999.9 that marks a real of the parameter file that did not parse.
inline constexpr Real48 kRealNotGiven{{0x94, 0x66, 0x66, 0xFE, 0x23, 0xF4}};

}  // namespace tkdrv
