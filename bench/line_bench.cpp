// Figures of the running driver: the driver thread on one end of a
// pseudo-terminal, the station simulator (playing the 100 stations of the
// generated parameter file, with byte timing at the line's baud rate) on the
// other. For 9600 and 19200 Bd it measures
//   - transactions per second against the limit of the line itself (the bytes
//     of request and answer at 10 bits per byte, back to back),
//   - the driver's average and longest cycle against IDLE_TIME,
//   - GetInput latency percentiles over every configured channel while the
//     driver thread polls and decodes,
// and, with the polling ring off and the queues empty, the CPU share of an idle
// driver. Prints Markdown table rows; exit status 2 when the driver thread
// cannot be started (a build without the engine).
//
//   tkdrv_line_bench [seconds per measurement, default 10]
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

// Process CPU time in seconds (every thread: driver, host, simulator).
double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

class LineRun {
 public:
  LineRun(int baud, bool ring) : text_(ParameterFileText(100, baud, 0)), driver_(text_) {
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
  bool ok_ = false;
  bool started_ = false;
  std::string error_;
};

struct LineFigures {
  double transactionsPerSecond = 0;
  double lineLimit = 0;
  double bytesPerTransaction = 0;
  double cycleAverageMs = 0;
  double cycleMaxMs = 0;
  double p50 = 0, p90 = 0, p99 = 0, p999 = 0, maxNs = 0;
  std::size_t calls = 0;
};

bool MeasureLine(int baud, double seconds, LineFigures& f) {
  LineRun run(baud, true);
  if (!run.ok()) {
    std::fprintf(stderr, "%d Bd: %s\n", baud, run.error().c_str());
    return false;
  }
  DriverInstance& inst = run.instance();
  DataBlock& d = run.data();
  const std::vector<ChannelRequest> channels = ConfiguredChannels(d);
  char text[300] = {};

  // Warm-up: let the ring get going, then count from a clean frame log.
  const Clock::time_point warm = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < warm) {
    PumpMessages(inst);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.sim().ClearFrames();
  d.CycleTimeSum = 0;
  d.CycleCount = 0;
  d.CycleTimeMax = 0;

  std::vector<double> latencies;
  latencies.reserve(5'000'000);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::size_t next = 0;
  while (Clock::now() < end) {
    PumpMessages(inst);
    // A burst of GetInput calls, then room for the driver thread's synchronised calls.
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  f.cycleAverageMs = d.CycleCount > 0 ? d.CycleTimeSum / d.CycleCount : 0;
  f.cycleMaxMs = d.CycleTimeMax;
  f.calls = latencies.size();
  f.p50 = Percentile(latencies, 0.50);
  f.p90 = Percentile(latencies, 0.90);
  f.p99 = Percentile(latencies, 0.99);
  f.p999 = Percentile(latencies, 0.999);
  f.maxNs = Percentile(latencies, 1.0);
  return transactions > 0;
}

// The ring off, the queues empty: what the running driver costs doing nothing.
bool MeasureIdle(double seconds, double& cpuShare) {
  LineRun run(9600, false);
  if (!run.ok()) {
    std::fprintf(stderr, "idle: %s\n", run.error().c_str());
    return false;
  }
  DriverInstance& inst = run.instance();
  const double cpu0 = CpuSeconds();
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    PumpMessages(inst);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  cpuShare = (CpuSeconds() - cpu0) / Seconds(Clock::now() - start);
  return true;
}

int Run(double seconds) {
  bool ok = true;
  std::printf("| Figure | 9600 Bd | 19200 Bd |\n|---|---|---|\n");
  LineFigures f[2];
  const int bauds[2] = {9600, 19200};
  for (int i = 0; i < 2; ++i) ok &= MeasureLine(bauds[i], seconds, f[i]);
  if (!ok) return 2;
  auto row = [&](const char* name, auto value) {
    std::printf("| %s | %s | %s |\n", name, value(f[0]).c_str(), value(f[1]).c_str());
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
  row("**transactions/s as share of the line limit**",
      [&](const LineFigures& x) { return num(100 * x.transactionsPerSecond / x.lineLimit, " %"); });
  row("bytes per transaction (request + answer)",
      [&](const LineFigures& x) { return num(x.bytesPerTransaction, ""); });
  row("average cycle / IDLE_TIME 10 ms",
      [&](const LineFigures& x) { return num(x.cycleAverageMs / 10.0, "×", 2); });
  row("longest cycle / IDLE_TIME 10 ms",
      [&](const LineFigures& x) { return num(x.cycleMaxMs / 10.0, "×", 1); });
  row("GetInput p50 under polling and decoding (index)",
      [&](const LineFigures& x) { return num(x.p50, " ns", 0); });
  row("GetInput p90", [&](const LineFigures& x) { return num(x.p90, " ns", 0); });
  row("GetInput p99", [&](const LineFigures& x) { return num(x.p99, " ns", 0); });
  row("GetInput p99.9", [&](const LineFigures& x) { return num(x.p999, " ns", 0); });
  row("GetInput max", [&](const LineFigures& x) { return num(x.maxNs / 1000, " µs", 0); });
  row("GetInput calls timed",
      [&](const LineFigures& x) { return num(static_cast<double>(x.calls), "", 0); });
  double idle = 0;
  if (!MeasureIdle(seconds, idle)) return 2;
  std::printf("| idle driver (ring off, queues empty): process CPU share | %s | |\n",
              num(100 * idle, " % of one CPU", 2).c_str());
  return 0;
}

}  // namespace
}  // namespace tkdrv::bench

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  return tkdrv::bench::Run(seconds > 0 ? seconds : 10.0);
}
