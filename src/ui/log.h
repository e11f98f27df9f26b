// The diagnostic log file: one line per event, "<date> <time> <tag> : <text>",
// CR LF, at most 255 characters, Windows-1250. Switched on by $DIAGS in the
// parameter file. Callable from any thread; a line that finds another being
// written is dropped rather than waiting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tkdrv {

struct DataBlock;

void Log(DataBlock& data, std::string_view tag, std::string_view text);
// Logs tag with an empty text, then the bytes 16 per line under "Hex Dump",
// each as two upper-case hex digits and a blank.
void LogHex(DataBlock& data, std::string_view tag, std::string_view bytes);
void EnableLog(DataBlock& data);

// The log file is opened for every line, never through a link and only when
// it is a regular file (safe_files.h). At this size it is renamed to its name
// + ".old" (one older file is kept) and a new one is started.
inline constexpr uint64_t kLogRotateBytes = 16ull * 1024 * 1024;

// Once after the first log line that could not be written: true, with the
// event-list line that says so. The caller shows it (the driver thread
// through its event-list call, Init directly).
bool TakeLogFailureLine(DataBlock& data, std::string& line);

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
