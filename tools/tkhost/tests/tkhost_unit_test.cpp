// The host tool's own pieces: the Windows-1250 converter and its reader of
// parameter files.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <cmath>
#include <string>

#include "tkhost/cp1250.h"
#include "tkhost/line_editor.h"
#include "tkhost/param_info.h"
#include "tkhost/session.h"
#include "tkhost/trend.h"

namespace tkhost {
namespace {

// The system's converter is the reference for every byte of the upper half.
std::string IconvCp1250ToUtf8(const std::string& in) {
  iconv_t cd = iconv_open("UTF-8", "CP1250");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
  std::string src = in;
  std::string out(16, '\0');
  char* ip = src.data();
  size_t il = src.size();
  char* op = out.data();
  size_t ol = out.size();
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "<undefined>";
  out.resize(out.size() - ol);
  return out;
}

TEST(TkhostCp1250, EveryUpperByteMatchesTheSystemConverter) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string expected = IconvCp1250ToUtf8(byte);
    if (expected == "<undefined>") {
      EXPECT_EQ(Cp1250ToUtf8(byte), "\xEF\xBF\xBD") << std::hex << b;
      continue;
    }
    EXPECT_EQ(Cp1250ToUtf8(byte), expected) << std::hex << b;
    EXPECT_EQ(Utf8ToCp1250(expected), byte) << std::hex << b;
  }
}

TEST(TkhostCp1250, CzechTextsAndControlCharacters) {
  // "Chybná definice proměnné" as the driver sends it.
  EXPECT_EQ(Cp1250ToUtf8("Chybn\xE1 definice prom\xECnn\xE9"), "Chybná definice proměnné");
  EXPECT_EQ(Utf8ToCp1250("Připojení: ČOV Dolní"), "P\xF8ipojen\xED: \xC8OV Doln\xED");
  // Escape and other controls must not reach the terminal; CR LF TAB pass.
  EXPECT_EQ(Cp1250ToUtf8("a\x1B[2Jb\r\n\t"), "a\xEF\xBF\xBD[2Jb\r\n\t");
  // Characters the code page lacks and broken UTF-8 become '?'.
  EXPECT_EQ(Utf8ToCp1250("€ ✓ \xC3"), "\x80 ? ?");
}

TEST(TkhostParamInfo, StandardLayoutOwnChannelsVariablesAndBlocks) {
  const ParamInfo info = ParseParamInfo(
      "{ comment [STATION] NAME x }\r\n"
      "[COM]\r\n IRQ 4 DRIVER SYSTEM 3 END\r\n"
      "[GLOBAL]\r\n DEF_ANALOG_IN_ADDR $200 END\r\n"
      "[STATION]\r\n ADDRESS 7\r\n NAME \"\xC8S Horn\xED\"\r\n NUM_BINAR_IN 200\r\n"
      " NUM_ANALOG_IN 8\r\n ORIGINAL_CHANNELS\r\n ErrCount 9000\r\nEND\r\n"
      "[STATION]\r\n ADDRESS 2\r\n NAME VDJ Kopec\r\n NUM_BINAR_IN 8\r\n CHANNEL_BI 2001\r\n"
      " CHANNEL_AI FROM_GLOBAL\r\n in_now_comm 2510\r\n"
      " QQ READ 2600 1 0 16 REAL\r\n QQ BIDIR 2602 1 2 0 STRING\r\n"
      " MEMORY_BLOCK ADDR $700 CHANNEL 2700 CHANNEL_READ 2699 TYPES WORD INPUT REAL OUTPUT"
      " TYPES_END MEMORY_BLOCK_END\r\nEND\r\n");
  EXPECT_EQ(info.comPort, 3);
  ASSERT_EQ(info.stations.size(), 2u);
  const StationInfo& s1 = info.stations[0];
  EXPECT_EQ(s1.address, 7);
  EXPECT_EQ(s1.name, "\xC8S Horn\xED");
  EXPECT_EQ(s1.count[kBI], 96);  // clamped like the driver does
  EXPECT_EQ(s1.base[kBI], 1);
  EXPECT_EQ(s1.base[kAI], 193);
  EXPECT_EQ(s1.base[kMI], 405);
  ASSERT_NE(s1.Named("errcount"), nullptr);
  EXPECT_EQ(s1.Named("ErrCount")->channel, 9000);  // overrides the standard 454
  EXPECT_EQ(s1.Named("MsgCounter")->channel, 481);
  EXPECT_EQ(s1.Named("Video")->count, 4);
  const StationInfo& s2 = info.stations[1];
  EXPECT_EQ(s2.slot, 2);
  EXPECT_EQ(s2.name, "VDJ Kopec");
  EXPECT_EQ(s2.base[kBI], 2001);
  EXPECT_EQ(s2.base[kAI], 0x200);
  EXPECT_EQ(s2.Named("in_now_comm")->channel, 2510);
  EXPECT_EQ(s2.Named("ErrorNoAnswer"), nullptr);
  ASSERT_EQ(s2.variables.size(), 2u);
  EXPECT_EQ(s2.variables[1].channel, 2602);
  EXPECT_EQ(s2.variables[1].typeName, "STRING");
  ASSERT_EQ(s2.blocks.size(), 1u);
  EXPECT_EQ(s2.blocks[0].channel, 2700);
  EXPECT_EQ(s2.blocks[0].channelRead, 2699);
  EXPECT_EQ(s2.blocks[0].elementTypes, (std::vector<uint32_t>{kTypeU16, kTypeDouble}));
}

