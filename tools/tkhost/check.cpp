/*
 * Runs the driver's own parameter-file check through DriverApi and turns its report into
 * compiler-style lines: path:line:column followed by error, warning or note. A refusal message is
 * converted from Windows-1250 and, when it is known, followed by an English explanation. For the
 * two section-order messages, the file is also scanned for END-like misspellings. Each stored
 * issue becomes one warning line, and RunCheck prints all the lines and maps the outcome to
 * kCheckErrors, kCheckWarnings or kCheckClean.
 */
#include "tkhost/check.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tkhost/cp1250.h"
#include "tkhost/driver_api.h"

namespace tkhost {
namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// `text` in lines of at most `width` characters, each indented by `indent`.
std::string Wrap(const std::string& text, size_t width, const std::string& indent) {
  std::string out, line;
  std::istringstream words(text);
  std::string w;
  while (words >> w) {
    if (!line.empty() && line.size() + 1 + w.size() > width) {
      out += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + w;
  }
  if (!line.empty()) out += indent + line + "\n";
  return out;
}

std::string Where(const std::string& path, uint32_t line, uint32_t column) {
  std::string out = path;
  if (line > 0) out += ":" + std::to_string(line);
  if (line > 0 && column > 0) out += ":" + std::to_string(column);
  return out;
}

// Unknown codes fall back to "warning N", so any issue code still gives a line.
std::string Explain(const TkCheckIssue& i) {
  const std::string station = "station " + std::to_string(i.station);
  switch (i.code) {
    case TK_CHECK_NOT_CP1250:
      return "the file is UTF-8, not Windows-1250: the driver reads each Czech letter as two "
             "other characters (station names come out garbled); save it as Windows-1250";
    case TK_CHECK_COUNT_CUT:
      return std::string(i.keyword) + " " + std::to_string(i.value) +
             (i.station ? " (" + station + ")" : std::string()) +
             " is more than the driver takes: the station gets " + std::to_string(i.limit);
    // The message names the smaller of the two station numbers as the one that keeps the channel.
    case TK_CHECK_RANGE_OVERLAP:
      return station + "'s channel " + std::to_string(i.value) +
             (i.keyword[0] ? std::string(" (") + i.keyword + ")" : std::string()) +
             " is also claimed by station " + std::to_string(i.other) + "; only station " +
             std::to_string(std::min(i.station, i.other)) + " (the lower slot) gets it";
    case TK_CHECK_HIDES_DRIVER_CHANNEL:
      return station + "'s channel " + std::to_string(i.value) +
             (i.keyword[0] ? std::string(" (") + i.keyword + ")" : std::string()) +
             " is one of the driver's own channels: the station and the driver do not both get it";
  }
  return "warning " + std::to_string(i.code);
}

}  // namespace

// Prefixes are compared with the text after Cp1250ToUtf8, so the table entries are in UTF-8 as
// written. A message not in the table gives an empty string, and CheckFile then adds no
// explanation.
std::string ExplainDriverError(const std::string& text) {
  struct Known {
    const char* czech;
    const char* english;
  };
  static const Known kKnown[] = {
      {"Chybná definice proměnné ",
       "a keyword of this section is missing or its value is wrong (every keyword the section "
       "needs must be there, with a value the driver takes)"},
      {"Chybí END na konci skupiny ", "the section has no END before the file ends"},
      {"Chybí definice skupiny ",
       "this section's header was expected here: sections come in the order [COM], [GLOBAL], "
       "[STATION]..., each closed by END; a misspelt END makes the reader run on into the next "
       "section"},
      {"Nelze otevřít parametrický soubor ", "the parameter file cannot be opened"},
      {"Prekrocen maximalni pocet stanic", "more than 100 stations"},
      {"Chyba instalace COM-portu", "the serial port could not be opened"},
  };
  for (const Known& k : kKnown)
    if (StartsWith(text, k.czech)) return k.english;
  return {};
}

// Flags words longer than three characters that start with END and contain no underscore, such as
// ENDD or END., because they are no keyword; END itself and names like DEF_MEMORY_END pass.
// Positions are 1-based and counted in bytes, and brace comments are skipped character by
// character.
std::vector<WordAt> SuspectEnds(const std::string& text) {
  std::vector<WordAt> out;
  unsigned line = 1, column = 1;
  bool comment = false;
  std::string word;
  unsigned wordLine = 0, wordColumn = 0;
  auto finish = [&] {
    const std::string up = Upper(word);
    if (up.size() > 3 && StartsWith(up, "END") && up.find('_') == std::string::npos)
      out.push_back({word, wordLine, wordColumn});
    word.clear();
  };
  for (char c : text) {
    if (comment) {
      if (c == '}') comment = false;
    } else if (c == '{') {
      finish();
      comment = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      finish();
    } else {
      if (word.empty()) wordLine = line, wordColumn = column;
      word += c;
    }
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  // Ends a last word that has no whitespace after it.
  finish();
  return out;
}

CheckFindings CheckFile(const DriverApi& api, const std::string& path) {
  CheckFindings f;
  TkCheckReport report{};
  // The report starts zeroed; a nonzero return from the driver means it accepts the file.
  f.ok = api.CheckParameterFile(path.c_str(), &report) != 0;
  // Forces termination even if the driver filled the whole buffer.
  report.error[sizeof report.error - 1] = '\0';
  if (!f.ok) {
    const std::string text = Cp1250ToUtf8(report.error);
    f.error.push_back(Where(path, report.errorLine, report.errorColumn) + ": error: " + text);
    const std::string english = ExplainDriverError(text);
    if (!english.empty()) {
      std::string wrapped = Wrap("(" + english + ")", 74, "  ");
      // RunCheck adds a newline to each entry, so the one Wrap ends with is removed. The text is
      // never empty here, because it holds at least the parentheses.
      wrapped.pop_back();  // the last newline
      f.error.push_back(wrapped);
    }
    // These two messages can come from a misspelt END, so every suspect word in the file is listed
    // as a note.
    if (StartsWith(text, "Chybí definice skupiny ") || StartsWith(text, "Chybí END ")) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      for (const WordAt& w : SuspectEnds(all.str()))
        f.error.push_back(Where(path, w.line, w.column) + ": note: \"" + Cp1250ToUtf8(w.word) +
                          "\" is no keyword; END was meant?");
    }
  }
  // At most 64 issues are read from the report. Any further issues are given only as a count,
  // while warningCount keeps the full number.
  const uint32_t stored = std::min<uint32_t>(report.issueCount, 64);
  for (uint32_t n = 0; n < stored; ++n) {
    TkCheckIssue& i = report.issues[n];
    i.keyword[sizeof i.keyword - 1] = '\0';
    f.warnings.push_back(Where(path, i.line, i.column) + ": warning: " + Explain(i));
  }
  if (report.issueCount > stored)
    f.warnings.push_back(path + ": " + std::to_string(report.issueCount - stored) +
                         " more warnings");
  f.warningCount = report.issueCount;
  return f;
}

int RunCheck(const DriverApi& api, const std::string& path, std::FILE* out) {
  const CheckFindings f = CheckFile(api, path);
  for (const std::string& line : f.error) std::fprintf(out, "%s\n", line.c_str());
  for (const std::string& line : f.warnings) std::fprintf(out, "%s\n", line.c_str());
  // A refusal wins over warnings: the warnings are printed, but the result is kCheckErrors.
  if (!f.ok) {
    std::fprintf(out, "%s: the driver refuses this file (Init would fail)\n", path.c_str());
    return kCheckErrors;
  }
  if (f.warningCount > 0) {
    std::fprintf(out, "%s: accepted by the driver, with %u warning%s\n", path.c_str(),
                 f.warningCount, f.warningCount == 1 ? "" : "s");
    return kCheckWarnings;
  }
  std::fprintf(out, "%s: ok\n", path.c_str());
  return kCheckClean;
}

}  // namespace tkhost
