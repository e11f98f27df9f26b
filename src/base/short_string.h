// string[N]: a length-prefixed string of at most N single-byte characters with
// fixed capacity and no heap. Assignments and appends beyond the capacity are
// cut. Indexing is 0-based (data()[0] is the first character); the protocol's
// 1-based position p is data()[p − 1].
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tkdrv {

template <std::size_t N>
struct ShortString {
  static_assert(N >= 1 && N <= 255, "string[N] holds 1 to 255 characters");
  static constexpr std::size_t kCapacity = N;

  uint8_t length = 0;
  char chars[N] = {};

  ShortString() = default;
  ShortString(std::string_view text) {
    assign(text);
  }  // NOLINT: implicit like the protocol's strings

  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }
  const char* data() const { return chars; }
  char* data() { return chars; }
  std::string_view view() const { return {chars, length}; }
  operator std::string_view() const { return view(); }  // NOLINT
  uint8_t byte(std::size_t i) const { return static_cast<uint8_t>(chars[i]); }
  char& operator[](std::size_t i) { return chars[i]; }
  char operator[](std::size_t i) const { return chars[i]; }

  void clear() { length = 0; }
  // GCC 12 at -O2 misreads a copy from a temporary std::string that the
  // compiler cannot size (a short-string buffer on one path, the heap on the
  // other) and reports -Warray-bounds for a copy that the length checks keep
  // in bounds; the two copies below are the only places that trip it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
  ShortString& assign(std::string_view text) {
    length = static_cast<uint8_t>(text.size() < N ? text.size() : N);
    if (length) std::memmove(chars, text.data(), length);
    return *this;
  }
  ShortString& append(std::string_view text) {
    std::size_t room = N - length;
    std::size_t n = text.size() < room ? text.size() : room;
    if (n) std::memmove(chars + length, text.data(), n);
    length = static_cast<uint8_t>(length + n);
    return *this;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  ShortString& push_back(char c) {
    if (length < N) chars[length++] = c;
    return *this;
  }
  ShortString& push_byte(uint8_t b) { return push_back(static_cast<char>(b)); }
  // Shortens to n characters; a larger n leaves the string as it is.
  void truncate(std::size_t n) {
    if (n < length) length = static_cast<uint8_t>(n);
  }
  ShortString& operator=(std::string_view text) { return assign(text); }
  ShortString& operator+=(std::string_view text) { return append(text); }
  ShortString& operator+=(char c) { return push_back(c); }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
};

}  // namespace tkdrv