// Channel specifications and checks against the example file's layout; these
// need no driver (nothing is read).
TEST(TkhostSession, ChannelSpecificationsAndChecks) {
  ParamInfo info;
  std::string error;
  ASSERT_TRUE(ReadParamInfo(TKHOST_SOURCE_DIR "/examples/stations.par", info, error)) << error;
  DriverApi api;  // not loaded: the session only resolves names here
  Session session(api, SessionOptions{}, info);
  struct Case {
    const char* spec;
    std::vector<uint16_t> channels;  // empty: such a channel list is refused
  };
  const Case cases[] = {
      {"17", {17}},
      {"5-8", {5, 6, 7, 8}},
      {"1:BO1", {97}},
      {"1:bo2", {98}},
      {"2:AI", {2201, 2202, 2203, 2204}},
      {"3:BI8", {1008}},
      {"1:ErrorNoAnswer", {450}},
      {"2:in_now_comm", {2510}},
      {"1:Video", {456, 457, 458, 459}},
      {"2:QQ3", {2602}},
      {"2:MB1", {2700, 2701}},
      {"2:MB1.2", {2701}},
      {"2:MB1.read", {2699}},
      {"1:BO9", {}},       // the station has 8 binary outputs
      {"2:ErrCount", {}},  // station 2 does not name it
      {"station:4", {}},   // three stations
      {"1:nonsense", {}},
      {"70000", {}},
      {"9-3", {}},
  };
  for (const Case& c : cases) {
    std::vector<WatchRow> rows;
    std::string why;
    const bool ok = session.Resolve(c.spec, rows, why);
    EXPECT_EQ(ok, !c.channels.empty()) << c.spec << ": " << why;
    std::vector<uint16_t> got;
    for (const WatchRow& row : rows)
      for (const ChannelRef& ref : row.channels) got.push_back(ref.channel);
    if (ok) {
      EXPECT_EQ(got, c.channels) << c.spec;
    }
  }
  // A whole station: every range, its readable status names, variables, blocks.
  std::vector<WatchRow> rows;
  ASSERT_TRUE(session.Resolve("station:2", rows, error)) << error;
  ASSERT_GE(rows.size(), 8u);
  EXPECT_EQ(rows[0].title, "2 VDJ Kopec BI 1-8 [2001]");

  Condition cond;
  EXPECT_TRUE(session.ParseCondition("1:BO1 == 1", cond, error)) << error;
  EXPECT_EQ(cond.op, "==");
  EXPECT_TRUE(session.ParseCondition("  2:AI   changed ", cond, error)) << error;
  EXPECT_EQ(cond.text, "2:AI changed");
  // The simulator's side needs the simulator.
  EXPECT_FALSE(session.ParseCondition("sim:1:BO1 >= 1", cond, error));
  EXPECT_NE(error.find("--simulate"), std::string::npos) << error;
  EXPECT_FALSE(session.ParseCondition("2:AI == 1", cond, error));  // several channels
  EXPECT_FALSE(session.ParseCondition("97 ~ 1", cond, error));
  EXPECT_FALSE(session.ParseCondition("97 == x", cond, error));
  EXPECT_FALSE(session.ParseCondition("97", cond, error));
}

