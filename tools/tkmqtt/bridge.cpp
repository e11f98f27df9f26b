/*
 * Turns the driver's state into published messages and incoming set/cmd messages into driver
 * writes. The constructor fixes the list of channels to watch. Scan then reads the line first,
 * because each station's quality depends on the line's lost and asleep state, and after that each
 * watched station, the status texts and a pending history read. Channel, station, line and status
 * state from the last scan is kept, so that a message goes out only on a change, or at least every
 * healthSeconds for health. Commands that start work, such as history, leave state that a later
 * Scan finishes.
 */
#include "tkmqtt/bridge.h"

#include <cmath>
#include <cstring>

namespace tkmqtt {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Driver-wide channels the bridge reads and writes (see tkdrv.h).
constexpr uint16_t kDriverChannels[] = {
    TK_CH_FRAMES_SENT,     TK_CH_FRAMES_RECEIVED, TK_CH_FRAMES_VALID,  TK_CH_SINCE_LAST_ANSWER,
    TK_CH_GLOBAL_SLEEP,    TK_CH_QUEUED_ALL,      TK_CH_QUEUED_WRITES, TK_CH_COMM_STATE,
    TK_CH_CURRENT_STATION, TK_CH_MEMORY};
// These names pair with kDriverChannels by index, since ScanLine uses one index for both, so the
// two arrays must keep the same order and length.
const char* const kDriverChannelNames[] = {
    "framesSent", "framesReceived", "framesValid", "sinceLastAnswer", "globalSleep",
    "queued",     "queuedWrites",   "commState",   "currentStation",  "memory"};

// The status window's texts (GetStatusText items 0..9) and their topics.
const char* const kStatusTopics[] = {"caption", "name",     "version", "group", "com",
                                     "idle",    "transmit", "packet",  "log",   "memory"};

// The new-data flag of a station that tells whether a kind of input has been
// read since Init ("" when the kind has none).
const char* NewDataFlag(uint32_t kind) {
  // Only these four kinds have a flag, and ScanStation asks for no other kind.
  switch (kind) {
    case TK_KIND_BI:
      return "bi_new_BI";
    case TK_KIND_AI:
      return "bi_new_AI";
    case TK_KIND_CT:
      return "bi_new_CT";
    case TK_KIND_MI:
      return "bi_new_MI";
  }
  return "";
}

// The station's own counters and flags kept by the driver (the named status
// channels): always current, whatever the station does.
// (Video lines, 12, and memory-block elements, 34, come from the station.)
bool DriverKept(uint32_t kind) {
  // Of the named status kinds (between MO and VARIABLE), video lines and block elements come from
  // the station. ScanStation marks the rest "good" whatever the station's own quality is.
  return kind > TK_KIND_MO && kind < TK_KIND_VARIABLE && kind != TK_KIND_VIDEO &&
         kind != TK_KIND_BLOCK_ELEMENT;
}

// Text becomes a JSON string and bool becomes true/false. A non-finite number becomes null before
// any integer cast. Integer types are truncated toward zero, so 7.9 becomes 7. Float and double
// stay as they are.
Json ValueJson(uint32_t type, double number, const std::string& text) {
  if (type == TK_TYPE_TEXT) return text;
  if (type == TK_TYPE_BOOL) return number != 0;
  if (!std::isfinite(number)) return nullptr;
  if (type != TK_TYPE_FLOAT && type != TK_TYPE_DOUBLE) return static_cast<int64_t>(number);
  return number;
}

// Compares bit patterns, so a NaN reading equals the previous identical NaN and is not republished
// every scan, while 0.0 and -0.0 count as different.
bool Same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Gives "rw", "r", "w", or "" when neither bit is set.
std::string Access(uint32_t access) {
  std::string s;
  if (access & TK_ACCESS_READ) s += "r";
  if (access & TK_ACCESS_WRITE) s += "w";
  return s;
}

// Indexed 0..5 alongside st.info.count and st.info.first in PublishDescriptions.
const char* const kKindNames[] = {"BI", "BO", "AI", "CT", "MI", "MO"};

}  // namespace

