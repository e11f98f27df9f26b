/*
 * Provides the number and text conversions of the protocol: a 3-byte real to and from long double,
 * a 4-byte little-endian station value read as an IEEE single into text or a number, and hex,
 * decimal, zero-padded, scientific and fixed texts, plus byte mapping and bit helpers.
 * ScientificText is the shared form: TarvikRealToText returns it, FixedText falls back to it, and
 * ParseScientific reads it back for TarvikRealToValue.
 */
#include "protocol/conversions.h"

#include <charconv>
#include <cmath>

namespace tkdrv {

// ---- 3-byte real ------------------------------------------------------------

ShortString<3> Real3Encode(long double value) {
  ShortString<3> out;
  // NaN, +0 and -0 all encode as three zero bytes, which Real3Decode turns back into 0.
  if (std::isnan(value) || value == 0) {
    out.push_byte(0).push_byte(0).push_byte(0);
    return out;
  }
  const bool negative = value < 0;
  long double m = std::fabs(value);
  int exponent = 0;
  uint32_t fraction = 0;
  // Values from 2^63 up also get exponent 63, so the byte 0 stored is 127 plus the sign bit.
  if (m >= std::ldexp(1.0L, 64)) {
    // The exponent would reach the sign bit: the largest value of this sign.
    exponent = 63;
    fraction = 0xFFFF;
  } else {
    long double f = 0;
    if (m >= 1) {
      // Halving brings m into [1, 2): for 3.0, m becomes 1.5 and exponent 1, so f is 0.5, the
      // fraction 0x8000 and the bytes 0x41 0x80 0x00.
      while (m >= 2) {
        m /= 2;
        ++exponent;
      }
      f = m - 1;
    } else {
      int k = 1;
      while (k < 63 && std::ldexp(1.0L, -k) > m) ++k;
      exponent = -k;
      f = std::ldexp(m, k) - 1;
    }
    // Truncated to 16 bits; f lies in [0, 1) except below 2^-63, where it is negative.
    if (f > 0) {
      const long double scaled = std::floor(std::ldexp(f, 16));
      fraction = scaled >= 65535 ? 0xFFFF : static_cast<uint32_t>(scaled);
    }
  }
  // Exponents -63..63 map to 1..127, so bit 0x40 is set exactly for exponents of zero and above,
  // which Real3Decode relies on.
  out.push_byte(static_cast<uint8_t>((exponent + 64) | (negative ? 0x80 : 0)));
  out.push_byte(static_cast<uint8_t>(fraction >> 8));
  out.push_byte(static_cast<uint8_t>(fraction & 0xFF));
  return out;
}

long double Real3Decode(std::string_view bytes) {
  uint8_t b[3] = {0, 0, 0};
  // A text shorter than three bytes counts its missing bytes as zero; any bytes past the third are
  // ignored.
  for (std::size_t i = 0; i < 3 && i < bytes.size(); ++i) b[i] = static_cast<uint8_t>(bytes[i]);
  if (b[0] == 0 && b[1] == 0 && b[2] == 0) return 0;
  long double m = 1 + b[1] / 256.0L + b[2] / 65536.0L;
  if (b[0] & 0x80) m = -m;
  const int low = b[0] & 0x3F;
  // Byte 0x41 gives 1.5 × 2^1 = 3; byte 0x3F gives 1.5 × 2^-(64-63) = 0.75.
  return (b[0] & 0x40) ? std::ldexp(m, low) : std::ldexp(m, -(64 - low));
}

// ---- Station-variable real ------------------------------------------------------

uint32_t TarvikBits(std::string_view bytes) {
  uint32_t v = 0;
  // Little-endian: bytes[0] is the lowest byte, and missing bytes leave the high bits zero.
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  return v;
}

ShortString<32> TarvikRealToText(uint32_t bits) {
  const bool negative = (bits >> 31) != 0;
  const uint32_t e = (bits >> 23) & 0xFF;
  const uint32_t m = bits & 0x7FFFFF;
  if (e == 255 && m == 0x400000) return ShortString<32>(negative ? "-infinity" : "+infinity");
  if (e == 255 && m > 0x400000) return ShortString<32>("NaN/x87 err");
  long double magnitude;
  if (e == 0) {
    // Zero and the subnormal numbers: m × 2^-149.
    magnitude = std::ldexp(static_cast<long double>(m), -149);
  } else {
    magnitude =
        std::ldexp(1 + std::ldexp(static_cast<long double>(m), -23), static_cast<int>(e) - 127);
  }
  // Finite values above 1e38, and exponent 255 with a mantissa below 0x400000 (about 2^128 and
  // more), also print as infinity.
  if (magnitude > 1.0E38L) return ShortString<32>(negative ? "-infinity" : "+infinity");
  // For bits 0x3FC00000 (e 127, m 0x400000) the magnitude is 1.5 and the text "
  // 1.50000000000000E+0000".
  return ScientificText(negative ? -magnitude : magnitude);
}

namespace {

// Reads back the 23-character scientific form; false when the text is not one.
bool ParseScientific(std::string_view text, long double& value) {
  // Only the scientific form: a blank or "-", then a digit ("-infinity" is no number).
  if (text.size() < 2 || (text[0] != ' ' && text[0] != '-') || text[1] < '0' || text[1] > '9')
    return false;
  const std::size_t start = text[0] == ' ' ? 1 : 0;  // from_chars takes no blank for a sign
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  long double v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  // The whole text must be consumed, so trailing characters make it no number.
  if (ec != std::errc() || ptr != last) return false;
  value = v;
  return true;
}

}  // namespace

long double TarvikRealToValue(uint32_t bits) {
  long double value = 0;
  // The infinity and NaN texts fail the scientific check, so they give -1.0E37.
  if (!ParseScientific(TarvikRealToText(bits).view(), value)) return -1.0E37L;
  return value;
}

// ---- Texts -------------------------------------------------------------------

ShortString<255> DisplayChars(std::string_view text) {
  ShortString<255> out;
  // Each input byte gives exactly one output byte; five byte values are replaced, all others
  // copied.
  for (char c : text) {
    switch (static_cast<uint8_t>(c)) {
      case 0x7F:
        out.push_back('<');
        break;
      case 0x5C:
        out.push_byte(0x87);
        break;
      case 0x7E:
        out.push_back('>');
        break;
      case 0xDF:
        out.push_byte(0xB0);
        break;
      case 0xFD:
        out.push_byte(0xF7);
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  return out;
}

int BcdToValue(uint8_t bcd) {
  // 0x42 gives 42; each nibble is taken as a digit without a range check.
  return (bcd >> 4) * 10 + (bcd & 0x0F);
}

char HexNibble(uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return kDigits[value & 0x0F];
}

ShortString<2> HexByte(uint8_t value) {
  ShortString<2> out;
  out.push_back(HexNibble(value >> 4)).push_back(HexNibble(value));
  return out;
}

ShortString<4> HexWord(uint16_t value) {
  ShortString<4> out;
  out += HexByte(static_cast<uint8_t>(value >> 8));
  out += HexByte(static_cast<uint8_t>(value & 0xFF));
  return out;
}

ShortString<255> HexBytes(std::string_view bytes) {
  ShortString<255> out;
  for (char c : bytes) {
    // Each byte adds three characters, so 85 bytes fill 255 and the rest are dropped.
    if (out.size() >= 255) break;
    out += HexByte(static_cast<uint8_t>(c));
    out += ' ';
  }
  return out;
}

ShortString<16> NumberText(int64_t value, int base) {
  char buffer[32];
  if (base == 16) {
    const bool negative = value < 0;
    const uint64_t magnitude =
        negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    // At least two digits below 256 and four above, longer only as needed: -10 gives "-0Ah", 300
    // gives "012Ch".
    const int digits = magnitude < 256 ? 2 : 4;
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, 16);
    (void)ec;
    ShortString<16> out;
    if (negative) out += '-';
    for (int pad = digits - static_cast<int>(ptr - buffer); pad > 0; --pad) out += '0';
    for (char* p = buffer; p < ptr; ++p) out += static_cast<char>(*p >= 'a' ? *p - 'a' + 'A' : *p);
    out += 'h';
    return out;
  }
  // Any base other than 16 gives plain decimal.
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  return ShortString<16>(std::string_view(buffer, static_cast<std::size_t>(ptr - buffer)));
}

ShortString<32> ZeroPadded(uint32_t value, int width) {
  char buffer[16];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  const int length = static_cast<int>(ptr - buffer);
  ShortString<32> out;
  // Pads to width (7 with width 4 gives "0007"), but never past 32 characters in total.
  for (int pad = width - length; pad > 0 && out.size() < 32 - static_cast<std::size_t>(length);
       --pad)
    out += '0';
  out += std::string_view(buffer, static_cast<std::size_t>(length));
  return out;
}

namespace {

ShortString<32> NonFiniteText(long double value) {
  if (std::isnan(value)) return ShortString<32>("NaN");
  return ShortString<32>(value < 0 ? "-infinity" : "+infinity");
}

}  // namespace

ShortString<32> ScientificText(long double value) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  // "d.dddddddddddddde+XX" without the sign; the exponent is rewritten to four digits.
  char buffer[48];
  // Fourteen decimals after the leading digit give 15 significant digits, written as in
  // "1.50000000000000e+00".
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific, 14);
  (void)ec;
  const std::string_view digits(buffer, static_cast<std::size_t>(ptr - buffer));
  const std::size_t epos = digits.find('e');
  int exponent = 0;
  // The '+' is skipped because from_chars does not take a leading plus; a '-' is parsed as part of
  // the number.
  std::from_chars(digits.data() + epos + 1 + (digits[epos + 1] == '+' ? 1 : 0),
                  digits.data() + digits.size(), exponent);
  ShortString<32> out;
  out += value < 0 ? '-' : ' ';
  out += digits.substr(0, epos);
  out += 'E';
  out += exponent < 0 ? '-' : '+';
  // The exponent becomes sign plus at least four digits, giving the 23-character form for
  // exponents up to 9999.
  out += ZeroPadded(static_cast<uint32_t>(exponent < 0 ? -exponent : exponent), 4);
  return out;
}

