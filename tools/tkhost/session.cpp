/*
 * Runs a loaded driver through a DriverApi table and gives it a command-line front end. Start
 * creates the driver instance and loads the station map, and Stop disposes of it. Resolve turns
 * text such as "1-16", "2:AI3" or "2:MB1.read" into rows of channel references, and every read,
 * write, watch and check goes through it. Execute splits a command line and hands it to a Cmd*
 * method; that method queues outputs with Write, then calls Wait until a predicate holds. Wait
 * calls Tick repeatedly, which pumps driver messages, latches "changed" checks, polls stations,
 * samples trends and redraws, and between rounds it sleeps on the driver's wake descriptor. Read
 * and Write do nothing until Start has succeeded and set running_.
 */
#include "tkhost/session.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <tuple>

#include "simulator/simulator.h"
#include "tkhost/cp1250.h"
#include "tkhost/driver_start.h"
#include "tkhost/input_reading.h"
#include "tkhost/line_editor.h"

namespace tkhost {
namespace {

// Splits on runs of whitespace, so a blank or empty line gives an empty vector and no empty words.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Only ASCII A-Z is changed; other bytes, including those of non-ASCII names, stay as they are.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Accepts only a decimal number that uses the whole string: "12" passes, while "12x" and "" fail.
// On failure v may already hold the partial value.
bool ToLong(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, 10);
  return *end == '\0';
}

// Besides what strtod reads, accepts true/on and false/off in any case as 1 and 0. The whole
// string must be used, so "1.5V" fails.
bool ToDouble(const std::string& s, double& v) {
  if (s.empty()) return false;
  const std::string l = Lower(s);
  if (l == "true" || l == "on") {
    v = 1;
    return true;
  }
  if (l == "false" || l == "off") {
    v = 0;
    return true;
  }
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return *end == '\0';
}

std::string FormatNumber(double v) {
  char buf[64];
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Puts a value into the 64-bit word OutputRequest carries, in the low bits of the channel's width.
// Signed and unsigned types of the same width share a case, so -1 as i8 becomes 0xFF. Text, buffer
// and unknown types give 0.
uint64_t Pack(uint32_t type, double value) {
  uint64_t bits = 0;
  switch (type) {
    // Any non-zero value counts as true.
    case kTypeBool:
      bits = value != 0 ? 1 : 0;
      break;
    case kTypeU8:
    case kTypeI8:
      // Through int64_t first, so the fraction is dropped toward zero and the low 8 bits are kept:
      // 300 gives 44.
      bits = static_cast<uint8_t>(static_cast<int64_t>(value));
      break;
    case kTypeU16:
    case kTypeI16:
      bits = static_cast<uint16_t>(static_cast<int64_t>(value));
      break;
    case kTypeU32:
    case kTypeI32:
      bits = static_cast<uint32_t>(static_cast<int64_t>(value));
      break;
    // Rounded to single precision, and the float's raw 32 bits are copied, not converted to an
    // integer.
    case kTypeFloat: {
      const float f = static_cast<float>(value);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      bits = u;
      break;
    }
    // The double's 64 raw bits go out unchanged.
    case kTypeDouble:
      std::memcpy(&bits, &value, 8);
      break;
  }
  return bits;
}

// Number of rows a history read must reach to count as complete; the CSV writer and the chart go
// over rows 1 to this.
constexpr uint32_t kHistoryRows = 528;

// The value as a channel of `type` keeps it.
double Stored(uint32_t type, double value) {
  // Used by ConfirmWrite to predict what reads back. Integer types truncate without wrapping (2.7
  // as u8 gives 2), and float rounds to single precision so that 0.1 compares equal to its float
  // read-back. Double, text and buffer return the value unchanged.
  switch (type) {
    case kTypeBool:
      return value != 0 ? 1 : 0;
    case kTypeU8:
    case kTypeU16:
    case kTypeU32:
    case kTypeI8:
    case kTypeI16:
    case kTypeI32:
      return std::trunc(value);
    case kTypeFloat:
      return static_cast<float>(value);
  }
  return value;
}

// Checks a value before it is sent, so that Pack never has to truncate or wrap it. Non-finite
// values fit only float and double. Bool takes exactly 0 or 1, and integer types need a whole
// number within their range. Double, text and buffer accept anything finite.
bool FitsType(uint32_t type, double v) {
  if (!std::isfinite(v)) return type == kTypeDouble || type == kTypeFloat;
  switch (type) {
    case kTypeBool:
      return v == 0 || v == 1;
    case kTypeU8:
      return v >= 0 && v <= 255 && v == std::trunc(v);
    case kTypeU16:
      return v >= 0 && v <= 65535 && v == std::trunc(v);
    case kTypeU32:
      return v >= 0 && v <= 4294967295.0 && v == std::trunc(v);
    case kTypeI8:
      return v >= -128 && v <= 127 && v == std::trunc(v);
    case kTypeI16:
      return v >= -32768 && v <= 32767 && v == std::trunc(v);
    case kTypeI32:
      return v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v);
  }
  return true;
}

// "[#####.....] 120/528"
std::string Bar(uint32_t done, uint32_t total) {
  constexpr int kWidth = 20;
  // done is capped at total so the bar never passes 20 marks, but the count shows done as given.
  // For 120 of 528: 120*20/528 = 4 marks in integer arithmetic. A total of 0 gives an empty bar.
  const int filled =
      total == 0 ? 0 : static_cast<int>(std::min<uint64_t>(done, total) * kWidth / total);
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(kWidth - filled), '.') + "] " + std::to_string(done) +
         "/" + std::to_string(total);
}

// Names the values of the TK_CH_HDB_STATE channel that CmdHdbRead polls. Any value not listed,
// including -1 for a failed read, gives "unknown state".
const char* HdbStateName(long state) {
  switch (state) {
    case 0:
      return "idle";
    case 1:
      return "refused a station or kind";
    case 2:
      return "reading records";
    case 4:
      return "the station's positions are invalid";
    case 5:
      return "reading positions";
    case 6:
      return "station or kind chosen";
    case 7:
      return "stopped";
    case 8:
      return "writing the user position";
    case 9:
      return "abandoned after the time limit";
    case 255:
      return "done";
  }
  return "unknown state";
}

}  // namespace

// Any code without a name, kTypeNone included, gives "?", which callers print as it is.
const char* TypeName(uint32_t type) {
  switch (type) {
    case kTypeBool:
      return "bool";
    case kTypeU8:
      return "u8";
    case kTypeU16:
      return "u16";
    case kTypeU32:
      return "u32";
    case kTypeI8:
      return "i8";
    case kTypeI16:
      return "i16";
    case kTypeI32:
      return "i32";
    case kTypeFloat:
      return "float";
    case kTypeDouble:
      return "double";
    case kTypeText:
      return "text";
    case kTypeBuffer:
      return "buffer";
  }
  return "?";
}

// Matches case-insensitively either the name or the decimal code of every type from 2 to 12, so
// "double" and its number both work. After that it tries the aliases boolean, real, f64 and f32.
std::optional<uint32_t> ParseTypeName(const std::string& name) {
  const std::string l = Lower(name);
  for (uint32_t t = 2; t <= 12; ++t)
    if (l == TypeName(t) || l == std::to_string(t)) return t;
  if (l == "boolean") return kTypeBool;
  if (l == "real" || l == "f64") return kTypeDouble;
  if (l == "f32") return kTypeFloat;
  return std::nullopt;
}

// The default printers write to stdout and flush after every call, so output interleaves correctly
// with the driver's own output.
Session::Session(DriverApi& api, SessionOptions options, ParamLookup lookup)
    : api_(api), options_(std::move(options)), lookup_(std::move(lookup)) {
  print_ = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  // Set an hour in the past so that the first throttled progress line is printed at once.
  lastProgress_ = Clock::now() - std::chrono::hours(1);
  refresh_ = [](const std::string& block) {
    std::fputs(block.c_str(), stdout);
    std::fflush(stdout);
  };
}

// Stop returns at once when no instance exists, so destroying a session that never started is
// harmless.
Session::~Session() {
  Stop();
}

void Session::Print(const std::string& line) {
  print_(line);
}

// where_ is set by Execute for the duration of one command, so errors from a script carry its
// location.
void Session::Error(const std::string& text) {
  Print((where_.empty() ? std::string() : where_ + ": ") + "error: " + text);
}

// A progress_ callback, when installed, gets every text, including the empty text callers send to
// end a progress display. Without a callback, the empty text is dropped and other lines are
// throttled.
void Session::Progress(const std::string& text, bool force) {
  if (progress_) {
    progress_(text);
    return;
  }
  // Printed lines: the first, then at most one every five seconds.
  const Clock::time_point now = Clock::now();
  // force bypasses the five-second limit, and callers use it for the first line of an operation
  // and for state changes.
  if (text.empty() || (!force && now - lastProgress_ < std::chrono::seconds(5))) return;
  lastProgress_ = now;
  Print(text);
}

// Counts from the moment Start created the instance; started_ is not set before that.
double Session::Uptime() const {
  return std::chrono::duration<double>(Clock::now() - started_).count();
}

// Prints the driver's identity, applies the host directory and COM mapping, then starts the
// instance through StartDriver. Returns false when no instance was created, or when one was
// created but did not start. In the second case instance_ is kept so that Stop can dispose of it,
// but running_ stays false.
bool Session::Start(std::string& error) {
  // The driver writes its identity into this zeroed 64-byte buffer, and Cp1250ToUtf8 converts it
  // for the terminal.
  char info[64] = {};
  const int32_t version = api_.Version();
  const bool check = api_.Check() != 0;
  api_.GetDriverInfo(0, info);
  char query[64] = {};
  // The reply struct points at the zeroed local buffer so the driver has somewhere to write its
  // answer.
  TkQueryReply reply{11, query};
  api_.QueryProc(nullptr, 11, "GetVersion", nullptr, &reply);
  char line[160];
  std::snprintf(line, sizeof line, "driver %s (interface 0x%X, check %s)",
                Cp1250ToUtf8(info).c_str(), static_cast<unsigned>(version),
                check ? "ok" : "FAILED");
  Print(line);

  // Host directory and COM device must be set before StartDriver so the instance sees them as it
  // loads its parameters.
  if (!options_.hostDirectory.empty()) api_.SetHostDirectory(options_.hostDirectory.c_str());
  if (options_.comPort > 0 && !options_.comDevice.empty()) {
    api_.SetComDevice(static_cast<uint32_t>(options_.comPort), options_.comDevice.c_str());
    Print("COM" + std::to_string(options_.comPort) + " -> " + options_.comDevice);
  }

  // StartDriver gets the parameter file, instance name and access level, and fills instance_ and
  // hostBuffer_.
  const bool ok = StartDriver(api_, {options_.paramFile, options_.name, options_.accessLevel},
                              instance_, hostBuffer_, error);
  // The clocks are set even for a failed start, so Uptime and StatusBlock have a base.
  if (instance_ == nullptr) return false;
  started_ = lastRefresh_ = lastPoll_ = Clock::now();
  if (!ok) return false;
  running_ = true;
  // The station map is loaded only after a successful start; Resolve, PollStations and Describe
  // all index into it.
  map_ = LoadStationMap(api_, instance_);
  api_.DriverProc(instance_, 1, 0, 0, 0, 0);  // show the status window
  return true;
}

