/*
 * Converts between long double and the 6-byte real. frexp splits the value into an exponent and a
 * 39-bit rounded fraction, and ldexp builds it back. Pack writes the exponent byte and the
 * fraction bytes and sets the sign on the fraction's top bit.
 */
#include "base/real48.h"

#include <cmath>

namespace tkdrv {

namespace {
constexpr int kBias = 129;
constexpr uint64_t kFractionOne = uint64_t{1} << 39;
constexpr uint64_t kFractionMask = kFractionOne - 1;

Real48 Pack(int exponent, uint64_t fraction, bool negative) {
  Real48 r;
  r.bytes[0] = static_cast<uint8_t>(exponent);
  // The fraction is below 2^39, so bit 7 of the last byte is free for the sign.
  for (int i = 0; i < 5; ++i) r.bytes[1 + i] = static_cast<uint8_t>(fraction >> (8 * i));
  if (negative) r.bytes[5] |= 0x80;
  return r;
}
}  // namespace

Real48 Real48FromLongDouble(long double value) {
  if (std::isnan(value) || value == 0.0L) return Real48{};
  const bool negative = std::signbit(value);
  long double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return Pack(255, kFractionMask, negative);
  int k = 0;
  const long double m = std::frexp(magnitude, &k);  // magnitude = m × 2^k, m in [0.5, 1)
  int exponent = k - 1 + kBias;                     // 1.f × 2^(k−1)
  // 2m − 1 in [0, 1): scale to 39 bits and round to nearest, ties to even.
  long double scaled = std::ldexp(2.0L * m - 1.0L, 39);
  uint64_t fraction = static_cast<uint64_t>(std::nearbyint(scaled));
  // Rounding can carry into 2^39 when the mantissa is just under 2; the value becomes 1.0 with the
  // exponent one higher.
  if (fraction == kFractionOne) {
    fraction = 0;
    ++exponent;
  }
  if (exponent > 255) return Pack(255, kFractionMask, negative);
  // Exponent 0 covers half the smallest value up to just under it: above the half it rounds up to
  // the smallest value, while exactly half or less becomes 0.
  if (exponent < 1) {
    // Below the smallest normal value: round to 0 or to the smallest value.
    if (exponent == 0 && fraction != 0) return Pack(1, 0, negative);
    return Real48{};
  }
  return Pack(exponent, fraction, negative);
}

long double Real48ToLongDouble(const Real48& value) {
  if (value.bytes[0] == 0) return 0.0L;
  uint64_t fraction = 0;
  for (int i = 0; i < 5; ++i) fraction |= uint64_t{value.bytes[1 + i]} << (8 * i);
  // The sign is bit 39 of the 40 assembled bits.
  const bool negative = (fraction >> 39) & 1;
  fraction &= kFractionMask;
  // (2^39 + f) × 2^(e − 129 − 39) equals (1 + f / 2^39) × 2^(e − 129).
  long double magnitude =
      std::ldexp(static_cast<long double>(kFractionOne + fraction), value.bytes[0] - kBias - 39);
  return negative ? -magnitude : magnitude;
}

}  // namespace tkdrv
