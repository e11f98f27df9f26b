// The exit statuses of the host tools (tkhost, tkmqtt); each tool's usage
// text lists the ones it uses.
#pragma once

namespace tkhost {

enum ExitStatus : int {
  kExitOk = 0,
  kExitCheckFailed = 1,  // tkhost: a command or an --expect check failed
  kExitUsage = 2,
  kExitLibrary = 3,  // the driver library did not load
  kExitInit = 4,     // Init refused the parameter file
  kExitSimulator = 5,
};

}  // namespace tkhost