// stations_ gets one entry per station, watched or not, so its indexes match line_.Stations().
// channels_ holds only readable channels of watched stations with a read type other than 0 or
// buffer, and is fixed from here on.
Bridge::Bridge(Line& line, Publisher& out, BridgeOptions options)
    : line_(line), out_(out), options_(std::move(options)) {
  const auto& stations = line_.Stations();
  stations_.resize(stations.size());
  for (size_t s = 0; s < stations.size(); ++s)
    for (const Line::Channel& ch : stations[s].channels) {
      if (!Watched(stations[s].info.slot)) continue;
      const uint32_t type = ch.info.readType;
      if ((ch.info.access & TK_ACCESS_READ) == 0 || type == 0 || type == TK_TYPE_BUFFER) continue;
      ChannelState cs;
      cs.station = s;
      cs.channel = ch;
      channels_.push_back(cs);
    }
  // One remembered text per status topic, filled on the first ScanStatusTexts.
  statusTexts_.resize(std::size(kStatusTopics));
}

std::string Bridge::Now() const {
  return IsoTime(std::chrono::system_clock::now());
}

std::vector<std::string> Bridge::Subscriptions() const {
  return {Topic("set/+"), Topic("cmd/+")};
}

// The line description lists every station, watched or not. Per-station descriptions go out only
// for watched ones.
void Bridge::PublishDescriptions() {
  Json line = Json::object();
  line["driver"] = line_.DriverInfo();
  line["prefix"] = options_.prefix;
  Json list = Json::array();
  for (const Line::Station& st : line_.Stations())
    list.push_back({{"station", st.info.slot}, {"address", st.info.address}, {"name", st.name}});
  line["stations"] = list;
  out_.State(Topic("description"), line.dump());

  for (const Line::Station& st : line_.Stations()) {
    if (!Watched(st.info.slot)) continue;
    Json d = Json::object();
    d["station"] = st.info.slot;
    d["address"] = st.info.address;
    d["name"] = st.name;
    d["dialUp"] = st.info.dialUp != 0;
    Json counts = Json::object();
    for (int k = 0; k < 6; ++k)
      counts[kKindNames[k]] = {{"count", st.info.count[k]}, {"first", st.info.first[k]}};
    d["counts"] = counts;
    Json channels = Json::array();
    for (const Line::Channel& ch : st.channels) {
      Json c = {{"channel", ch.number},
                {"kind", KindName(ch.info)},
                {"index", ch.info.index},
                {"access", Access(ch.info.access)}};
      if (ch.info.readType != 0) c["type"] = TypeName(ch.info.readType);
      if (ch.info.writeType != 0) c["writeType"] = TypeName(ch.info.writeType);
      channels.push_back(c);
    }
    d["channels"] = channels;
    out_.State(Topic("station/" + std::to_string(st.info.slot) + "/description"), d.dump());
  }
}

// Named gives 0 for a keyword the station lacks. Unknown, unreadable, text-typed or failed reads
// all give nullopt, so callers treat them alike as "not available".
std::optional<double> Bridge::ReadNamed(size_t station, const char* keyword) {
  const uint16_t ch = line_.Stations()[station].Named(keyword);
  if (ch == 0) return std::nullopt;
  TkChannelInfo info{};
  if (!line_.Describe(ch, info) || info.readType == 0 || info.readType == TK_TYPE_TEXT)
    return std::nullopt;
  const Reading r = line_.Read(ch, info.readType);
  if (!r.ok) return std::nullopt;
  return r.number;
}

// The line goes first because ScanStation reads lineLost_ and globalSleep_.
void Bridge::Scan() {
  ScanLine();
  for (size_t s = 0; s < stations_.size(); ++s)
    if (Watched(line_.Stations()[s].info.slot)) ScanStation(s);
  ScanStatusTexts();
  // The history read is reported once the driver no longer shows it busy.
  if (history_ && !HistoryBusy()) {
    uint32_t rows = 0, state = 0;
    const std::vector<uint8_t>& buffer = line_.HostBuffer();
    // rows and state are the 32-bit values at byte offsets 8 and 24 of the host buffer. They stay
    // 0 when the buffer is shorter than 28 bytes.
    if (buffer.size() >= 28) {
      std::memcpy(&rows, buffer.data() + 8, 4);
      std::memcpy(&state, buffer.data() + 24, 4);
    }
    Json done = {
        {"command", "history"}, {"station", history_->station}, {"rows", rows}, {"state", state}};
    Json payload = {{"id", history_->id}, {"topic", history_->topic}, {"result", "done"}};
    // update merges the command fields after id, topic and result, and the time is set last.
    payload.update(done);
    payload["time"] = Now();
    out_.Event(Topic("result"), payload.dump());
    history_.reset();
  }
}

