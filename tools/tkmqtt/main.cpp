// tkmqtt: publishes one line of libtkdrv on an MQTT broker. It loads the
// library with dlopen (tkhost's loader), uses its exported functions only,
// pumps the driver's UI-thread work like a host's message loop, and bridges
// channels, health, status texts and event lines to topics; writes and
// commands come back from the broker. With --simulate the line runs against
// the station simulator on a pseudo-terminal.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "simulator/simulator.h"
#include "simulator/station_params.h"
#include "tkhost/driver_api.h"
#include "tkhost/exit_status.h"
#include "tkhost/simulated_line.h"
#include "tkmqtt/bridge.h"
#include "tkmqtt/channel_api.h"
#include "tkmqtt/line.h"
#include "tkmqtt/mqtt_link.h"
#include "tkmqtt/options.h"

#ifndef TKMQTT_DEFAULT_LIBRARY
// Used only when --library is not given and tkhost::DefaultLibrary has no better candidate.
#define TKMQTT_DEFAULT_LIBRARY "libtkdrv.so"
#endif

namespace {

using enum tkhost::ExitStatus;
// The main loop's sleep per pass, which bounds how often the driver's work is pumped (about 50
// times a second).
constexpr int kPumpMs = 20;

// Set only by the signal handler; the loop checks it each pass and shuts down in order.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}

std::string HostName() {
  char host[256] = {};
  // The buffer is zero-filled and one byte is held back, so the name stays NUL-terminated even if
  // gethostname truncates it.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "host";
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  tkmqtt::Options opt;
  std::string error;
  if (!tkmqtt::ParseCommandLine(argc, argv, opt, error)) {
    std::fprintf(stderr, "tkmqtt: %s\n\n%s", error.c_str(), tkmqtt::UsageText());
    return kExitUsage;
  }
  if (opt.help) {
    std::fputs(tkmqtt::UsageText(), stdout);
    return kExitOk;
  }
  // Line-buffered so that each status line appears at once even when stdout is a pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  tkhost::DriverApi api;
  tkmqtt::ChannelApi channelApi;
  if (opt.library.empty()) opt.library = tkhost::DefaultLibrary(TKMQTT_DEFAULT_LIBRARY);
  if (!api.Load(opt.library, error) || !channelApi.Load(api, error)) {
    std::fprintf(stderr, "tkmqtt: %s\n", error.c_str());
    return kExitLibrary;
  }

  // The simulator plays the file's stations on a pseudo-terminal.
  tkhost::SimulatedLine simulated;
  if (opt.simulate) {
    tksim::ParamFileInfo simInfo;
    if (!tksim::LoadParameterFile(opt.paramFile, simInfo, error)) {
      std::fprintf(stderr, "tkmqtt: simulator: %s\n", error.c_str());
      return kExitSimulator;
    }
    const auto started = simulated.Begin(simInfo, {opt.simBaud, opt.simLog, false}, error);
    if (started != tkhost::SimulatedLine::Start::kRunning) {
      std::fprintf(stderr, "tkmqtt: %s\n", error.c_str());
      // A simulator log that cannot be written is a usage error; any other simulator failure gets
      // its own exit status.
      return started == tkhost::SimulatedLine::Start::kLogUnwritable ? kExitUsage : kExitSimulator;
    }
    opt.comDevice = simulated.device;
    std::printf("%s\n", simulated.Summary().c_str());
  }

  tkmqtt::Line line(api, channelApi);
  tkmqtt::LineOptions lo;
  lo.paramFile = opt.paramFile;
  lo.name = opt.name;
  lo.accessLevel = opt.accessLevel;
  lo.hostDirectory = opt.hostDirectory;
  lo.comPort = opt.comPort;
  lo.comDevice = opt.comDevice;
  if (!line.Start(lo, error)) {
    std::fprintf(stderr, "tkmqtt: Init failed: %s\n", error.c_str());
    // The simulator started above is stopped before leaving, since the line never came up.
    if (simulated.simulator) simulated.simulator->Stop();
    return kExitInit;
  }
  size_t channels = 0;
  for (const auto& st : line.Stations()) channels += st.channels.size();
  std::printf("driver %s: %zu station(s), %zu channel(s)\n", line.DriverInfo().c_str(),
              line.Stations().size(), channels);

  tkmqtt::MqttLink link;
  tkmqtt::BridgeOptions bo;
  bo.prefix = opt.prefix;
  bo.stations = opt.stations;
  bo.healthSeconds = opt.healthSeconds;
  bo.lineLostSeconds = opt.lineLostSeconds;
  tkmqtt::Bridge bridge(line, link, bo);

  tkmqtt::LinkOptions mo;
  mo.broker = opt.broker;
  mo.caFile = opt.caFile;
  mo.caPath = opt.caPath;
  mo.certFile = opt.certFile;
  mo.keyFile = opt.keyFile;
  // The default id combines host and driver name so bridges on different hosts or lines do not
  // take over each other's session. It is cut to 200 bytes.
  mo.clientId = opt.clientId.empty() ? "tkmqtt-" + HostName() + "-" + opt.name : opt.clientId;
  if (mo.clientId.size() > 200) mo.clientId.resize(200);
  mo.keepalive = opt.keepalive;
  mo.qos = opt.qos;
  mo.availabilityTopic = bridge.Topic("availability");
  mo.subscriptions = bridge.Subscriptions();
  // Anything recorded through the link's State before Start waits in its retained map; SessionUp
  // marks it all pending, so it goes out with the first session.
  bridge.PublishDescriptions();
  bridge.Scan();
  if (!link.Start(mo, error)) {
    std::fprintf(stderr, "tkmqtt: %s\n", error.c_str());
    line.Stop();
    if (simulated.simulator) simulated.simulator->Stop();
    return kExitUsage;
  }
  std::printf("publishing under %s on %s://%s:%d\n", opt.prefix.c_str(),
              opt.broker.tls ? "mqtts" : "mqtt", opt.broker.host.c_str(), opt.broker.port);

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a closed broker socket then returns an error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastScan = start;
  // Set an hour back so that, with --poll, the first poll runs on the first pass.
  Clock::time_point lastPoll = start - std::chrono::hours(1);
  while (!g_stop) {
    // A negative runFor means run until a signal.
    if (opt.runFor >= 0 && Clock::now() - start >= std::chrono::duration<double>(opt.runFor)) break;
    line.Pump();
    bridge.ReadEvents();
    for (const tkmqtt::Inbound& in : link.TakeInbound()) bridge.Handle(in);
    if (opt.poll > 0 && Clock::now() - lastPoll >= std::chrono::duration<double>(opt.poll)) {
      lastPoll = Clock::now();
      bridge.Poll();
    }
    // The scan is followed by another ReadEvents, so events caused by the scan are published on
    // the same pass.
    if (Clock::now() - lastScan >= std::chrono::milliseconds(opt.scanMs)) {
      lastScan = Clock::now();
      bridge.Scan();
      bridge.ReadEvents();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMs));
  }

  std::printf("stopping\n");
  link.Stop();  // "offline" first: the values stop being current now
  line.Stop();
  if (simulated.simulator) simulated.simulator->Stop();
  tkmqtt::MqttLink::LibraryCleanup();
  return kExitOk;
}
