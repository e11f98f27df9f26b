/*
 * Builds the operator's event-list lines for failed files by wrapping the name in fixed texts. The
 * history line's accented text is written as a _cp literal; the others are plain.
 */
#include "ui/file_problems.h"

#include "base/win1250.h"

namespace tkdrv {

std::string FileNotWrittenLine(std::string_view name) {
  std::string line("Soubor ");
  line += name;
  line += " nelze zapsat";
  return line;
}

std::string HistoryFileUnreadLine(std::string_view name) {
  std::string line("HDB: soubor ");
  line += name;
  line += " nelze přečíst - nebude přepsán"_cp;
  return line;
}

std::string LogFileFailedLine(std::string_view name) {
  std::string line("Soubor logu ");
  line += name;
  line += " nelze zapsat";
  return line;
}

}  // namespace tkdrv