void Bridge::ScanLine() {
  Json j = Json::object();
  for (size_t i = 0; i < std::size(kDriverChannels); ++i) {
    // Only the memory channel is read as a 32-bit integer. A failed read leaves its key out of the
    // message.
    const uint32_t type = kDriverChannels[i] == TK_CH_MEMORY ? TK_TYPE_I32 : TK_TYPE_DOUBLE;
    const Reading r = line_.Read(kDriverChannels[i], type);
    if (r.ok) j[kDriverChannelNames[i]] = r.number;
  }
  // A missing reading counts as 0, so the line is then neither lost nor asleep.
  const double since = j.value("sinceLastAnswer", 0.0);
  globalSleep_ = j.value("globalSleep", 0.0);
  lineLost_ = since >= options_.lineLostSeconds;
  // lineLost_ wins over asleep, for example 35 s since the last answer with the default 30 s limit
  // gives "line_lost" even while sleeping.
  const char* quality = lineLost_ ? "line_lost" : globalSleep_ > 0 ? "asleep" : "good";
  const std::string key = std::string(quality);
  const auto now = SteadyClock::now();
  // Publishes on the first scan, on a quality change, or after healthSeconds. Counters that change
  // alone wait for the timer.
  if (!lineEver_ || key != lineKey_ ||
      now - lineSent_ >= std::chrono::seconds(options_.healthSeconds)) {
    j["quality"] = quality;
    j["time"] = Now();
    out_.State(Topic("line"), j.dump());
    lineKey_ = key;
    lineSent_ = now;
    lineEver_ = true;
  }
}

