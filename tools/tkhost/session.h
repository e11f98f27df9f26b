// One run of the host tool: the driver instance, the channels it shows, the
// commands it carries out and the checks it makes. Everything here runs on the
// thread that called Init (the driver's UI thread), which pumps the driver's
// synchronised calls in Tick() like a host's message loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tkhost/driver_api.h"
#include "tkhost/param_info.h"
#include "tkhost/station_map.h"
#include "tkhost/trend.h"

namespace tksim {
class Simulator;
}

namespace tkhost {

using Clock = std::chrono::steady_clock;

// A channel with the type to read it in (kTypeNone: find the type out).
struct ChannelRef {
  uint16_t channel = 0;
  uint32_t type = kTypeNone;
  std::string label;  // short name shown beside the value
};

// One line of the channel table.
struct WatchRow {
  std::string title;
  std::vector<ChannelRef> channels;
  bool labelled = false;  // values shown as label=value
  bool trend = false;     // analog, counter and memory values: one line each, with a trend
  std::string owner;      // "1 ČS Horní" for a station's row
};

// One line of the channel table as the full-screen view draws it.
struct TableLine {
  std::string text;            // title and values (UTF-8); a trend line's channel name
  std::string value;           // a trend line's current value
  bool trend = false;          // `values` holds the channel's last minute
  std::vector<double> values;  // one per column of the sparkline, NaN where none
};

struct Value {
  bool ok = false;
  uint32_t type = kTypeNone;
  double number = 0;
  std::string text;  // UTF-8 for text channels; the formatted value otherwise
};

// What a channel is: the station's item or the driver's own channel, and how
// it may be read and written.
struct ChannelFacts {
  bool known = false;
  uint32_t station = 0;  // slot; 0 for a driver-wide channel
  std::string kind;      // "BI", "BO", ..., a status name, "QQ", "MB", "driver"
  uint32_t index = 0;    // 1-based item within the kind
  bool readable = false, writable = false;
  uint32_t readType = 0, writeType = 0;
  bool variable = false;  // a station variable: written in any number type
};

const char* TypeName(uint32_t type);
// "bool", "u8", ..., "double", "text", "buffer", or the number 2..12.
std::optional<uint32_t> ParseTypeName(const std::string& name);

// A condition "LHS OP VALUE" or "LHS changed"; LHS is one channel or a value of
// the simulator ("sim:ADDR:BO3", "sim:ADDR:bo-writes", ...). "changed" also
// takes several channels ("2:AI", "1-16") and holds when any of them changed.
struct Condition {
  std::string text;
  std::string lhs;
  std::string op;
  double value = 0;
  // "changed": the first value seen and whether a different one came since.
  std::vector<std::optional<double>> baseline;
  bool changed = false;
};

struct SessionOptions {
  std::string paramFile;
  std::string name = "TKHOST";  // the driver's name in the host (UTF-8)
  uint32_t accessLevel = 0;
  std::string hostDirectory;
  int comPort = 0;  // with comDevice: SetComDevice(comPort, comDevice)
  std::string comDevice;
  double refreshSeconds = 1.0;  // 0: only on request and at the end
  int pumpMs = 20;
};

class Session {
 public:
  Session(DriverApi& api, SessionOptions options, ParamLookup lookup = {});
  ~Session();

  // Identification, MakeDriver, the transfer buffer and Init. False when Init
  // failed: `error` holds the driver's text (UTF-8).
  bool Start(std::string& error);
  // Done and DisposeDriver.
  void Stop();
  bool Started() const { return instance_ != nullptr; }
  // The driver's wake descriptor: readable while work it posted for this
  // thread waits (-1 before Init or without one).
  int WakeFd() const;
  // Waits up to ms, returning early when the driver posted work.
  void WaitForDriver(int ms) const;

