// The host tool's own pieces: the Windows-1250 converter, the look-up of the
// COM port and CUC_PATH, the station map and channel facts it takes from the
// driver, channel specifications, the prompt's editor and the trends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tkhost/check.h"
#include "tkhost/cp1250.h"
#include "tkhost/line_editor.h"
#include "tkhost/param_info.h"
#include "tkhost/session.h"
#include "tkhost/station_map.h"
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

TEST(TkhostParamLookup, ComPortAndCucPathOnly) {
  const ParamLookup l = ParseParamLookup(
      "{ [COM] DRIVER SYSTEM 9 END }\r\n"
      "[COM]\r\n IRQ 4 { DRIVER SYSTEM 7 }\r\n DRIVER SYSTEM 3\r\nEND\r\n"
      "[GLOBAL]\r\n ADDRESS 0\r\n cuc_path \"C:\\DATA\\\" { export folder }\r\nEND\r\n"
      "[STATION]\r\n NAME \"DRIVER SYSTEM 5\"\r\n CUC_PATH x\r\nEND\r\n");
  EXPECT_EQ(l.comPort, 3);
  EXPECT_EQ(l.cucPath, "C:\\DATA\\");
  EXPECT_EQ(ParseParamLookup("[COM] DRIVER SYSTEM $A END").comPort, 10);
  EXPECT_EQ(ParseParamLookup("[GLOBAL] END").comPort, 0);
}

// A driver instance with the example file loaded on a pseudo-terminal that
// nobody answers: the station map and the channel facts come from the driver.
class TkhostSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(api_.Load(TKHOST_LIBRARY, error)) << error;
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    char dir[] = "/tmp/tkhost-unit-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    SessionOptions o;
    o.paramFile = TKHOST_SOURCE_DIR "/examples/stations.par";
    o.comPort = 1;
    o.comDevice = ptsname(master_);
    o.hostDirectory = dir_;
    o.refreshSeconds = 0;
    session_ = std::make_unique<Session>(api_, o);
    session_->SetPrinter([](const std::string&) {});
    ASSERT_TRUE(session_->Start(error)) << error;
  }
  void TearDown() override {
    session_.reset();
    if (master_ >= 0) close(master_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  DriverApi api_;
  int master_ = -1;
  std::string dir_;
  std::unique_ptr<Session> session_;
};

TEST_F(TkhostSessionTest, StationMapFromTheDriver) {
  const StationMap& map = session_->Map();
  ASSERT_EQ(map.stations.size(), 3u);
  const StationInfo& s1 = map.stations[0];
  EXPECT_EQ(s1.address, 1);
  EXPECT_EQ(s1.name, "\xC8S Horn\xED");  // Windows-1250
  EXPECT_EQ(s1.count[kBI], 16);
  EXPECT_EQ(s1.base[kBO], 97);
  EXPECT_EQ(s1.base[kMI], 405);
  ASSERT_NE(s1.Named("errcount"), nullptr);
  EXPECT_EQ(s1.Named("ErrCount")->channel, 454);
  EXPECT_EQ(s1.Named("Video")->count, 4);
  EXPECT_EQ(s1.Named("out_read_BI")->type, kTypeNone);  // a command
  const StationInfo& s2 = map.stations[1];
  EXPECT_EQ(s2.base[kBI], 2001);
  ASSERT_NE(s2.Named("in_now_comm"), nullptr);
  EXPECT_EQ(s2.Named("in_now_comm")->channel, 2510);
  EXPECT_EQ(s2.Named("ErrorNoAnswer")->channel, 2500);
  EXPECT_EQ(s2.Named("ErrCount"), nullptr);  // not named by station 2
  ASSERT_EQ(s2.variables.size(), 3u);
  EXPECT_EQ(s2.variables[0].channel, 2600);
  EXPECT_EQ(s2.variables[2].type, kTypeText);
  ASSERT_EQ(s2.blocks.size(), 1u);
  EXPECT_EQ(s2.blocks[0].channel, 2700);
  EXPECT_EQ(s2.blocks[0].channelRead, 2699);
  EXPECT_EQ(s2.blocks[0].elementTypes.size(), 2u);
  EXPECT_TRUE(map.stations[2].dialUp);
  EXPECT_FALSE(s1.dialUp);

  // What the write command checks against.
  struct FactCase {
    uint16_t channel;
    bool known, writable;
    uint32_t writeType;
  };
  const FactCase facts[] = {
      {97, true, true, kTypeBool},    // BO1 of station 1
      {193, true, false, kTypeNone},  // AI1: an input
      {472, true, true, kTypeBool},   // out_read_BI: a command
      {TK_CH_HISTORY_BUSY, true, false, kTypeNone},
      {TK_CH_RESET_COMMUNICATION, true, true, kTypeBool},
      {7000, false, false, kTypeNone},  // nobody's
  };
  for (const FactCase& c : facts) {
    const ChannelFacts f = session_->Facts(c.channel);
    EXPECT_EQ(f.known, c.known) << c.channel;
    EXPECT_EQ(f.writable, c.writable) << c.channel;
    EXPECT_EQ(f.writeType, c.writeType) << c.channel;
  }
  EXPECT_TRUE(session_->Facts(2601).variable);
}

// Where `export` looks for the driver's file: CUC_PATH as the driver's file
// layer resolves it.
TEST_F(TkhostSessionTest, DriverPathsOfTheParameterFile) {
  std::filesystem::create_directories(dir_ + "/Export/Day");
  EXPECT_EQ(session_->DriverPath("C:\\"), dir_);
  EXPECT_EQ(session_->DriverPath("C:\\EXPORT\\DAY\\"), dir_ + "/Export/Day");
  EXPECT_EQ(session_->DriverPath("\\export"), dir_ + "/Export");
  EXPECT_EQ(session_->DriverPath("EXPORT\\new"), dir_ + "/Export/new");  // new: as written
  EXPECT_EQ(session_->DriverPath("/var/tmp"), "/var/tmp");
}

// Channel specifications and checks against the example file's layout.
TEST_F(TkhostSessionTest, ChannelSpecificationsAndChecks) {
  Session& session = *session_;
  std::string error;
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

TEST(TkhostCheck, ExplanationsAndMisspeltEnds) {
  EXPECT_NE(ExplainDriverError("Chybí definice skupiny [GLOBAL]").find("misspelt END"),
            std::string::npos);
  EXPECT_NE(ExplainDriverError("Chybná definice proměnné IRQ / [COM]").find("keyword"),
            std::string::npos);
  EXPECT_EQ(ExplainDriverError("something else"), "");
  // ENDX and END. are suspects, END, DEF_MEMORY_END and words in comments not.
  const std::vector<WordAt> w =
      SuspectEnds("[COM]\r\n  BAUD 9600\r\n  ENDX { ENDY }\r\nDEF_MEMORY_END\nEND\n END.\n");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].word, "ENDX");
  EXPECT_EQ(w[0].line, 3u);
  EXPECT_EQ(w[0].column, 3u);
  EXPECT_EQ(w[1].word, "END.");
  EXPECT_EQ(w[1].line, 6u);
  EXPECT_EQ(w[1].column, 2u);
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