void Bridge::ScanStation(size_t index) {
  const Line::Station& st = line_.Stations()[index];
  StationState& ss = stations_[index];
  const std::string now = Now();

  const auto commError = ReadNamed(index, "in_last_com_err");
  const auto sleep = ReadNamed(index, "SleepTime");
  const auto noAnswer = ReadNamed(index, "ErrorNoAnswer");
  const auto errorRecords = ReadNamed(index, "ErrorInMess");
  const auto errCount = ReadNamed(index, "ErrCount");
  const auto silence = ReadNamed(index, "SilenceTime");
  const auto requests = ReadNamed(index, "MsgCounter");
  const auto busy = ReadNamed(index, "in_now_comm");

  // An answer came since the last scan when the seconds since the station's
  // last answer grew less than the time that passed.
  const auto steadyNow = SteadyClock::now();
  // Example: last scan silence 4.0, 1.0 s elapsed, now 0.5. Since 0.55 < 5.0, an answer came, and
  // the current time-out count becomes the baseline. A steady climb to 5.02 gives 5.07 < 5.0,
  // which is false. The 0.05 absorbs timing jitter. The first scan always takes the baseline.
  if (silence && noAnswer) {
    const double elapsed = std::chrono::duration<double>(steadyNow - ss.scanned).count();
    if (ss.noAnswerAtAnswer < 0 || *silence + 0.05 < ss.silence + elapsed)
      ss.noAnswerAtAnswer = *noAnswer;
    ss.silence = *silence;
  }
  // Updated even when silence is unavailable, so elapsed always spans one scan.
  ss.scanned = steadyNow;
  const bool asleep = globalSleep_ > 0 || (sleep && *sleep > 0);
  const bool failed = commError && *commError != 0;
  // Not answering: a time-out since its last answer.
  const bool silent = noAnswer && ss.noAnswerAtAnswer >= 0 && *noAnswer > ss.noAnswerAtAnswer;
  // The first true condition wins: line lost, asleep, no answer, comm error, good.
  const std::string quality = lineLost_ ? "line_lost"
                              : asleep  ? "asleep"
                              : silent  ? "no_answer"
                              : failed  ? "comm_error"
                                        : "good";

  // The last error, from the counters and the flag moving.
  if (noAnswer && ss.noAnswer >= 0 && *noAnswer > ss.noAnswer)
    ss.lastError = {{"text", "no answer"}, {"time", now}};
  else if (errorRecords && ss.errorRecords >= 0 && *errorRecords > ss.errorRecords)
    ss.lastError = {{"text", "error record from the station"}, {"time", now}};
  else if (failed && !ss.commError && ss.lastError.is_null())
    ss.lastError = {{"text", "communication failed"}, {"time", now}};
  if (noAnswer) ss.noAnswer = *noAnswer;
  if (errorRecords) ss.errorRecords = *errorRecords;
  ss.commError = failed;

  Json h = Json::object();
  h["station"] = st.info.slot;
  h["address"] = st.info.address;
  h["name"] = st.name;
  h["quality"] = quality;
  h["asleep"] = asleep;
  h["answering"] = !silent;
  h["lastFailed"] = failed;
  if (noAnswer) h["noAnswer"] = *noAnswer;
  if (errorRecords) h["errorRecords"] = *errorRecords;
  if (errCount) h["errors"] = *errCount;
  h["lastError"] = ss.lastError;
  // What makes the health worth publishing at once; the running counters and
  // timers go out with it and at least every --health-seconds.
  const std::string key = h.dump();
  if (busy) h["busy"] = *busy != 0;
  if (requests) h["requests"] = *requests;
  if (silence) h["silenceSeconds"] = std::round(*silence * 10) / 10;
  if (sleep) h["sleepSeconds"] = std::round(*sleep * 10) / 10;
  h["time"] = now;
  if (!ss.healthEver || key != ss.healthKey ||
      steadyNow - ss.healthSent >= std::chrono::seconds(options_.healthSeconds)) {
    out_.State(Topic("station/" + std::to_string(st.info.slot) + "/health"), h.dump());
    ss.healthKey = key;
    ss.healthSent = steadyNow;
    ss.healthEver = true;
  }
  ss.quality = quality;

  // The flags that say which kinds of input have arrived since Init.
  std::optional<double> flags[7];
  for (uint32_t kind : {TK_KIND_BI, TK_KIND_AI, TK_KIND_CT, TK_KIND_MI})
    flags[kind] = ReadNamed(index, NewDataFlag(kind));

  for (ChannelState& cs : channels_) {
    if (cs.station != index) continue;
    const TkChannelInfo& info = cs.channel.info;
    const Reading r = line_.Read(cs.channel.number, info.readType);
    if (!r.ok) continue;
    // A channel whose quality would be "good" but whose kind's new-data flag reads 0 is reported
    // as "not_read_yet".
    std::string q = DriverKept(info.kind) ? "good" : quality;
    if (q == "good" && info.kind <= TK_KIND_MO && flags[info.kind] && *flags[info.kind] == 0)
      q = "not_read_yet";
    const bool changed =
        info.readType == TK_TYPE_TEXT ? r.text != cs.text : !Same(r.number, cs.number);
    // A channel is republished only on its first publish, a value change or a quality change.
    if (cs.published && !changed && q == cs.quality) continue;
    // The time marks the last value change, so a quality-only change goes out with the old time.
    if (changed || !cs.published) cs.time = now;
    cs.number = r.number;
    cs.text = r.text;
    cs.quality = q;
    cs.published = true;
    Json p = Json::object();
    p["channel"] = cs.channel.number;
    p["value"] = ValueJson(info.readType, r.number, r.text);
    p["type"] = TypeName(info.readType);
    p["station"] = st.info.slot;
    p["address"] = st.info.address;
    p["name"] = st.name;
    p["kind"] = KindName(info);
    p["index"] = info.index;
    p["time"] = cs.time;
    p["quality"] = q;
    out_.State(Topic("channel/" + std::to_string(cs.channel.number)), p.dump());
  }
}

// The first call publishes every text. After that, only the changed ones go out.
void Bridge::ScanStatusTexts() {
  for (uint32_t item = 0; item < std::size(kStatusTopics); ++item) {
    std::string text = line_.StatusText(item);
    if (statusKnown_ && text == statusTexts_[item]) continue;
    statusTexts_[item] = text;
    out_.State(Topic(std::string("status/") + kStatusTopics[item]), text);
  }
  statusKnown_ = true;
}

void Bridge::ReadEvents() {
  // Posted work runs in the pump and at the start of every export the bridge
  // calls (its reads too), so the list is compared after both.
  std::vector<std::string> lines = line_.EventLines();
  // An unchanged list, compared as a whole, means nothing new.
  if (lines == eventLines_) return;
  const uint32_t ran = static_cast<uint32_t>(lines.size());
  const std::string now = Now();
  // A line may hold a line break of its own (shown as two lines): each part
  // goes out on its own, without the blanks that align it in the list.
  for (const std::string& l : NewEventLines(eventLines_, lines, ran)) {
    size_t start = 0;
    // Using <= visits the part after a trailing break too. Empty or all-blank parts are skipped.
    // Example: "  a\r\nb" yields "a", then an empty part between \r and \n, which is dropped, then
    // "b".
    while (start <= l.size()) {
      size_t end = l.find_first_of("\r\n", start);
      if (end == std::string::npos) end = l.size();
      const std::string part = l.substr(start, end - start);
      const size_t a = part.find_first_not_of(' ');
      if (a != std::string::npos) {
        // Only spaces are trimmed, on both ends.
        const std::string text = part.substr(a, part.find_last_not_of(' ') - a + 1);
        out_.Event(Topic("events"), Json({{"time", now}, {"text", text}}).dump());
      }
      start = end + 1;
    }
  }
  eventLines_ = std::move(lines);
}