  void SetSimulator(tksim::Simulator* sim) { sim_ = sim; }
  // Where the tool's messages go (the screen mode keeps them for its redraw).
  void SetPrinter(std::function<void(const std::string&)> print) { print_ = std::move(print); }
  // Progress of a long operation (one line, replaced by the next; "" when it
  // ended). By default printed at most every few seconds.
  void SetProgress(std::function<void(const std::string&)> progress) {
    progress_ = std::move(progress);
  }
  // Called instead of the refresher when set (a full-screen view draws itself).
  void SetRedraw(std::function<void()> redraw) { redraw_ = std::move(redraw); }
  // Called when the status block is due; default prints it.
  void SetRefresher(std::function<void(const std::string&)> refresh) {
    refresh_ = std::move(refresh);
  }

  // One turn of the message loop: pump, sample the checks, refresh when due.
  void Tick();
  // Pumps for `ms` milliseconds, or until `until` holds or the run should end.
  bool Wait(int ms, const std::function<bool()>& until = nullptr);

  // Runs one command line; false when it failed (unknown command, bad channel,
  // a check that did not hold). Sets quit on "quit". `where` names the line's
  // origin ("script.tk line 4", "-c 2") in its error messages and in the summary.
  bool Execute(const std::string& line, const std::string& where = "");
  bool QuitRequested() const { return quit_; }
  // Asked in every wait, so that e.g. Ctrl-C ends a long history read at once.
  void SetStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }
  void RequestQuit() { quit_ = true; }

  // Channel specifications: "17", "1-16", "station:2", "2:BI", "2:BI3",
  // "2:ErrorNoAnswer", "2:QQ1", "2:MB1" (block elements), "2:MB1.read".
  bool Resolve(const std::string& spec, std::vector<WatchRow>& rows, std::string& error) const;
  bool Watch(const std::string& spec, std::string& error);

  Value Read(uint16_t channel, uint32_t type);
  ChannelFacts Facts(uint16_t channel) const;
  void Write(uint16_t channel, uint32_t type, double value);

  bool ParseCondition(const std::string& text, Condition& cond, std::string& error) const;
  // Current value of a condition's left side; nullopt when it has none.
  std::optional<double> Sample(const Condition& cond);
  // The values of every channel of a condition's left side.
  std::vector<std::optional<double>> SampleAll(const Condition& cond);
  bool Holds(Condition& cond);

  void SetUntil(const Condition& cond) { until_ = cond; }
  void AddExpect(const Condition& cond) { expects_.push_back(cond); }
  bool UntilHeld() const { return untilHeld_; }
  bool HasUntil() const { return until_.has_value(); }
  // Evaluates the --expect checks and reports each; true when all held.
  bool CheckExpects();
  bool Failed() const { return failed_; }
  // The commands that failed, each as "where: command: what", for the summary.
  const std::vector<std::string>& Failures() const { return failures_; }
  int CommandsRun() const { return commandsRun_; }
  // Typed commands: a mistyped command does not fail the run, a failed check
  // (wait, expect) still does. Commands from scripts and pipes fail it always.
  void SetInteractive(bool interactive) { interactive_ = interactive; }

  void SetPoll(double seconds) { pollSeconds_ = seconds; }
  // Trends of the watched analog, counter and memory channels are sampled
  // once a second while on.
  void SetTrends(bool on) { trendsOn_ = on; }
  // Columns of the charts (history-chart); the screen sets its width.
  void SetChartWidth(size_t columns) { chartWidth_ = columns; }
  // The status window's texts and the channel table.
  std::string StatusBlock(const std::string& title = "status");
  std::string ChannelTable();
  // The status window's text `item` (UTF-8), see GetStatusText.
  std::string StatusText(uint32_t item);
  // The channel table for a screen `width` columns wide: rows of binary
  // values wrapped, analog, counter and memory channels one a line with the
  // values of their last minute in `trendWidth` columns.
  std::vector<TableLine> TableLines(size_t width, size_t trendWidth);
  double Uptime() const;

  // The stations and their channels as the driver describes them (after Start).
  const StationMap& Map() const { return map_; }

