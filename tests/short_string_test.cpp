// string[N]: length-prefixed strings with a fixed capacity.
#include "base/short_string.h"

#include <gtest/gtest.h>

#include <string>

namespace tkdrv {
namespace {

// Checks ShortString<N>, a fixed-capacity string whose object is exactly N+1 bytes. Assigning,
// appending and pushing silently drop whatever would go past N. The text may hold any byte, zero
// included. Assigning or appending a view of the string's own text gives the same result as using
// a separate copy.
TEST(ShortString, AssignAndAppendCutAtTheCapacity) {
  ShortString<5> s("abcdefgh");
  EXPECT_EQ(s.view(), "abcde");
  EXPECT_EQ(s.size(), 5u);
  s = "xy";
  EXPECT_EQ(s.view(), "xy");
  s += "1234";
  // "xy" has room for three of the four bytes of "1234", giving xy123; the char and the byte after
  // it are then dropped whole.
  EXPECT_EQ(s.view(), "xy123");
  s += 'Z';
  s.push_byte(0x41);
  EXPECT_EQ(s.view(), "xy123");
  s.clear();
  EXPECT_TRUE(s.empty());
  s.push_back('q');
  EXPECT_EQ(s.view(), "q");

  ShortString<255> big(std::string(300, 'a'));
  EXPECT_EQ(big.size(), 255u);
  big += "more";
  EXPECT_EQ(big.size(), 255u);
}

TEST(ShortString, HoldsAnyBytesAndCopiesItsOwnText) {
  ShortString<3> zeros(std::string_view("\0\0\0", 3));
  EXPECT_EQ(zeros.size(), 3u);
  EXPECT_EQ(zeros.byte(1), 0);
  ShortString<10> s("\xFF\x80 ok");
  EXPECT_EQ(s.byte(0), 0xFF);
  EXPECT_EQ(s[1], '\x80');
  // Assigning or appending a part of itself.
  ShortString<10> t("abcdef");
  t = t.view().substr(2);
  EXPECT_EQ(t.view(), "cdef");
  t += t.view();
  EXPECT_EQ(t.view(), "cdefcdef");
  t += t.view();
  // The eight bytes "cdefcdef" plus eight more are cut at capacity 10, keeping only "cd" of the
  // second copy.
  EXPECT_EQ(t.view(), "cdefcdefcd");
}

TEST(ShortString, TruncateIndexAndCompare) {
  ShortString<20> s("Hello world");
  s.truncate(50);
  EXPECT_EQ(s.view(), "Hello world");
  s.truncate(5);
  EXPECT_EQ(s.view(), "Hello");
  s[0] = 'J';  // position 1
  EXPECT_TRUE(s == "Jello");
  EXPECT_FALSE(s == "Jell");
  ShortString<20> copy = s;
  s = "changed";
  EXPECT_EQ(copy.view(), "Jello");
  const std::string_view v = copy;
  EXPECT_EQ(v, "Jello");
  // One length byte plus N text bytes, with no terminator or padding: 255 + 1 = 256 and 3 + 1 = 4.
  static_assert(sizeof(ShortString<255>) == 256);
  static_assert(sizeof(ShortString<3>) == 4);
}

}  // namespace
}  // namespace tkdrv