// extra is merged after id, topic and result, so its keys override them. The time is always set
// last. Every answer is also logged to stderr.
void Bridge::Result(const std::string& topic, const Json& id, bool accepted,
                    const std::string& reason, Json extra) {
  Json j = Json::object();
  j["id"] = id;
  j["topic"] = topic;
  j["result"] = accepted ? "accepted" : "refused";
  if (!reason.empty()) j["reason"] = reason;
  j.update(extra);
  j["time"] = Now();
  out_.Event(Topic("result"), j.dump());
  std::fprintf(stderr, "tkmqtt: %s %s%s%s\n", topic.c_str(), accepted ? "accepted" : "refused",
               reason.empty() ? "" : ": ", reason.c_str());
}

// Size is checked before parsing, so this refusal carries a null id. Topics outside set/ and cmd/
// are ignored without a result.
void Bridge::Handle(const Inbound& message) {
  const std::string setPrefix = Topic("set/");
  const std::string cmdPrefix = Topic("cmd/");
  if (message.payload.size() > kMaxInboundPayload) {
    Result(message.topic, nullptr, false, "payload too large");
    return;
  }
  // rfind at position 0 is a prefix test.
  if (message.topic.rfind(setPrefix, 0) == 0) {
    HandleSet(message, message.topic.substr(setPrefix.size()));
    return;
  }
  if (message.topic.rfind(cmdPrefix, 0) != 0) return;
  const std::string command = message.topic.substr(cmdPrefix.size());
  const CommandRequest request = ParseCommandRequest(message.payload);
  if (!request.ok) {
    Result(message.topic, request.id, false, request.error);
    return;
  }
  if (command == "read")
    HandleRead(message, request);
  else if (command == "history")
    HandleHistory(message, request);
  else if (command == "reset")
    HandleReset(message, request);
  else
    Result(message.topic, request.id, false,
           "unknown command \"" + command + "\" (read, history, reset)");
}

// The payload is parsed first so that even a bad channel number is refused with the request's id.
void Bridge::HandleSet(const Inbound& message, const std::string& number) {
  const SetRequest request = ParseSetRequest(message.payload);
  uint32_t channel = 0;
  // Allows 1 to 5 digits, which keeps stoul small. Example: "70000" passes the digit test but
  // fails the 0xFFFF limit. "123456" fails on length.
  bool digits = !number.empty() && number.size() <= 5;
  for (char c : number) digits = digits && c >= '0' && c <= '9';
  if (digits) channel = static_cast<uint32_t>(std::stoul(number));
  if (!digits || channel > 0xFFFF) {
    Result(message.topic, request.id, false, "not a channel number: \"" + number + "\"");
    return;
  }
  TkChannelInfo info{};
  const bool known = line_.Describe(channel, info);
  // An unknown channel still goes to CheckWrite, with known false, which gives the verdict and
  // reason.
  const WriteVerdict v = CheckWrite(channel, known, info, request);
  Json extra = {{"channel", channel}};
  if (!v.accepted) {
    Result(message.topic, request.id, false, v.reason, extra);
    return;
  }
  // The value and type reported come from the verdict, not from the raw payload.
  line_.Write(static_cast<uint16_t>(channel), v.type, v.bits);
  extra["value"] = ValueJson(v.type, v.number, "");
  extra["type"] = TypeName(v.type);
  Result(message.topic, request.id, true, "", extra);
}