// Done runs before DisposeDriver, and both are skipped once instance_ is null, so a second call
// does nothing.
void Session::Stop() {
  if (instance_ == nullptr) return;
  api_.Done(instance_);
  api_.DisposeDriver(instance_);
  instance_ = nullptr;
  running_ = false;
  // Clears the COM mapping that Start set, using the same condition, so no other mapping is
  // touched.
  if (options_.comPort > 0 && !options_.comDevice.empty())
    api_.SetComDevice(static_cast<uint32_t>(options_.comPort), nullptr);
}

// The driver returns its status items in CP1250, and they are converted to UTF-8 for printing.
std::string Session::StatusText(uint32_t item) {
  return Cp1250ToUtf8(tkhost::StatusText(api_, instance_, item));
}

// Builds a frame in this layout: a header with the seconds since Start, status item 0, items 1 and
// 2 on one line, item 3 in brackets, items 4 to 9 when non-empty, then the event log from item 10
// line by line, and the channel table last.
std::string Session::StatusBlock(const std::string& title) {
  std::ostringstream out;
  // Seconds as a double, so the header shows tenths.
  const double t = std::chrono::duration<double>(Clock::now() - started_).count();
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "==== %s at %.1f s ====\n", title.c_str(), t);
  out << stamp;
  out << StatusText(0) << "\n";
  out << "  " << StatusText(1) << "  |  " << StatusText(2) << "\n";
  const std::string group = StatusText(3);
  if (!group.empty()) out << "  [" << group << "]\n";
  // Empty items are skipped so that unused status slots leave no blank lines.
  for (uint32_t item = 4; item <= 9; ++item) {
    const std::string text = StatusText(item);
    if (!text.empty()) out << "  " << text << "\n";
  }
  out << "  events:\n";
  std::string events = StatusText(10);
  std::istringstream lines(events);
  std::string l;
  while (std::getline(lines, l)) {
    // Lines split on LF may end in CR from CRLF text; that CR is removed first.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    std::replace(l.begin(), l.end(), '\r', ' ');  // a line may carry a CR of its own
    out << "    " << l << "\n";
  }
  // Empty when nothing is watched, so the frame then ends with the events.
  out << ChannelTable();
  return out.str();
}

// Lays out the watch table for the plain status block. Every channel is read fresh on every call,
// and "-" marks one that gives no value. A line is wrapped before it would pass 110 characters,
// and the rest continues after a six-space indent.
std::string Session::ChannelTable() {
  if (watch_.empty()) return {};
  std::ostringstream out;
  out << "  channels:\n";
  for (const WatchRow& row : watch_) {
    std::string line = "    " + row.title + ":";
    for (const ChannelRef& ref : row.channels) {
      const Value v = Read(ref.channel, ref.type);
      const std::string shown = v.ok ? Format(v) : "-";
      std::string item = row.labelled ? ref.label + "=" + shown : shown;
      // Measured in bytes, not display width; TableLines uses DisplayWidth for the interactive
      // table.
      if (line.size() + item.size() + 1 > 110) {
        out << line << "\n";
        line = "      ";
      }
      line += " " + item;
    }
    out << line << "\n";
  }
  return out.str();
}

// Only rows marked trend are sampled. Text, buffer and unreadable channels add no sample, which
// leaves a gap in the series.
void Session::SampleTrends(Clock::time_point now) {
  for (const WatchRow& row : watch_) {
    if (!row.trend) continue;
    for (const ChannelRef& ref : row.channels) {
      const Value v = Read(ref.channel, ref.type);
      // Samples are keyed by channel number, so two rows that show the same channel share one
      // series.
      if (v.ok && v.type != kTypeText && v.type != kTypeBuffer)
        trends_[ref.channel].Add(now, v.number);
    }
  }
}

// Builds the lines of the interactive table. A trend row gives one line per channel, with the
// current value and trendWidth columns of its series. Any other row is wrapped to width display
// columns, the same way ChannelTable wraps.
std::vector<TableLine> Session::TableLines(size_t width, size_t trendWidth) {
  std::vector<TableLine> out;
  const Clock::time_point now = Clock::now();
  for (const WatchRow& row : watch_) {
    // Rows owned by a station are labelled with the owner and the channel number, and other rows
    // with their title.
    if (row.trend) {
      for (const ChannelRef& ref : row.channels) {
        TableLine line;
        line.trend = true;
        line.text = row.owner.empty()
                        ? row.title + " " + ref.label
                        : row.owner + " " + ref.label + " [" + std::to_string(ref.channel) + "]";
        const Value v = Read(ref.channel, ref.type);
        line.value = v.ok ? Format(v) : "-";
        const auto it = trends_.find(ref.channel);
        // A channel not yet sampled gets a full row of NaN so the columns still line up.
        line.values = it == trends_.end() ? std::vector<double>(trendWidth, std::nan(""))
                                          : it->second.Columns(now, trendWidth);
        out.push_back(std::move(line));
      }
      continue;
    }
    std::string text = row.title + ":";
    // DisplayWidth counts what the terminal shows, not bytes, since station names converted from
    // CP1250 can hold multibyte characters.
    size_t used = DisplayWidth(text);
    for (const ChannelRef& ref : row.channels) {
      const Value v = Read(ref.channel, ref.type);
      const std::string shown = v.ok ? Format(v) : "-";
      const std::string item = row.labelled ? ref.label + "=" + shown : shown;
      const size_t w = DisplayWidth(item) + 1;
      // The used > 4 test keeps a line that holds only its title or indent from being emitted
      // empty. An item wider than width is placed on the current line instead.
      if (used + w > width && used > 4) {
        out.push_back({text, "", false, {}});
        text = "    ";
        used = 4;
      }
      text += " " + item;
      used += w;
    }
    out.push_back({text, "", false, {}});
  }
  return out;
}

// Text is quoted so that empty or padded strings can be seen; buffers show the description Read
// built.
std::string Session::Format(const Value& v) const {
  if (v.type == kTypeText) return "\"" + v.text + "\"";
  if (v.type == kTypeBuffer) return v.text;
  return FormatNumber(v.number);
}

uint32_t Session::KnownType(uint16_t channel) const {
  return Facts(channel).readType;
}

// Returns ok=false when the driver is not running or the channel does not answer. A channel of
// unknown type is tried in several types, and the first one that answers is used.
Value Session::Read(uint16_t channel, uint32_t type) {
  Value v;
  // Before Start succeeds or after Stop, the default Value is returned, with ok false.
  if (!running_) return v;
  // The driver's own description of the channel, through Facts, supplies the type when the caller
  // gives none.
  if (type == kTypeNone) type = KnownType(channel);
  // Buffer is not among the types tried. When all fail, the result of the last try, text, is
  // returned with ok false.
  if (type == kTypeNone) {
    // Unknown to the tool: ask in the types the driver uses, numbers first.
    for (uint32_t t : {kTypeDouble, kTypeBool, kTypeI32, kTypeU32, kTypeI16, kTypeU16, kTypeU8,
                       kTypeFloat, kTypeText}) {
      v = Read(channel, t);
      if (v.ok) return v;
    }
    return v;
  }
  // The type is set before the read, so a failed read still reports which type was tried.
  v.type = type;
  const InputReading r = ReadInput(api_, instance_, channel, type);
  if (!r.ok) return v;
  v.ok = true;
  v.number = r.number;
  v.text = r.text;
  // A buffer record holds a type byte, then a 16-bit word at offset 1 and a pointer at offset 3.
  // memcpy reads the unaligned fields without misaligned access. The pointer is only compared with
  // the session's own host buffer and never dereferenced.
  if (type == kTypeBuffer) {
    const uint8_t* b = r.record.value;
    uint16_t word;
    void* ptr;
    std::memcpy(&word, b + 1, 2);
    std::memcpy(&ptr, b + 3, sizeof ptr);
    char buf[96];
    std::snprintf(buf, sizeof buf, "buffer type %u, word %u, %s", b[0], word,
                  ptr == hostBuffer_.data() && ptr != nullptr ? "the host buffer"
                  : ptr == nullptr                            ? "no buffer"
                                                              : "another buffer");
    v.text = buf;
    // The buffer's type byte serves as its number, so trends and checks have something numeric.
    v.number = b[0];
  }
  return v;
}

// Only queues the request. Whether and when the value arrives is seen by reading back, which is
// what ConfirmWrite does.
void Session::Write(uint16_t channel, uint32_t type, double value) {
  if (!running_) return;
  api_.OutputRequest(instance_, channel, type, Pack(type, value));
}

// A failed read also counts as 0, which lets Tick poll and CmdVarRead treat the request as served.
int Session::QueueLength() {
  const Value v = Read(TK_CH_QUEUED_ALL, kTypeDouble);
  return v.ok ? static_cast<int>(v.number) : 0;
}

