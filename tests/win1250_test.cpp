#include "base/win1250.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tkdrv {
namespace {

TEST(Win1250, ConvertsCzechLettersAtCompileTime) {
  constexpr std::string_view lower = "áčďéěíňóřšťúůýž"_cp;
  constexpr std::string_view upper = "ÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ"_cp;
  static_assert(lower.size() == 15 && upper.size() == 15);
  EXPECT_EQ(test::ToHex(lower), "E1 E8 EF E9 EC ED F2 F3 F8 9A 9D FA F9 FD 9E");
  EXPECT_EQ(test::ToHex(upper), "C1 C8 CF C9 CC CD D2 D3 D8 8A 8D DA D9 DD 8E");
  EXPECT_EQ("Chyba při otevření portu !"_cp, std::string_view("Chyba p\xF8i otev\xF8"
                                                              "en\xED portu !"));
  EXPECT_EQ("Chyba při"_cp.data()["Chyba při"_cp.size()], '\0');
}

TEST(Win1250, RunTimeConversionsRoundTrip) {
  const std::string utf8 = "Úroveň pro přihlášení: ŽLUŤOUČKÝ kůň °";
  const std::string cp = Utf8ToCp1250(utf8);
  EXPECT_EQ(cp.size(), 38u);
  EXPECT_EQ(Cp1250ToUtf8(cp), utf8);
  EXPECT_EQ(Utf8ToCp1250("€ ☃"), "\x80 ?");
  EXPECT_EQ(Cp1250ToUtf8("\x81"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tkdrv
