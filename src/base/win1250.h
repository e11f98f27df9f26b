// Windows-1250 text. Every text that leaves the driver (event lines, labels,
// log lines, error texts, file names) is Windows-1250. The sources keep the
// Czech texts readable as UTF-8 literals; the _cp suffix converts a literal at
// compile time:  AddEventLine(instance, "Inicializace OK"_cp);
// A character that Windows-1250 cannot hold is a compile error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tkdrv {

namespace win1250_detail {

// Unicode code points of bytes 80h..FFh; 0 where Windows-1250 has no character.
inline constexpr uint16_t kUpperHalf[128] = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// Windows-1250 byte of a code point, or -1 when there is none.
constexpr int ByteOf(uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i)
    if (kUpperHalf[i] == cp) return 0x80 + i;
  return -1;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns 0xFFFFFFFF on a bad sequence.
constexpr uint32_t NextCodePoint(const char* s, std::size_t n, std::size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  int extra = b0 < 0x80             ? 0
              : (b0 & 0xE0) == 0xC0 ? 1
              : (b0 & 0xF0) == 0xE0 ? 2
              : (b0 & 0xF8) == 0xF0 ? 3
                                    : -1;
  if (extra < 0 || i + extra >= n) {
    ++i;
    return 0xFFFFFFFF;
  }
  uint32_t cp = extra == 0 ? b0 : (b0 & (0x3F >> extra));
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      i += k;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += extra + 1;
  return cp;
}

template <std::size_t N>
struct Utf8Literal {
  char text[N]{};
  constexpr Utf8Literal(
      const char (&s)[N]) {  // NOLINT: used as a literal operator template argument
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::size_t Cp1250Size() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < N;) {
      if (ByteOf(NextCodePoint(text, N - 1, i)) < 0) throw "text has no Windows-1250 form";
      ++count;
    }
    return count;
  }
};

template <Utf8Literal L>
struct Cp1250Storage {
  static constexpr std::size_t kSize = L.Cp1250Size();
  static constexpr std::array<char, kSize + 1> kBytes = [] {
    std::array<char, kSize + 1> out{};
    std::size_t o = 0;
    for (std::size_t i = 0; i + 1 < sizeof(L.text);) {
      out[o++] = static_cast<char>(ByteOf(NextCodePoint(L.text, sizeof(L.text) - 1, i)));
    }
    return out;
  }();
  static constexpr std::string_view kView{kBytes.data(), kSize};
};

}  // namespace win1250_detail

// "Chyba při otevření portu !"_cp is the Windows-1250 form of the literal,
// zero-terminated in static storage.
// The result is a reference to a static view rather than a view made at the
// call: clang 14 crashes when it has to print a string literal operator
// template call that was materialised as a temporary (as in
// `std::string text("..."_cp);`), and a reference is never materialised.
template <win1250_detail::Utf8Literal L>
constexpr const std::string_view& operator""_cp() {
  return win1250_detail::Cp1250Storage<L>::kView;
}

// Run-time conversions, for texts that come from outside (tools, tests).
// Characters without a Windows-1250 form become '?'.
std::string Utf8ToCp1250(std::string_view utf8);
// Bytes without a character (81h, 83h, 88h, 90h, 98h) become U+FFFD.
std::string Cp1250ToUtf8(std::string_view cp1250);

}  // namespace tkdrv
