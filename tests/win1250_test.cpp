/*
 * Checks the Windows-1250 conversion three ways: the _cp literal at compile time, Utf8ToCp1250 and
 * Cp1250ToUtf8 at run time, and the driver's own Czech texts. Expected bytes are written in hex
 * through test::ToHex, so each letter's code is compared on its own.
 */
#include "base/win1250.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tkdrv {
namespace {

TEST(Win1250, ConvertsCzechLettersAtCompileTime) {
  constexpr std::string_view lower = "áčďéěíňóřšťúůýž"_cp;
  constexpr std::string_view upper = "ÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ"_cp;
  // Each letter becomes one byte, so 15 letters give 15 bytes.
  static_assert(lower.size() == 15 && upper.size() == 15);
  EXPECT_EQ(test::ToHex(lower), "E1 E8 EF E9 EC ED F2 F3 F8 9A 9D FA F9 FD 9E");
  EXPECT_EQ(test::ToHex(upper), "C1 C8 CF C9 CC CD D2 D3 D8 8A 8D DA D9 DD 8E");
  // The literal is split after \xF8 because 'e' is a hex digit, and \xF8en would read as one
  // escape.
  EXPECT_EQ("Chyba při otevření portu !"_cp, std::string_view("Chyba p\xF8i otev\xF8"
                                                              "en\xED portu !"));
  // The literal's data ends in a null byte just past its size.
  EXPECT_EQ("Chyba při"_cp.data()["Chyba při"_cp.size()], '\0');
}

TEST(Win1250, RunTimeConversionsRoundTrip) {
  const std::string utf8 = "Úroveň pro přihlášení: ŽLUŤOUČKÝ kůň °";
  const std::string cp = Utf8ToCp1250(utf8);
  EXPECT_EQ(cp.size(), 38u);
  EXPECT_EQ(Cp1250ToUtf8(cp), utf8);
  // € has a byte of its own (0x80), while ☃ has none and becomes '?'.
  EXPECT_EQ(Utf8ToCp1250("€ ☃"), "\x80 ?");
  // The byte 0x81 has no character, so it decodes to U+FFFD.
  EXPECT_EQ(Cp1250ToUtf8("\x81"), "\xEF\xBF\xBD");
}

// Every Czech letter that the driver's own texts use, in the texts themselves.
TEST(Win1250, DriverTextsUseTheirWindows1250Bytes) {
  struct Case {
    std::string_view cp;
    const char* utf8;
    const char* hex;
  };
  const Case cases[] = {
      {"Název ovladače v aplikaci: "_cp, "Název ovladače v aplikaci: ", nullptr},
      {"Úroveň pro přihlášení: "_cp, "Úroveň pro přihlášení: ", nullptr},
      {"Chyba spoj. PC-CENTRÁLA"_cp, "Chyba spoj. PC-CENTRÁLA", nullptr},
      {"Nevyřízených požadavků:"_cp, "Nevyřízených požadavků:", nullptr},
      {"Zelmor, stará kom. RS232/485, max. 100 stanic"_cp,
       "Zelmor, stará kom. RS232/485, max. 100 stanic", nullptr},
      {"Chybí END na konci skupiny "_cp, "Chybí END na konci skupiny ", nullptr},
      {"HDB: čtení dokončeno -> zápis nové "_cp, "HDB: čtení dokončeno -> zápis nové ", nullptr},
      {"Alokovaná pamět: %1.0n kB"_cp, "Alokovaná pamět: %1.0n kB", nullptr},
      {"Příjem aktiv. hlášení OK"_cp, "Příjem aktiv. hlášení OK", nullptr},
      {"íářčéěšžůýóúňÚÁ"_cp, "íářčéěšžůýóúňÚÁ", "ED E1 F8 E8 E9 EC 9A 9E F9 FD F3 FA F2 DA C1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cp, Utf8ToCp1250(c.utf8)) << c.utf8;
    EXPECT_EQ(Cp1250ToUtf8(c.cp), c.utf8);
    // A '?' would mean a letter had no byte and fell back.
    for (char ch : c.cp) EXPECT_NE(ch, '?') << c.utf8;
    if (c.hex) {
      EXPECT_EQ(test::ToHex(c.cp), c.hex);
    }
  }
  // Index 11 of "Stav ovladače" is č.
  EXPECT_EQ(test::ToHex("Stav ovladače"_cp.substr(11, 1)), "E8");
  EXPECT_EQ(test::ToHex("Úroveň"_cp), "DA 72 6F 76 65 F2");
}

}  // namespace
}  // namespace tkdrv
