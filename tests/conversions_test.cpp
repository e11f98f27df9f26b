/*
 * Checks the protocol value conversions one function at a time, with byte strings written as
 * blank-separated hex through FromHex and ToHex. Real3Encode and Real3Decode convert between long
 * double and a three-byte real. The Tarvik functions read a four-byte IEEE single sent low byte
 * first. The remaining helpers turn numbers into fixed, scientific, hex, BCD, date and bit-mask
 * forms, and no state is shared between the tests.
 */
#include "protocol/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/date_time.h"
#include "history/hdb_time.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using test::FromHex;
using test::ToHex;

// Encodes one value and gives its three bytes as hex text, so expectations can be written as byte
// strings.
std::string Hex3(long double v) {
  return ToHex(Real3Encode(v).view());
}

// The cases show the layout: the first byte holds the sign in bit 7 and a binary exponent offset
// by 40h, and the other two bytes hold the fraction of a 1.f mantissa in 65536ths. So 10 =
// 1.25·2^3 gives 43h and 4000h, and 0.1 = 1.6·2^-4 gives 3Ch with 9999h, the fraction cut rather
// than rounded. Exponents run from −63 to 63: smaller magnitudes become ±2^-63, larger ones
// saturate, and zero, negative zero and NaN give zero bytes.
TEST(Conversions, Real3EncodesKnownValues) {
  const long double two64 = std::ldexp(1.0L, 64);
  const struct {
    long double value;
    const char* hex;
  } cases[] = {
      {1.5L, "40 80 00"},
      {-0.5L, "BF 00 00"},
      {0.1L, "3C 99 99"},  // truncated, not rounded
      {1.0L, "40 00 00"},
      {-1.0L, "C0 00 00"},
      {10.0L, "43 40 00"},
      {0.75L, "3F 80 00"},
      {-2.0L, "C1 00 00"},
      {0.0L, "00 00 00"},
      {-0.0L, "00 00 00"},
      {1.99999L, "40 FF FF"},
      {std::ldexp(1.0L, 63), "7F 00 00"},
      {std::ldexp(1.0L, -63), "01 00 00"},
      // Below 2^-63 everything is ±2^-63.
      {std::ldexp(1.0L, -70), "01 00 00"},
      {-std::ldexp(1.0L, -200), "81 00 00"},
      // 2^64 and above: the largest value of the sign, never a flipped sign bit.
      {two64, "7F FF FF"},
      {-two64, "FF FF FF"},
      {1e30L, "7F FF FF"},
      {-1e30L, "FF FF FF"},
      {std::numeric_limits<long double>::infinity(), "7F FF FF"},
      {-std::numeric_limits<long double>::infinity(), "FF FF FF"},
      {std::numeric_limits<long double>::quiet_NaN(), "00 00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex3(c.value), c.hex) << static_cast<double>(c.value);
}

// Missing bytes count as zero, so "41" is 2^1 and an empty string is 0; bytes past the third are
// ignored.
TEST(Conversions, Real3Decodes) {
  const struct {
    const char* hex;
    long double value;
  } cases[] = {
      {"41", 2.0L},
      {"", 0.0L},
      {"00 00 00", 0.0L},
      {"40 80 00", 1.5L},
      {"BF 00 00", -0.5L},
      {"C1 00 00", -2.0L},
      {"43 40", 10.0L},
      {"3C 99 99", (1 + 0x9999 / 65536.0L) / 16},
      {"7F FF FF", (1 + 65535 / 65536.0L) * std::ldexp(1.0L, 63)},
      {"01 00 00", std::ldexp(1.0L, -63)},
      {"40 00 00 77", 1.0L},  // bytes after the third do not count
  };
  for (const auto& c : cases) EXPECT_EQ(Real3Decode(FromHex(c.hex)), c.value) << c.hex;
}

// Encoding truncates, so the decoded magnitude never exceeds the original and falls short of it by
// less than one part in 65536, with the sign kept.
TEST(Conversions, Real3RoundTripTruncatesWithinOneFractionStep) {
  for (long double v : {3.14159L, -271.828L, 1e-5L, 65535.0L, -1e15L, 0.999999L, 123.456L}) {
    const long double back = Real3Decode(Real3Encode(v).view());
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << static_cast<double>(v);
    EXPECT_LE(std::fabs(back), std::fabs(v)) << static_cast<double>(v);
    EXPECT_GT(std::fabs(back), std::fabs(v) * (1 - 1.0L / 65536)) << static_cast<double>(v);
  }
}

// TarvikBits joins the bytes low byte first into IEEE single bits. Magnitudes above 1.0E38,
// infinities included, print as signed infinity texts, and NaNs print as NaN/x87 err. Every other
// value, subnormals too, prints as a 23-character text: sign or blank, a digit, a point, 14
// decimals, E, an exponent sign and four digits.
TEST(Conversions, TarvikRealTexts) {
  const struct {
    const char* bytes;  // low byte first, as on the wire
    const char* text;
  } cases[] = {
      {"00 00 C0 FF", "-infinity"},
      {"00 00 C0 7F", "+infinity"},
      {"00 00 80 7F", "+infinity"},  // true infinity, through the 1.0E38 limit
      {"00 00 80 FF", "-infinity"},
      {"FF FF 7F 7F", "+infinity"},  // the largest single is above 1.0E38
      {"01 00 C0 7F", "NaN/x87 err"},
      {"FF FF FF FF", "NaN/x87 err"},
      {"00 00 C0 3F", " 1.50000000000000E+0000"},
      {"00 00 C0 BF", "-1.50000000000000E+0000"},
      {"00 00 00 00", " 0.00000000000000E+0000"},
      {"00 00 C8 42", " 1.00000000000000E+0002"},
      {"CD CC CC 3D", " 1.00000001490116E-0001"},
      {"99 76 96 7E", " 9.99999968028569E+0037"},  // 1.0E38 as a single: not above the limit
      {"01 00 00 00", " 1.40129846432482E-0045"},  // smallest subnormal, 2^-149
      {"00 00 40 00", " 5.87747175411144E-0039"},  // subnormal 2^-127
      {"00 00 80 00", " 1.17549435082229E-0038"},  // smallest normal, 2^-126
  };
  for (const auto& c : cases) {
    const std::string text(TarvikRealToText(TarvikBits(FromHex(c.bytes))).view());
    EXPECT_EQ(text, c.text) << c.bytes;
    // Only numeric texts have a digit at index 1, so the length check skips the infinity and NaN
    // texts.
    if (text[1] >= '0' && text[1] <= '9') {
      EXPECT_EQ(text.size(), 23u);
    }
  }
}

// TarvikRealToValue yields the single's value, so 0xC2C80000 gives −100 and 0x3DCCCCCD gives the
// single nearest 0.1 rather than 0.1 itself.
TEST(Conversions, TarvikRealValues) {
  EXPECT_EQ(TarvikRealToValue(0x3FC00000), 1.5L);
  EXPECT_EQ(TarvikRealToValue(0xC2C80000), -100.0L);
  EXPECT_NEAR(static_cast<double>(TarvikRealToValue(0x3DCCCCCD)), 0.100000001490116, 1e-18);
  EXPECT_EQ(TarvikRealToValue(0x00000000), 0.0L);
  // Texts that are not numbers give -1.0E37.
  EXPECT_EQ(TarvikRealToValue(0xFFC00000), -1.0E37L);
  EXPECT_EQ(TarvikRealToValue(0x7F800000), -1.0E37L);
  EXPECT_EQ(TarvikRealToValue(0x7FC00001), -1.0E37L);
  EXPECT_EQ(TarvikBits(FromHex("01 02 03 04")), 0x04030201u);
  // A short input fills only the low bytes, and the missing high bytes are zero.
  EXPECT_EQ(TarvikBits(FromHex("01")), 0x00000001u);
}

// Only some bytes are replaced: 41h, 7Ah, 80h and 00h come out as they went in, and the output
// keeps the input's length.
TEST(Conversions, DisplayCharacterMapping) {
  EXPECT_EQ(ToHex(DisplayChars(FromHex("7F 5C 7E DF FD 41 7A 80 00")).view()),
            "3C 87 3E B0 F7 41 7A 80 00");
}

// BcdToValue computes high nibble × 10 + low nibble without checking the digits, so 5Ah gives 5·10
// + 10 = 60.
TEST(Conversions, BcdBytes) {
  EXPECT_EQ(BcdToValue(0x00), 0);
  EXPECT_EQ(BcdToValue(0x59), 59);
  EXPECT_EQ(BcdToValue(0x99), 99);
  EXPECT_EQ(BcdToValue(0x10), 10);
  EXPECT_EQ(BcdToValue(0x5A), 60);
}

TEST(Conversions, HexAndDecimalTexts) {
  EXPECT_EQ(HexNibble(0x0C), 'C');
  EXPECT_EQ(HexByte(0x0A).view(), "0A");
  EXPECT_EQ(HexByte(0xF3).view(), "F3");
  EXPECT_EQ(HexWord(0x1A2B).view(), "1A2B");
  EXPECT_EQ(HexWord(0x0005).view(), "0005");
  // HexBytes writes each byte as two digits and a blank, so three bytes give nine characters
  // ending in a blank.
  EXPECT_EQ(HexBytes(FromHex("04 05 4C")).view(), "04 05 4C ");
  EXPECT_EQ(HexBytes("").view(), "");
  // 100 bytes would make 300 characters: cut at 255.
  const ShortString<255> longHex = HexBytes(std::string(100, '\xAB'));
  // 255 is exactly 85 byte texts of three characters each, so the cut still ends on a complete "AB
  // ".
  EXPECT_EQ(longHex.size(), 255u);
  EXPECT_EQ(longHex.view().substr(252), "AB ");

  // In base 16 the number gets two digits up to FFh and four above, plus an h suffix; base 10
  // gives plain decimal with a minus sign when negative.
  EXPECT_EQ(NumberText(5, 16).view(), "05h");
  EXPECT_EQ(NumberText(255, 16).view(), "FFh");
  EXPECT_EQ(NumberText(256, 16).view(), "0100h");
  EXPECT_EQ(NumberText(0xBEEF, 16).view(), "BEEFh");
  EXPECT_EQ(NumberText(1234, 10).view(), "1234");
  EXPECT_EQ(NumberText(-7, 10).view(), "-7");

  // ZeroPadded pads with zeros up to the width but never shortens, so 1234 keeps four digits at
  // width 3.
  EXPECT_EQ(ZeroPadded(12, 3).view(), "012");
  EXPECT_EQ(ZeroPadded(6, 3).view(), "006");
  EXPECT_EQ(ZeroPadded(0, 3).view(), "000");
  EXPECT_EQ(ZeroPadded(1234, 3).view(), "1234");
  EXPECT_EQ(ZeroPadded(7, 0).view(), "7");
}

// FixedText rounds half away from zero (2.5 to 3, −2.5 to −3) and drops the minus when the rounded
// value is zero. Width is a minimum, and with both width and decimals 0 it falls back to the
// scientific text.
TEST(Conversions, FixedPointTexts) {
  const struct {
    long double value;
    int width, decimals;
    const char* text;
  } cases[] = {
      {3.14159L, 8, 2, "    3.14"},
      {-2.5L, 0, 1, "-2.5"},
      {12345.678L, 3, 1, "12345.7"},
      {2.5L, 5, 0, "    3"},
      {-2.5L, 5, 0, "   -3"},
      {-0.4L, 3, 0, "  0"},
      {100.0L, 6, 3, "100.000"},
      {0.0L, 4, 1, " 0.0"},
      {1.5L, 0, 0, " 1.50000000000000E+0000"},
      {-1234.5L, 0, 0, "-1.23450000000000E+0003"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FixedText(c.value, c.width, c.decimals).view(), c.text)
        << static_cast<double>(c.value) << ":" << c.width << ":" << c.decimals;
  // ScientificText rounds to 15 significant digits, so 9.999999999999999 carries into the next
  // exponent.
  EXPECT_EQ(ScientificText(9.999999999999999L).view(), " 1.00000000000000E+0001");
  EXPECT_EQ(ScientificText(-1e-300L).view(), "-1.00000000000000E-0300");
}

// Formats the date words as day.month.year, followed by the time with zero-padded two-digit
// fields.
std::string DateText(uint32_t seconds) {
  const DateTimeWords t = SecondsToDateTime(seconds);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d.%d.%d %02d:%02d:%02d", t.Day, t.Month, t.Year, t.Hour,
                t.Minute, t.Second);
  return buffer;
}

// SecondsToDateTime counts seconds from 1 January 2000 00:00. The largest input, 4294967295, is
// 49710 days and 23295 seconds, which is 06:28:15.
TEST(Conversions, SecondsToDateAndTime) {
  const struct {
    uint32_t seconds;
    const char* text;
  } cases[] = {
      {0, "1.1.2000 00:00:00"},
      {86400u * 59, "29.2.2000 00:00:00"},
      {86400u * 59 - 1, "28.2.2000 23:59:59"},
      {86400u * 60, "1.3.2000 00:00:00"},
      {86400u * 366, "1.1.2001 00:00:00"},
      {86400u * 365 + 3723, "31.12.2000 01:02:03"},
      {86400u * (366 + 31 + 28), "1.3.2001 00:00:00"},  // 2001 has no 29 February
      {86400u * (1461 + 59), "29.2.2004 00:00:00"},
      // Every fourth year is a leap year, 2100 included.
      {86400u * (1461 * 25 + 59), "29.2.2100 00:00:00"},
      {0xFFFFFFFFu, "6.2.2136 06:28:15"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateText(c.seconds), c.text) << c.seconds;

  // Up to 2099 the calendar is the civil one: check a spread of days against it.
  const int32_t base = DaysSince1899(2000, 1, 1);
  // Days step by 37 through 36500 days, ending in 2099, each at 45296 s = 12·3600 + 34·60 + 56,
  // which is 12:34:56. The array overload fills day, month, year, hour, minute and second in that
  // order.
  for (uint32_t day = 0; day < 36500; day += 37) {
    int year = 0, month = 0, dayOfMonth = 0;
    CivilFromDays1899(base + static_cast<int32_t>(day), year, month, dayOfMonth);
    uint16_t words[6];
    SecondsToDateTime(day * 86400u + 45296, words);
    ASSERT_EQ(words[0], dayOfMonth) << day;
    ASSERT_EQ(words[1], month) << day;
    ASSERT_EQ(words[2], year) << day;
    ASSERT_EQ(words[3], 12);
    ASSERT_EQ(words[4], 34);
    ASSERT_EQ(words[5], 56);
  }
}

// GroupMask sets one bit for each complete group of eight, so 17 gives two bits (03h), 64 and more
// give FFh, and negative counts give 0. The bit helpers report false, or return the value
// unchanged, when the position lies outside the word or byte.
TEST(Conversions, Bits) {
  const struct {
    int count;
    uint8_t mask;
  } masks[] = {{0, 0x00},  {5, 0x00},  {7, 0x00},  {8, 0x01},  {16, 0x03},  {17, 0x03},
               {48, 0x3F}, {63, 0x7F}, {64, 0xFF}, {96, 0xFF}, {255, 0xFF}, {-8, 0x00}};
  for (const auto& m : masks) EXPECT_EQ(GroupMask(m.count), m.mask) << m.count;

  EXPECT_TRUE(BitTest(0x8000, 15));
  EXPECT_FALSE(BitTest(0x7FFF, 15));
  EXPECT_TRUE(BitTest(0x0001, 0));
  EXPECT_FALSE(BitTest(0xFFFF, 16));
  EXPECT_FALSE(BitTest(0xFFFF, -1));
  // Setting a set bit or clearing a clear one changes nothing.
  EXPECT_EQ(BitSet(0x0001, 0), 0x0001);
  EXPECT_EQ(BitSet(0x0001, 4), 0x0011);
  EXPECT_EQ(BitClear(0x0000, 3), 0x0000);
  EXPECT_EQ(BitClear(0x00FF, 3), 0x00F7);
  EXPECT_EQ(BitSet(0x0000, 16), 0x0000);
  EXPECT_EQ(BitSet8(0x80, 7), 0x80);
  EXPECT_EQ(BitSet8(0x00, 8), 0x00);
  EXPECT_EQ(BitClear8(0x81, 7), 0x01);
}

}  // namespace
}  // namespace tkdrv
