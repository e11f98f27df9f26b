// The line --simulate runs on: the station simulator playing the parameter
// file's stations on a pseudo-terminal, which the driver then opens as its
// COM port.
#pragma once

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

#include "simulator/simulator.h"
#include "simulator/station_params.h"

namespace tkhost {

struct SimulatedLineOptions {
  int baud = -1;        // byte timing; below 0: the file's BAUD
  std::string logPath;  // every frame appended to this file; empty: no log
  bool logNotes = false;
};

struct SimulatedLine {
  enum class Start {
    kRunning,
    kLogUnwritable,  // the log file cannot be written; nothing started
    kFailed,         // the pseudo-terminal or the simulator did not start
  };

  // Opens the log, the pseudo-terminal and starts the simulator with the
  // file's stations. Anything else than kRunning comes with the text to show
  // in `error`.
  Start Begin(const tksim::ParamFileInfo& file, const SimulatedLineOptions& options,
              std::string& error);
  // "simulator: N station(s) on DEVICE"
  std::string Summary() const;

  std::ofstream log;  // outlives the simulator, which writes to it
  std::unique_ptr<tksim::Simulator> simulator;
  std::string device;  // the pseudo-terminal the driver is to open
  std::size_t stations = 0;
};

}  // namespace tkhost
