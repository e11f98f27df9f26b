// Station configurations for the simulator, from a driver parameter file (only
// the few keywords a station needs) or from a short command-line text.
//
// This reader is the simulator's own, deliberately separate from the driver's:
// it looks at [GLOBAL] DEF_ANALOG_IN_ADDR (for FROM_GLOBAL) and, in each
// [STATION] section, at ADDRESS, NAME, NUM_*, DEF_ANALOG_IN_ADDR,
// DEF_MEMORY_IN, DEF_MEMORY_OUT, MEMORY_BLOCK and QQ. Everything else is skipped.
#pragma once

#include <string>
#include <vector>

#include "simulator/station.h"

namespace tksim {

struct ParamFileInfo {
  std::vector<StationConfig> stations;
  int baud = 0;  // [COM] BAUD, 0 when absent
};

// Reads the text of a parameter file. False with a message in `error` when a
// station definition is unusable (bad number, unknown type word, no END).
bool ParseParameterText(const std::string& text, ParamFileInfo& out, std::string& error);
bool LoadParameterFile(const std::string& path, ParamFileInfo& out, std::string& error);

// "ADDR[:key=value,...]", e.g. "5:bi=16,bo=8,ai=4,ct=8,mi=3,mo=2,aiaddr=0x100".
// Keys: name, bi, bo, ai, ct, mi, mo, aiaddr, miaddr, mitype, moaddr, motype
// (BYTE, WORD or REAL), block=ADDR/TYPE+TYPE+... (item types BYTE, WORD,
// INTEGER, CARDINAL, LONGINT, REAL; an item written TYPE!out is an output),
// var=A1.A2.A3[/TYPE], hdbtop, hdbuser, hdbsmall, static (inputs stay still).
bool ParseStationOption(const std::string& spec, StationConfig& out, std::string& error);

// Integer in decimal, or hexadecimal written $FF, 0xFF or xFF.
bool ParseNumber(const std::string& text, long& value);

}  // namespace tksim