// Writes 1 to each of the station's writable read-request channels. out_read_AImeldor is tried
// only when out_read_AI is missing or not writable. Readable variables get an input request, and
// writable block-read channels get a 1. Returns every channel number asked.
Json Bridge::AskStation(const Line::Station& st) {
  Json asked = Json::array();
  auto write = [&](const char* keyword) {
    const uint16_t ch = st.Named(keyword);
    TkChannelInfo info{};
    if (ch == 0 || !line_.Describe(ch, info) || !(info.access & TK_ACCESS_WRITE)) return false;
    line_.Write(ch, info.writeType, PackValue(info.writeType, 1));
    asked.push_back(ch);
    return true;
  };
  write("out_read_BI");
  if (!write("out_read_AI")) write("out_read_AImeldor");
  write("out_read_CT");
  write("out_read_KI");
  for (const Line::Channel& ch : st.channels) {
    if (ch.info.kind == TK_KIND_VARIABLE && (ch.info.access & TK_ACCESS_READ)) {
      line_.RequestInput(ch.number);
      asked.push_back(ch.number);
    }
    if (ch.info.kind == TK_KIND_BLOCK_READ && (ch.info.access & TK_ACCESS_WRITE)) {
      line_.Write(ch.number, ch.info.writeType, PackValue(ch.info.writeType, 1));
      asked.push_back(ch.number);
    }
  }
  return asked;
}

void Bridge::Poll() {
  // Like a careful host: ask again only when the last round has been served.
  const Reading queued = line_.Read(TK_CH_QUEUED_ALL, TK_TYPE_DOUBLE);
  // A round is skipped while any request is queued. A failed read does not block polling.
  if (queued.ok && queued.number > 0) return;
  for (const Line::Station& st : line_.Stations())
    if (Watched(st.info.slot)) AskStation(st);
}

void Bridge::HandleRead(const Inbound& message, const CommandRequest& request) {
  Json asked = Json::array();
  // With no station given, every station counts as found. The station filter ignores the watched
  // set.
  bool found = !request.station;
  for (const Line::Station& st : line_.Stations()) {
    if (request.station && st.info.slot != *request.station) continue;
    found = true;
    for (const Json& ch : AskStation(st)) asked.push_back(ch);
  }
  Json extra = {{"command", "read"}};
  if (request.station) extra["station"] = *request.station;
  if (!found) {
    Result(message.topic, request.id, false, "no station " + std::to_string(*request.station),
           extra);
    return;
  }
  if (asked.empty()) {
    Result(message.topic, request.id, false,
           "no read channels configured (out_read_BI, out_read_AI, ...)", extra);
    return;
  }
  extra["channels"] = asked;
  Result(message.topic, request.id, true, "", extra);
}

// A failed read counts as not busy.
bool Bridge::HistoryBusy() {
  const Reading r = line_.Read(TK_CH_HISTORY_BUSY, TK_TYPE_BOOL);
  return r.ok && r.number != 0;
}

// The station is checked, then the kind, then whether a read is running. Only one history read may
// be pending, since history_ holds one.
void Bridge::HandleHistory(const Inbound& message, const CommandRequest& request) {
  Json extra = {{"command", "history"}};
  if (!request.station) {
    Result(message.topic, request.id, false, "which station? {\"station\": N}", extra);
    return;
  }
  extra["station"] = *request.station;
  bool found = false;
  for (const Line::Station& st : line_.Stations()) found |= st.info.slot == *request.station;
  if (!found) {
    Result(message.topic, request.id, false, "no station " + std::to_string(*request.station),
           extra);
    return;
  }
  if (request.kind && *request.kind > 3) {
    Result(message.topic, request.id, false, "the history kind is 1, 2 or 3", extra);
    return;
  }
  if (history_ || HistoryBusy()) {
    Result(message.topic, request.id, false, "a history read is running", extra);
    return;
  }
  // Station and kind are written before the trigger so the driver sees them when the read starts.
  line_.Write(TK_CH_HISTORY_STATION, TK_TYPE_U8, PackValue(TK_TYPE_U8, *request.station));
  if (request.kind)
    line_.Write(TK_CH_HISTORY_KIND, TK_TYPE_U8, PackValue(TK_TYPE_U8, *request.kind));
  line_.Write(TK_CH_HISTORY_READ, TK_TYPE_BOOL, 1);
  // Busy is checked right after the trigger. If it is not set, the request is refused and nothing
  // is left pending.
  if (!HistoryBusy()) {
    Result(message.topic, request.id, false, "the driver did not start the history read", extra);
    return;
  }
  history_ = PendingHistory{request.id, message.topic, *request.station};
  Result(message.topic, request.id, true, "", extra);
}

void Bridge::HandleReset(const Inbound& message, const CommandRequest& request) {
  // Always accepted, with no check of the line or the stations.
  line_.Write(TK_CH_RESET_COMMUNICATION, TK_TYPE_BOOL, 1);
  Result(message.topic, request.id, true, "", {{"command", "reset"}});
}

}  // namespace tkmqtt
