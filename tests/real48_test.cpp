/*
 * Tests the six-byte real conversions: fixed inputs must give exact byte strings, values must
 * round-trip within a relative bound with ties rounding to even, and out-of-range, tiny or NaN
 * inputs must clamp to fixed encodings.
 */
#include "base/real48.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

namespace tkdrv {
namespace {

// Shows the six raw bytes as hex text, so each check compares the exact encoding rather than a
// value converted back.
std::string Bytes(const Real48& r) {
  return test::ToHex(std::string_view(reinterpret_cast<const char*>(r.bytes), 6));
}

struct Real48Case {
  long double value;
  const char* hex;
};

TEST(Real48, EncodesKnownValues) {
  const Real48Case cases[] = {
      {0.0L, "00 00 00 00 00 00"},       {1.0L, "81 00 00 00 00 00"},
      {100.0L, "87 00 00 00 00 48"},     {-1.0L, "81 00 00 00 00 80"},
      {0.5L, "80 00 00 00 00 00"},       {2.0L, "82 00 00 00 00 00"},
      {120.0L, "87 00 00 00 00 70"},     {600.0L, "8A 00 00 00 00 16"},
      {-999999.9L, "94 66 66 FE 23 F4"}, {0.1L, "7D CD CC CC CC 4C"},
      {-0.0L, "00 00 00 00 00 00"},      {10.0L, "84 00 00 00 00 20"},
      {0.75L, "80 00 00 00 00 40"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bytes(Real48FromLongDouble(c.value)), c.hex) << static_cast<double>(c.value);
  }
  EXPECT_EQ(Real48FromLongDouble(-999999.9L), kRealNotGiven);
}

TEST(Real48, RoundTripsAndRoundsToNearest) {
  for (double v : {1.0, -3.25, 1e-10, 123456.789, 4095.0, -0.1, 1e30}) {
    const double back = Real48ToDouble(Real48FromDouble(v));
    // The tolerance allows a relative error of 2^-39, for example about 2.2e-7 for 123456.789.
    EXPECT_NEAR(back, v, std::fabs(v) * std::ldexp(1.0, -39)) << v;
  }
  // 1 + 2^-40 lies exactly between two Real48 values: ties go to even (1.0).
  EXPECT_EQ(Bytes(Real48FromLongDouble(1.0L + std::ldexp(1.0L, -40))), "81 00 00 00 00 00");
  // Slightly above the tie rounds up to the next value.
  EXPECT_EQ(Bytes(Real48FromLongDouble(1.0L + std::ldexp(1.0L, -40) + std::ldexp(1.0L, -50))),
            "81 01 00 00 00 00");
  // The not-given constant converts to the same long double as a fresh encoding of -999999.9.
  EXPECT_EQ(Real48ToLongDouble(kRealNotGiven),
            Real48ToLongDouble(Real48FromLongDouble(-999999.9L)));
}

TEST(Real48, ClampsOutOfRange) {
  EXPECT_EQ(Bytes(Real48FromLongDouble(1e300L)), "FF FF FF FF FF 7F");
  EXPECT_EQ(Bytes(Real48FromLongDouble(-1e300L)), "FF FF FF FF FF FF");
  EXPECT_EQ(Bytes(Real48FromLongDouble(1e-300L)), "00 00 00 00 00 00");
  // NaN gives all zero bytes, the same as zero and an underflow.
  EXPECT_EQ(Bytes(Real48FromLongDouble(NAN)), "00 00 00 00 00 00");
  // The largest value survives a round trip; the smallest normal one too.
  const Real48 largest{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}};
  EXPECT_EQ(Real48FromLongDouble(Real48ToLongDouble(largest)), largest);
  const Real48 smallest{{0x01, 0x00, 0x00, 0x00, 0x00, 0x00}};
  EXPECT_EQ(Real48ToLongDouble(smallest), std::ldexp(1.0L, -128));
  EXPECT_EQ(Real48FromLongDouble(std::ldexp(1.0L, -128)), smallest);
  // 1.5·2^-129 is 0.75·2^-128, nearer the smallest value than zero, so it rounds up to it instead
  // of flushing.
  EXPECT_EQ(Bytes(Real48FromLongDouble(std::ldexp(1.5L, -129))), "01 00 00 00 00 00");
}

}  // namespace
}  // namespace tkdrv
