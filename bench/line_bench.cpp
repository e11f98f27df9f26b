// Figures of the running driver: the driver thread on one end of a
// pseudo-terminal, the station simulator (playing the 100 stations of the
// generated parameter file, with byte timing at the line's baud rate) on the
// other. For IDLE_TIME 0, 1 and 10 ms at 9600, 19200 and 115200 Bd it measures
//   - transactions per second against the limit of the line itself (the bytes
//     of request and answer at 10 bits per byte, back to back; SILENCE_WAIT 0),
//   - where the rest of each transaction's time goes, from the simulator's
//     frame log: the simulator's own turnaround (end of the request's line
//     time to the first byte of its answer) and the driver's (last byte of
//     the answer to the first byte of the next request), set against a
//     pseudo-terminal round trip measured on its own (the two hops that
//     every driver turnaround holds),
//   - the driver's average and longest cycle against IDLE_TIME (a cycle is one
//     turn of the driver thread: timers, one step of the state machine, one
//     answer decoded),
//   - GetInput latency percentiles over every configured channel while the
//     driver thread polls and decodes,
// and, with the polling ring off and the queues empty, the CPU share of an idle
// driver for each IDLE_TIME. The host pumps only when the driver's wake
// descriptor (GetWakeFd) is readable. Prints Markdown table rows; exit status 2 when the driver
// thread cannot be started (a build without the engine).
//
//   tkdrv_line_bench [seconds per measurement, default 10] [baud rate ...]
//
// Baud rates after the seconds limit the run to the ring at those rates.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine/driver_thread.h"
#include "engine/port.h"
#include "history/history_read.h"
#include "host/channel_io.h"
#include "host/lifecycle.h"
#include "platform/com_devices.h"
#include "simulator/simulator.h"
#include "simulator/station_params.h"
#include "tkdrv/tkdrv.h"

namespace tkdrv::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kComPort = 41;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// The floor under every turnaround measured here: one byte written on one
// end of a pseudo-terminal, read on the other end and written back, each side
// waiting in poll as the driver and the simulator do. A driver turnaround
// holds two such hops (the answer's last byte to the driver, the request to
// the simulator). Median in milliseconds; 0 when no pseudo-terminal opens.
double PtyRoundTripMedianMs() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return 0;
  const char* name = (grantpt(master) == 0 && unlockpt(master) == 0) ? ptsname(master) : nullptr;
  const int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) {
    ::close(master);
    return 0;
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  constexpr int kTrips = 2000;
  auto readOne = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, 1000) == 1 && ::read(fd, &c, 1) == 1;
  };
  std::thread echo([&] {
    for (int i = 0; i < kTrips; ++i) {
      if (!readOne(slave)) return;
      const char c = 'e';
      if (::write(slave, &c, 1) != 1) return;
    }
  });
  std::vector<double> trips;
  trips.reserve(kTrips);
  for (int i = 0; i < kTrips; ++i) {
    const char c = 'r';
    const Clock::time_point t0 = Clock::now();
    if (::write(master, &c, 1) != 1 || !readOne(master)) break;
    trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  echo.join();
  ::close(slave);
  ::close(master);
  return Percentile(trips, 0.5);
}

// Process CPU time in seconds (every thread: driver, host, simulator).
double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

