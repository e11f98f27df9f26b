// The parameter-file check: Init's verdict and text with the reader's position,
// and the warnings the driver does not give (UTF-8 text, counts cut,
// overlapping ranges, station channels on driver-wide numbers).
#include "host/parameter_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/allocation.h"
#include "base/win1250.h"
#include "config/reader.h"
#include "host/lifecycle.h"
#include "platform/platform.h"
#include "test_support.h"

namespace tkdrv {
namespace {

// [COM] and [GLOBAL] on lines 1..23; the stations follow from line 24.
const std::string kHead =
    "[COM]\n"                       // 1
    "  IRQ 4\n"                     // 2
    "  BASE $3F8\n"                 // 3
    "  BAUD 9600\n"                 // 4
    "  BITS 8\n"                    // 5
    "  PARITY NONE\n"               // 6
    "  STOP 1\n"                    // 7
    "  OPTIONS 0\n"                 // 8
    "  BUFFER_SIZE 2048\n"          // 9
    "  DRIVER SYSTEM 1\n"           // 10
    "END\n"                         // 11
    "[GLOBAL]\n"                    // 12
    "  PREFIX NONE\n"               // 13
    "  SUFFIX NONE\n"               // 14
    "  PRESUFFIX NONE\n"            // 15
    "  ADDRESS 0\n"                 // 16
    "  ANSWER_TIME 1.0\n"           // 17
    "  SILENCE_WAIT 20\n"           // 18
    "  RTS_TIME_ON 0\n"             // 19
    "  RTS_TIME_OFF 0\n"            // 20
    "  DEF_ANALOG_IN_ADDR $0100\n"  // 21
    "  CUC_PATH \"C:\\\"\n"         // 22
    "END\n";                        // 23

// A station section of 17 lines; `extra` goes before END (line 16 and on).
std::string Station(const std::string& name, const std::string& binarIn = "16",
                    const std::string& extra = "  ORIGINAL_CHANNELS\n") {
  return "[STATION]\n"          // +0
         "  ADDRESS 1\n"        // +1
         "  RETRANSLATION 0\n"  // +2
         "  NAME \"" +
         name +
         "\"\n"  // +3
         "  NUM_BINAR_IN " +
         binarIn +
         "\n"                                  // +4
         "  NUM_BINAR_OUT 8\n"                 // +5
         "  NUM_ANALOG_IN 4\n"                 // +6
         "  NUM_COUNTER_IN 0\n"                // +7
         "  NUM_MEMORY_IN 0\n"                 // +8
         "  NUM_MEMORY_OUT 0\n"                // +9
         "  BINAR_IN_XOR NONE\n"               // +10
         "  BINAR_OUT_XOR NONE\n"              // +11
         "  DEF_ANALOG_IN_ADDR FROM_GLOBAL\n"  // +12
         "  DEF_MEMORY_IN NONE\n"              // +13
         "  DEF_MEMORY_OUT NONE\n"             // +14
         "  DEF_COUNTER_IN NONE\n" +           // +15
         extra +
         "END\n";
}

class ParameterCheck : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetHostDirectory(dir.path().c_str()); }
  void TearDown() override { platform::SetHostDirectory(nullptr); }

  const TkCheckReport& Check(const std::string& text) {
    return CheckFile(dir.Write("check.par", text));
  }
  const TkCheckReport& CheckFile(const std::string& path) {
    std::memset(&report, 0x5A, sizeof report);
    const bool ok = CheckParameterFile(path, report);
    EXPECT_EQ(ok, report.ok == 1);
    return report;
  }
  // What Init answers for the same file (only for files it refuses: a good
  // file would go on to open the port).
  std::string InitError(const std::string& path) {
    DriverInstance* instance = MakeDriver();
    char nameAndError[256] = "CHECK";
    EXPECT_FALSE(
        Init(*instance, static_cast<int32_t>(path.size()), path.c_str(), nameAndError, 0, 0, 0));
    Done(*instance);
    DisposeDriver(instance);
    return nameAndError;
  }
  std::vector<TkCheckIssue> Issues() const {
    const uint32_t n = report.issueCount < 64 ? report.issueCount : 64;
    return std::vector<TkCheckIssue>(report.issues, report.issues + n);
  }