  // The host directory: --host-dir, else the folder of the running program.
  std::string HostDirectory() const;
  // Where the driver's file layer puts a path of the parameter file (for
  // CUC_PATH): a drive prefix, a leading backslash or a relative path mean the
  // host directory; a missing component matches an entry ignoring case.
  std::string DriverPath(const std::string& windowsPath) const;

 private:
  uint32_t KnownType(uint16_t channel) const;
  std::string Format(const Value& v) const;
  void Print(const std::string& line);
  // "error: " + text, naming the command's origin when it has one.
  void Error(const std::string& text);
  void Progress(const std::string& text, bool force = false);
  void SampleTrends(Clock::time_point now);
  // Waits until the written value shows in the channel and, with the
  // simulator, at the station; prints what was seen.
  bool ConfirmWrite(uint16_t channel, const ChannelFacts& facts, double value,
                    const std::string& what);
  std::optional<double> SimulatorOutput(const ChannelFacts& facts);
  std::string Describe(const std::string& spec, uint16_t channel, const ChannelFacts& f) const;
  bool StationIsDialUp(uint32_t slot) const;
  bool CheckSimulatorName(const std::string& lhs, std::string& error) const;
  int StationAddress(uint32_t slot) const;
  bool WriteHistoryCsv(const std::string& path);
  std::vector<double> HistoryColumn(int column);
  bool CmdSaveHistory();
  std::string HistoryChartText(int column);
  size_t StationCount() const;
  // False, with the reason shown, when the parameter file has no station at
  // that position.
  bool StationInFile(long station);
  bool CmdHistoryCsv(const std::vector<std::string>& args);
  bool CmdHistoryChart(const std::vector<std::string>& args);
  void PollStations();
  bool CmdRead(const std::vector<std::string>& args);
  bool CmdWrite(const std::vector<std::string>& args);
  bool CmdHistoryRead(const std::vector<std::string>& args);
  bool CmdExport();
  bool CmdHdbRead(const std::vector<std::string>& args);
  bool CmdVarRead(const std::vector<std::string>& args);
  bool CmdVarWrite(const std::vector<std::string>& args);
  bool CmdWait(const std::vector<std::string>& args);
  bool SingleChannel(const std::string& spec, ChannelRef& ref);
  // The one channel a write command names, what the driver says of it and how
  // the messages name it.
  struct WriteTarget {
    ChannelRef ref;
    ChannelFacts facts;
    std::string what;
  };
  // False, with the reason shown, when no write to the channel can go out
  // (with `variableOnly` also when it is no station variable).
  bool FindWriteTarget(const std::string& spec, bool variableOnly, WriteTarget& target);
  int QueueLength();

  DriverApi& api_;
  SessionOptions options_;
  ParamLookup lookup_;
  StationMap map_;
  void* instance_ = nullptr;
  std::vector<uint8_t> hostBuffer_;
  bool running_ = false;  // Init succeeded
  tksim::Simulator* sim_ = nullptr;
  std::function<void(const std::string&)> print_;
  std::function<void(const std::string&)> refresh_;
  std::function<void()> redraw_;
  std::vector<WatchRow> watch_;
  std::optional<Condition> until_;
  bool untilHeld_ = false;
  std::vector<Condition> expects_;
  bool failed_ = false;
  std::vector<std::string> failures_;
  int commandsRun_ = 0;
  std::string where_;  // origin of the command being run
  std::function<void(const std::string&)> progress_;
  Clock::time_point lastProgress_;
  std::map<uint16_t, Trend> trends_;
  Clock::time_point lastTrend_;
  size_t chartWidth_ = 72;
  bool historyRead_ = false;  // a history table was read completely in this run
  bool trendsOn_ = false;
  bool interactive_ = false;
  bool quit_ = false;
  std::function<bool()> stop_;
  double pollSeconds_ = 0;
  Clock::time_point started_;
  Clock::time_point lastRefresh_;
  Clock::time_point lastPoll_;
};

}  // namespace tkhost
