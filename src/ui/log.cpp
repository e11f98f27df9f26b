/*
 * Writes diagnostic log lines and reports the first failed write once. Log drops a line when the
 * calling thread is silenced, logging is off, no file is named, or another thread holds LogBusy.
 * Otherwise it stamps the line, appends it with rotation and marks a failure in LogFailure.
 * LogFailure goes 0 (none), 1 (unreported), 2 (reported), and only TakeLogFailureLine moves it to
 * 2.
 */
#include "ui/log.h"

#include <cstdio>

#include "base/file_name_part.h"
#include "host/data_block.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "ui/file_problems.h"

namespace tkdrv {

namespace {
// This is per thread, so silencing one thread leaves the other threads logging, and being a
// counter it lets silences nest.
thread_local int t_silenced = 0;
}  // namespace

LogSilence::LogSilence() {
  ++t_silenced;
}
LogSilence::~LogSilence() {
  --t_silenced;
}

void Log(DataBlock& data, std::string_view tag, std::string_view text) {
  if (t_silenced > 0) return;
  if (data.LogEnabled == 0 || data.LogFileName.empty()) return;
  // Test and set in one step, so two threads never write at once; the loser drops its line.
  uint8_t expected = 0;
  if (!data.LogBusy.compare_exchange_strong(expected, 1)) return;
  // The system's short date and long time formats, as a Czech Windows writes them.
  const CivilTime now = platform::Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%d.%d.%04d %d:%02d:%02d", now.day, now.month, now.year,
                now.hour, now.minute, now.second);
  ShortString<255> line(stamp);
  line += " ";
  line += tag;
  line += " : ";
  line += text;
  std::string out(line.view());
  out += "\r\n";
  if (platform::AppendToRegularFile(data.LogFileName.view(), out, kLogRotateBytes) !=
      platform::FileResult::kDone) {
    uint8_t unreported = 0;
    // Only 0 becomes 1, so a failure that was already reported (2) is not flagged again.
    data.LogFailure.compare_exchange_strong(unreported, 1);
  }
  data.LogBusy.store(0);
}

void LogHex(DataBlock& data, std::string_view tag, std::string_view bytes) {
  Log(data, tag, "");
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t pos = 0; pos < bytes.size(); pos += 16) {
    char text[48];
    std::size_t n = 0;
    for (std::size_t i = pos; i < bytes.size() && i < pos + 16; ++i) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      text[n++] = kDigits[b >> 4];
      text[n++] = kDigits[b & 15];
      text[n++] = ' ';
    }
    Log(data, "Hex Dump", std::string_view(text, n));
  }
}

void EnableLog(DataBlock& data) {
  if (data.LogEnabled == 1) return;
  data.LogEnabled = 1;
  data.LogBusy.store(0);
  data.DefaultLogFileName = "C:\\TKDDIR_";
  data.DefaultLogFileName += FileNamePart(data.AppDriverName.view());
  data.DefaultLogFileName += ".LOG";
  // Only an empty LogFileName takes the default; a name set earlier is kept.
  if (data.LogFileName.empty()) data.LogFileName = data.DefaultLogFileName;
}

bool TakeLogFailureLine(DataBlock& data, std::string& line) {
  uint8_t failed = 1;
  // Only one caller wins after a failure: the exchange fails when the state is 0 or already 2.
  if (!data.LogFailure.compare_exchange_strong(failed, 2)) return false;
  line = LogFileFailedLine(data.LogFileName.view());
  return true;
}

}  // namespace tkdrv
