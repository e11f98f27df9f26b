// The parameter-file reader: items, comments, matching, numbers and the value
// loaders, driven directly on a text held in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/real48.h"
#include "config/reader.h"
#include "host/data_block.h"
#include "test_support.h"
#include "ui/log.h"

namespace tkdrv {
namespace {

// The reader's diagnostic lines go to the data block's log, as in Init.
struct LogSink final : ConfigSink {
  // Holds only a reference, so the data block must outlive the sink; Reader keeps that order.
  explicit LogSink(DataBlock& d) : data(d) {}
  // Routes every reader diagnostic into the data block's log, so a test that switches the log on
  // can read the diagnostics back from the log file.
  void Diagnostic(std::string_view tag, std::string_view text) override { Log(data, tag, text); }
  void EventLine(std::string_view) override {}
  DataBlock& data;
};

// Members are built in declaration order: the block is allocated first, and only then do the sink
// and the context take references to it. Moving data below sink or ctx would make them dereference
// an empty pointer.
struct Reader {
  std::unique_ptr<DataBlock> data = std::make_unique<DataBlock>();
  LogSink sink{*data};
  ParserContext ctx;
  explicit Reader(std::string text) : ctx(*data, std::move(text), sink) {}

  // Every item up to the end of the file, as CurrentItem gives them.
  std::vector<std::string> Items() {
    std::vector<std::string> out;
    for (;;) {
      NextItem(ctx);
      // Both conditions are needed: an item read at the very end of the text is still collected,
      // and only an empty item at the end stops the loop.
      if (ctx.Item().empty() && ctx.Eof()) break;
      out.emplace_back(ctx.Item());
    }
    return out;
  }
};

using Items = std::vector<std::string>;

// Items are split on blanks, tabs, CR and LF and come back upper-cased. A token that starts with {
// opens a comment and one that ends with } closes it, with no nesting. So "mid{dle" is an ordinary
// item, an unclosed comment hides the rest of the text, and empty or blank text yields no items.
TEST(ConfigReader, ItemsAndComments) {
  struct Case {
    const char* text;
    Items items;
  } cases[] = {
      {"  BAUD\t9600\r\nbits 8", {"BAUD", "9600", "BITS", "8"}},
      {"a { skipped words\r\n over lines } b", {"A", "B"}},
      {"a {one-token-comment} b", {"A", "B"}},
      {"a {open close} b", {"A", "B"}},
      {"a tail} b", {"A", "B"}},  // a token ending with } is dropped outside a comment too
      {"a mid{dle b", {"A", "MID{DLE", "B"}},
      {"{ a { b } c", {"C"}},  // no nesting: the first } closes
      {"x { never closed\r\n y z", {"X"}},
      {"", {}},
      {"\r\n\t  \r\n", {}},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    EXPECT_EQ(r.Items(), c.items) << c.text;
  }
}

// Item is the upper-cased text cut to 80 characters, while RawItem keeps the token's own case and
// its full length, here 90 characters.
TEST(ConfigReader, RawItemKeepsCaseAndCurrentItemIsCutAt80) {
  const std::string long90(90, 'q');
  Reader r("MiXed " + long90);
  NextItem(r.ctx);
  EXPECT_EQ(r.ctx.Item(), "MIXED");
  EXPECT_EQ(r.ctx.RawItem.view(), "MiXed");
  NextItem(r.ctx);
  EXPECT_EQ(r.ctx.Item(), std::string(80, 'Q'));
  EXPECT_EQ(r.ctx.RawItem.view(), long90);
}

// ReadToken keeps only the first maxLen characters of the next token and consumes the rest of it,
// so "abcdefgh" yields "abc" and the next call starts at "next". Past the end it returns an empty
// string with Eof set.
TEST(ConfigReader, ReadTokenKeepsAtMostMaxLenAndDropsTheRest) {
  Reader r("abcdefgh next");
  EXPECT_EQ(ReadToken(r.ctx, 3), "abc");
  EXPECT_EQ(ReadToken(r.ctx, 3), "nex");
  EXPECT_EQ(ReadToken(r.ctx, 3), "");
  EXPECT_TRUE(r.ctx.Eof());
}

// Only the exact upper-case token $DIAGS switches the log on, and it is recognised even inside a
// comment; "$diags" and "x$DIAGS" leave LogEnabled at 0.
TEST(ConfigReader, DiagsSwitchesTheLogOnEvenInsideAComment) {
  test::TempDir dir;
  struct Case {
    const char* text;
    uint8_t enabled;
  } cases[] = {{"$DIAGS a", 1}, {"{ $DIAGS } a", 1}, {"$diags a", 0}, {"x$DIAGS a", 0}};
  for (const Case& c : cases) {
    Reader r(c.text);
    // All cases share one log file in the temporary directory, so the file read afterwards holds
    // what both enabling cases wrote.
    r.data->LogFileName = dir.path() + "diag.log";
    r.Items();
    EXPECT_EQ(r.data->LogEnabled, c.enabled) << c.text;
  }
  // With the log on, every item is written as a "PARfile ITEM" event.
  const std::string log = test::ReadFile(dir.path() + "diag.log");
  EXPECT_NE(log.find(" PARfile ITEM : A\r\n"), std::string::npos) << log;
}

// SameItem compares at most the first 80 characters, folding only a to z against A to Z.
// Characters past 80 are ignored, yet a 79-character item differs from an 80-character one because
// the shorter runs out first.
TEST(ConfigReader, SameItemIgnoresAsciiCaseAndLooksAt80Characters) {
  const std::string a80(80, 'k');
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"baud", "BAUD", true},
      {"Baud", "BAUDS", false},
      {a80 + "0123456789", a80 + "xyz", true},
      {a80 + "1", std::string(80, 'K'), true},
      {std::string(79, 'k'), a80, false},
      {"\xC8S", "\xE8S", false},  // only ASCII letters fold: Č and č differ
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(SameItem(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// Position 0 holds the group header and is never matched, even when the item equals it. A keyword
// at position k gives k, and anything else gives n + 1 = 4 for the n = 3 keywords.
TEST(ConfigReader, FindKeywordGivesTheTablePositionOrNPlusOne) {
  static constexpr std::string_view kTable[] = {"[X]", "ONE", "Two", "END"};
  struct Case {
    const char* item;
    int k;
  } cases[] = {{"one", 1}, {"TWO", 2}, {"end", 3}, {"[X]", 4}, {"three", 4}};
  for (const Case& c : cases) {
    Reader r(c.item);
    NextItem(r.ctx);
    EXPECT_EQ(FindKeyword(r.ctx, kTable), c.k) << c.item;
  }
}

// SetGroupPos reads forward, matching the header in any letter case, and leaves the reader on the
// item after it.
TEST(ConfigReader, SetGroupPosFindsTheHeaderOnlyForward) {
  {
    Reader r("junk [com] IRQ");
    SetGroupPos(r.ctx, "[COM]");
    EXPECT_FALSE(r.ctx.StopLoading);
    NextItem(r.ctx);
    EXPECT_EQ(r.ctx.Item(), "IRQ");
  }
  {
    Reader r("junk [COM]");  // the last item of the file is still found
    SetGroupPos(r.ctx, "[COM]");
    EXPECT_FALSE(r.ctx.StopLoading);
  }
  {
    Reader r("[GLOBAL] a b\r\n");
    // When the header is missing the reader runs to the end: StopLoading is raised, the preset
    // Seen[3] is cleared and ErrorText names the group.
    r.ctx.Seen[3] = true;
    SetGroupPos(r.ctx, "[COM]");
    EXPECT_TRUE(r.ctx.StopLoading);
    EXPECT_FALSE(r.ctx.Seen[3]);
    EXPECT_STREQ(r.data->ErrorText, "Chyb\xED definice skupiny [COM]");
  }
}

// ParseInteger accepts decimal with an optional sign, or hex after $, X or 0X in either case with
// no sign. Results range from -2147483648 to 4294967295, so both signed and unsigned 32-bit texts
// fit. Empty text, a bare prefix or sign, any stray character and a leading blank all fail.
TEST(ConfigReader, ParseInteger) {
  struct Case {
    const char* item;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"300", true, 300},
      {"+12", true, 12},
      {"-1", true, -1},
      {"007", true, 7},
      {"$FF", true, 255},
      {"X1F", true, 31},
      {"0X1F", true, 31},
      {"0x1f", true, 31},
      {"$FFFFFFFF", true, 0xFFFFFFFF},
      {"4294967295", true, 4294967295},
      {"-2147483648", true, -2147483648LL},
      {"$100000000", false, 0},
      {"4294967296", false, 0},
      {"-2147483649", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0X", false, 0},
      {"-$10", false, 0},
      {"+X10", false, 0},
      {"12A", false, 0},
      {"$FG", false, 0},
      {"1.5", false, 0},
      {" 1", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = -77;
    EXPECT_EQ(ParseInteger(c.item, v), c.ok) << c.item;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.item;
    }
  }
}

// LoadByte and LoadWord take the value modulo 256 and 65536. So 300 gives byte 44 (300 − 256), and
// 70000 gives byte 112 (70000 − 273·256) and word 4464 (70000 − 65536). The value −1 gives 255 and
// 65535. On failure the byte becomes 0 while the word keeps 1234, and Seen marks the index only on
// success.
TEST(ConfigReader, LoadByteAndLoadWordTakeTheValueModulo) {
  struct Case {
    const char* item;
    bool ok;
    uint8_t byte;
    uint16_t word;
  } cases[] = {
      {"300", true, 44, 300},   {"-1", true, 255, 65535},   {"$FF", true, 255, 255},
      {"0xff", true, 255, 255}, {"70000", true, 112, 4464}, {"65536", true, 0, 0},
      {"12a", false, 0, 1234},  // a failed byte is 0, a failed word unchanged
      {"", false, 0, 1234},
  };
  for (const Case& c : cases) {
    Reader r(std::string(c.item) + " ");
    NextItem(r.ctx);
    uint8_t b = 99;
    uint16_t w = 1234;
    int32_t l = 1234;
    EXPECT_EQ(LoadByte(r.ctx, 4, b), c.ok) << c.item;
    EXPECT_EQ(r.ctx.Seen[4], c.ok) << c.item;
    r.ctx.Seen[5] = false;
    EXPECT_EQ(LoadWord(r.ctx, 5, w), c.ok) << c.item;
    EXPECT_EQ(r.ctx.Seen[5], c.ok) << c.item;
    // LoadWordToLong stores the word rather than the signed value, so −1 arrives in the int32 as
    // 65535.
    EXPECT_EQ(LoadWordToLong(r.ctx, 6, l), c.ok) << c.item;
    EXPECT_EQ(b, c.byte) << c.item;
    EXPECT_EQ(w, c.word) << c.item;
    EXPECT_EQ(l, c.word) << c.item;
  }
}

// The item from_global makes LoadWord copy GlobalDefAnalogInAddr into w instead of parsing a
// number.
TEST(ConfigReader, LoadWordFromGlobal) {
  Reader r("from_global");
  NextItem(r.ctx);
  uint16_t w = 7;
  r.data->GlobalDefAnalogInAddr = 65535;  // not defined: the keyword stays unseen
  EXPECT_FALSE(LoadWord(r.ctx, 12, w));
  EXPECT_FALSE(r.ctx.Seen[12]);
  EXPECT_EQ(w, 7);
  r.data->GlobalDefAnalogInAddr = 512;
  EXPECT_TRUE(LoadWord(r.ctx, 12, w));
  EXPECT_TRUE(r.ctx.Seen[12]);
  EXPECT_EQ(w, 512);
}

// LoadReal accepts a sign, a leading or trailing point and an exponent in either case; a comma, a
// bare E or a second point fail. A magnitude too small, as 1E-60, becomes 0 and succeeds, while
// one too large for a Real48 fails. A failed load overwrites the preset 42 with kRealNotGiven.
TEST(ConfigReader, LoadReal) {
  struct Case {
    const char* item;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},       {"120", true, 120.0},   {"-20", true, -20.0},
      {"+0.25", true, 0.25},    {"2.5E-1", true, 0.25}, {"1e3", true, 1000.0},
      {"155.08", true, 155.08}, {"5.", true, 5.0},      {".5", true, 0.5},
      {"1E-60", true, 0.0},     {"1,5", false, 0},      {"abc", false, 0},
      {"1E", false, 0},         {"1.5.2", false, 0},    {"", false, 0},
      {"1E39", false, 0},  // beyond what a Real48 holds
  };
  for (const Case& c : cases) {
    Reader r(std::string(c.item) + " ");
    NextItem(r.ctx);
    Real48 v = Real48FromDouble(42.0);
    EXPECT_EQ(LoadReal(r.ctx, 11, v), c.ok) << c.item;
    EXPECT_EQ(r.ctx.Seen[11], c.ok) << c.item;
    if (c.ok) {
      EXPECT_EQ(v, Real48FromDouble(c.value)) << c.item;
    } else {
      EXPECT_EQ(v, kRealNotGiven) << c.item;
    }
  }
  // kRealNotGiven is pinned twice: by its six stored bytes and by the value those bytes stand for.
  EXPECT_EQ(test::ToHex(std::string_view(reinterpret_cast<const char*>(kRealNotGiven.bytes), 6)),
            "94 66 66 FE 23 F4");
  EXPECT_NEAR(Real48ToDouble(kRealNotGiven), -999999.9, 1e-6);
}

// Only ON and OFF, in any letter case, are accepted, giving 1 and 0; any other item fails and
// leaves the preset 7.
TEST(ConfigReader, LoadSwitch) {
  struct Case {
    const char* item;
    bool ok;
    uint8_t value;
  } cases[] = {
      {"ON", true, 1}, {"off", true, 0}, {"On", true, 1}, {"yes", false, 7}, {"1", false, 7}};
  for (const Case& c : cases) {
    Reader r(c.item);
    NextItem(r.ctx);
    uint8_t v = 7;
    EXPECT_EQ(LoadSwitch(r.ctx, 14, v), c.ok) << c.item;
    EXPECT_EQ(r.ctx.Seen[14], c.ok) << c.item;
    EXPECT_EQ(v, c.value) << c.item;
  }
}

// LoadString builds the value from the current item plus the rest of its line, so the first word
// arrives upper-cased. Quoted text is kept verbatim; outside quotes, $ with two hex digits adds
// that byte and other text is skipped. So "ok" $0D$0A gives OK followed by 0Dh and 0Ah. An
// unclosed quote runs to the line end, NONE gives an empty string, and a $ without two hex digits
// fails leaving the value unchanged. In every case the whole line is consumed, so the next item is
// NEXT.
TEST(ConfigReader, LoadStringTakesTheRestOfTheLine) {
  struct Case {
    const char* line;  // the value and the rest of its line
    bool ok;
    std::string value;
  } cases[] = {
      {"\"hello world\"", true, "HELLO world"},  // the first word is part of the item
      {"\"ok\" $0D$0A", true, "OK\r\n"},
      {"$02", true, "\x02"},
      {"$0d$0a", true, "\r\n"},
      {"\"a  b\"", true, "A  b"},  // blanks inside quotes are kept
      {"\"unclosed text", true, "UNCLOSED text"},
      {"stray, \"x\" words", true, "x"},  // text outside quotes is ignored
      {"\"$41\" $41", true, "$41A"},      // quoted $ is literal
      {"\"C:\\\"", true, "C:\\"},
      {"NONE", true, ""},
      {"\"x\" $4", false, "unchanged"},  // $ with one character left
      {"$4G", false, "unchanged"},
      {"\"x\" $", false, "unchanged"},
  };
  for (const Case& c : cases) {
    Reader r(std::string(c.line) + "\r\nNEXT");
    NextItem(r.ctx);
    ShortString<255> v("unchanged");
    EXPECT_EQ(LoadString(r.ctx, 1, v), c.ok) << c.line;
    EXPECT_EQ(r.ctx.Seen[1], c.ok) << c.line;
    EXPECT_EQ(v.view(), c.value) << c.line;
    NextItem(r.ctx);
    EXPECT_EQ(r.ctx.Item(), "NEXT") << c.line;
  }
}

// Unlike a quoted value, NONE takes only its own item: the rest of the line stays in the text and
// is read as ordinary items.
TEST(ConfigReader, LoadStringNoneLeavesTheRestOfTheLineAsItems) {
  Reader r("NONE more items\r\n");
  NextItem(r.ctx);
  ShortString<255> v("x");
  EXPECT_TRUE(LoadString(r.ctx, 1, v));
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(r.Items(), (Items{"MORE", "ITEMS"}));
}

// LF, CR LF and a lone CR each end a line, so a value never pulls in the next line, and the word
// rest goes with its own line.
TEST(ConfigReader, LoadStringWithLfOrCrLineEndsReadsOnlyItsOwnLine) {
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    const std::string text = std::string("\"one\"") + eol + "\"two\" rest" + eol + "LAST";
    Reader r(text);
    std::string v;
    NextItem(r.ctx);
    ASSERT_TRUE(LoadString(r.ctx, 1, v));
    EXPECT_EQ(v, "ONE");
    NextItem(r.ctx);
    ASSERT_TRUE(LoadString(r.ctx, 1, v));
    EXPECT_EQ(v, "TWO");
    NextItem(r.ctx);
    EXPECT_EQ(r.ctx.Item(), "LAST");
  }
}

// The optional last argument caps the stored length, keeping 4 of the 10 characters here.
TEST(ConfigReader, LoadStringCutsToTheDestination) {
  Reader r("\"abcdefghij\"");
  NextItem(r.ctx);
  ShortString<80> name;
  EXPECT_TRUE(LoadString(r.ctx, 3, name, 4));
  EXPECT_EQ(name.view(), "ABCD");
}

// NextWord skips leading blanks and tabs, returns the first word and removes it together with the
// blank after it, so "a b" is left as "b". With nothing left it keeps returning an empty string.
TEST(ConfigReader, NextWord) {
  std::string s = " \t1  5\t17 ";
  EXPECT_EQ(NextWord(s), "1");
  EXPECT_EQ(NextWord(s), "5");
  EXPECT_EQ(NextWord(s), "17");
  EXPECT_EQ(NextWord(s), "");
  EXPECT_EQ(NextWord(s), "");
  std::string t = "a b";
  EXPECT_EQ(NextWord(t), "a");
  EXPECT_EQ(t, "b");
}

}  // namespace
}  // namespace tkdrv