// Turns a spec into watch rows. Without a colon, the spec is a channel number from 0 to 65535 or a
// range A-B of at most 1001 channels. With a colon, the head is a station's position in the map
// and the tail picks a range, a single input or output, QQ variables, memory blocks or a named
// channel. "station:N" means the whole of station N. Nothing is added to rows on failure.
bool Session::Resolve(const std::string& spec, std::vector<WatchRow>& rows,
                      std::string& error) const {
  long a = 0, b = 0;
  const size_t colon = spec.find(':');
  // A plain "16" becomes an unlabelled one-channel row, read in whatever type the driver reports.
  if (colon == std::string::npos) {
    // The search for the dash starts at index 1, so a leading minus is not a range separator. "-5"
    // then fails as a negative number.
    const size_t dash = spec.find('-', 1);
    if (dash == std::string::npos) {
      // An unlabelled single row makes CmdRead print "16 = …" without repeating the label.
      if (!ToLong(spec, a) || a < 0 || a > 65535) {
        error = "not a channel: " + spec;
        return false;
      }
      rows.push_back({std::to_string(a),
                      {{static_cast<uint16_t>(a), kTypeNone, std::to_string(a)}},
                      false,
                      false,
                      ""});
      return true;
    }
    // Example: "1-16" gives one labelled row of 16 channels; "16-1" and "0-2000" are refused.
    if (!ToLong(spec.substr(0, dash), a) || !ToLong(spec.substr(dash + 1), b) || a < 0 ||
        b > 65535 || a > b || b - a > 1000) {
      error = "not a channel range: " + spec;
      return false;
    }
    // Range rows are labelled, so each value shows as "N=value".
    WatchRow row{spec, {}, true, false, ""};
    for (long c = a; c <= b; ++c)
      row.channels.push_back({static_cast<uint16_t>(c), kTypeNone, std::to_string(c)});
    rows.push_back(row);
    return true;
  }
  // Only the head is lowercased, for the "station" keyword; the tail keeps its case for the
  // named-channel lookup.
  std::string head = Lower(spec.substr(0, colon));
  std::string tail = spec.substr(colon + 1);
  // "station:3" becomes head "3" with an empty tail, which selects the whole station.
  if (head == "station") {
    head = tail;
    tail.clear();
  }
  // The number is a 1-based position in the station map, not the station's bus address.
  if (!ToLong(head, a) || a < 1 || a > static_cast<long>(map_.stations.size())) {
    error = "no station " + head + " in the parameter file (give its position 1.." +
            std::to_string(map_.stations.size()) + ")";
    return false;
  }
  // who is the slot number plus the station name converted from CP1250, and it prefixes every row
  // title and owner below.
  const StationInfo& st = map_.stations[a - 1];
  const std::string who = std::to_string(st.slot) + " " + Cp1250ToUtf8(st.name);
  // Builds one row for items from..to of range kind k. Item i is channel base[k]+i-1: with AI
  // based at 40, "AI3" is channel 42. Only AI, CT, MI and MO rows are trend rows.
  auto rangeRow = [&](int k, int from, int to) {
    WatchRow row;
    row.owner = who;
    // These kinds are marked trend rows, so TableLines charts them and SampleTrends samples them.
    row.trend = k == kAI || k == kCT || k == kMI || k == kMO;
    row.title = who + " " + RangeName(k) + " " + std::to_string(from) + "-" + std::to_string(to) +
                " [" + std::to_string(st.base[k] + from - 1) + "]";
    for (int i = from; i <= to; ++i)
      row.channels.push_back({static_cast<uint16_t>(st.base[k] + i - 1), RangeType(k),
                              RangeName(k) + std::to_string(i)});
    rows.push_back(row);
  };
  // For a whole station, the order is range rows for every kind with items, then one status row of
  // named channels, then all QQ variables, then one row per memory block. Named channels of text
  // or unknown type, or on channel 0, are left out of the status row.
  if (tail.empty()) {  // the whole station
    for (int k : {kBI, kBO, kAI, kCT, kMI, kMO})
      if (st.count[k] > 0) rangeRow(k, 1, st.count[k]);
    // The owner is set so that TableLines labels these lines with the station.
    WatchRow status{who + " status", {}, true, false, who};
    for (const NamedChannel& n : st.named)
      if (n.type != kTypeNone && n.type != kTypeText && n.channel != 0)
        status.channels.push_back({n.channel, n.type, n.name});
    if (!status.channels.empty()) rows.push_back(status);
    // A variable row is a trend row, so numeric variables get charts in the interactive table.
    if (!st.variables.empty()) {
      WatchRow vars{who + " QQ", {}, true, true, who};
      // QQ labels are 1-based positions in the variable list, worked out by pointer difference
      // from the vector's start.
      for (const VariableInfo& v : st.variables)
        vars.channels.push_back(
            {v.channel, v.type, "QQ" + std::to_string(&v - st.variables.data() + 1)});
      rows.push_back(vars);
    }
    // Block elements are numbered from 1 and sit on consecutive channels from the block's base
    // channel.
    for (size_t bi = 0; bi < st.blocks.size(); ++bi) {
      WatchRow blk{who + " MB" + std::to_string(bi + 1), {}, true, true, who};
      for (size_t e = 0; e < st.blocks[bi].elementTypes.size(); ++e)
        blk.channels.push_back({static_cast<uint16_t>(st.blocks[bi].channel + e),
                                st.blocks[bi].elementTypes[e], std::to_string(e + 1)});
      rows.push_back(blk);
    }
    return true;
  }
  // The uppercased copy serves only prefix matching of range names, QQ and MB, so "2:ai3" works
  // too.
  const std::string up = [&] {
    std::string s = tail;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  // Tries each of the six range kinds by prefix. A bare kind such as "AI" takes the whole range
  // and "AI3" a single item. A kind with no items breaks out to the later lookups. A non-numeric
  // rest goes on to the next kind and then to the other forms.
  for (int k = 0; k < 6; ++k) {
    const std::string kn = RangeName(k);
    // The rest must follow the kind name directly; "AI 3" is never seen here, since Split would
    // have cut it into two words.
    if (up.rfind(kn, 0) != 0) continue;
    const std::string rest = up.substr(kn.size());
    // An empty range is not an error here: it falls through so that a named channel of the same
    // text can still match.
    if (rest.empty()) {
      if (st.count[k] == 0) break;
      rangeRow(k, 1, st.count[k]);
      return true;
    }
    long i = 0;
    // An out-of-range index such as "AI9" on a station with 8 is reported at once rather than
    // tried as a name.
    if (ToLong(rest, i)) {
      if (i < 1 || i > st.count[k]) {
        error = spec + ": the station has " + std::to_string(st.count[k]) + " " + kn;
        return false;
      }
      rangeRow(k, static_cast<int>(i), static_cast<int>(i));
      return true;
    }
  }
  // "QQ" takes all of the station's variables as one labelled trend row.
  if (up == "QQ" && !st.variables.empty()) {
    WatchRow row{who + " QQ", {}, true, true, who};
    for (size_t i = 0; i < st.variables.size(); ++i)
      row.channels.push_back(
          {st.variables[i].channel, st.variables[i].type, "QQ" + std::to_string(i + 1)});
    rows.push_back(row);
    return true;
  }
  // "QQn" is a single variable. It is a trend row only when it is not a text variable, because
  // text cannot be charted.
  if (up.rfind("QQ", 0) == 0) {
    long i = 0;
    // An index past the list, or a rest that is not a number, falls through to the MB and
    // named-channel lookups.
    if (ToLong(up.substr(2), i) && i >= 1 && i <= static_cast<long>(st.variables.size())) {
      const VariableInfo& v = st.variables[i - 1];
      rows.push_back({who + " QQ" + std::to_string(i),
                      {{v.channel, v.type, "QQ" + std::to_string(i)}},
                      false,
                      v.type != kTypeText,
                      who});
      return true;
    }
  }
  // "MBn" takes all elements of block n, "MBn.k" only element k, and "MBn.read" the block's read
  // trigger as a bool.
  if (up.rfind("MB", 0) == 0) {
    const size_t dot = up.find('.');
    long i = 0;
    // The block number is the text between "MB" and the dot, or the whole rest when there is no
    // dot.
    if (ToLong(up.substr(2, dot == std::string::npos ? std::string::npos : dot - 2), i) && i >= 1 &&
        i <= static_cast<long>(st.blocks.size())) {
      const BlockInfo& blk = st.blocks[i - 1];
      // The comparison is made on the uppercased text, so "mb1.read" also matches.
      if (dot != std::string::npos && up.substr(dot + 1) == "READ") {
        rows.push_back({who + " MB" + std::to_string(i) + ".read",
                        {{blk.channelRead, kTypeBool, "read"}},
                        false,
                        false,
                        who});
        return true;
      }
      // The element number is parsed again on every pass. An element out of range leaves the row
      // empty, and the spec then falls through to the named-channel lookup.
      long e = 0;
      WatchRow row{who + " MB" + std::to_string(i), {}, true, true, who};
      for (size_t x = 0; x < blk.elementTypes.size(); ++x)
        if (dot == std::string::npos ||
            (ToLong(up.substr(dot + 1), e) && e == static_cast<long>(x) + 1))
          row.channels.push_back(
              {static_cast<uint16_t>(blk.channel + x), blk.elementTypes[x], std::to_string(x + 1)});
      // An empty row is not pushed, so a bad element ends in the "has no channel" error below.
      if (!row.channels.empty()) {
        rows.push_back(row);
        return true;
      }
    }
  }
  // Named channels are looked up with the tail in its original case. A name on channel 0 counts as
  // absent.
  if (const NamedChannel* n = st.Named(tail); n != nullptr && n->channel != 0) {
    // A name covering several channels becomes a labelled row on consecutive channels, and every
    // item there carries the same name.
    WatchRow row{who + " " + n->name, {}, n->count > 1, false, who};
    for (int i = 0; i < n->count; ++i)
      row.channels.push_back({static_cast<uint16_t>(n->channel + i), n->type, n->name});
    rows.push_back(row);
    return true;
  }
  // Reached when no form matched; the message names the station by its slot.
  error = "station " + std::to_string(st.slot) + " has no channel " + tail;
  return false;
}

// A spec adds rows only when all of it resolves, and the same channel can be watched more than
// once.
bool Session::Watch(const std::string& spec, std::string& error) {
  std::vector<WatchRow> rows;
  if (!Resolve(spec, rows, error)) return false;
  watch_.insert(watch_.end(), rows.begin(), rows.end());
  return true;
}

// Succeeds only when the spec resolves to exactly one row holding exactly one channel. "1:AI" with
// several inputs is refused, and errors are printed rather than returned.
bool Session::SingleChannel(const std::string& spec, ChannelRef& ref) {
  std::vector<WatchRow> rows;
  std::string error;
  if (!Resolve(spec, rows, error)) {
    Error(error);
    return false;
  }
  // A whole station always gives several rows, so it fails here even when it has a single channel.
  if (rows.size() != 1 || rows[0].channels.size() != 1) {
    Error(spec + " is more than one channel");
    return false;
  }
  ref = rows[0].channels[0];
  return true;
}

// Accepts "CHANNEL changed" (two words) or "CHANNEL OP VALUE" (three words), with OP one of the
// six comparisons. cond.text keeps the words joined by single spaces for messages. A channel side
// starting with "sim:" is checked against the simulator, and any other must resolve. Only
// "changed" may cover more than one channel.
bool Session::ParseCondition(const std::string& text, Condition& cond, std::string& error) const {
  const std::vector<std::string> w = Split(text);
  cond = Condition{};
  // The words are rejoined rather than the raw text kept, so messages show one space between words
  // whatever the input held.
  for (const std::string& word : w) cond.text += (cond.text.empty() ? "" : " ") + word;
  // "changed" matches in any case but is stored in lower case, which Holds and Tick compare
  // against.
  if (w.size() == 2 && Lower(w[1]) == "changed") {
    cond.lhs = w[0];
    cond.op = "changed";
  } else if (w.size() == 3) {
    cond.lhs = w[0];
    cond.op = w[1];
    if (cond.op != "==" && cond.op != "!=" && cond.op != "<" && cond.op != "<=" && cond.op != ">" &&
        cond.op != ">=") {
      error = "unknown comparison " + cond.op + " in \"" + text + "\"";
      return false;
    }
    if (!ToDouble(w[2], cond.value)) {
      error = "not a number: " + w[2];
      return false;
    }
  } else {
    error = "a check reads \"CHANNEL OP VALUE\" or \"CHANNEL changed\": " + text;
    return false;
  }
  // Simulator names are checked by their own parser; Resolve is not consulted for them.
  if (Lower(cond.lhs).rfind("sim:", 0) == 0) return CheckSimulatorName(cond.lhs, error);
  std::vector<WatchRow> rows;
  if (!Resolve(cond.lhs, rows, error)) return false;
  size_t count = 0;
  for (const WatchRow& row : rows) count += row.channels.size();
  // A comparison needs one value. "changed" may cover a whole range or station and fires when any
  // of its channels changes.
  if (count != 1 && cond.op != "changed") {
    error = cond.lhs + " is more than one channel";
    return false;
  }
  return true;
}

// Validates "sim:ADDRESS:WHAT" against the running simulator before any check uses it. WHAT is one
// of the counters, "qqA1.A2.A3" with three numbers up to 255, or BOn, BIn or MOn within the
// station's configured counts. The error tells which part failed.
bool Session::CheckSimulatorName(const std::string& lhs, std::string& error) const {
  if (sim_ == nullptr) {
    error = lhs + ": no simulator (run tkhost with --simulate)";
    return false;
  }
  // The prefix was matched case-insensitively, so the first four characters are skipped whatever
  // their case.
  const std::string rest = lhs.substr(4);
  const size_t colon = rest.find(':');
  long addr = 0;
  // The address must be a plain number from 0 to 255, followed by a colon.
  if (colon == std::string::npos || !ToLong(rest.substr(0, colon), addr) || addr < 0 ||
      addr > 255) {
    error = lhs + ": write sim:ADDRESS:WHAT, e.g. sim:1:BO1";
    return false;
  }
  // When the address is not simulated, the error lists the addresses that are.
  if (!sim_->HasStation(static_cast<uint8_t>(addr))) {
    std::string list;
    for (uint8_t a : sim_->Addresses()) list += (list.empty() ? "" : ", ") + std::to_string(a);
    error = lhs + ": the simulator has no station with address " + std::to_string(addr) +
            " (it plays " + (list.empty() ? std::string("none") : list) + ")";
    return false;
  }
  const tksim::StationState st = sim_->Station(static_cast<uint8_t>(addr));
  const std::string what = Lower(rest.substr(colon + 1));
  long i = 0;
  // The counters exist on every simulated station and need no index.
  if (what == "bo-writes" || what == "requests" || what == "ko-writes" || what == "var-writes")
    return true;
  // The trailing %c catches extra characters: "qq1.2.3" converts three items and passes, while
  // "qq1.2.3x" converts four and fails.
  unsigned a1 = 0, a2 = 0, a3 = 0;
  char tail = 0;
  if (what.rfind("qq", 0) == 0 &&
      std::sscanf(what.c_str() + 2, "%u.%u.%u%c", &a1, &a2, &a3, &tail) == 3 && a1 <= 255 &&
      a2 <= 255 && a3 <= 255)
    return true;
  // Checks a two-letter prefix plus a 1-based index against count. It returns false with no error
  // when the prefix or number does not match, so the next kind can be tried. An index out of range
  // returns false with an error.
  auto item = [&](const char* kind, long count) {
    // substr(2) assumes a two-letter kind, which holds for all three calls below.
    if (what.rfind(kind, 0) != 0 || !ToLong(what.substr(2), i)) return false;
    if (i < 1 || i > count) {
      error = lhs + ": station " + std::to_string(addr) + " of the simulator has " +
              std::to_string(count) + " " + kind;
      return false;
    }
    return true;
  };
  if (item("bo", st.config.numBinarOut) || item("bi", st.config.numBinarIn) ||
      item("mo", static_cast<long>(st.config.memoryOut.size())))
    return true;
  // An error already set by item for an index out of range is kept, so the generic list appears
  // only when no form matched.
  if (error.empty())
    error = lhs +
            ": unknown simulator value (BOn, BIn, MOn, bo-writes, ko-writes, var-writes, "
            "requests, qqA1.A2.A3)";
  return false;
}

// Gives one value per channel the condition covers, in Resolve's order, with nullopt for an
// unreadable or text channel. Holds compares these position by position, so the order must stay
// the same between calls.
std::vector<std::optional<double>> Session::SampleAll(const Condition& cond) {
  std::vector<std::optional<double>> out;
  // A simulator name always stands for a single value.
  if (Lower(cond.lhs).rfind("sim:", 0) == 0) {
    out.push_back(Sample(cond));
    return out;
  }
  std::vector<WatchRow> rows;
  std::string error;
  if (!Resolve(cond.lhs, rows, error)) return out;
  for (const WatchRow& row : rows)
    for (const ChannelRef& ref : row.channels) {
      const Value v = Read(ref.channel, ref.type);
      if (v.ok && v.type != kTypeText)
        out.push_back(v.number);
      else
        out.push_back(std::nullopt);
    }
  return out;
}

// Returns the current value of the condition's left side. For a simulator name, it reads the
// simulated station's state. For anything else, it reads the first channel Resolve yields.
// Missing, unreadable and text values give nullopt.
std::optional<double> Session::Sample(const Condition& cond) {
  // The checks mirror CheckSimulatorName but fail quietly with nullopt, since they run on every
  // Wait round.
  if (Lower(cond.lhs).rfind("sim:", 0) == 0) {
    if (sim_ == nullptr) return std::nullopt;
    // sim:ADDR:WHAT
    const std::string rest = cond.lhs.substr(4);
    const size_t colon = rest.find(':');
    long addr = 0;
    // A bad name gives nullopt here instead of an error; ParseCondition has already rejected such
    // names.
    if (colon == std::string::npos || !ToLong(rest.substr(0, colon), addr)) return std::nullopt;
    // The uint8_t cast keeps only the low byte, so an address above 255 would match another
    // station. ParseCondition refuses such addresses first.
    if (!sim_->HasStation(static_cast<uint8_t>(addr))) return std::nullopt;
    const tksim::StationState st = sim_->Station(static_cast<uint8_t>(addr));
    const std::string what = Lower(rest.substr(colon + 1));
    long i = 0;
    if (what == "bo-writes") return st.binaryOutputWrites;
    if (what == "requests") return st.requests;
    if (what == "ko-writes") return st.koWrites;
    if (what == "var-writes") return static_cast<double>(st.variableWrites.size());
    if (what.rfind("qq", 0) == 0) {
      // sim:ADDR:qqA1.A2.A3: the four value bytes of that variable, as a number.
      unsigned a1 = 0, a2 = 0, a3 = 0;
      char tail = 0;
      if (std::sscanf(what.c_str() + 2, "%u.%u.%u%c", &a1, &a2, &a3, &tail) != 3 || a1 > 255 ||
          a2 > 255 || a3 > 255)
        return std::nullopt;
      // Variables are keyed by the three address parts packed as A1<<16 | A2<<8 | A3: qq1.2.3
      // looks up 0x010203.
      const auto it = st.variables.find(a1 << 16 | a2 << 8 | a3);
      if (it == st.variables.end()) return std::nullopt;
      return static_cast<double>(it->second);
    }
    // Indices for BO and BI are limited to 1..96.
    if (what.rfind("bo", 0) == 0 && ToLong(what.substr(2), i) && i >= 1 && i <= 96)
      return st.binaryOutputs[i - 1];
    if (what.rfind("bi", 0) == 0 && ToLong(what.substr(2), i) && i >= 1 && i <= 96)
      return st.binaryInputs[i - 1];
    if (what.rfind("mo", 0) == 0 && ToLong(what.substr(2), i) && i >= 1 &&
        i <= static_cast<long>(st.config.memoryOut.size()))
      return st.MemoryOutValue(static_cast<int>(i));
    return std::nullopt;
  }
  // Only the first resolved channel counts, so "1:AI" compared with a value tests AI1.
  // ParseCondition refuses comparisons over several channels anyway.
  std::vector<WatchRow> rows;
  std::string error;
  // Resolve runs again on every sample, so the channels follow the current station map and watch
  // state.
  if (!Resolve(cond.lhs, rows, error) || rows.empty() || rows[0].channels.empty())
    return std::nullopt;
  const ChannelRef& ref = rows[0].channels[0];
  const Value v = Read(ref.channel, ref.type);
  if (!v.ok || v.type == kTypeText) return std::nullopt;
  return v.number;
}

// Evaluates a condition; cond is not const because "changed" keeps state in it. The first
// "changed" call, or one after the number of channels changed, only records the baseline and
// returns the latched flag. Later calls latch changed to true once any readable channel differs
// from its baseline, and it stays true. Comparisons use the sampled number and cond.value. A
// missing value makes every comparison false.
bool Session::Holds(Condition& cond) {
  // "changed" does not use this single sample; it samples every channel below.
  const std::optional<double> v = cond.op == "changed" ? std::nullopt : Sample(cond);
  if (cond.op == "changed") {
    const std::vector<std::optional<double>> all = SampleAll(cond);
    // A different length means the baseline is stale or new, and comparing positions would pair
    // the wrong channels.
    if (cond.baseline.size() != all.size()) {
      cond.baseline = all;
      return cond.changed;
    }
    // A channel that was unreadable at the baseline takes its first readable value as the
    // baseline, not as a change.
    for (size_t i = 0; i < all.size(); ++i) {
      if (!all[i].has_value()) continue;
      if (!cond.baseline[i].has_value())
        cond.baseline[i] = all[i];
      else if (*all[i] != *cond.baseline[i])
        cond.changed = true;
    }
    // Once latched, the flag stays true even if the values return to the baseline.
    return cond.changed;
  }
  // An unreadable, text or unknown simulator value fails every comparison, "!=" included.
  if (!v.has_value()) return false;
  const double x = *v, y = cond.value;
  if (cond.op == "==") return x == y;
  if (cond.op == "!=") return x != y;
  if (cond.op == "<") return x < y;
  if (cond.op == "<=") return x <= y;
  if (cond.op == ">") return x > y;
  return x >= y;
}

// Runs every stored --expect check, prints ok or FAILED, and records failures. Returns true only
// when all pass. The value printed comes from a second Sample and can be later than the one
// tested.
bool Session::CheckExpects() {
  bool all = true;
  for (Condition& c : expects_) {
    const bool ok = Holds(c);
    // For a "changed" check, this shows only the first channel's current value.
    const std::optional<double> v = Sample(c);
    Print(std::string(ok ? "expect ok: " : "expect FAILED: ") + c.text + " (value " +
          (v ? FormatNumber(*v) : std::string("none")) + ")");
    if (!ok) failures_.push_back("--expect " + c.text);
    all = all && ok;
  }
  return all;
}

// Asks every station in the map to refresh, by writing 1 to each of its read triggers. Those are
// the BI, AI, CT and KI named triggers, the AImeldor trigger when the station has no AI trigger,
// and each memory block's read trigger. It also sends one input request per variable. Triggers
// that are missing or on channel 0 are skipped.
void Session::PollStations() {
  for (const StationInfo& st : map_.stations) {
    // Every trigger a station has is set, so one round asks for all kinds of inputs at once.
    for (const char* name : {"out_read_BI", "out_read_AI", "out_read_CT", "out_read_KI"}) {
      const NamedChannel* n = st.Named(name);
      if (n != nullptr && n->channel != 0) Write(n->channel, kTypeBool, 1);
    }
    // AImeldor stands in only when the plain AI trigger is missing or on channel 0, so a station
    // never gets both.
    const NamedChannel* ai = st.Named("out_read_AI");
    const NamedChannel* meldor = st.Named("out_read_AImeldor");
    if ((ai == nullptr || ai->channel == 0) && meldor != nullptr && meldor->channel != 0)
      Write(meldor->channel, kTypeBool, 1);
    for (const VariableInfo& v : st.variables)
      api_.InputRequest(instance_, v.channel);  // the driver asks only for READ and BIDIR
    // A block without a read channel (0) is skipped.
    for (const BlockInfo& b : st.blocks)
      if (b.channelRead != 0) Write(b.channelRead, kTypeBool, 1);
  }
}

// Does one round of background work, and is called from Wait between sleeps. The order is: pump
// driver messages, latch "changed" expects, test the until condition, poll stations, sample
// trends, redraw. Because messages come first, all later reads see the image as just updated.
void Session::Tick() {
  if (!running_) return;
  // Without pumping, the driver's queued answers would not reach its image, and every read would
  // stay stale.
  api_.ProcessMessages();
  const Clock::time_point now = Clock::now();
  // The "changed" expects are sampled on every round, so a short change between two explicit
  // checks is still latched.
  for (Condition& c : expects_)
    if (c.op == "changed") Holds(c);
  // untilHeld_ is set the first time the condition holds, so it is reported once, and Wait stops
  // from then on.
  if (until_ && !untilHeld_ && Holds(*until_)) {
    untilHeld_ = true;
    const double t = std::chrono::duration<double>(now - started_).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, " held after %.1f s", t);
    Print("until \"" + until_->text + "\"" + buf);
  }
  // A new round is sent only when the queue is empty; otherwise the interval is skipped, and the
  // next chance comes a full interval later.
  if (pollSeconds_ > 0 && now - lastPoll_ >= std::chrono::duration<double>(pollSeconds_)) {
    lastPoll_ = now;
    // Like a careful host: ask again only when the last round has been served.
    if (QueueLength() == 0) PollStations();
  }
  // Trends are sampled at most once a second, however often Tick runs.
  if (trendsOn_ && now - lastTrend_ >= std::chrono::seconds(1)) {
    lastTrend_ = now;
    SampleTrends(now);
  }
  // A redraw_ callback, when installed, replaces the plain status block, and the interactive table
  // uses it.
  if (options_.refreshSeconds > 0 &&
      now - lastRefresh_ >= std::chrono::duration<double>(options_.refreshSeconds)) {
    lastRefresh_ = now;
    if (redraw_)
      redraw_();
    else
      refresh_(StatusBlock());
  }
}