ShortString<64> FixedText(long double value, int width, int decimals) {
  if (width < 0) width = 0;
  if (decimals < 0) decimals = 0;
  // Width and decimals both zero select the scientific form instead of fixed notation.
  if (width == 0 && decimals == 0) return ShortString<64>(ScientificText(value).view());
  ShortString<64> number;
  if (!std::isfinite(value)) {
    number = NonFiniteText(value).view();
  } else {
    if (decimals > 30) decimals = 30;
    // Halves round away from zero (2.5 with no decimals gives 3).
    const long double scale = std::pow(10.0L, decimals);
    const long double scaled = value * scale;
    // Rounding goes through the scaled integer only while it fits below 2^63; larger values are
    // printed as they are.
    if (std::fabs(scaled) < std::ldexp(1.0L, 63)) value = std::round(scaled) / scale;
    // -0.0 compares equal to 0, so this replaces it, also when rounding took a small negative
    // value to zero.
    if (value == 0) value = 0;  // no "-0"
    char buffer[128];
    auto [ptr, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Falls back to the scientific form when 128 characters cannot hold the fixed text.
    if (ec != std::errc()) return ShortString<64>(ScientificText(value).view());
    number = std::string_view(buffer, static_cast<std::size_t>(ptr - buffer));
  }
  ShortString<64> out;
  // Left-pads with blanks to width, stopping before 64 characters: FixedText(2.5, 5, 0) gives "
  // 3".
  for (int pad = width - static_cast<int>(number.size());
       pad > 0 && out.size() + number.size() < 64; --pad)
    out += ' ';
  out += number.view();
  return out;
}

// ---- Bits ----------------------------------------------------------------------

uint8_t GroupMask(int count) {
  // One bit per full group of eight: a count of 20 gives two groups, mask 0x03; 64 or more gives
  // 0xFF.
  int groups = count < 0 ? 0 : count / 8;
  if (groups > 8) groups = 8;
  return static_cast<uint8_t>((1u << groups) - 1);
}

bool BitTest(uint16_t value, int bit) {
  // Bits outside 0..15 test false, and BitSet and BitClear leave the value unchanged for them.
  return bit >= 0 && bit < 16 && (value & (1u << bit)) != 0;
}

uint16_t BitSet(uint16_t value, int bit) {
  return bit >= 0 && bit < 16 ? static_cast<uint16_t>(value | (1u << bit)) : value;
}

uint16_t BitClear(uint16_t value, int bit) {
  return bit >= 0 && bit < 16 ? static_cast<uint16_t>(value & ~(1u << bit)) : value;
}

}  // namespace tkdrv