class LineRun {
 public:
  LineRun(int baud, bool ring, int idleTimeMs)
      : text_(ParameterFileText(100, baud, 0)), driver_(text_), idleTimeMs_(idleTimeMs) {
    tksim::SimulatorOptions options;
    options.baud = baud;
    sim_ = std::make_unique<tksim::Simulator>(options);
    ok_ = Setup(ring);
  }
  ~LineRun() {
    if (started_) {
      DriverInstance& inst = driver_.instance();
      inst.Running = 0;
      inst.Data->StopRequest = 1;
      JoinDriverThread(inst);
    }
    ClosePort(driver_.instance());
    sim_->Stop();
    sim_->Close();
    platform::SetComDevicePath(kComPort, nullptr);
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  DriverInstance& instance() { return driver_.instance(); }
  DataBlock& data() { return driver_.data(); }
  tksim::Simulator& sim() { return *sim_; }

 private:
  bool Setup(bool ring) {
    tksim::ParamFileInfo info;
    if (!tksim::ParseParameterText(text_, info, error_)) return false;
    const std::string path = sim_->OpenPty();
    if (path.empty()) {
      error_ = sim_->LastError();
      return false;
    }
    for (const tksim::StationConfig& c : info.stations) sim_->AddStation(c);
    if (!sim_->Start()) {
      error_ = "simulator did not start";
      return false;
    }
    if (!driver_.Load()) {
      error_ = driver_.data().ErrorText;
      return false;
    }
    DataBlock& d = driver_.data();
    // Station 1's variables switch the ring off in the file; the ring is what is measured.
    d.RingRun = ring ? 1 : 0;
    d.IdleTime = idleTimeMs_;
    platform::SetComDevicePath(kComPort, path.c_str());
    d.ComPort = kComPort;
    ApplyPortSettings(driver_.instance());
    if (!PortIsOpen(driver_.instance())) {
      error_ = "port did not open";
      return false;
    }
    driver_.instance().Ui.BindToCurrentThread();
    driver_.instance().Running = 1;
    started_ = StartDriverThread(driver_.instance());
    if (!started_) error_ = "driver thread did not start";
    return started_;
  }

  std::string text_;
  LoadedDriver driver_;
  std::unique_ptr<tksim::Simulator> sim_;
  int idleTimeMs_ = 10;
  bool ok_ = false;
  bool started_ = false;
  std::string error_;
};

struct LineFigures {
  int baud = 0;
  int idleTimeMs = 0;
  double transactionsPerSecond = 0;
  double lineMsPerTransaction = 0;  // request + answer at 10 bits per byte
  double simTurnaroundMs = 0;       // request's last bit to the answer's first byte
  double driverTurnaroundMs = 0;    // answer's last byte to the next request
  double driverTurnaroundMedianMs = 0;
  double idleCpuShare = 0;
  double lineLimit = 0;
  double bytesPerTransaction = 0;
  double cycleAverageMs = 0;
  double cycleMaxMs = 0;
  double p50 = 0, p90 = 0, p99 = 0, p999 = 0, maxNs = 0;
  std::size_t calls = 0;
};

// Runs the work posted for the host's thread when the wake descriptor says
// that some waits, waiting for it at most timeoutMs.
void PumpWhenWoken(DriverInstance& inst, int timeoutMs) {
  pollfd p{inst.Ui.WakeFd(), POLLIN, 0};
  if (p.fd >= 0 && poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0) PumpMessages(inst);
}

// Mean gaps between the frames of the simulator's log: request end -> answer
// start (the simulator), answer end -> next request start (the driver).
void Turnarounds(std::vector<tksim::FrameRecord> frames, LineFigures& f) {
  std::sort(
      frames.begin(), frames.end(),
      [](const tksim::FrameRecord& a, const tksim::FrameRecord& b) { return a.start < b.start; });
  double sim = 0, drv = 0;
  std::size_t nSim = 0, nDrv = 0;
  std::vector<double> driverGaps;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const tksim::FrameRecord& a = frames[i - 1];
    const tksim::FrameRecord& b = frames[i];
    const double gap = std::chrono::duration<double, std::milli>(b.start - a.end).count();
    if (a.direction == tksim::Direction::kReceived && b.direction == tksim::Direction::kSent) {
      sim += gap;
      ++nSim;
    } else if (a.direction == tksim::Direction::kSent &&
               b.direction == tksim::Direction::kReceived) {
      drv += gap;
      ++nDrv;
      driverGaps.push_back(gap);
    }
  }
  f.simTurnaroundMs = nSim ? sim / static_cast<double>(nSim) : 0;
  f.driverTurnaroundMs = nDrv ? drv / static_cast<double>(nDrv) : 0;
  f.driverTurnaroundMedianMs = driverGaps.empty() ? 0 : Percentile(driverGaps, 0.5);
}

