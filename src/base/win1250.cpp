/*
 * Run-time counterparts of the literal conversion. UTF-8 to Windows-1250 reuses the header's
 * decoder and byte lookup. The reverse maps each byte through the upper-half table and encodes the
 * code point as UTF-8.
 */
#include "base/win1250.h"

namespace tkdrv {

std::string Utf8ToCp1250(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    // A bad sequence decodes to 0xFFFFFFFF, which ByteOf maps to −1 and so to '?'.
    const int b =
        win1250_detail::ByteOf(win1250_detail::NextCodePoint(utf8.data(), utf8.size(), i));
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

std::string Cp1250ToUtf8(std::string_view cp1250) {
  std::string out;
  out.reserve(cp1250.size() * 2);
  for (char c : cp1250) {
    const auto b = static_cast<uint8_t>(c);
    uint32_t cp = b < 0x80 ? b : win1250_detail::kUpperHalf[b - 0x80];
    // 0 in the table marks a byte with no character; byte 0 itself stays U+0000.
    if (cp == 0 && b != 0) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace tkdrv
