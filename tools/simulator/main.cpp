// tkdrv-sim: plays telemetry stations on a pseudo-terminal (or a serial
// device) so that a driver can be run against them without hardware.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "simulator/cli.h"
#include "simulator/simulator.h"

namespace {

// Written only by OnSignal and polled by the main loop; volatile sig_atomic_t is the type a signal
// handler may write.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  tksim::CommandLine cl;
  std::string error;
  if (!tksim::ParseCommandLine(argc, argv, cl, error)) {
    std::cerr << "tkdrv-sim: " << error << "\n" << tksim::UsageText();
    // Status 2 for usage and log-file errors, 1 when the line cannot be opened, linked or started.
    return 2;
  }
  if (cl.help) {
    std::cout << tksim::UsageText();
    return 0;
  }
  const std::vector<tksim::StationConfig>& stations = cl.stations;
  const std::string& link = cl.link;
  const std::string& logPath = cl.log;
  const std::string& device = cl.device;
  const int baud = cl.baud;
  const bool verbose = cl.verbose;

  std::ofstream logFile;
  tksim::SimulatorOptions options;
  // With a device, `baud` goes to OpenDevice instead and sets the real line speed there.
  options.baud = device.empty() ? baud : 0;  // a real line has its own timing
  options.verbose = verbose;
  options.echo = cl.echo;
  options.replyPrefix = cl.replyPrefix;
  options.replySuffix = cl.replySuffix;
  if (logPath == "-") {
    options.log = &std::cout;
  } else if (!logPath.empty()) {
    // Opens in append mode, so successive runs add to the same log.
    logFile.open(logPath, std::ios::app);
    if (!logFile) {
      std::cerr << "tkdrv-sim: cannot write " << logPath << "\n";
      return 2;
    }
    options.log = &logFile;
  }

  // `options.log` may point at logFile, which is declared before sim and so is destroyed after it.
  tksim::Simulator sim(options);
  std::string path;
  if (device.empty()) {
    path = sim.OpenPty();
    if (path.empty()) {
      std::cerr << "tkdrv-sim: " << sim.LastError() << "\n";
      return 1;
    }
  } else {
    if (!sim.OpenDevice(device, baud)) {
      std::cerr << "tkdrv-sim: " << sim.LastError() << "\n";
      return 1;
    }
    path = device;
  }
  // The line is opened before stations are added. A later station with the same address replaces
  // the earlier one.
  for (const tksim::StationConfig& cfg : stations) sim.AddStation(cfg);

  if (!link.empty()) {
    std::error_code ec;
    namespace fs = std::filesystem;
    // Only an existing symbolic link is removed. A regular file at that path stays, and
    // create_symlink then fails.
    if (fs::is_symlink(fs::symlink_status(link, ec))) fs::remove(link, ec);
    fs::create_symlink(path, link, ec);
    if (ec) {
      std::cerr << "tkdrv-sim: cannot link " << link << ": " << ec.message() << "\n";
      return 1;
    }
  }

  // The handler only sets g_stop. No SA_RESTART flag is set.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (!sim.Start()) {
    std::cerr << "tkdrv-sim: " << sim.LastError() << "\n";
    return 1;
  }
  // The path goes alone to stdout, where a script can read it, and the status text goes to stderr.
  std::cout << path << std::endl;
  std::cerr << "tkdrv-sim: " << stations.size() << " station(s) on " << path;
  if (!link.empty()) std::cerr << " (link " << link << ")";
  std::cerr << "; stop with Ctrl-C" << std::endl;

  // g_stop is checked every 100 ms. With --reopenable, every tenth tick (roughly once a second)
  // clears the exclusive mode.
  for (int tick = 0; !g_stop; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (cl.reopenable && tick % 10 == 9) sim.ReleaseExclusive();
  }

  // Stop joins the worker before the link is removed. The line itself is closed by the Simulator
  // destructor.
  sim.Stop();
  if (!link.empty()) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec)))
      std::filesystem::remove(link, ec);
  }
  return 0;
}
