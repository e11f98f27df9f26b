// The two things the host tool reads from a parameter file itself, because
// no export gives them: the port number of [COM] DRIVER, which --simulate
// maps to its pseudo-terminal before Init, and [GLOBAL] CUC_PATH, the folder
// where `export` looks for the file the driver wrote. The reading is lenient
// (keywords anywhere in their section, comments in braces skipped); the
// driver remains the judge of the file.
#pragma once

#include <string>

namespace tkhost {

struct ParamLookup {
  int comPort = 0;      // 0 when not found
  std::string cucPath;  // as written, quotes removed; "" when not found
};

// False only when the file cannot be read; `error` says why.
bool ReadParamLookup(const std::string& path, ParamLookup& out, std::string& error);
ParamLookup ParseParamLookup(const std::string& text);

}  // namespace tkhost
