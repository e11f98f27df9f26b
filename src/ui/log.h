// The diagnostic log file: one line per event, "<date> <time> <tag> : <text>",
// CR LF, at most 255 characters, Windows-1250. Switched on by $DIAGS in the
// parameter file. Callable from any thread; a line that finds another being
// written is dropped rather than waiting.
#pragma once

#include <string_view>

namespace tkdrv {

struct DataBlock;

void Log(DataBlock& data, std::string_view tag, std::string_view text);
// Logs tag with an empty text, then the bytes 16 per line under "Hex Dump",
// each as two upper-case hex digits and a blank.
void LogHex(DataBlock& data, std::string_view tag, std::string_view bytes);
void EnableLog(DataBlock& data);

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