// Returns -1 when there is no instance or when the API has no GetWakeFd, and WaitForDriver then
// sleeps instead.
int Session::WakeFd() const {
  if (instance_ == nullptr || api_.GetWakeFd == nullptr) return -1;
  return api_.GetWakeFd(instance_);
}

// With a wake descriptor, poll returns as soon as the driver signals, so the next Tick runs early.
// Otherwise the full ms is slept.
void Session::WaitForDriver(int ms) const {
  pollfd p{WakeFd(), POLLIN, 0};
  if (p.fd >= 0)
    ::poll(&p, 1, ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Keeps the session ticking for up to ms milliseconds. Returns true as soon as until holds.
// Returns false at once on quit, a held --until or the stop_ callback. On time-out, the predicate
// is tested once more, or true is returned when there is none, which makes a plain sleep succeed.
bool Session::Wait(int ms, const std::function<bool()>& until) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  // With ms of 0 or less the loop is skipped, and only the final test below runs.
  while (Clock::now() < end) {
    Tick();
    if (until && until()) return true;
    if (quit_ || untilHeld_ || (stop_ && stop_())) return false;
    WaitForDriver(options_.pumpMs);
  }
  // The last test after the deadline catches a value that arrived during the final sleep.
  return until ? until() : true;
}

// "read CHANNELS [TYPE]" prints each resolved channel on its own line. TYPE, when given, overrides
// every channel's own type. A channel that does not answer is explained from the driver's
// description of it.
bool Session::CmdRead(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    Error("usage: read CHANNELS [TYPE]");
    return false;
  }
  std::optional<uint32_t> type;
  // Assignment in the condition: type is set only when the third word names a known type.
  if (args.size() == 3 && !(type = ParseTypeName(args[2]))) {
    Error("unknown type " + args[2]);
    return false;
  }
  std::vector<WatchRow> rows;
  std::string error;
  if (!Resolve(args[1], rows, error)) {
    Error(error);
    return false;
  }
  for (const WatchRow& row : rows)
    for (const ChannelRef& ref : row.channels) {
      // With no TYPE, range and number specs carry kTypeNone, so Read asks the driver or tries
      // each type in turn.
      const Value v = Read(ref.channel, type ? *type : ref.type);
      std::string line = std::to_string(ref.channel);
      if (ref.label != line) line += " " + ref.label;
      if (v.ok) {
        line += " = " + Format(v) + " (" + TypeName(v.type) + ")";
      } else {
        // Unknown means no station and no driver-wide channel describes the number; known but not
        // readable means a command channel.
        const ChannelFacts f = Facts(ref.channel);
        line += std::string(" = none") + (type ? std::string(" in ") + TypeName(*type) : "") +
                (!f.known      ? " (no station and no driver-wide channel answers it)"
                 : !f.readable ? " (a command: it is written, not read)"
                               : "");
      }
      Print(line);
    }
  return true;
}

