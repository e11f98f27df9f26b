// Event-list lines for files the driver refused or failed to read or write
// (Windows-1250 texts). The log says more (which step failed); the event list
// tells the operator which file to look at.
#pragma once

#include <string>
#include <string_view>

namespace tkdrv {

// "Soubor <name> nelze zapsat": a history file or the history export.
std::string FileNotWrittenLine(std::string_view name);
// "HDB: soubor <name> nelze přečíst - nebude přepsán": a history file that
// exists but could not be read at Init; saves leave it alone until an Init
// reads it.
std::string HistoryFileUnreadLine(std::string_view name);
// "Soubor logu <name> nelze zapsat": the first log line that could not be written.
std::string LogFileFailedLine(std::string_view name);

}  // namespace tkdrv