bool MeasureLine(int baud, int idleTimeMs, double seconds, LineFigures& f) {
  f.baud = baud;
  f.idleTimeMs = idleTimeMs;
  LineRun run(baud, true, idleTimeMs);
  if (!run.ok()) {
    std::fprintf(stderr, "%d Bd, IDLE_TIME %d: %s\n", baud, idleTimeMs, run.error().c_str());
    return false;
  }
  DriverInstance& inst = run.instance();
  DataBlock& d = run.data();
  const std::vector<ChannelRequest> channels = ConfiguredChannels(d);
  char text[300] = {};

  // Warm-up: let the ring get going, then count from a clean frame log.
  const Clock::time_point warm = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < warm) PumpWhenWoken(inst, 1);
  run.sim().ClearFrames();
  {
    std::lock_guard lock(d.ValueLock);
    d.CycleTimeSum = 0;
    d.CycleCount = 0;
    d.CycleTimeMax = 0;
  }

  std::vector<double> latencies;
  latencies.reserve(5'000'000);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::size_t next = 0;
  while (Clock::now() < end) {
    // A burst of GetInput calls, then the posted work if there is any.
    for (int i = 0; i < 500; ++i) {
      const ChannelRequest& c = channels[next++ % channels.size()];
      TkValueRecord r{};
      r.type = c.Type;
      char* p = text;
      if (c.Type == TK_TYPE_TEXT) std::memcpy(r.value, &p, sizeof p);
      const Clock::time_point t0 = Clock::now();
      ChannelGetInput(inst, c.Channel, &r);
      const Clock::time_point t1 = Clock::now();
      if (latencies.size() < latencies.capacity())
        latencies.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    PumpWhenWoken(inst, 1);
  }
  const double elapsed = Seconds(Clock::now() - start);

  const std::vector<tksim::FrameRecord> received = run.sim().Received();
  const std::vector<tksim::FrameRecord> sent = run.sim().Sent();
  std::size_t bytes = 0;
  for (const auto& r : received) bytes += r.bytes.size();
  for (const auto& s : sent) bytes += s.bytes.size();
  const std::size_t transactions = sent.size();
  f.transactionsPerSecond = static_cast<double>(transactions) / elapsed;
  f.bytesPerTransaction =
      transactions ? static_cast<double>(bytes) / static_cast<double>(transactions) : 0;
  f.lineLimit = f.bytesPerTransaction > 0 ? baud / 10.0 / f.bytesPerTransaction : 0;
  f.lineMsPerTransaction = f.bytesPerTransaction * 10.0 / baud * 1000.0;
  std::vector<tksim::FrameRecord> frames = received;
  frames.insert(frames.end(), sent.begin(), sent.end());
  Turnarounds(std::move(frames), f);
  const StatisticsSnapshot stats = d.Snapshot();
  f.cycleAverageMs = stats.CycleCount > 0 ? stats.CycleTimeSum / stats.CycleCount : 0;
  f.cycleMaxMs = stats.CycleTimeMax;
  f.calls = latencies.size();
  f.p50 = Percentile(latencies, 0.50);
  f.p90 = Percentile(latencies, 0.90);
  f.p99 = Percentile(latencies, 0.99);
  f.p999 = Percentile(latencies, 0.999);
  f.maxNs = Percentile(latencies, 1.0);
  return transactions > 0;
}

// The ring off, the queues empty: what the running driver costs doing nothing.
bool MeasureIdle(int idleTimeMs, double seconds, double& cpuShare) {
  LineRun run(9600, false, idleTimeMs);
  if (!run.ok()) {
    std::fprintf(stderr, "idle: %s\n", run.error().c_str());
    return false;
  }
  DriverInstance& inst = run.instance();
  const double cpu0 = CpuSeconds();
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) PumpWhenWoken(inst, 100);
  cpuShare = (CpuSeconds() - cpu0) / Seconds(Clock::now() - start);
  return true;
}

// A station's history table: the 88 block reads of station 1 with the ring
// off, from the request to the last answer, against the time its frames take
// on the line.
bool MeasureHistoryRead(int baud, double& seconds, double& lineSeconds) {
  LineRun run(baud, false, 10);
  if (!run.ok()) {
    std::fprintf(stderr, "history read: %s\n", run.error().c_str());
    return false;
  }
  DriverInstance& inst = run.instance();
  DataBlock& d = run.data();
  run.sim().ClearFrames();
  d.HistoryRequestStation = 1;
  d.HistoryKind = 1;
  const Clock::time_point start = Clock::now();
  QueueHistoryRead(d);
  const Clock::time_point limit = start + std::chrono::seconds(120);
  while (d.HistoryBusy.load() != 0 && Clock::now() < limit) PumpWhenWoken(inst, 10);
  seconds = Seconds(Clock::now() - start);
  std::size_t bytes = 0;
  for (const auto& r : run.sim().Received()) bytes += r.bytes.size();
  for (const auto& a : run.sim().Sent()) bytes += a.bytes.size();
  lineSeconds = static_cast<double>(bytes) * 10.0 / baud;
  return d.HistoryBusy.load() == 0;
}