// "write CHANNEL TYPE VALUE": finds the single target and checks the type against what the driver
// accepts. It then parses the value and checks that it fits the type, and only then queues it and
// confirms by read-back. "auto" takes the driver's write type. Each refusal prints why, and
// nothing is sent.
bool Session::CmdWrite(const std::vector<std::string>& args) {
  if (args.size() != 4) {
    Error("usage: write CHANNEL TYPE VALUE");
    return false;
  }
  WriteTarget target;
  // FindWriteTarget prints its own errors, so nothing is printed here.
  if (!FindWriteTarget(args[1], false, target)) return false;
  // "auto" resolves to whatever write type the driver reports, even kTypeNone; the checks below
  // then refuse it.
  std::optional<uint32_t> type = Lower(args[2]) == "auto"
                                     ? std::optional<uint32_t>(target.facts.writeType)
                                     : ParseTypeName(args[2]);
  if (!type) {
    Error("unknown type " + args[2] + " (bool, u8, u16, u32, i8, i16, i32, float, double, auto)");
    return false;
  }
  // A station variable takes every number type; other channels one type.
  const bool number = *type >= kTypeBool && *type <= kTypeDouble;
  // Any other channel must be written in exactly its write type, or the request would be ignored
  // without notice.
  if (target.facts.variable ? !number : *type != target.facts.writeType) {
    Error(target.what + " takes " +
          (target.facts.variable ? std::string("a number") : TypeName(target.facts.writeType)) +
          ", not " + TypeName(*type) + " (the driver ignores any other type); nothing sent");
    return false;
  }
  double value = 0;
  if (!ToDouble(args[3], value)) {
    Error("not a number: " + args[3]);
    return false;
  }
  // Fitting is checked before Pack, so 300 for a u8 is refused and never wrapped to 44.
  if (!FitsType(*type, value)) {
    Error(args[3] + " does not fit " + TypeName(*type) + "; nothing sent");
    return false;
  }
  // Packed and queued only after every check has passed.
  Write(target.ref.channel, *type, value);
  Print("write " + target.what + " = " + FormatNumber(value) + " (" + TypeName(*type) + ") queued");
  // The command's result is the confirmation, so a queued write that never reads back still counts
  // as failed.
  return ConfirmWrite(target.ref.channel, target.facts, value, target.what);
}

// Resolves spec to one channel and fills target's facts and description, even when it then
// refuses. The checks run in this order: variable-only, then known, then writable, and the message
// says why the channel cannot be written.
bool Session::FindWriteTarget(const std::string& spec, bool variableOnly, WriteTarget& target) {
  if (!SingleChannel(spec, target.ref)) return false;
  const ChannelFacts& facts = target.facts = Facts(target.ref.channel);
  const std::string& what = target.what = Describe(spec, target.ref.channel, facts);
  // variableOnly serves var-write, which sends doubles only to station variables.
  if (variableOnly && !facts.variable) {
    Error(what + " is no station variable (QQ); nothing sent");
    return false;
  }
  if (!facts.known) {
    Error(what + ": no station and no driver-wide channel answers it; nothing sent");
    return false;
  }
  if (!facts.writable) {
    Error(what +
          (facts.variable  ? " is a STRING variable: the driver does not send it"
           : facts.station ? " is an input: it cannot be written"
                           : " is only read: it cannot be written") +
          "; nothing sent");
    return false;
  }
  return true;
}

// Asks the driver to describe a channel. Without an instance, or when the driver does not know the
// channel, a default ChannelFacts with known false is returned. The access bits give readable and
// writable.
ChannelFacts Session::Facts(uint16_t channel) const {
  ChannelFacts f;
  TkChannelInfo ci{};
  // ci starts zeroed, so nothing stale remains when the driver fills only part of it.
  if (instance_ == nullptr || !api_.DescribeChannel(instance_, channel, &ci)) return f;
  // The name is forced to end inside its array, so converting it to a string cannot run past it.
  ci.name[sizeof ci.name - 1] = '\0';
  f.known = true;
  f.station = ci.station;
  f.kind = ci.name;
  f.index = ci.index;
  f.readable = (ci.access & TK_ACCESS_READ) != 0;
  f.writable = (ci.access & TK_ACCESS_WRITE) != 0;
  f.readType = ci.readType;
  f.writeType = ci.writeType;
  f.variable = ci.kind == TK_KIND_VARIABLE;
  return f;
}

// Describes a channel for messages. A station channel with a short kind gets its index and station
// name: "2:BO3" on channel 41 gives "2:BO3 (channel 41: BO3 of station 2 NAME)". When the spec is
// the bare number, only "41 (…)" is given.
std::string Session::Describe(const std::string& spec, uint16_t channel,
                              const ChannelFacts& f) const {
  const std::string number = std::to_string(channel);
  std::string what;
  if (f.known && f.station > 0) {
    what = f.kind;
    // Kinds of two letters or fewer, such as BO or AI, get the index appended; longer names
    // already say which channel they are.
    if (f.kind.size() <= 2) what += std::to_string(f.index);
    what += " of station " + std::to_string(f.station);
    // The station is 1-based; the range check keeps a station beyond the map from indexing past
    // it.
    if (f.station <= map_.stations.size())
      what += " " + Cp1250ToUtf8(map_.stations[f.station - 1].name);
  } else if (f.known) {
    what = "a driver-wide channel";
  }
  // A bare number the driver does not know comes back unchanged, with no brackets.
  if (spec == number) return what.empty() ? number : number + " (" + what + ")";
  return spec + " (channel " + number + (what.empty() ? "" : ": " + what) + ")";
}