  test::TempDir dir;
  TkCheckReport report;
};

struct Expected {
  uint32_t code, line, column, station, value, limit, other;
  const char* keyword;
};

void ExpectIssues(const std::vector<TkCheckIssue>& actual, const std::vector<Expected>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TkCheckIssue& a = actual[i];
    const Expected& e = expected[i];
    EXPECT_EQ(a.code, e.code) << i;
    EXPECT_EQ(a.line, e.line) << i;
    EXPECT_EQ(a.column, e.column) << i;
    EXPECT_EQ(a.station, e.station) << i;
    EXPECT_EQ(a.value, e.value) << i;
    EXPECT_EQ(a.limit, e.limit) << i;
    EXPECT_EQ(a.other, e.other) << i;
    EXPECT_STREQ(a.keyword, e.keyword) << i;
  }
}

TEST_F(ParameterCheck, GoodFilesHaveNoIssues) {
  const TkCheckReport& r = Check(kHead + Station("A") + Station("B"));
  EXPECT_EQ(r.ok, 1);
  EXPECT_STREQ(r.error, "");
  EXPECT_EQ(r.errorLine, 0u);
  EXPECT_EQ(r.errorColumn, 0u);
  EXPECT_EQ(r.issueCount, 0u);

  CheckFile(std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par");
  EXPECT_EQ(report.ok, 1);
  EXPECT_STREQ(report.error, "");
  EXPECT_EQ(report.issueCount, 0u);
}

// Files Init refuses: the check gives Init's own text, and the line and column
// where the reader stood.
TEST_F(ParameterCheck, ErrorsAreInitsWithTheReadersPosition) {
  std::string noComEnd = kHead;
  noComEnd.replace(noComEnd.find("END\n"), 4, "ENDX\n");  // line 11
  std::string badBaud = kHead;
  badBaud.replace(badBaud.find("9600"), 4, "96OO");
  std::string crlf = kHead + Station("A");
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
    crlf.replace(at, 1, "\r\n");
  struct Case {
    const char* what;
    std::string text;
    std::string_view error;
    uint32_t line, column;
  } cases[] = {
      // [COM] takes the END of [GLOBAL]; [GLOBAL] is then looked for up to the
      // end of the file, and the reader stands on the last item (line 41).
      {"END of [COM] misspelt", noComEnd + Station("A"), "Chybí definice skupiny [GLOBAL]"_cp, 41,
       1},
      // A bad value fails its section at its END (line 11).
      {"bad BAUD", badBaud + Station("A"), "Chybná definice proměnné BAUD / [COM]"_cp, 11, 1},
      // A station without END: the reader ran to the end of the file.
      {"station without END", kHead + Station("A").substr(0, Station("A").size() - 4),
       "Chybí END na konci skupiny [STATION]"_cp, 40, 3},
      // The reader had read [GLOBAL]'s END and found nothing after it: the end
      // of the text.
      {"no station", kHead, "Chybí definice skupiny [STATION]"_cp, 23, 4},
      // The second station's bad NUM_BINAR_IN fails it at its END (line 59);
      // the CR LF line ends before it count as one.
      {"CR LF", crlf + Station("B", "x"), "Chybná definice proměnné NUM_BINAR_IN / [STATION]"_cp,
       59, 1},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("bad.par", c.text);
    const TkCheckReport& r = CheckFile(path);
    EXPECT_EQ(r.ok, 0) << c.what;
    EXPECT_EQ(std::string(r.error), c.error) << c.what;
    EXPECT_EQ(std::string(r.error), InitError(path)) << c.what;
    EXPECT_EQ(r.errorLine, c.line) << c.what;
    EXPECT_EQ(r.errorColumn, c.column) << c.what;
  }
}

TEST_F(ParameterCheck, AFileThatCannotBeRead) {
  const std::string path = dir.path() + "missing.par";
  const TkCheckReport& r = CheckFile(path);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(std::string(r.error), InitError(path));
  EXPECT_EQ(std::string(r.error).rfind("Nelze otevřít parametrický soubor "_cp, 0), 0u);
  EXPECT_EQ(r.errorLine, 0u);
  EXPECT_EQ(r.issueCount, 0u);
}

TEST_F(ParameterCheck, Utf8Text) {
  // Line 27 of the file is the first station's NAME; "Č" starts at its 9th byte.
  const TkCheckReport& r = Check(kHead + Station("ČS Horní") + Station("B"));
  EXPECT_EQ(r.ok, 1);
  ExpectIssues(Issues(), {{TK_CHECK_NOT_CP1250, 27, 9, 0, 0, 0, 0, ""}});

  // The same name in Windows-1250: bytes above 127 that are no UTF-8.
  Check(kHead + Station(std::string("ČS Horní"_cp)) + Station("B"));
  EXPECT_EQ(report.issueCount, 0u);
  // A broken sequence among good ones is no UTF-8 file either.
  Check(kHead + Station("ČS Horn\xC3") + Station("B"));
  EXPECT_EQ(report.issueCount, 0u);
}

TEST_F(ParameterCheck, CountsNotTakenAsWritten) {
  // Slot 1 line 28: NUM_BINAR_IN 999 (its low byte 231, cut to 96); slot 2
  // line 46: 300, of which the driver keeps the low byte 44; $10 is 16.
  const TkCheckReport& r =
      Check(kHead + Station("A", "999") + Station("B", "300") + Station("C", "$10"));
  EXPECT_EQ(r.ok, 1);
  ExpectIssues(Issues(), {{TK_CHECK_COUNT_CUT, 28, 16, 1, 999, 96, 0, "NUM_BINAR_IN"},
                          {TK_CHECK_COUNT_CUT, 46, 16, 2, 300, 44, 0, "NUM_BINAR_IN"}});
}

TEST_F(ParameterCheck, OverlappingRanges) {
  // Slot 1: BI 100..115, BO 200..207; slot 2: BO 110..117 (line 61) and AI
  // 205..208 (line 62) meet them; slot 3 keeps to itself; slot 4's standard
  // layout (1501..) meets slot 3's BI 1510.. (ORIGINAL_CHANNELS, line 100).
  const std::string text =
      kHead + Station("A", "16", "  CHANNEL_BI 100\n  CHANNEL_BO 200\n  CHANNEL_AI 300\n") +
      Station("B", "16", "  CHANNEL_BI 400\n  CHANNEL_BO 110\n  CHANNEL_AI 205\n") +
      Station("C", "16", "  CHANNEL_BI 1510\n  CHANNEL_BO 3000\n  CHANNEL_AI 3100\n") +
      Station("D");
  const TkCheckReport& r = Check(text);
  EXPECT_EQ(r.ok, 1);
  ExpectIssues(Issues(), {
                             {TK_CHECK_RANGE_OVERLAP, 61, 3, 2, 110, 0, 1, "CHANNEL_BO"},
                             {TK_CHECK_RANGE_OVERLAP, 62, 3, 2, 205, 0, 1, "CHANNEL_AI"},
                             {TK_CHECK_RANGE_OVERLAP, 100, 3, 4, 1510, 0, 3, "ORIGINAL_CHANNELS"},
                         });
}

TEST_F(ParameterCheck, StationChannelsOnDriverNumbers) {
  // Line 60: AI 484..487 reaches the statistics at 486; line 61: a bit of the
  // history rows; line 62: a variable on the force switch; line 63: the
  // message counter on the cycle time. Ranges come first, then the named
  // channels, blocks and variables.
  const TkCheckReport& r =
      Check(kHead + Station("A") +
            Station("B", "16",
                    "  CHANNEL_BI 1000\n  CHANNEL_BO 1100\n  CHANNEL_AI 484\n"
                    "  ErrorNoAnswer 60150\n  QQ READ 65535 1 2 3 REAL\n  MsgCounter 65399\n"));
  EXPECT_EQ(r.ok, 1);
  ExpectIssues(Issues(),
               {
                   {TK_CHECK_HIDES_DRIVER_CHANNEL, 60, 3, 2, 486, 0, 0, "CHANNEL_AI"},
                   {TK_CHECK_HIDES_DRIVER_CHANNEL, 61, 3, 2, 60150, 0, 0, "ErrorNoAnswer"},
                   {TK_CHECK_HIDES_DRIVER_CHANNEL, 63, 3, 2, 65399, 0, 0, "MsgCounter"},
                   {TK_CHECK_HIDES_DRIVER_CHANNEL, 62, 3, 2, 65535, 0, 0, "QQ"},
               });
}

TEST_F(ParameterCheck, AllIssuesCountedSixtyFourKept) {
  // Twelve stations on the same channels: every later one overlaps every
  // earlier one with its BI, BO and AI ranges, 3 × 66 warnings.
  std::string text = kHead;
  for (int i = 0; i < 12; ++i)
    text += Station("S" + std::to_string(i), "16",
                    "  CHANNEL_BI 100\n  CHANNEL_BO 100\n  CHANNEL_AI 100\n");
  const TkCheckReport& r = Check(text);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.issueCount, 3u * 66u);
  EXPECT_EQ(r.issues[63].code, static_cast<uint32_t>(TK_CHECK_RANGE_OVERLAP));
}