// The prompt's editor: what a sequence of keys leaves in the line.
TEST(TkhostLineEditor, KeysEditTheLineAndTheHistory) {
  using K = LineEditor::Key;
  LineEditor ed;
  for (wchar_t c : std::wstring(L"rad 97")) ed.Insert(c);
  for (int i = 0; i < 5; ++i) ed.Press(K::kLeft);
  ed.Insert(L'e');  // "read 97"
  ed.Press(K::kEnd);
  ed.Insert(L'\x1B');  // control characters never enter the line
  EXPECT_EQ(ed.Enter(), "read 97");
  EXPECT_TRUE(ed.Text().empty());
  for (wchar_t c : std::wstring(L"write 1:BO1 bool 1")) ed.Insert(c);
  ed.Press(K::kKillWord);
  EXPECT_EQ(WideToUtf8(ed.Text()), "write 1:BO1 bool ");
  ed.Press(K::kHome);
  ed.Press(K::kDelete);
  ed.Press(K::kKillToEnd);
  EXPECT_EQ(WideToUtf8(ed.Text()), "");
  for (wchar_t c : std::wstring(L"help")) ed.Insert(c);
  ed.Press(K::kBackspace);
  EXPECT_EQ(ed.Enter(), "hel");
  ed.Enter();  // an empty line is no history entry
  EXPECT_EQ(ed.History().size(), 2u);
  for (wchar_t c : std::wstring(L"dra")) ed.Insert(c);
  ed.Press(K::kUp);
  EXPECT_EQ(WideToUtf8(ed.Text()), "hel");
  ed.Press(K::kUp);
  EXPECT_EQ(WideToUtf8(ed.Text()), "read 97");
  ed.Press(K::kUp);  // the oldest stays
  EXPECT_EQ(WideToUtf8(ed.Text()), "read 97");
  ed.Press(K::kDown);
  ed.Press(K::kDown);  // back to the line being typed
  EXPECT_EQ(WideToUtf8(ed.Text()), "dra");
  // A line longer than the prompt scrolls so that the cursor stays visible.
  ed.Press(K::kKillToStart);
  for (wchar_t c : std::wstring(L"0123456789abcdef")) ed.Insert(c);
  LineEditor::View v = ed.Visible(8);
  EXPECT_EQ(v.text, L"9abcdef");
  EXPECT_EQ(v.cursorColumn, 7u);
  ed.Press(K::kHome);
  v = ed.Visible(8);
  EXPECT_EQ(v.text, L"01234567");
  EXPECT_EQ(v.cursorColumn, 0u);
  // Czech letters typed at the prompt come out as UTF-8.
  ed.Press(K::kKillToEnd);
  for (wchar_t c : Utf8ToWide("watch 1:ČS")) ed.Insert(c);
  EXPECT_EQ(ed.Enter(), "watch 1:ČS");
  EXPECT_EQ(FitWidth("ČS Horní", 4, true), "ČS H");
  EXPECT_EQ(FitWidth("ab", 4, true), "ab  ");
  EXPECT_EQ(DisplayWidth("ČS Horní"), 8u);
}

TEST(TkhostTrend, SparklineChartAndTheLastMinute) {
  EXPECT_EQ(Sparkline({0, 7, 3.5, std::nan("")}), "\u2581\u2588\u2585 ");
  EXPECT_EQ(Sparkline({5, 5}), "\u2581\u2581");  // flat: at the bottom
  // Samples land in the column of their age; older than the span: gone.
  Trend t(std::chrono::seconds(60));
  const Trend::Clock::time_point now = Trend::Clock::now();
  t.Add(now - std::chrono::seconds(90), 100);
  t.Add(now - std::chrono::seconds(59), 1);
  t.Add(now - std::chrono::seconds(1), 2);
  const std::vector<double> cols = t.Columns(now, 6);
  ASSERT_EQ(cols.size(), 6u);
  EXPECT_EQ(cols[0], 1);
  EXPECT_EQ(cols[5], 2);
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(std::isnan(cols[i])) << i;
  // A chart of a rising series in two rows (16 eighths: 0 -> 1, 3 -> 16);
  // the labels give the extremes.
  const std::string chart = Chart({0, 1, 2, 3}, 4, 2);
  EXPECT_EQ(chart.substr(0, chart.find('\n')), "3 \u2502  \u2583\u2588");
  const size_t second = chart.find('\n') + 1;
  EXPECT_EQ(chart.substr(second, chart.find('\n', second) - second),
            "0 \u2502\u2581\u2586\u2588\u2588");
}

}  // namespace
}  // namespace tkhost