// Confirms a queued write in two steps. First, it waits up to 2 s for the driver's image to read
// back the value as the channel stores it. Then, with a simulator, it waits up to 5 s for a BO or
// MO to appear at the station. Channels that cannot be read, or that read as text or buffer, skip
// the first step. Dial-up stations skip the second.
bool Session::ConfirmWrite(uint16_t channel, const ChannelFacts& facts, double value,
                           const std::string& what) {
  // The value as the write type keeps it: 2.7 written as u8 is expected back as 2.
  const double expected = Stored(facts.writeType, value);
  // Only numeric readable channels can be compared; the others are reported as command channels.
  if (facts.readable && facts.readType != kTypeText && facts.readType != kTypeBuffer) {
    Value seen;
    // Wait ticks between reads, so the driver's image can update while the loop runs.
    const bool same = Wait(2000, [&] {
      seen = Read(channel, facts.readType);
      // The expected value is passed through the read type as well, so a write as double to a
      // channel read as float still compares equal.
      return seen.ok && seen.number == Stored(facts.readType, expected);
    });
    if (!same) {
      Error(what + " NOT confirmed: the channel reads " + (seen.ok ? Format(seen) : "nothing") +
            ", not " + FormatNumber(expected));
      return false;
    }
    Print("  confirmed: " + std::to_string(channel) + " reads " + Format(seen) +
          " in the driver's image");
  } else {
    Print("  (a command channel: nothing to read back)");
  }
  // The station side is checked only for outputs with a simulated counterpart (BO and MO), and
  // only in simulator mode.
  if (sim_ != nullptr && facts.station > 0 && (facts.kind == "BO" || facts.kind == "MO")) {
    // A dialled-up station gets the value only on its next call, so waiting here would fail for no
    // fault of the write.
    if (StationIsDialUp(facts.station)) {
      Print("  station " + std::to_string(facts.station) +
            " is dialled up: the value goes out with its next call or out_write_" + facts.kind);
      return true;
    }
    std::optional<double> atStation;
    // A relative tolerance: expected 1000 allows a difference of 0.001, and expected 0 allows
    // 1e-6.
    const bool reached = Wait(5000, [&] {
      atStation = SimulatorOutput(facts);
      return atStation &&
             std::fabs(*atStation - expected) < 1e-6 * std::max(1.0, std::fabs(expected));
    });
    // The name is built as a user would write it, so the message can be pasted into a wait or
    // expect.
    const std::string simName = "sim:" + std::to_string(StationAddress(facts.station)) + ":" +
                                facts.kind + std::to_string(facts.index);
    if (!reached) {
      Error(what + " NOT confirmed at the station: " + simName + " is " +
            (atStation ? FormatNumber(*atStation) : std::string("unknown")) + " after 5 s");
      return false;
    }
    Print("  confirmed at the station: " + simName + " = " + FormatNumber(*atStation));
  }
  return true;
}

// Reads a BO or MO from the simulated station behind a slot. A slot out of the map gives address
// 0. An unknown address, another kind or an index out of range gives nullopt.
std::optional<double> Session::SimulatorOutput(const ChannelFacts& facts) {
  if (sim_ == nullptr || facts.station == 0) return std::nullopt;
  // The map translates slot to bus address, which is how the simulator keys its stations.
  const auto addr = static_cast<uint8_t>(StationAddress(facts.station));
  if (!sim_->HasStation(addr)) return std::nullopt;
  const tksim::StationState st = sim_->Station(addr);
  if (facts.kind == "BO" && facts.index >= 1 && facts.index <= 96)
    return st.binaryOutputs[facts.index - 1];
  if (facts.kind == "MO" && facts.index >= 1 && facts.index <= st.config.memoryOut.size())
    return st.MemoryOutValue(static_cast<int>(facts.index));
  return std::nullopt;
}

// "history-read STATION [TIMEOUT] [--csv FILE] [--chart N]". It refuses while a read is running,
// then sets the station and starts the read. Progress is shown from the row count the driver keeps
// in the host buffer, until the busy flag drops or the time-out ends. Success needs all
// kHistoryRows rows; only then are the CSV and chart produced.
bool Session::CmdHistoryRead(const std::vector<std::string>& args) {
  long station = 0, timeout = 120, column = 0;
  std::string csv;
  // Any word that is not an option is taken as the time-out, so when several are given the last
  // one wins. Default: 120 s.
  bool usage = args.size() < 2 || !ToLong(args[1], station);
  for (size_t i = 2; !usage && i < args.size(); ++i) {
    if (args[i] == "--csv" && i + 1 < args.size())
      csv = args[++i];
    else if (args[i] == "--chart" && i + 1 < args.size())
      usage = !ToLong(args[++i], column) || column < 1 || column > 8;
    else
      usage = !ToLong(args[i], timeout) || timeout < 1;
  }
  if (usage) {
    Error("usage: history-read STATION [TIMEOUT_SECONDS] [--csv FILE] [--chart COLUMN 1-8]");
    return false;
  }
  // Prints its own error when the station is out of range.
  if (!StationInFile(station)) return false;
  // The row count comes only from the host buffer, so without one there is nothing to watch.
  if (hostBuffer_.empty()) {
    Error("the driver took no host buffer: the rows cannot be counted");
    return false;
  }
  // An unreadable busy flag counts as not busy.
  auto busy = [&] {
    const Value v = Read(TK_CH_HISTORY_BUSY, kTypeBool);
    return v.ok && v.number != 0;
  };
  if (busy()) {
    Error("a history read is running already; nothing sent");
    return false;
  }
  // The station must be set before the read is triggered, because the trigger starts the read of
  // whichever station is selected.
  Write(TK_CH_HISTORY_STATION, kTypeU8, static_cast<double>(station));
  Write(TK_CH_HISTORY_READ, kTypeBool, 1);
  // The flag is tested right after the trigger, before any Tick, so the driver must set it when it
  // accepts the request.
  if (!busy()) {
    Error("the driver did not start the history read of station " + std::to_string(station));
    return false;
  }
  const std::string who = "history read of station " + std::to_string(station);
  Print(who + " started: " + std::to_string(kHistoryRows) + " rows in 88 blocks");
  auto rows = [&] {
    // The driver thread updates the count while the read runs: an atomic
    // load of the aligned word (the buffer comes from the heap).
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(hostBuffer_.data() + 8),
                           __ATOMIC_ACQUIRE);
  };
  // UINT32_MAX means "nothing shown yet": the first count always differs and is forced past the
  // progress throttle.
  uint32_t shown = UINT32_MAX;
  // The predicate prints only when the count changes, and ends the wait when the driver clears
  // busy.
  const bool done = Wait(static_cast<int>(timeout * 1000), [&] {
    const uint32_t n = rows();
    if (n != shown) {
      // shown == UINT32_MAX is true only on the first update, which makes that line print at once.
      Progress(who + ": " + Bar(n, kHistoryRows), shown == UINT32_MAX);
      shown = n;
    }
    return !busy();
  });
  Progress("");
  uint32_t state = 0;
  // The transfer state is copied out of the host buffer at offset 24 once the wait is over, and
  // printed as a plain number.
  std::memcpy(&state, hostBuffer_.data() + 24, 4);
  const uint32_t got = rows();
  // A read that ended by itself but with fewer rows counts as "ended early", not complete.
  const bool complete = done && got == kHistoryRows;
  // historyRead_ lets CmdExport warn when no table was read in this run.
  if (complete) historyRead_ = true;
  // "stopped" is told apart from a time-out by testing the same quit and stop signals that end
  // Wait early.
  const char* how = complete                      ? "complete"
                    : done                        ? "ended early"
                    : (stop_ && stop_()) || quit_ ? "stopped"
                                                  : "NOT complete (time-out)";
  Print(who + " " + how + ": " + std::to_string(got) + " of " + std::to_string(kHistoryRows) +
        " rows in the host buffer, transfer state " + std::to_string(state));
  if (!complete) return false;
  bool ok = true;
  if (!csv.empty()) ok = WriteHistoryCsv(csv) && ok;
  if (column != 0) Print(HistoryChartText(static_cast<int>(column)));
  return ok;
}

// Walks rows 1..kHistoryRows. For each row it selects the row by writing its number, then reads
// that row's value in the given column (1..8) as a double. Unreadable cells become NaN, so the
// chart shows gaps.
std::vector<double> Session::HistoryColumn(int column) {
  std::vector<double> values;
  for (uint32_t r = 1; r <= kHistoryRows; ++r) {
    // Selecting a row is a queued output, and the read right after it sees the row the driver has
    // made current.
    Write(TK_CH_HISTORY_ROW, kTypeU16, r);
    const Value v = Read(static_cast<uint16_t>(TK_CH_HISTORY_ROW_VALUE + column - 1), kTypeDouble);
    values.push_back(v.ok ? v.number : std::nan(""));
  }
  return values;
}

// Charts the chosen column at the session's chart width, with the row range named in the heading.
std::string Session::HistoryChartText(int column) {
  const std::vector<double> values = HistoryColumn(column);
  return "history column " + std::to_string(column) + ", rows 1.." + std::to_string(kHistoryRows) +
         ":\n" + Chart(values, chartWidth_, 10);
}

