// The diagnostic log file: one line per event, "<date> <time> <tag> : <text>",
// CR LF, at most 255 characters, Windows-1250. Switched on by $DIAGS in the
// parameter file. Callable from any thread: a line waits for one that another
// thread is writing, so lines never mix and none is lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/short_string.h"

namespace tkdrv {

struct LogState {
  uint8_t LogEnabled = 0;
  ShortString<255> LogFileName;
  ShortString<255> DefaultLogFileName;
  // 1 after a log line could not be written, 2 once the event list said so.
  std::atomic<uint8_t> LogFailure{0};
  // One line at a time.
  std::mutex LogLock;
};

void Log(LogState& log, std::string_view tag, std::string_view text);
// Logs tag with an empty text, then the bytes 16 per line under "Hex Dump",
// each as two upper-case hex digits and a blank.
void LogHex(LogState& log, std::string_view tag, std::string_view bytes);
// Switches the log on; without a file name the log goes to
// "C:\TKDDIR_<driver's name in the host>.LOG".
void EnableLog(LogState& log, std::string_view appDriverName);

// The log file is opened for every line, never through a link and only when
// it is a regular file (safe_files.h). At this size it is renamed to its name
// + ".old" (one older file is kept) and a new one is started.
inline constexpr uint64_t kLogRotateBytes = 16ull * 1024 * 1024;

// Once after the first log line that could not be written: true, with the
// event-list line that says so. The caller shows it (the driver thread
// through its event-list call, Init directly).
bool TakeLogFailureLine(LogState& log, std::string& line);

// While one lives, Log writes nothing for the calling thread: a parameter-file
// check loads the file with the driver's reader, $DIAGS and all, but keeps the
// log file untouched.
class LogSilence {
 public:
  LogSilence();
  ~LogSilence();
  LogSilence(const LogSilence&) = delete;
  LogSilence& operator=(const LogSilence&) = delete;
};

}  // namespace tkdrv