TEST_F(ParameterCheck, WritesNoLogAndLeavesNothingAllocated) {
  // $DIAGS switches the log on, LOG_FILE puts it into the test's folder.
  std::string text = kHead;
  text.replace(text.find("  CUC_PATH"), 0, "  LOG_FILE \"" + dir.path() + "check.log\"\n");
  text = "$DIAGS\n" + text + Station("A");
  auto files = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    return names;
  };
  const int64_t before = AllocatedBytes();
  EXPECT_EQ(Check(text).ok, 1);
  EXPECT_EQ(AllocatedBytes(), before);
  EXPECT_EQ(files(), std::vector<std::string>{"check.par"});
  // A failing file too, whose load stops half way.
  EXPECT_EQ(Check(text + "[STATION]\n").ok, 0);
  EXPECT_EQ(AllocatedBytes(), before);
  EXPECT_EQ(files(), std::vector<std::string>{"check.par"});
  // Init with the same file writes the log (what the check must not do).
  InitError(dir.Write("bad.par", text + "[STATION]\n"));
  EXPECT_GT(files().size(), 2u);
}

TEST(TextPosition, LinesAndColumns) {
  struct Case {
    const char* text;
    std::size_t offset;
    uint32_t line, column;
  } cases[] = {
      {"ab", 0, 1, 1},   {"ab", 1, 1, 2},         {"a\nb", 2, 2, 1},    {"a\r\nb", 3, 2, 1},
      {"a\rb", 2, 2, 1}, {"a\r\n\r\nb", 5, 3, 1}, {"a\n\nbc", 5, 3, 3}, {"ab", 9, 1, 3},
  };
  for (const Case& c : cases) {
    const TextPosition at = LineAndColumn(c.text, c.offset);
    EXPECT_EQ(at.Line, c.line) << c.text << " " << c.offset;
    EXPECT_EQ(at.Column, c.column) << c.text << " " << c.offset;
  }
}

}  // namespace
}  // namespace tkdrv