// Writes one CSV line per history row: the row number, six date and time bytes, and eight values
// in %.6g. An unreadable field is left empty. Errors on open and on close are reported with
// errno's text.
bool Session::WriteHistoryCsv(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    Error("cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  // The header names the six date bytes in the order of the channels from TK_CH_HISTORY_ROW_DATE.
  std::fputs("row,day,month,year,hour,minute,second,v1,v2,v3,v4,v5,v6,v7,v8\n", f);
  // Every row is selected by a write before its fields are read, as in HistoryColumn.
  for (uint32_t r = 1; r <= kHistoryRows; ++r) {
    Write(TK_CH_HISTORY_ROW, kTypeU16, r);
    std::string line = std::to_string(r);
    for (uint16_t ch = TK_CH_HISTORY_ROW_DATE; ch < TK_CH_HISTORY_ROW_DATE + 6; ++ch) {
      const Value v = Read(ch, kTypeU8);
      line += "," + (v.ok ? FormatNumber(v.number) : std::string());
    }
    for (uint16_t ch = TK_CH_HISTORY_ROW_VALUE; ch < TK_CH_HISTORY_ROW_VALUE + 8; ++ch) {
      const Value v = Read(ch, kTypeDouble);
      char buf[40] = "";
      if (v.ok) std::snprintf(buf, sizeof buf, "%.6g", v.number);
      line += std::string(",") + buf;
    }
    line += "\n";
    std::fputs(line.c_str(), f);
  }
  // Buffered write errors can show only at close, so its result decides success.
  const bool ok = std::fclose(f) == 0;
  if (!ok) {
    Error("cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  Print("history rows written to " + path + " (" + std::to_string(kHistoryRows) + " rows, CSV)");
  return true;
}

// "history-csv FILE" writes the rows as they are now selectable.
bool Session::CmdHistoryCsv(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    Error("usage: history-csv FILE");
    return false;
  }
  return WriteHistoryCsv(args[1]);
}

// "history-chart N" takes a column from 1 to 8.
bool Session::CmdHistoryChart(const std::vector<std::string>& args) {
  long column = 0;
  if (args.size() != 2 || !ToLong(args[1], column) || column < 1 || column > 8) {
    Error("usage: history-chart COLUMN (1-8)");
    return false;
  }
  Print(HistoryChartText(static_cast<int>(column)));
  return true;
}

namespace {

// name -> (inode, modification time in ns, size) of the regular files in `dir`.
using DirState = std::map<std::string, std::tuple<ino_t, long long, long long>>;
// Lists the regular files of dir with inode, modification time in nanoseconds and size. stat
// follows symbolic links, so a link to a regular file is listed. A directory that cannot be opened
// gives an empty map, not an error.
DirState ListDirectory(const std::string& dir) {
  DirState out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    struct stat st {};
    // Entries that cannot be stat'ed, and everything that is not a regular file, are skipped.
    if (::stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out[e.path().filename().string()] = {
        st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
        static_cast<long long>(st.st_size)};
  }
  return out;
}

// The files that are new or replaced in `after`.
std::vector<std::string> Changed(const DirState& before, const DirState& after) {
  // A file counts when it is new or when its inode, time or size differ, which also catches a file
  // replaced by rename. Deleted files are not reported.
  std::vector<std::string> out;
  for (const auto& [name, state] : after) {
    const auto it = before.find(name);
    if (it == before.end() || it->second != state) out.push_back(name);
  }
  return out;
}

// Adds a '/' only when dir lacks one; an empty dir gives the bare name.
std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

// Triggers the driver's history export and reads its saved flag right after. It then names the new
// .CUC file by comparing the CUC_PATH directory before and after. When the directory is unknown,
// or not exactly one .cuc file changed, only the directory is named.
bool Session::CmdExport() {
  // CUC_PATH is a Windows-style path from the parameter file, and DriverPath maps it as the driver
  // does.
  const std::string dir = lookup_.cucPath.empty() ? std::string() : DriverPath(lookup_.cucPath);
  // The snapshot is taken before the trigger, so any file the export writes shows as changed.
  const DirState before = dir.empty() ? DirState{} : ListDirectory(dir);
  // The driver sets the flag only on success: clear what an earlier export left.
  Write(TK_CH_HISTORY_SAVED, kTypeBool, 0);
  Write(TK_CH_HISTORY_EXPORT, kTypeBool, 1);
  // Read right after the trigger, with no Tick between, so the driver must finish or refuse the
  // export within the request.
  const Value saved = Read(TK_CH_HISTORY_SAVED, kTypeBool);
  const bool ok = saved.ok && saved.number != 0;
  if (!ok) {
    Error("the history export file was not written (no history read yet, or CUC_PATH " +
          (dir.empty() ? std::string("unknown") : dir) + " not writable)");
    return false;
  }
  std::vector<std::string> files;
  if (!dir.empty()) {
    // The suffix is compared case-insensitively, so "X.CUC" and "x.cuc" both count.
    for (const std::string& name : Changed(before, ListDirectory(dir)))
      if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".cuc") files.push_back(name);
  }
  const std::string empty =
      historyRead_ ? "" : "; no history table was read in this run: its rows are empty";
  // The size is taken after the export; -1 means the file could not be stat'ed.
  if (files.size() == 1) {
    struct stat st {};
    const std::string path = JoinPath(dir, files[0]);
    const long long size = ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    Print("history export file written: " + path + " (" + std::to_string(size) + " bytes)" + empty);
  } else {
    Print("history export file written to CUC_PATH " +
          (dir.empty() ? std::string("(directory unknown)") : dir) +
          "; tkhost did not find which file changed" + empty);
  }
  return true;
}

// Triggers the writing of the stations' .hdb files and lists those that changed in the host
// directory. Finding none is reported but still counts as success.
bool Session::CmdSaveHistory() {
  const std::string dir = HostDirectory();
  const DirState before = ListDirectory(dir);
  // The directory is listed right before and right after the trigger, so only files written within
  // the request show.
  Write(TK_CH_SAVE_HISTORY, kTypeBool, 1);
  std::vector<std::string> files;
  for (const std::string& name : Changed(before, ListDirectory(dir)))
    if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".hdb") files.push_back(name);
  if (files.empty()) {
    Print(
        "save-history: no history file was written (no station has a history image; "
        "hdb-read fills one)");
    return true;
  }
  std::string list;
  for (const std::string& f : files) list += (list.empty() ? "" : ", ") + JoinPath(dir, f);
  Print("history files written: " + list);
  return true;
}

// Example: with host /opt/tk, "C:\Data\x.cuc" and "\Data\x.cuc" both become /opt/tk/Data/x.cuc,
// and "Data" then matches an existing "data" directory. A component with no match is kept as
// written, and the components after it are looked up under that missing path.
std::string Session::DriverPath(const std::string& windowsPath) const {
  // As the driver's file layer does: a backslash is '/'; a drive prefix, a
  // leading backslash and a relative path mean the host directory; and a
  // component that does not exist as written matches an entry ignoring case.
  std::string p = windowsPath;
  // Backslashes are replaced first, so the tests below see '/' where the driver saw '\'.
  std::replace(p.begin(), p.end(), '\\', '/');
  std::error_code ec;
  // The host directory is made absolute, so the rebuilt path never depends on the working
  // directory at call time.
  const std::string host = std::filesystem::absolute(HostDirectory(), ec).string();
  // The drive letter is dropped: "C:" and "D:" both mean the host directory.
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':')
    p = host + "/" + p.substr(2);
  else if (!windowsPath.empty() && windowsPath[0] == '\\')
    p = host + p;
  else if (p.empty() || p[0] != '/')
    p = host + "/" + p;
  // The path is rebuilt from the root one component at a time, so each lookup ignoring case runs
  // in a directory that has already been matched.
  std::filesystem::path out = "/";
  for (const auto& part : std::filesystem::path(p).relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    std::filesystem::path next = out / part;
    // The case-blind search runs only when the exact name is missing, and the first entry that
    // matches wins.
    if (!std::filesystem::exists(next, ec)) {
      for (const auto& e : std::filesystem::directory_iterator(out, ec))
        if (Lower(e.path().filename().string()) == Lower(name)) {
          next = e.path();
          break;
        }
    }
    out = next;
  }
  return out.string();
}

// The driver's own count, which StationInFile uses to bound station numbers.
size_t Session::StationCount() const {
  return instance_ != nullptr ? api_.GetStationCount(instance_) : 0;
}

// Slots are 1-based positions in the map; any slot outside it is not dial-up.
bool Session::StationIsDialUp(uint32_t slot) const {
  return slot >= 1 && slot <= map_.stations.size() && map_.stations[slot - 1].dialUp;
}

// 0 stands for a slot outside the map.
int Session::StationAddress(uint32_t slot) const {
  return slot >= 1 && slot <= map_.stations.size() ? map_.stations[slot - 1].address : 0;
}

// Without a configured host directory, the directory of the running executable is used, read from
// /proc/self/exe, and "." when that fails.
std::string Session::HostDirectory() const {
  if (!options_.hostDirectory.empty()) return options_.hostDirectory;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// Prints the valid range and "nothing sent" when refusing, so commands can return at once.
bool Session::StationInFile(long station) {
  const long stations = static_cast<long>(StationCount());
  if (station >= 1 && station <= stations) return true;
  Error("no station " + std::to_string(station) + ": the parameter file has " +
        std::to_string(stations) + " (1.." + std::to_string(stations) + "); nothing sent");
  return false;
}

// "hdb-read STATION [KIND 1-8] [TIMEOUT]", with defaults of kind 1 and 60 s. It sets station and
// kind, starts the read and expects state 5 at once. It then follows the state until it ends in
// 255, 4, 7 or 9, or the time runs out. Success only for 255 within the time.
bool Session::CmdHdbRead(const std::vector<std::string>& args) {
  long station = 0, kind = 1, timeout = 60;
  // KIND and TIMEOUT are positional, so a time-out can be given only after a kind.
  if (args.size() < 2 || args.size() > 4 || !ToLong(args[1], station) ||
      (args.size() >= 3 && (!ToLong(args[2], kind) || kind < 1 || kind > 8)) ||
      (args.size() == 4 && (!ToLong(args[3], timeout) || timeout < 1))) {
    Error("usage: hdb-read STATION [KIND 1-8] [TIMEOUT_SECONDS]");
    return false;
  }
  if (!StationInFile(station)) return false;
  // Station and kind are written before the start trigger, which reads them.
  Write(TK_CH_HDB_STATION, kTypeI16, static_cast<double>(station));
  Write(TK_CH_HDB_KIND, kTypeI16, static_cast<double>(kind));
  Write(TK_CH_HDB_READ_START, kTypeBool, 1);
  // A failed read gives -1, which HdbStateName shows as "unknown state".
  auto state = [&] {
    const Value v = Read(TK_CH_HDB_STATE, kTypeI16);
    return v.ok ? static_cast<long>(v.number) : -1;
  };
  // The state is read right after the trigger, with no Tick between.
  if (state() != 5) {
    Error("the driver did not start the history database read (state " + std::to_string(state()) +
          ": " + HdbStateName(state()) + ")");
    return false;
  }
  const std::string who = "history database read of station " + std::to_string(station);
  Print(who + " started");
  // Progress: the read requests of the records, counted down in the queue.
  int most = 0;
  // last holds the previous text, so a line is sent only when something visible changed.
  std::string last;
  const bool ended = Wait(static_cast<int>(timeout * 1000), [&] {
    const long s = state();
    std::string text = who + ": " + HdbStateName(s);
    // While records are read, progress is shown as requests served out of the largest queue seen.
    // With most 40 and 10 queued, the bar shows 30/40, and the line adds the driver's elapsed
    // seconds.
    if (s == 2) {
      const int queued = QueueLength();
      most = std::max(most, queued);
      const Value elapsed = Read(TK_CH_HDB_ELAPSED, kTypeDouble);
      char t[48] = "";
      if (elapsed.ok) std::snprintf(t, sizeof t, ", %.0f s", elapsed.number);
      // The first value of most is the queue length at its peak, so the bar can only grow as
      // requests are served.
      text += " " + Bar(static_cast<uint32_t>(most - queued), static_cast<uint32_t>(most)) +
              " requests" + t;
    }
    // The first line and lines without a bar (state changes) are forced; bar updates alone go
    // through the five-second throttle.
    if (text != last) Progress(text, last.empty() || text.find('[') == std::string::npos);
    last = text;
    // The read ends on done (255), invalid positions (4), stopped (7) or the driver's own time
    // limit (9).
    return s == 255 || s == 4 || s == 7 || s == 9;
  });
  Progress("");
  // The state is read again, so the summary shows the state after the last tick.
  const long s = state();
  const Value top = Read(TK_CH_HDB_TOP, kTypeU32);
  const Value user = Read(TK_CH_HDB_STATION_USER_POS, kTypeU32);
  // "ended" covers every end state other than 255, since Wait returned true for them.
  const char* how = s == 255 ? "complete" : ended ? "ended" : "NOT complete (time-out)";
  Print(who + " " + how + ": state " + std::to_string(s) + " (" + HdbStateName(s) + "), top " +
        (top.ok ? Format(top) : "?") + ", user position " + (user.ok ? Format(user) : "?"));
  return ended && s == 255;
}

// "var-read CHANNEL" sends one input request for the channel and waits up to 5 s for the queues to
// empty, plus 200 ms more. Then it prints the value. A request still queued is reported, but the
// command's result depends only on whether the value can be read.
bool Session::CmdVarRead(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    Error("usage: var-read CHANNEL");
    return false;
  }
  ChannelRef ref;
  if (!SingleChannel(args[1], ref)) return false;
  // The request goes straight to the driver; no output is queued.
  api_.InputRequest(instance_, ref.channel);
  // The answer has come when the driver's queues are empty again. The driver
  // takes the request off its queue before it decodes the answer, in the same
  // cycle: give it a few cycles more before the value is read.
  const bool served = Wait(5000, [&] { return QueueLength() == 0; });
  // Runs even when the queue never emptied, so the value read below has had the same time to
  // arrive.
  Wait(200);
  if (!served) Error("the variable request is still queued");
  // The channel is read in the type Resolve gave it, or as the driver reports when that is
  // unknown.
  const Value v = Read(ref.channel, ref.type);
  Print(std::to_string(ref.channel) + " = " + (v.ok ? Format(v) : std::string("none")));
  return v.ok;
}

