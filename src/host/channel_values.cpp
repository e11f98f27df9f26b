/*
 * Converts between host numbers and the fixed formats the driver moves: the 3-byte real, the four
 * bytes of a REAL variable, and history time stamps counted in seconds from 2000. The functions
 * keep no state and do not call each other.
 */
#include "host/channel_values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tkdrv::channel_values {

long double Real3Decode(std::string_view bytes) {
  const uint8_t b0 = bytes.size() > 0 ? static_cast<uint8_t>(bytes[0]) : 0;
  const uint8_t b1 = bytes.size() > 1 ? static_cast<uint8_t>(bytes[1]) : 0;
  const uint8_t b2 = bytes.size() > 2 ? static_cast<uint8_t>(bytes[2]) : 0;
  if (b0 == 0 && b1 == 0 && b2 == 0) return 0;
  // The fraction has an implicit leading 1: bytes 0x40, 0x80, 0x00 give 1.5 × 2^0 = 1.5.
  long double m = 1.0L + b1 / 256.0L + b2 / 65536.0L;
  if (b0 & 0x80) m = -m;
  if (b0 & 0x40) return std::ldexp(m, b0 & 0x3F);
  // Without bit 0x40 the exponent is negative: 0x3F gives 2^-1 and 0x00 gives 2^-64, so 0x3F,
  // 0x00, 0x00 is 0.5.
  return std::ldexp(m, -(64 - (b0 & 0x3F)));
}

ShortString<3> Real3Encode(long double value) {
  ShortString<3> out;
  if (value == 0 || std::isnan(value)) {
    out.assign(std::string_view("\0\0\0", 3));
    return out;
  }
  const bool negative = value < 0;
  long double m = std::fabs(value);
  int e = 0;
  long double f = 0;
  if (m >= 1) {
    // Halving stops at e = 63, so a value of 2^64 or more leaves m >= 2 and f >= 1, which is
    // clamped below.
    while (m >= 2 && e < 63) {
      m /= 2;
      ++e;
    }
    f = m - 1;
    if (f >= 1) f = 1 - std::ldexp(1.0L, -16);  // beyond the format: the largest value
  } else {
    int k = 1;
    while (k < 63 && std::ldexp(1.0L, -k) > m) ++k;
    e = -k;
    f = std::ldexp(m, k) - 1;
  }
  uint32_t fraction = 0;
  // Greedy binary expansion of f from 2^-1 down to 2^-16; whatever is left below 2^-16 is dropped.
  for (int i = 1; i <= 16; ++i) {
    const long double bit = std::ldexp(1.0L, -i);
    if (bit <= f) {
      fraction += 1u << (16 - i);
      f -= bit;
    }
  }
  // e runs from -63 to 63, so e + 64 lies in 0x01..0x7F and e >= 0 sets bit 0x40, as Real3Decode
  // expects.
  out.push_byte(static_cast<uint8_t>((e + 64) | (negative ? 0x80 : 0)));
  out.push_byte(static_cast<uint8_t>(fraction >> 8));
  out.push_byte(static_cast<uint8_t>(fraction & 0xFF));
  return out;
}

bool TarvikRealValue(uint32_t raw, long double& value) {
  const bool negative = (raw >> 31) != 0;
  const uint32_t e = (raw >> 23) & 0xFF;
  const uint32_t m = raw & 0x7FFFFF;
  long double magnitude;
  if (e == 0 && m == 0) {
    magnitude = 0;
  } else if (e == 0 && m <= 0x3FFFFF) {
    magnitude = std::ldexp(static_cast<long double>(m), -23 - 127);
  } else if (e == 255 && m >= 0x400000) {
    return false;  // infinity or NaN
  } else {
    magnitude = std::ldexp(1.0L + std::ldexp(static_cast<long double>(m), -23),
                           static_cast<int>(e) - 127);
  }
  // Magnitudes above 1e38 are treated as no number as well.
  if (magnitude > 1.0E38L) return false;
  // The host sees the number as its scientific text with 15 significant digits.
  char text[48];
  // The value is read back from its printed text, so it carries only the 15 significant digits the
  // host sees.
  std::snprintf(text, sizeof text, "%.14LE", negative ? -magnitude : magnitude);
  value = std::strtold(text, nullptr);
  return true;
}

void HdbSecondsToDateTime(uint32_t t, uint16_t out[6]) {
  static constexpr int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  out[3] = static_cast<uint16_t>((t % 86400) / 3600);
  out[4] = static_cast<uint16_t>((t % 3600) / 60);
  out[5] = static_cast<uint16_t>(t % 60);
  int day = 1, month = 1, year = 2000;
  // Whole years first (the day-by-day walk gives the same result, only slower).
  uint32_t days = t / 86400;
  for (;;) {
    // Every year divisible by 4 counts as a leap year, here and in the day walk below.
    const uint32_t yearLength = (year % 4 == 0) ? 366 : 365;
    if (days < yearLength) break;
    days -= yearLength;
    ++year;
  }
  // The remaining days are walked from 1 January. Example: t = 59 × 86400 leaves 59 days in 2000
  // and ends on 29 February 2000.
  for (uint32_t i = 0; i < days; ++i) {
    if (day == 28 && month == 2 && year % 4 == 0) {
      day = 29;
    } else if (day < kMonthLength[month - 1]) {
      ++day;
    } else {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  out[0] = static_cast<uint16_t>(day);
  out[1] = static_cast<uint16_t>(month);
  out[2] = static_cast<uint16_t>(year);
}

}  // namespace tkdrv::channel_values
