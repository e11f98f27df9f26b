// `tkhost check FILE`: the driver's own verdict on a parameter file
// (CheckParameterFile: the same reader as Init, no port, no thread), printed
// for an operator: the driver's Czech text in UTF-8 with an English
// explanation and the line and column where the reader stood, and the
// warnings the driver does not give at Init (a UTF-8 file, counts cut to
// their maximum, overlapping station channels, station channels hidden by the
// driver's own).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tkhost {

struct DriverApi;

// Exit statuses of `tkhost check`.
enum CheckStatus { kCheckClean = 0, kCheckWarnings = 1, kCheckErrors = 2 };

// What the driver finds in a file: the error lines (its text with the
// position, the explanation, notes) and one line per warning.
struct CheckFindings {
  bool ok = false;
  std::vector<std::string> error;
  std::vector<std::string> warnings;
  uint32_t warningCount = 0;  // all found (more than the lines when over 64)
};
CheckFindings CheckFile(const DriverApi& api, const std::string& path);

// Checks `path` and prints the findings to `out`; returns the exit status.
int RunCheck(const DriverApi& api, const std::string& path, std::FILE* out);

// An English explanation of one of the driver's error texts (UTF-8), or "".
std::string ExplainDriverError(const std::string& text);

// Words of the file that look like a misspelt END ("ENDX", "END."): line and
// column of each, for a hint when a section's END is missing.
struct WordAt {
  std::string word;
  unsigned line = 0, column = 0;
};
std::vector<WordAt> SuspectEnds(const std::string& text);

}  // namespace tkhost
