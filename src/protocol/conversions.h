// Number formats of the station protocol and the texts the driver makes of
// numbers for its events, status lines and history rows. Every function here
// is pure: no state, no allocation beyond the returned short strings.
//
// Real values are taken and returned as long double (extended precision); the
// caller rounds to Real48 when it stores them.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/short_string.h"

namespace tkdrv {

// ---- 3-byte real of the wire --------------------------------------------
// Byte 0: bit 7 sign, bits 0..6 exponent E + 64 (E from -63 to +63); bytes 1, 2:
// the 16-bit fraction F, high byte first. Value = ±(1 + F / 65536) × 2^E; three
// zero bytes are 0.

// The fraction is truncated, not rounded (0.1 gives 3C 99 99). Magnitudes below
// 2^-63 give ±2^-63; magnitudes of 2^64 and above (infinities included) give
// the largest value of their sign (7F FF FF / FF FF FF); NaN gives 0.
ShortString<3> Real3Encode(long double value);
// Missing bytes of a shorter string count as 0; bytes after the third are ignored.
long double Real3Decode(std::string_view bytes);

// ---- Station-variable (Tarvik) real --------------------------------------
// The four value bytes of a REAL station variable, assembled low byte first
// into one 32-bit value: an IEEE-754 single-precision number.

// "-infinity" / "+infinity" for the infinity codes and for magnitudes above
// 1.0E38, "NaN/x87 err" for the NaN codes, otherwise the 23-character
// scientific form (see ScientificText).
ShortString<32> TarvikRealToText(uint32_t bits);
// The text above read back as a number; -1.0E37 when the text is not a number.
long double TarvikRealToValue(uint32_t bits);
// Assembles four bytes, low byte first, into the 32-bit value (missing bytes are 0).
uint32_t TarvikBits(std::string_view bytes);

// ---- Texts ----------------------------------------------------------------

// Station texts to Windows-1250, byte by byte: 7Fh → "<", 5Ch → 87h, 7Eh → ">",
// DFh → B0h, FDh → F7h; every other byte stays.
ShortString<255> DisplayChars(std::string_view text);

// The byte's two hex digits read as a decimal number (59h gives 59). A nibble
// above 9 counts with its hex value (5Ah gives 60).
int BcdToValue(uint8_t bcd);

// One upper-case hex digit of the low nibble.
char HexNibble(uint8_t value);
// Two hex digits, high nibble first.
ShortString<2> HexByte(uint8_t value);
// Four hex digits, high byte first.
ShortString<4> HexWord(uint16_t value);
// Each byte as two hex digits and a blank ("04 05 4C "), cut at 255 characters.
ShortString<255> HexBytes(std::string_view bytes);
// Base 16: two hex digits below 256, otherwise four (more when the value needs
// them), followed by "h"; base 10 (any base other than 16): plain decimal.
ShortString<16> NumberText(int64_t value, int base);

// The number in decimal with "0" put in front until the text has the given
// width (station addresses and request types use width 3: 12 gives "012").
ShortString<32> ZeroPadded(uint32_t value, int width);

// Sign (blank or "-"), one digit, ".", fourteen digits, "E", the exponent's
// sign and four exponent digits: 23 characters (1.5 gives " 1.50000000000000E+0000").
ShortString<32> ScientificText(long double value);
// The number rounded to `decimals` decimals and right-aligned in `width`
// characters (longer texts are not cut); width 0 and decimals 0 give
// ScientificText. Negative arguments count as 0.
ShortString<64> FixedText(long double value, int width, int decimals);

// ---- Bits ------------------------------------------------------------------

// The group mask for a channel count: low byte of (1 shl min(count div 8, 8)) − 1.
// 16 gives 03h, 64 and above give FFh, below 8 gives 00h.
uint8_t GroupMask(int count);
// Bit n (0..15) of a byte or word; a bit number outside the value is clear.
bool BitTest(uint16_t value, int bit);
// The value with bit n set or cleared; a bit number outside 0..15 changes nothing.
uint16_t BitSet(uint16_t value, int bit);
uint16_t BitClear(uint16_t value, int bit);
inline uint8_t BitSet8(uint8_t value, int bit) {
  return bit >= 0 && bit < 8 ? static_cast<uint8_t>(BitSet(value, bit)) : value;
}
inline uint8_t BitClear8(uint8_t value, int bit) {
  return bit >= 0 && bit < 8 ? static_cast<uint8_t>(BitClear(value, bit)) : value;
}

}  // namespace tkdrv
