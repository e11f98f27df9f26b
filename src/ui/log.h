// The diagnostic log file: one line per event, "<date> <time> <tag> : <text>",
// CR LF, at most 255 characters, Windows-1250. Switched on by $DIAGS in the
// parameter file. Callable from any thread: a line waits for one that another
// thread is writing, so lines never mix and none is lost.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/short_string.h"

namespace tkdrv {

struct LogState {
  uint8_t LogEnabled = 0;
  ShortString<255> LogFileName;
  ShortString<255> DefaultLogFileName;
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

}  // namespace tkdrv
