// The event list and the diagnostic log file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/win1250.h"
#include "host/driver_instance.h"
#include "platform/platform.h"
#include "test_support.h"
#include "ui/event_list.h"
#include "ui/log.h"

namespace tkdrv {
namespace {

// Splits text at each "\r\n", so a text that ends in CRLF gives no empty last line and an empty
// text gives no lines at all. A last piece without a CRLF is kept with "<no line end>" appended,
// so a missing line end makes the comparison fail and shows up in the message.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos) + "<no line end>");
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// The text after the time stamp "d.M.yyyy H:mm:ss ": "<tag> : <text>".
// (A hand-written matcher: <regex> trips GCC 12's -Wmaybe-uninitialized in
// optimised sanitizer builds.)
std::string AfterStamp(const std::string& line) {
  std::size_t pos = 0;
  // Each field: between min and max digits, then its separator.
  const struct {
    int min, max;
    char separator;
  } fields[] = {{1, 2, '.'}, {1, 2, '.'}, {4, 4, ' '}, {1, 2, ':'}, {2, 2, ':'}, {2, 2, ' '}};
  for (const auto& f : fields) {
    int digits = 0;
    while (pos < line.size() && digits < f.max && line[pos] >= '0' && line[pos] <= '9') {
      ++pos;
      ++digits;
    }
    // Too few digits, the end of the line, or a wrong separator gives back the whole line marked
    // "<no time stamp> ", so an EXPECT_EQ against it fails and prints the line.
    if (digits < f.min || pos >= line.size() || line[pos] != f.separator)
      return "<no time stamp> " + line;
    ++pos;
  }
  return line.substr(pos);
}

TEST(EventList, KeepsTheLastTwelveLines) {
  DriverInstance instance;
  // No list is attached yet, so this line is not kept anywhere and is not counted in the twelve
  // below.
  AddEventLine(instance, "dropped: no window");  // EventList is nil
  EventListControl list;
  instance.EventList = &list;
  list.Append("EventList");
  for (int i = 1; i <= 20; ++i) AddEventLine(instance, "line " + std::to_string(i));
  ASSERT_EQ(list.size(), 12);
  EXPECT_EQ(list.Line(0), "line 9");
  EXPECT_EQ(list.Line(11), "line 20");
  // An index past the last line gives an empty string.
  EXPECT_EQ(list.Line(12), "");
  std::string joined;
  // Joined() puts CRLF between lines only, with none before the first or after the last.
  for (int i = 9; i <= 20; ++i) joined += (i > 9 ? "\r\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(list.Joined(), joined);
  // Exactly twelve: one more removes only the oldest.
  list.Clear();
  for (int i = 1; i <= 12; ++i) list.Append(std::to_string(i));
  list.Append("13");
  EXPECT_EQ(list.size(), 12);
  // Thirteen appends after Clear drop only "1", so the oldest line left is "2".
  EXPECT_EQ(list.Line(0), "2");
  // Lines are string[255].
  list.Append(std::string(300, 'x'));
  EXPECT_EQ(list.Line(11).size(), 255u);
}

class LogFile : public ::testing::Test {
 protected:
  // Every test logs into "drv.log" in its own temporary directory, with logging switched on.
  void SetUp() override {
    data.LogEnabled = 1;
    data.LogFileName = path;
  }
  std::vector<std::string> Read() const { return Lines(test::ReadFile(path)); }

  test::TempDir dir;
  // dir must stay declared above path, because members are initialised in declaration order and
  // path reads dir.path().
  std::string path = dir.path() + "drv.log";
  DataBlock data;
};

TEST_F(LogFile, WritesStampTagAndTextWithCrLf) {
  Log(data, "Init", "Start");
  // The _cp text is in Windows-1250, and the log must hold those bytes unchanged after the tag and
  // " : ".
  Log(data, "PARfile ERROR", "Chybí definice skupiny [COM]"_cp);
  const auto lines = Read();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(AfterStamp(lines[0]), "Init : Start");
  EXPECT_EQ(AfterStamp(lines[1]),
            std::string("PARfile ERROR : ") + std::string("Chybí definice skupiny [COM]"_cp));
}

TEST_F(LogFile, CutsLinesAt255Characters) {
  Log(data, "tag", std::string(400, 'y'));
  const auto lines = Read();
  ASSERT_EQ(lines.size(), 1u);
  // The cut applies to the whole line, time stamp and tag included. The 'y' at the end shows that
  // the text's tail is what gets cut.
  EXPECT_EQ(lines[0].size(), 255u);
  EXPECT_EQ(lines[0].back(), 'y');
}

TEST_F(LogFile, DropsLinesWhileDisabledBusyOrNameless) {
  data.LogEnabled = 0;
  Log(data, "a", "disabled");
  data.LogEnabled = 1;
  data.LogBusy = 1;
  Log(data, "b", "busy");
  // Log drops a line while LogBusy is set but leaves the flag to whoever set it.
  EXPECT_EQ(data.LogBusy.load(), 1);  // not ours to clear
  data.LogBusy = 0;
  data.LogFileName.clear();
  Log(data, "c", "nameless");
  // None of the three refused lines created the file.
  EXPECT_FALSE(platform::FileExists(path));
  data.LogFileName = path;
  Log(data, "d", "written");
  const auto lines = Read();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(AfterStamp(lines[0]), "d : written");
}

TEST_F(LogFile, HexDumpSixteenBytesALine) {
  std::string bytes;
  // The bytes are i*7 truncated to 8 bits: 36*7 = 252 gives FC, and 37*7 = 259 wraps to 03. That
  // is visible in the third dump line.
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<char>(i * 7));
  LogHex(data, "Transmit Message", bytes);
  LogHex(data, "empty", "");
  const auto lines = Read();
  // There is one tag line plus three dump lines for 40 bytes (16, 16 and 8). The empty dump gives
  // only its tag line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(AfterStamp(lines[0]), "Transmit Message : ");
  EXPECT_EQ(AfterStamp(lines[1]), "Hex Dump : 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69 ");
  EXPECT_EQ(AfterStamp(lines[2]), "Hex Dump : 70 77 7E 85 8C 93 9A A1 A8 AF B6 BD C4 CB D2 D9 ");
  EXPECT_EQ(AfterStamp(lines[3]), "Hex Dump : E0 E7 EE F5 FC 03 0A 11 ");
  EXPECT_EQ(AfterStamp(lines[4]), "empty : ");
}

TEST_F(LogFile, UnwritablePathLosesTheLineOnly) {
  data.LogFileName = dir.path() + "no-such-dir/drv.log";
  Log(data, "x", "lost");
  // A failed open must not leave LogBusy set, or every later line would be dropped too.
  EXPECT_EQ(data.LogBusy.load(), 0);
  data.LogFileName = path;
  Log(data, "y", "kept");
  ASSERT_EQ(Read().size(), 1u);
}

// A busy line writes some 190 MB an hour: at 16 MB the file becomes the one
// older file kept, and a new one starts.
TEST_F(LogFile, RotatesPastItsSize) {
  // This writes a one-byte file and then grows it to ten bytes under the limit, so the next line
  // pushes it past kLogRotateBytes.
  test::ReadFile(dir.Write("drv.log", "x"));
  std::filesystem::resize_file(path, kLogRotateBytes - 10);  // sparse: no real 16 MB
  dir.Write("drv.log.old", "the oldest");
  Log(data, "a", "the line that does not fit any more");
  ASSERT_EQ(Read().size(), 1u);
  EXPECT_EQ(AfterStamp(Read()[0]), "a : the line that does not fit any more");
  // The old file now has the full size of the rotated file, so the previous "drv.log.old" was
  // replaced rather than kept beside it.
  EXPECT_EQ(std::filesystem::file_size(path + ".old"), kLogRotateBytes - 10);
  Log(data, "b", "next");
  EXPECT_EQ(Read().size(), 2u);
  EXPECT_EQ(data.LogFailure.load(), 0) << "no failure to report";
}

TEST_F(LogFile, ConcurrentWritersNeverInterleave) {
  auto writer = [this](char c) {
    // Each thread writes 300 lines of 100 equal letters. A line that mixes 'a' and 'b', or is cut,
    // fails the check below.
    for (int i = 0; i < 300; ++i) Log(data, std::string(1, c), std::string(100, c));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  const auto lines = Read();
  // This only asks for some lines, not all 600. Every line that is there must be whole.
  ASSERT_GT(lines.size(), 0u);
  for (const auto& line : lines) {
    const std::string rest = AfterStamp(line);
    ASSERT_TRUE(rest == "a : " + std::string(100, 'a') || rest == "b : " + std::string(100, 'b'))
        << line;
  }
}

// C:\ is the host directory on POSIX; on Windows it is the drive itself.
#if !defined(_WIN32)
TEST(EnableLog, DefaultNameFromTheDriverNameAndEarlierLogFileStays) {
  test::TempDir dir;
  platform::SetHostDirectory(dir.path().c_str());
  DataBlock data;
  data.AppDriverName = "TKHOST";
  // Logging is not enabled yet, so this line is dropped and the file below holds only "Init :
  // Start".
  Log(data, "before", "dropped");
  EnableLog(data);
  EXPECT_EQ(data.LogEnabled, 1);
  // The default name is "C:\TKDDIR_" followed by AppDriverName and ".LOG".
  EXPECT_EQ(data.DefaultLogFileName.view(), "C:\\TKDDIR_TKHOST.LOG");
  EXPECT_EQ(data.LogFileName.view(), "C:\\TKDDIR_TKHOST.LOG");
  Log(data, "Init", "Start");
  // C:\ is the host directory on POSIX.
  const auto lines = Lines(test::ReadFile(dir.path() + "TKDDIR_TKHOST.LOG"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(AfterStamp(lines[0]), "Init : Start");

  DataBlock other;
  other.LogFileName = "C:\\MINE.LOG";  // LOG_FILE read before $DIAGS
  EnableLog(other);
  // A LogFileName already set is kept; EnableLog fills in its default only when none is set.
  EXPECT_EQ(other.LogFileName.view(), "C:\\MINE.LOG");
  other.LogFileName = "C:\\LATER.LOG";  // a second EnableLog changes nothing
  EnableLog(other);
  EXPECT_EQ(other.LogFileName.view(), "C:\\LATER.LOG");
  // This clears the host directory so later tests do not write into this one, which is removed
  // with dir.
  platform::SetHostDirectory(nullptr);
}
#endif

}  // namespace
}  // namespace tkdrv
