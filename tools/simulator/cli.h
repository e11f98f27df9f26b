// The command line of tkdrv-sim, parsed apart from main() so it can be tested.
#pragma once

#include <string>
#include <vector>

#include "simulator/station.h"

namespace tksim {

struct CommandLine {
  std::vector<StationConfig> stations;
  int baud = 0;
  std::string device;       // serve this device instead of a new pseudo-terminal
  std::string link;         // symbolic link to the pseudo-terminal
  std::string log;          // frame log file, "-" for stdout
  std::string replyPrefix;  // bytes around the driver's replies (its PREFIX and SUFFIX)
  std::string replySuffix;
  bool reopenable = false;  // clear the driver's exclusive mode once a second
  bool verbose = false;
  bool echo = false;
  bool help = false;
};

// Parses the arguments (argv[0] is the program name). False with a message in
// `error` on a bad option or value, or when no station is given.
bool ParseCommandLine(int argc, char** argv, CommandLine& out, std::string& error);

const char* UsageText();

}  // namespace tksim