int Run(double seconds, const std::vector<int>& onlyBauds) {
  constexpr int kIdleTimes[3] = {0, 1, 10};
  constexpr int kBauds[3] = {9600, 19200, 115200};
  std::vector<LineFigures> f;
  for (int idle : kIdleTimes) {
    for (int baud : kBauds) {
      if (!onlyBauds.empty() &&
          std::find(onlyBauds.begin(), onlyBauds.end(), baud) == onlyBauds.end())
        continue;
      LineFigures x;
      if (!MeasureLine(baud, idle, seconds, x)) return 2;
      f.push_back(x);
    }
  }
  const double ptyRoundTripMs = PtyRoundTripMedianMs();
  std::printf("| Figure |");
  for (const LineFigures& x : f) std::printf(" IDLE_TIME %d, %d Bd |", x.idleTimeMs, x.baud);
  std::printf("\n|---|");
  for (std::size_t i = 0; i < f.size(); ++i) std::printf("---|");
  std::printf("\n");
  auto row = [&](const char* name, auto value) {
    std::printf("| %s |", name);
    for (const LineFigures& x : f) std::printf(" %s |", value(x).c_str());
    std::printf("\n");
  };
  auto num = [](double v, const char* unit, int decimals = 1) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f%s", decimals, v, unit);
    return std::string(b);
  };
  row("transactions/s (answers received)",
      [&](const LineFigures& x) { return num(x.transactionsPerSecond, ""); });
  row("line limit for these frames (bytes back to back)",
      [&](const LineFigures& x) { return num(x.lineLimit, " /s"); });
  row("**transactions/s as share of the line limit**", [&](const LineFigures& x) {
    return "**" + num(100 * x.transactionsPerSecond / x.lineLimit, " %") + "**";
  });
  row("bytes per transaction (request + answer)",
      [&](const LineFigures& x) { return num(x.bytesPerTransaction, ""); });
  row("time per transaction",
      [&](const LineFigures& x) { return num(1000.0 / x.transactionsPerSecond, " ms", 2); });
  row("of which on the line (request + answer)",
      [&](const LineFigures& x) { return num(x.lineMsPerTransaction, " ms", 2); });
  row("of which the simulator's turnaround (request end to answer start)",
      [&](const LineFigures& x) { return num(x.simTurnaroundMs, " ms", 2); });
  row("of which the driver's turnaround (answer end to next request)",
      [&](const LineFigures& x) { return num(x.driverTurnaroundMs, " ms", 2); });
  row("the driver's turnaround, median",
      [&](const LineFigures& x) { return num(x.driverTurnaroundMedianMs, " ms", 3); });
  row("of that, a pseudo-terminal round trip (two hops, median, measured alone)",
      [&](const LineFigures&) { return num(ptyRoundTripMs, " ms", 3); });
  row("share of the line limit, the simulator's turnaround taken out", [&](const LineFigures& x) {
    const double t = 1000.0 / x.transactionsPerSecond - x.simTurnaroundMs;
    return num(t > 0 ? 100 * x.lineMsPerTransaction / t : 0, " %");
  });
  row("average cycle", [&](const LineFigures& x) {
    return num(x.cycleAverageMs, " ms", x.cycleAverageMs < 1 ? 3 : 2);
  });
  row("average cycle / IDLE_TIME", [&](const LineFigures& x) {
    return x.idleTimeMs > 0 ? num(x.cycleAverageMs / x.idleTimeMs, "×", 2) : std::string("–");
  });
  row("longest cycle", [&](const LineFigures& x) { return num(x.cycleMaxMs, " ms", 1); });
  row("GetInput p50 under polling and decoding (index)",
      [&](const LineFigures& x) { return num(x.p50, " ns", 0); });
  row("GetInput p90", [&](const LineFigures& x) { return num(x.p90, " ns", 0); });
  row("GetInput p99", [&](const LineFigures& x) { return num(x.p99, " ns", 0); });
  row("GetInput p99.9", [&](const LineFigures& x) { return num(x.p999, " ns", 0); });
  row("GetInput max", [&](const LineFigures& x) { return num(x.maxNs / 1000, " µs", 0); });
  row("GetInput calls timed",
      [&](const LineFigures& x) { return num(static_cast<double>(x.calls), "", 0); });
  // A run limited to some baud rates measures the ring only.
  if (!onlyBauds.empty()) return 0;
  // The idle line: one run per IDLE_TIME (the baud rate does not matter when nothing is sent).
  double idle[3] = {};
  for (int i = 0; i < 3; ++i)
    if (!MeasureIdle(kIdleTimes[i], seconds, idle[i])) return 2;
  double historySeconds = 0, historyLineSeconds = 0;
  const bool historyDone = MeasureHistoryRead(9600, historySeconds, historyLineSeconds);
  row("idle driver (ring off, queues empty): process CPU share of one CPU",
      [&](const LineFigures& x) {
        for (int i = 0; i < 3; ++i)
          if (kIdleTimes[i] == x.idleTimeMs && x.baud == kBauds[0])
            return num(100 * idle[i], " %", 2);
        return std::string("");
      });
  std::printf(
      "\n| History table of one station (88 block reads), 9600 Bd | time | of which on the line "
      "|\n");
  std::printf("|---|---|---|\n");
  if (historyDone)
    std::printf("| request to last answer | %.1f s | %.1f s |\n", historySeconds,
                historyLineSeconds);
  else
    std::printf("| request to last answer | not finished in 120 s | %.1f s |\n",
                historyLineSeconds);
  return 0;
}

}  // namespace
}  // namespace tkdrv::bench

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  std::vector<int> onlyBauds;
  for (int i = 2; i < argc; ++i) onlyBauds.push_back(std::atoi(argv[i]));
  return tkdrv::bench::Run(seconds > 0 ? seconds : 10.0, onlyBauds);
}
