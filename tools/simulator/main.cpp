// tkdrv-sim: plays telemetry stations on a pseudo-terminal (or a serial
// device) so that a driver can be run against them without hardware.

#include <getopt.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "simulator/simulator.h"
#include "simulator/station_params.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

void Usage(std::ostream& out) {
  out << "usage: tkdrv-sim [--params FILE] [--station ADDR[:options]]... [--baud N]\n"
         "                 [--device PATH] [--link PATH] [--log FILE] [--verbose]\n"
         "\n"
         "  --params FILE    stations from the [STATION] sections of a parameter file\n"
         "  --station SPEC   one more station, e.g. 5:bi=16,bo=16,ai=8,ct=8,mi=3,mo=2\n"
         "                   keys: name bi bo ai ct mi mo aiaddr miaddr mitype moaddr motype\n"
         "                   block=ADDR/TYPE+TYPE!out+...  var=A1.A2.A3[/TYPE]\n"
         "                   hdbtop hdbuser hdbsmall static\n"
         "  --baud N         emulate the byte timing of N baud (10 bits per byte)\n"
         "  --device PATH    serve a serial device instead of a new pseudo-terminal\n"
         "  --link PATH      make PATH a symbolic link to the pseudo-terminal\n"
         "  --log FILE       log every frame (hex, time stamp) to FILE ('-': stdout)\n"
         "  --verbose        log what each frame was\n";
}

}  // namespace

int main(int argc, char** argv) {
  static const option kOptions[] = {
      {"params", required_argument, nullptr, 'p'}, {"station", required_argument, nullptr, 's'},
      {"baud", required_argument, nullptr, 'b'},   {"device", required_argument, nullptr, 'd'},
      {"link", required_argument, nullptr, 'l'},   {"log", required_argument, nullptr, 'L'},
      {"verbose", no_argument, nullptr, 'v'},      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  std::vector<tksim::StationConfig> stations;
  std::string link, logPath, device;
  int baud = 0;
  bool verbose = false;
  int c;
  while ((c = getopt_long(argc, argv, "p:s:b:d:l:L:vh", kOptions, nullptr)) != -1) {
    std::string error;
    switch (c) {
      case 'p': {
        tksim::ParamFileInfo info;
        if (!tksim::LoadParameterFile(optarg, info, error)) {
          std::cerr << "tkdrv-sim: " << optarg << ": " << error << "\n";
          return 2;
        }
        stations.insert(stations.end(), info.stations.begin(), info.stations.end());
        break;
      }
      case 's': {
        tksim::StationConfig cfg;
        if (!tksim::ParseStationOption(optarg, cfg, error)) {
          std::cerr << "tkdrv-sim: --station " << optarg << ": " << error << "\n";
          return 2;
        }
        stations.push_back(cfg);
        break;
      }
      case 'b': {
        long v;
        if (!tksim::ParseNumber(optarg, v) || v < 0 || v > 4000000) {
          std::cerr << "tkdrv-sim: bad baud rate " << optarg << "\n";
          return 2;
        }
        baud = static_cast<int>(v);
        break;
      }
      case 'd': device = optarg; break;
      case 'l': link = optarg; break;
      case 'L': logPath = optarg; break;
      case 'v': verbose = true; break;
      case 'h': Usage(std::cout); return 0;
      default: Usage(std::cerr); return 2;
    }
  }
  if (optind < argc) {
    Usage(std::cerr);
    return 2;
  }
  if (stations.empty()) {
    std::cerr << "tkdrv-sim: no stations (give --params or --station)\n";
    return 2;
  }

  std::ofstream logFile;
  tksim::SimulatorOptions options;
  options.baud = device.empty() ? baud : 0;  // a real line has its own timing
  options.verbose = verbose;
  if (logPath == "-") {
    options.log = &std::cout;
  } else if (!logPath.empty()) {
    logFile.open(logPath, std::ios::app);
    if (!logFile) {
      std::cerr << "tkdrv-sim: cannot write " << logPath << "\n";
      return 2;
    }
    options.log = &logFile;
  }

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
  for (const tksim::StationConfig& cfg : stations) sim.AddStation(cfg);

  if (!link.empty()) {
    std::error_code ec;
    namespace fs = std::filesystem;
    if (fs::is_symlink(fs::symlink_status(link, ec))) fs::remove(link, ec);
    fs::create_symlink(path, link, ec);
    if (ec) {
      std::cerr << "tkdrv-sim: cannot link " << link << ": " << ec.message() << "\n";
      return 1;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (!sim.Start()) {
    std::cerr << "tkdrv-sim: " << sim.LastError() << "\n";
    return 1;
  }
  std::cout << path << std::endl;
  std::cerr << "tkdrv-sim: " << stations.size() << " station(s) on " << path;
  if (!link.empty()) std::cerr << " (link " << link << ")";
  std::cerr << "; stop with Ctrl-C" << std::endl;

  while (!g_stop) pause();

  sim.Stop();
  if (!link.empty()) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec)))
      std::filesystem::remove(link, ec);
  }
  return 0;
}
