/*
 * Sets up the simulated line. It picks the baud, can open a frame log in append mode, and creates
 * the simulator. It then opens the simulator's pseudo-terminal, adds the file's stations and
 * starts it. Each failure returns at once with a message in `error`.
 */
#include "tkhost/simulated_line.h"

namespace tkhost {

SimulatedLine::Start SimulatedLine::Begin(const tksim::ParamFileInfo& file,
                                          const SimulatedLineOptions& options, std::string& error) {
  tksim::SimulatorOptions so;
  // Any options.baud of 0 or more overrides the file, so the default -1 falls back to file.baud.
  so.baud = options.baud >= 0 ? options.baud : file.baud;
  if (!options.logPath.empty()) {
    log.open(options.logPath, std::ios::app);
    if (!log) {
      error = "cannot write " + options.logPath;
      return Start::kLogUnwritable;
    }
    so.log = &log;
    so.verbose = options.logNotes;
  }
  simulator = std::make_unique<tksim::Simulator>(so);
  device = simulator->OpenPty();
  if (device.empty()) {
    error = "simulator: " + simulator->LastError();
    return Start::kFailed;
  }
  for (const tksim::StationConfig& st : file.stations) simulator->AddStation(st);
  if (!simulator->Start()) {
    error = "simulator: " + simulator->LastError();
    return Start::kFailed;
  }
  // This is set only on success, so Summary reports 0 stations after a failed Begin.
  stations = file.stations.size();
  return Start::kRunning;
}

std::string SimulatedLine::Summary() const {
  return "simulator: " + std::to_string(stations) + " station(s) on " + device;
}

}  // namespace tkhost