// "var-write CHANNEL VALUE" sends the value as a double to a station variable. It confirms in the
// driver's image, then waits up to 5 s for the write queue to empty. Fails when either step does.
bool Session::CmdVarWrite(const std::vector<std::string>& args) {
  double value = 0;
  if (args.size() != 3 || !ToDouble(args[2], value)) {
    Error("usage: var-write CHANNEL VALUE");
    return false;
  }
  WriteTarget target;
  if (!FindWriteTarget(args[1], true, target)) return false;
  // Always a double, which every number variable accepts, so var-write takes no type word.
  Write(target.ref.channel, kTypeDouble, value);
  Print("var-write " + target.what + " = " + FormatNumber(value) + " queued");
  // The image is confirmed before the queue is checked, so a value not taken by the driver never
  // counts as sent.
  if (!ConfirmWrite(target.ref.channel, target.facts, value, target.what)) return false;
  // Sent once the write queue is empty again.
  const bool sent = Wait(5000, [&] {
    // An unreadable queue count keeps the wait going until the time-out.
    const Value w = Read(TK_CH_QUEUED_WRITES, kTypeDouble);
    return w.ok && w.number == 0;
  });
  if (!sent) {
    Error(target.what + ": the write is still queued after 5 s");
    return false;
  }
  Print("  sent: the driver's write queue is empty");
  return true;
}

bool Session::CmdWait(const std::vector<std::string>& args) {
  // wait CONDITION... [TIMEOUT_MS]: the last word is the time-out when it is a
  // number and the rest still makes a condition.
  std::vector<std::string> w(args.begin() + 1, args.end());
  // Default time-out: 10 s.
  long timeout = 10000;
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
  };
  Condition cond;
  std::string error;
  // "wait 1:BI1 == 1 5000" has four words and "wait 1:AI changed 3000" has three ending in a
  // number. In both, the last word is cut off as the time-out. A fourth word that is not a number
  // is a usage error rather than part of the condition.
  if (w.size() == 4 || (w.size() == 3 && Lower(w[1]) == "changed")) {
    if (!ToLong(w.back(), timeout)) {
      Error("usage: wait CHANNEL OP VALUE [TIMEOUT_MS]");
      return false;
    }
    // What is left must then parse as a condition.
    w.pop_back();
  }
  if (!ParseCondition(join(w), cond, error)) {
    Error(error);
    return false;
  }
  // Establishes the baseline before waiting, so for "changed" only changes after the command
  // started count.
  Holds(cond);  // baseline for "changed"
  // Wait ticks between tests, so messages, polling and redraws go on during the wait.
  const bool ok = Wait(static_cast<int>(timeout), [&] { return Holds(cond); });
  if (ok)
    Print("wait ok: " + cond.text);
  else
    Print((where_.empty() ? std::string() : where_ + ": ") + "wait FAILED: " + cond.text);
  return ok;
}

// Runs one command line. Text from '#' onward is a comment, and an empty line succeeds without
// counting. where labels errors for this command only. A failed command is recorded in failures_
// and sets failed_ in scripts; in interactive use, only failed wait and expect commands are
// recorded.
bool Session::Execute(const std::string& rawLine, const std::string& where) {
  std::string line = rawLine;
  // '#' ends the line wherever it appears, even inside a word.
  if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
  const std::vector<std::string> args = Split(line);
  if (args.empty()) return true;
  const std::string cmd = Lower(args[0]);
  // Set before dispatch so that Error prefixes every message of this command; cleared when it
  // returns.
  where_ = where;
  // Counts every non-empty line, unknown commands included.
  ++commandsRun_;
  bool ok = true;
  // Only a flag: Wait notices it and returns early, and the caller's loop is expected to end.
  if (cmd == "quit" || cmd == "exit") {
    quit_ = true;
  } else if (cmd == "help") {
    Print(
        "commands (channels: 97, 1-16, station:2, 1:BO1, 2:AI, 2:ErrCount, 2:QQ1):\n"
        "  read CHANNELS [TYPE]       e.g. read 1-16, read 1:AI, read 65399 double\n"
        "  write CHANNEL TYPE VALUE   e.g. write 1:BO1 bool 1, write 97 auto 0; checked\n"
        "                             against the channel, confirmed when read back\n"
        "  watch CHANNELS             add to the table\n"
        "  unwatch                    empty the table\n"
        "  var-read CHANNEL           ask the station for a variable (QQ) and show it\n"
        "  var-write CHANNEL VALUE    write a variable\n"
        "  history-read STATION [S] [--csv FILE] [--chart N]\n"
        "                             read the station's history table (up to S s);\n"
        "                             write its rows as CSV, chart column N (1-8)\n"
        "  history-csv FILE           the rows read last as CSV\n"
        "  history-chart N            column N (1-8) of the rows read last as a chart\n"
        "  export                     write the history export file (.CUC)\n"
        "  hdb-read STATION [K] [S]   read the station's history database (kind K,\n"
        "                             1-8; up to S s)\n"
        "  save-history               write the stations' history files (.hdb)\n"
        "  reset                      reset the communication (queues, port, state)\n"
        "  poll SECONDS               ask every station for its inputs (0: stop)\n"
        "  wait CHECK [MS]            wait until e.g. \"1:BI1 == 1\" or \"sim:1:BO1 == 1\"\n"
        "  expect CHECK               check now; a failed check makes the exit status 1\n"
        "  show                       the status window and the table now\n"
        "  sleep MS                   keep running for MS milliseconds\n"
        "  quit\n"
        "keys: Up/Down history, PgUp/PgDn scroll, Tab output/table, Ctrl-D quit");
  } else if (cmd == "read") {
    ok = CmdRead(args);
  } else if (cmd == "write") {
    ok = CmdWrite(args);
  } else if (cmd == "watch") {
    // Every spec is tried, so one bad spec does not stop the others from being watched.
    for (size_t i = 1; i < args.size(); ++i) {
      std::string error;
      if (!Watch(args[i], error)) {
        Error(error);
        ok = false;
      }
    }
  } else if (cmd == "unwatch") {
    watch_.clear();
  } else if (cmd == "history-read") {
    ok = CmdHistoryRead(args);
  } else if (cmd == "export") {
    ok = CmdExport();
  } else if (cmd == "hdb-read") {
    ok = CmdHdbRead(args);
  } else if (cmd == "var-read") {
    ok = CmdVarRead(args);
  } else if (cmd == "var-write") {
    ok = CmdVarWrite(args);
  } else if (cmd == "save-history") {
    ok = CmdSaveHistory();
  } else if (cmd == "reset") {
    // The queue length is read right after the reset request, with no Tick between.
    Write(TK_CH_RESET_COMMUNICATION, kTypeBool, 1);
    const int queued = QueueLength();
    Print("communication reset: " + (queued == 0 ? std::string("the queues are empty")
                                                 : std::to_string(queued) + " requests queued"));
  } else if (cmd == "history-csv") {
    ok = CmdHistoryCsv(args);
  } else if (cmd == "history-chart") {
    ok = CmdHistoryChart(args);
  } else if (cmd == "sleep") {
    long ms = 0;
    if (args.size() != 2 || !ToLong(args[1], ms) || ms < 0) {
      Error("usage: sleep MS");
      ok = false;
    } else {
      // The result is ignored: a sleep cut short by quit or a held until still counts as success.
      Wait(static_cast<int>(ms));
    }
  } else if (cmd == "poll") {
    double s = 0;
    if (args.size() != 2 || !ToDouble(args[1], s) || s < 0) {
      Error("usage: poll SECONDS");
      ok = false;
    } else {
      // 0 stops polling, since Tick polls only when the interval is above 0.
      pollSeconds_ = s;
      // A first round goes out at once instead of after the first interval.
      if (s > 0) PollStations();
      // Reset so the next round comes a full interval after this command.
      lastPoll_ = Clock::now();
    }
  } else if (cmd == "wait") {
    ok = CmdWait(args);
  } else if (cmd == "expect") {
    Condition cond;
    std::string error;
    // The condition is the text after the command word. Its first occurrence is the command
    // itself, since the line starts with it after optional spaces.
    if (!ParseCondition(line.substr(line.find(args[0]) + args[0].size()), cond, error)) {
      Error(error);
      ok = false;
    } else {
      // A one-off check, so no baseline from earlier runs exists.
      ok = Holds(cond);
      // Sampled again only for the value shown in the message.
      const std::optional<double> v = Sample(cond);
      Print((ok || where_.empty() ? std::string() : where_ + ": ") +
            (ok ? "expect ok: " : "expect FAILED: ") + cond.text + " (value " +
            (v ? FormatNumber(*v) : std::string("none")) + ")");
    }
  } else if (cmd == "show") {
    // Redraws now, regardless of the refresh interval.
    if (redraw_)
      redraw_();
    else
      refresh_(StatusBlock());
  } else {
    Error("unknown command " + args[0] + " (try help)");
    ok = false;
  }
  // In interactive use a typing mistake should not fail the session, but a failed wait or expect
  // still does.
  if (!ok && (!interactive_ || cmd == "wait" || cmd == "expect")) {
    failed_ = true;
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    // The words are rejoined with single spaces and prefixed with the location, so the summary
    // names the line that failed.
    failures_.push_back((where.empty() ? std::string() : where + ": ") + joined);
  }
  // Cleared so that errors printed outside a command carry no stale location.
  where_.clear();
  return ok;
}

}  // namespace tkhost
