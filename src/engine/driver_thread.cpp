// The driver thread and the polling ring: timers, the communication state
// machine, the choice of the next frame, receiving answers and handing them to
// the decoder. The request queues are changed here under their own lock;
// whatever changes the status window runs on the host's UI thread.
#include "engine/driver_thread.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "base/allocation.h"
#include "base/date_time.h"
#include "base/real48.h"
#include "base/win1250.h"
#include "core/request_queues.h"
#include "core/request_type.h"
#include "engine/drv_thread.h"
#include "engine/engine_data.h"
#include "engine/port.h"
#include "engine/posted_ui.h"
#include "engine/serial.h"
#include "platform/platform.h"
#include "platform/ui_dispatch.h"
#include "protocol/decoder.h"
#include "protocol/encoder.h"
#include "protocol/frame_check.h"
#include "ui/dialog_label.h"
#include "ui/event_list.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

using Text = ShortString<255>;

// --- Real48 helpers -------------------------------------------------------

double Value(const Real48& r) {
  return Real48ToDouble(r);
}
void Add(Real48& r, double v) {
  r = Real48FromDouble(Real48ToDouble(r) + v);
}
// The values the host reads while the thread runs change under a short lock:
// driver-wide ones under EngineData::ValueLock, a station's under its
// ImageLock. A lock is held for the change alone, never while logging, calling
// the encoder or touching the queues.
void Count(EngineData& data, Real48& statistic) {
  std::lock_guard lock(data.ValueLock);
  Add(statistic, 1);
}

// The host switches the beeps on and off while the thread runs.
bool BeepEnabled(EngineData& data) {
  std::lock_guard lock(data.ValueLock);
  return data.BeepEnabled == 1;
}

// Above 0: a non-zero exponent and a clear sign bit.
bool Positive(const Real48& r) {
  return r.bytes[0] != 0 && (r.bytes[5] & 0x80) == 0;
}

// Counts a sleep period down by seconds; true when that ends it. Periods and
// steps are whole hundredths, so a rest far below one hundredth is only the
// rounding of the 6-byte reals and ends the period as well.
bool CountDown(Real48& timer, double seconds) {
  const double rest = Real48ToDouble(timer) - seconds;
  if (rest > 1e-6) {
    timer = Real48FromDouble(rest);
    return false;
  }
  timer = Real48{};
  return true;
}

// --- Text helpers (no heap, independent of the C locale) --------------------

void AppendInt(Text& text, long long value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  text.append(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// Format's %1.<decimals>f: fixed notation, '.' as the decimal point.
void AppendFixed(Text& text, double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return;
  text.append(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// Format's %1.0n: no decimals, thousands separated by a blank.
void AppendGrouped(Text& text, double value) {
  if (!std::isfinite(value)) value = 0;
  long long n = std::llround(value);
  if (n < 0) {
    text.push_back('-');
    n = -n;
  }
  char digits[24];
  auto res = std::to_chars(digits, digits + sizeof digits, n);
  const int count = static_cast<int>(res.ptr - digits);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0) text.push_back(' ');
    text.push_back(digits[i]);
  }
}

void AppendHexByte(Text& text, uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text.push_back(kDigits[b >> 4]);
  text.push_back(kDigits[b & 15]);
}

// The request type of a ring step: 0 and 1 read binary inputs, then analog
// inputs, counters, counters with reset, memory inputs.
int32_t RingStepType(uint16_t step) {
  switch (step) {
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:
      return 6;
    default:
      return 0;
  }
}

}  // namespace

// --- The thread object ------------------------------------------------------

TDrvThread::TDrvThread(EngineInstance& instance) : instance_(instance) {}

TDrvThread::~TDrvThread() {
  if (thread_.joinable()) thread_.join();
}

bool TDrvThread::Start() {
  if (thread_.joinable()) return true;
  finished_ = false;
  try {
    thread_ = std::thread([this] {
      ThreadLoop();
      finished_ = true;
    });
  } catch (...) {
    finished_ = true;
    return false;
  }
  return true;
}

void TDrvThread::Join() {
  if (thread_.joinable()) thread_.join();
}

EngineData& TDrvThread::Data() const {
  return *instance_.Engine();
}

StationRecord* TDrvThread::Station(int slot) const {
  if (slot < 1 || slot > kMaxStations) return nullptr;
  return Data().Stations[slot - 1];
}

bool TDrvThread::Asleep(int slot) const {
  const StationRecord* st = Station(slot);
  return st != nullptr && Positive(st->SleepTimer);
}

double TDrvThread::AnswerTimeLimit() const {
  const double limit = Value(Data().AnswerTime);
  return limit > 0 ? limit : kDefaultAnswerTime;
}

// --- Thread loop --------------------------------------------------------------

void TDrvThread::ThreadLoop() {
  // Turns without a wait since the host was last woken for posted lines.
  int turnsUnposted = 0;
  do {
    EngineData* data = instance_.Engine();
    if (data == nullptr || data->InCycle.load() == 1 || data->StopRequest.load() != 0) {
      // Nothing to do in this pass; a short wait keeps the turn from spinning.
      WakeUiForPosted(instance_);
      Wait(false, 1);
      continue;
    }
    Cycle();
    bool watchInput = false;
    const int waitMs = NextWaitMs(watchInput);
    // Lines posted by the turns since the last wait reach the host now: after
    // the next frame has gone out, not between an answer and that frame.
    if (waitMs != 0 || ++turnsUnposted >= kTurnsBeforeWakingUi) {
      WakeUiForPosted(instance_);
      turnsUnposted = 0;
    }
    if (waitMs != 0 && instance_.Running.load() != 0) Wait(watchInput, waitMs);
  } while (instance_.Running.load() != 0);
  WakeUiForPosted(instance_);
}

void TDrvThread::Cycle() {
  EngineData& data = Data();
  {
    const double now = EncodeDateTime(platform::Now());
    std::lock_guard lock(data.ValueLock);
    data.CycleTime = (now - data.LastCycleStart) * 86400000.0;
    if (data.CycleTime > data.CycleTimeMax) data.CycleTimeMax = data.CycleTime;
    data.LastCycleStart = now;
    data.CycleTimeSum += data.CycleTime;
    data.CycleCount += 1;
  }
  data.InCycle = 1;
  lineIdle_ = false;
  TimerStep();
  if (!data.MemoLine.empty()) AddToMemo();
  ReportLogFailure();
  SuperviseLine();
  ApplyLineReset(instance_);
  if (PortIsOpen(instance_))
    CommStep();
  else
    lineIdle_ = true;
  ExtractDATA();
  if (!data.MemoLine.empty()) AddToMemo();
  data.InCycle = 0;
}

void TDrvThread::Wait(bool watchInput, int timeoutMs) {
  if (instance_.Serial == nullptr) {
    // No port to wait on (and none to wake the wait): short steps.
    platform::SleepMs(static_cast<uint32_t>(timeoutMs < 0 || timeoutMs > 10 ? 10 : timeoutMs));
    return;
  }
  instance_.Serial->WaitForEvent(watchInput && !lineLost_, timeoutMs);
}

namespace {

// Milliseconds, rounded up, for seconds; at least 1.
int CeilMs(double seconds) {
  if (!(seconds > 0)) return 1;
  if (seconds > 3600) return 3600 * 1000;
  return static_cast<int>(std::ceil(seconds * 1000.0)) + 1;
}

}  // namespace

int TDrvThread::NextWaitMs(bool& watchInput) {
  EngineData& data = Data();
  watchInput = false;
  if (data.LineResetPending.load() != 0) return 0;
  {
    std::lock_guard lock(data.QueueLock);
    if (data.AnswerList != nullptr) return 0;  // an answer to decode
  }
  if (!lineIdle_ && !Positive(data.GlobalSleep)) {
    switch (data.CommState.load()) {
      case kCommIdle:
        // State 0 again after a step that found nothing to send: the line is idle.
        if (nothingToSend_) break;
        return 0;
      case kCommAwaitAnswer:
        if (data.AwaitingAnswer == 0) return 0;  // back to state 0 first
        // Bytes of the answer, or its time-out. The wait is cut into slices
        // so that bytes whose arrival the system does not report (some
        // serial drivers report only new arrivals) are found all the same.
        watchInput = true;
        return std::min(CeilMs(AnswerTimeLimit() - Value(data.AnswerTimer)), kInputSliceMs);
      case kCommSilence: {
        // The line stays silent SILENCE_WAIT ms after the answer.
        if (!answerAtKnown_) return 0;
        const std::chrono::duration<double, std::milli> since =
            std::chrono::steady_clock::now() - answerAt_;
        const double rest = data.SilenceWait - since.count();
        return rest < 0 ? 0 : static_cast<int>(rest) + 1;
      }
      case kCommTransmitting:
        return TxDone(instance_) ? 0 : 1;
      default:
        return 0;  // the next step needs no outside event
    }
  }
  if (!lineIdle_ && data.CommState.load() != kCommIdle) return 0;
  // Nothing to send and nothing expected: the thread pauses IDLE_TIME at
  // least, and otherwise sleeps until its next deadline or until it is woken
  // (a request queued, a line reset, Done).
  const int idle = data.IdleTime > 0 ? data.IdleTime : 0;
  return std::max(idle, NextDeadlineMs());
}

int TDrvThread::NextDeadlineMs() {
  EngineData& data = Data();
  // The once-a-second status texts.
  double next = (1000.0 - Value(data.Timers[kStatusRefreshTimer])) / 1000.0;
  // The end of a sleep period, of the complete sleep mode, of a history read.
  for (int slot = 1; slot <= data.StationCount && slot <= kMaxStations; ++slot) {
    StationRecord* st = data.Stations[slot - 1];
    if (st == nullptr) continue;
    std::lock_guard lock(st->ImageLock);
    if (Positive(st->SleepTimer)) next = std::min(next, Value(st->SleepTimer));
  }
  {
    std::lock_guard lock(data.ValueLock);
    if (Positive(data.GlobalSleep)) next = std::min(next, Value(data.GlobalSleep));
    if (data.HdbState.load() == kHdbReading)
      next = std::min(next, Value(data.HdbTimeout) - Value(data.HdbElapsed));
  }
  // Another try to open a lost line.
  if (lineLost_) next = std::min(next, 1.0);
  return CeilMs(next);
}

bool TDrvThread::AddToMemo() {
  EngineData& data = Data();
  if (data.MemoLine.empty()) return true;
  Log(data, "AddToMemo", data.MemoLine.view());
  PostEventLine(instance_, data.MemoLine.view());
  data.MemoLine.clear();
  return true;
}

// A lost line is reported once, and again when it is back; meanwhile the
// port tries to open its device about once a second, and the state machine
// goes on (its frames fail to leave, which the answer time-outs count).
void TDrvThread::SuperviseLine() {
  if (!PortIsOpen(instance_)) return;
  const uint64_t nowMs = platform::MonotonicMs();
  if (nowMs == supervisedAtMs_ && !lineLost_) return;
  supervisedAtMs_ = nowMs;
  EngineData& data = Data();
  const PortLine line = tkdrv::SuperviseLine(instance_);
  if (line == PortLine::kGood) {
    lineLost_ = false;
    return;
  }
  if (!lineLost_) {
    lineLost_ = true;
    data.MemoLine = "Port COM";
    AppendInt(data.MemoLine, data.ComPort);
    data.MemoLine += " nedostupný - opakuji otevření"_cp;
    Log(data, "port", "line lost -> reopening");
    AddToMemo();
  }
  if (line == PortLine::kReopened) {
    lineLost_ = false;
    data.MemoLine = "Port COM";
    AppendInt(data.MemoLine, data.ComPort);
    data.MemoLine += " znovu otevřen"_cp;
    Log(data, "port", "line back -> reopened");
    AddToMemo();
  }
}

// --- Timers -------------------------------------------------------------------

void TDrvThread::TimerStep() {
  TimerStepAt(TimeOfDayHundredths(platform::Now()));
}

void TDrvThread::TimerStepAt(int32_t now) {
  EngineData& data = Data();
  data.MemoLine.clear();

  int32_t delta = 0;
  if (data.LastTimeOfDay <= now) {
    delta = now - data.LastTimeOfDay;
  } else {
    // The day has turned: no step this cycle, and the average starts afresh.
    std::lock_guard lock(data.ValueLock);
    data.CycleTimeSum = 0;
    data.CycleCount = 0;
  }
  const double seconds = delta / 100.0;
  // On a busy line most turns fall within one hundredth of a second: the
  // timers (6-byte reals, one per station too) only move when time has.
  const bool timePassed = delta > 0;

  if (timePassed) {
    {
      std::lock_guard lock(data.ValueLock);
      Add(data.AnswerTimer, seconds);
      Add(data.SinceLastAnswer, seconds);
    }
    for (Real48& timer : data.Timers) Add(timer, delta * 10.0);
  }

  Real48& refresh = data.Timers[kStatusRefreshTimer];
  if (Value(refresh) >= 1000) {
    refresh = Real48{};
    UpdateStatusTexts();
  }

  // History-file read supervision.
  if (data.HdbState.load() == kHdbReading) {
    // The host may choose another station or kind, or change the time-out,
    // meanwhile: this pass works with one consistent copy.
    double elapsed, timeout;
    int32_t top, hdbStation, hdbKind;
    {
      std::lock_guard lock(data.ValueLock);
      Add(data.HdbElapsed, seconds);
      elapsed = Value(data.HdbElapsed);
      timeout = Value(data.HdbTimeout);
      top = data.HdbTop;
      hdbStation = data.HdbStation;
      hdbKind = data.HdbKind;
    }
    bool hdbReadsLeft = false;
    {
      std::lock_guard lock(data.QueueLock);
      for (RequestEntry* e = data.ReadQueue; e != nullptr; e = e->Next)
        if (IsHdbRead(e->RequestType)) {
          hdbReadsLeft = true;
          break;
        }
    }
    // Compare-and-swap: a stop (7) that the host set meanwhile stands.
    int32_t reading = kHdbReading;
    if (!hdbReadsLeft && data.HdbState.compare_exchange_strong(reading, kHdbWritingUserPos)) {
      data.MemoLine = "HDB: čtení dokončeno -> zápis nové \"UserPos\" ("_cp;
      AppendInt(data.MemoLine, top);
      data.MemoLine += ")";
      AddToMemo();
      char bytes[7];
      bytes[0] = static_cast<char>(0xBA);
      bytes[1] = 0x01;
      bytes[2] = static_cast<char>(hdbKind + 4);
      const auto position = static_cast<uint32_t>(top);
      for (int i = 0; i < 4; ++i) bytes[3 + i] = static_cast<char>((position >> (8 * i)) & 0xFF);
      if (!InsertRequest(data, data.WriteQueue, static_cast<uint8_t>(hdbStation), nullptr,
                         std::string_view(bytes, sizeof bytes), 0, kTarvikWrite))
        Log(data, "InsertRequest", "out of memory, request dropped");
    }
    // A read that has just finished is not abandoned any more. The queues
    // are emptied before the host can see state 9: a host that starts the
    // next read as soon as it does must not have its requests swept away.
    if (data.HdbState.load() == kHdbReading && elapsed > timeout) {
      ClearQueue(data, data.ReadQueue);
      ClearQueue(data, data.WriteQueue);
      ResetLine(instance_, kLineResetAll);
      reading = kHdbReading;
      if (data.HdbState.compare_exchange_strong(reading, kHdbTimedOut)) {
        data.MemoLine = "HDB: přerušeno čtení - timeout"_cp;
        AddToMemo();
      }
    }
  }

  // (After midnight the count starts again from the new time of day.)
  data.LastTimeOfDay = now;
  if (!timePassed) return;

  // Station silence and sleep.
  for (int slot = 1; slot <= data.StationCount && slot <= kMaxStations; ++slot) {
    StationRecord* st = data.Stations[slot - 1];
    if (st == nullptr) continue;
    bool woke = false;
    {
      std::lock_guard lock(st->ImageLock);
      Add(st->SilenceTimer, seconds);
      if (Positive(st->SleepTimer)) woke = CountDown(st->SleepTimer, seconds);
      if (woke) st->ErrCounter = 0;
    }
    if (woke) {
      data.MemoLine = st->Name.view();
      data.MemoLine += " - konec módu \"sleep\""_cp;
      AddToMemo();
    }
  }

  // The complete sleep mode.
  if (Positive(data.GlobalSleep)) {
    bool ended;
    {
      std::lock_guard lock(data.ValueLock);
      ended = CountDown(data.GlobalSleep, seconds);
    }
    if (ended) {
      data.MemoLine = "Konec úplného módu \"sleep\""_cp;
      AddToMemo();
    }
  }
}

void TDrvThread::UpdateStatusTexts() {
  EngineData& data = Data();
  struct {
    Text idle, transmit, packet, mem;
  } texts;

  double cycle, cycleMax, sum, count, sent, received, timeouts;
  {
    std::lock_guard lock(data.ValueLock);
    cycle = data.CycleTime;
    cycleMax = data.CycleTimeMax;
    sum = data.CycleTimeSum;
    count = data.CycleCount;
    sent = Value(data.FramesSent);
    received = Value(data.FramesReceived);
    timeouts = Value(data.AnswerTimeouts);
  }
  texts.idle = "Hlavní thread: "_cp;
  AppendFixed(texts.idle, cycle, 1);
  texts.idle += "ms (";
  AppendFixed(texts.idle, cycleMax, 1);
  texts.idle += "ms max, ";
  AppendFixed(texts.idle, count != 0 ? sum / count : 0.0, 1);
  texts.idle += "ms průměr)"_cp;

  texts.transmit = "Nevyřízených požadavků: čtení: "_cp;
  AppendFixed(texts.transmit, CountQueue(data, data.ReadQueue), 0);
  texts.transmit += ", zápis: "_cp;
  AppendFixed(texts.transmit, CountQueue(data, data.WriteQueue), 0);

  texts.packet = "Kom.zpráv: Vysláno: "_cp;
  AppendFixed(texts.packet, sent, 0);
  texts.packet += ", Přijato: "_cp;
  AppendFixed(texts.packet, received, 0);
  texts.packet += ", Chyb: ";
  AppendFixed(texts.packet, timeouts, 0);

  texts.mem = "Alokovaná pamět: "_cp;
  AppendGrouped(texts.mem, static_cast<double>(AllocatedBytes()) / 1024.0);
  texts.mem += " kB";

  PostStatusTexts(instance_, texts.idle.view(), texts.transmit.view(), texts.packet.view(),
                  texts.mem.view());
}

// --- Communication state machine ----------------------------------------------

void TDrvThread::CommStep() {
  EngineData& data = Data();
  if (Positive(data.GlobalSleep)) {
    lineIdle_ = true;
    return;
  }
  switch (data.CommState) {
    case kCommIdle:
      StateIdle();
      break;
    case kCommTransmitting:
      StateTransmitting();
      break;
    case kCommAwaitAnswer:
      StateAwaitAnswer();
      break;
    case kCommSilence:
      StateSilence();
      break;
    case kCommAckWritten:
      data.CommState = kCommIdle;
      break;
    case kCommPurge:
      AbortTransfers(instance_);
      data.CommState = kCommIdle;
      break;
    default:  // 6, 7 and every value not named
      data.CommState = kCommIdle;
      break;
  }
}

// State 0: choose the next frame (write queue, read queue, ring) and send it.
void TDrvThread::StateIdle() {
  EngineData& data = Data();
  frame_.clear();
  data.SentFromReadQueue = 0;
  data.SentFromWriteQueue = 0;

  EncodeRequest request;
  const bool fromQueue = SelectWrite(request) || SelectRead(request);
  const bool ringPolled = !fromQueue && data.RingRun == 1 && SelectRing(request);

  if (!frame_.empty()) {
    Transmit(request, fromQueue);
  } else {
    data.CommState = kCommAwaitAnswer;
    data.AwaitingAnswer = 0;
  }
  // Whether the line is idle: nothing was sent, and looking again at once
  // would find nothing either. An empty frame of a queue entry removed it,
  // and a ring step without a frame (a kind of input the station lacks)
  // moved the ring on; only a whole round of the ring without a frame
  // counts as idle.
  if (!frame_.empty() || fromQueue) {
    nothingToSend_ = false;
    emptyRingSteps_ = 0;
  } else if (ringPolled && ++emptyRingSteps_ <= 6 * (data.StationCount + 1)) {
    nothingToSend_ = false;
  } else {
    nothingToSend_ = true;
    emptyRingSteps_ = 0;
  }
  if (!fromQueue) AdvanceRing();
}

// Finds the first entry of an awake station, moving entries of sleeping
// stations from the head to the tail, and copies it into request.
bool TDrvThread::TakeFromQueue(RequestEntry*& queue, EncodeRequest& request) {
  EngineData& data = Data();
  RequestEntry* first;
  int slot;
  int entries = 0;
  {
    std::lock_guard lock(data.QueueLock);
    first = queue;
    if (first == nullptr) return false;
    slot = first->StationIndex;
    for (RequestEntry* e = first; e != nullptr; e = e->Next) ++entries;
  }
  // At most one turn of the queue as it was when the search began.
  for (int rotations = 0; Asleep(slot); ++rotations) {
    if (rotations >= entries) return false;
    RotateQueue(data, queue);
    std::lock_guard lock(data.QueueLock);
    if (queue == nullptr || queue == first) return false;
    slot = queue->StationIndex;
  }
  std::lock_guard lock(data.QueueLock);
  RequestEntry* head = queue;
  if (head == nullptr) return false;
  request.StationIndex = head->StationIndex;
  request.RequestType = head->RequestType;
  request.Param = head->Param;
  request.Data = head->Data;
  request.Block = head->Block;
  return true;
}

namespace {

// Encodes the request; an entry for a slot without a station record gives an
// empty frame without asking the encoder.
void Encode(EngineData& data, const EncodeRequest& request, Text& frame) {
  frame.clear();
  if (request.StationIndex < 1 || request.StationIndex > kMaxStations) return;
  StationRecord* st = data.Stations[request.StationIndex - 1];
  if (st == nullptr) return;
  CodeMess(data, request, frame);  // takes the station's ImageLock itself
  std::lock_guard lock(st->ImageLock);
  st->MessageCount += 1;
}

std::string_view NameOf(EngineData& data, int slot) {
  if (slot < 1 || slot > kMaxStations || data.Stations[slot - 1] == nullptr) return {};
  return data.Stations[slot - 1]->Name.view();
}

}  // namespace

bool TDrvThread::SelectWrite(EncodeRequest& request) {
  EngineData& data = Data();
  if (!TakeFromQueue(data.WriteQueue, request)) {
    data.SentFromWriteQueue = 0;
    return false;
  }
  if (request.RequestType == kTarvikWrite) {
    data.MemoLine = NameOf(data, request.StationIndex);
    data.MemoLine += "\r - QQ/zápis ("_cp;
    for (std::size_t i = 0; i < request.Data.size(); ++i) {
      AppendHexByte(data.MemoLine, request.Data.byte(i));
      data.MemoLine += " ";
    }
    data.MemoLine += ")";
    AddToMemo();
  }
  Encode(data, request, frame_);
  data.SentFromWriteQueue = 1;
  Log(data, "prstynek", "station NOT sleep -> lets go / priority");
  if (frame_.empty()) DropEmptyEntry(data.WriteQueue, request);
  return true;
}

bool TDrvThread::SelectRead(EncodeRequest& request) {
  EngineData& data = Data();
  if (CountQueue(data, data.ReadQueue) < 1) {
    data.SentFromReadQueue = 0;
    return false;
  }
  const double before = CountQueue(data, data.ReadQueue);
  if (before > 1) {
    CompressReadQueue(data);
    const double after = CountQueue(data, data.ReadQueue);
    if (before > after && after > 0) {
      data.MemoLine = "Fronta požadavků pro TL2 zkomprimována ( "_cp;
      AppendInt(data.MemoLine, static_cast<long long>(before));
      data.MemoLine += "->";
      AppendInt(data.MemoLine, static_cast<long long>(after));
      data.MemoLine += " )";
      AddToMemo();
    }
  }
  if (!TakeFromQueue(data.ReadQueue, request)) {
    data.SentFromReadQueue = 0;
    return false;
  }
  if (request.RequestType == kTarvikRead) {
    data.MemoLine = NameOf(data, request.StationIndex);
    data.MemoLine += "\r - QQ/čtení ("_cp;
    AppendInt(data.MemoLine, static_cast<long long>(request.Data.size() / 3));
    data.MemoLine += "x)";
    AddToMemo();
  }
  Encode(data, request, frame_);
  data.SentFromReadQueue = 1;
  Log(data, "prstynek", "station NOT sleep -> lets go");
  if (frame_.empty()) DropEmptyEntry(data.ReadQueue, request);
  return true;
}

// An entry whose frame comes out empty could never be sent: it would block its
// queue for ever, so it is removed like an answered one.
void TDrvThread::DropEmptyEntry(RequestEntry*& queue, const EncodeRequest& request) {
  EngineData& data = Data();
  Text text("empty frame -> request removed (station ");
  AppendInt(text, request.StationIndex);
  text += ", type ";
  AppendInt(text, request.RequestType);
  text += ")";
  Log(data, "prstynek", text.view());
  RemoveHead(data, queue);
  // Nothing is under way for this queue: an answer must not settle another entry.
  data.SentFromWriteQueue = 0;
  data.SentFromReadQueue = 0;
}

bool TDrvThread::SelectRing(EncodeRequest& request) {
  EngineData& data = Data();
  Log(data, "prstynek", "NOT trans-queue -> lets read data");
  const uint8_t station0 = data.RingStation;
  const uint16_t step0 = data.RingStep;
  const uint16_t item0 = data.RingItem;

  // Skip sleeping stations. The ring can leave a starting position that it
  // never comes back to (step 0), so the number of stations passed bounds the
  // search as well.
  const int stationsInRing = data.StationCount > 0 ? data.StationCount : 1;
  int stationsPassed = 0;
  long guard = 0;
  bool allAsleep = false;
  while (Asleep(data.RingStation)) {
    const uint8_t before = data.RingStation;
    AdvanceRing();
    if (data.RingStation != before) ++stationsPassed;
    if ((data.RingStation == station0 && data.RingStep == step0 && data.RingItem == item0) ||
        stationsPassed > stationsInRing || ++guard > 6L * (kMemItems + 1) * (kMaxStations + 1)) {
      allAsleep = true;
      break;
    }
  }
  if (allAsleep) {
    if (!Positive(data.GlobalSleep)) {
      std::lock_guard lock(data.ValueLock);
      data.GlobalSleep = data.SleepPeriod;
    }
    Log(data, "prstynek", " all stations sleep -> do nothing");
    return false;
  }
  request.StationIndex = data.RingStation;
  request.RequestType = RingStepType(data.RingStep);
  request.Param = data.RingItem;
  request.Data.clear();
  request.Block = nullptr;
  Encode(data, request, frame_);
  return true;
}

void TDrvThread::AdvanceRing() {
  EngineData& data = Data();
  if (RingStepType(data.RingStep) == 6) {
    data.RingItem += 1;
    const StationRecord* st = Station(data.RingStation);
    const int items = st ? st->NumMemoryIn : 0;
    const bool block = st && st->MemoryInBlockRead != 0;
    if (data.RingItem > items || block) {
      data.RingItem = 1;
    } else {
      return;  // the next item of the same station
    }
  }
  data.RingStep += 1;
  if (data.RingStep > 5) {
    data.RingStep = 1;
    data.RingStation += 1;
    if (data.RingStation > data.StationCount) data.RingStation = 1;
  }
}

void TDrvThread::Transmit(const EncodeRequest& request, bool fromQueue) {
  EngineData& data = Data();
  Log(data, "prstynek", "transmit now");
  data.TxMessage = frame_;
  data.LastRequest = data.TxMessage;
  // An acknowledgement's echo comes during the first exchange after it.
  if (!lastAck_.empty() && ++requestsSinceAck_ > 1) lastAck_.clear();
  // Only the answer to this frame may follow it. Whatever still waits in the
  // receive queue (the rest of a cut or broken answer, an answer that came
  // after its time-out, noise) would otherwise be taken for that answer, and
  // every answer after it would stand one request late.
  if (const int32_t stale = DiscardInput(instance_); stale > 0) {
    Text text("stale bytes dropped: ");
    AppendInt(text, stale);
    Log(data, "prstynek", text.view());
  }
  WriteFrame(instance_, data.TxMessage.view(), kCommTransmitting);
  LogHex(data, "Transmit Message", data.TxMessage.view());
  data.AwaitingAnswer = 1;

  AskedStation = request.StationIndex;
  uint8_t current = 0, type = 0;
  if (fromQueue) {
    current = static_cast<uint8_t>(request.StationIndex);
    type = static_cast<uint8_t>(request.RequestType);
  } else if (data.RingRun == 1) {
    current = data.RingStation;
    type = static_cast<uint8_t>(data.RingStep);
  }
  {
    std::lock_guard lock(data.ValueLock);
    Add(data.FramesSent, 1);
    data.AnswerTimer = Real48{};
    data.CurrentStation = current;
    data.CurrentType = type;
  }
  if (fromQueue) {
    if (StationRecord* st = Station(request.StationIndex)) {
      std::lock_guard lock(st->ImageLock);
      st->NowComm = 1;
    }
  }
}

// State 1: wait until the frame has left the port.
void TDrvThread::StateTransmitting() {
  EngineData& data = Data();
  if (TxDone(instance_)) {
    if (BeepEnabled(data)) platform::Beep(1000, 1);
    data.CommState = kCommAwaitAnswer;
    Log(data, "TRANSMIT", "END");
    data.RxBuffer.clear();
    // Reads complete at once, so no receive operation can be pending here;
    // aborting the transmit side as well could cut the frame just written
    // while it still waits in the line's buffer.
  }
  if (Value(data.AnswerTimer) > AnswerTimeLimit()) data.CommState = kCommPurge;
}

// State 2: collect the answer, or give up after the answer time.
void TDrvThread::StateAwaitAnswer() {
  EngineData& data = Data();
  // Stations speak only when asked: bytes that come while no answer is
  // awaited (an answer after its time-out or after a line reset, noise) are
  // left for the next transmission to drop as stale.
  if (data.AwaitingAnswer == 1 && ReceiveFrame()) {
    if (BeepEnabled(data)) platform::Beep(2000, 1);
    {
      std::lock_guard lock(data.ValueLock);
      data.SinceLastAnswer = Real48{};
    }
    data.AwaitingAnswer = 0;
    data.CommState = kCommSilence;
    data.Timers[kSilenceTimer] = Real48{};
    answerAt_ = std::chrono::steady_clock::now();
    answerAtKnown_ = true;
    SettleAnswer();
    return;
  }
  if (Value(data.AnswerTimer) > AnswerTimeLimit() && data.AwaitingAnswer == 1) {
    data.CommState = kCommPurge;
    Count(data, data.AnswerTimeouts);
    SettleTimeout();
    CountTimeout(AskedStation);
  } else if (data.AwaitingAnswer == 0) {
    data.CommState = kCommIdle;
  }
}

// State 3: after an answer the line stays silent SilenceWait ms; then the
// acknowledgement that the decoder prepared goes out.
void TDrvThread::StateSilence() {
  EngineData& data = Data();
  if (answerAtKnown_) {
    // The silence timer counts the milliseconds since the answer was
    // complete, to the microsecond: SILENCE_WAIT 0 lets the next frame go at
    // the next step, and a longer wait is never cut short by a hundredth
    // that ticked just after the answer.
    const std::chrono::duration<double, std::milli> since =
        std::chrono::steady_clock::now() - answerAt_;
    data.Timers[kSilenceTimer] = Real48FromDouble(since.count());
  }
  if (Value(data.Timers[kSilenceTimer]) <= data.SilenceWait) return;
  answerAtKnown_ = false;
  if (data.AckPending == 1) {
    WriteFrame(instance_, data.AckMessage.view(), kCommAckWritten);
    lastAck_ = data.AckMessage;
    requestsSinceAck_ = 0;
    data.AckPending = 0;
    data.AckMessage.clear();
  } else {
    data.CommState = kCommIdle;
  }
}

RequestEntry** TDrvThread::AskedQueue() {
  EngineData& data = Data();
  std::lock_guard lock(data.QueueLock);
  if (data.WriteQueue != nullptr && data.SentFromWriteQueue == 1) return &data.WriteQueue;
  if (data.ReadQueue != nullptr && data.SentFromReadQueue == 1) return &data.ReadQueue;
  return nullptr;
}

// The queue whose head was asked and that head's station. An entry for a slot
// without a station is removed; false when there is nothing to settle.
bool TDrvThread::AskedEntry(RequestEntry**& queue, StationRecord*& st) {
  EngineData& data = Data();
  queue = AskedQueue();
  if (queue == nullptr) return false;
  int slot;
  {
    std::lock_guard lock(data.QueueLock);
    if (*queue == nullptr) return false;
    slot = (*queue)->StationIndex;
  }
  st = Station(slot);
  if (st == nullptr) {
    RemoveHead(data, *queue);
    return false;
  }
  return true;
}

void TDrvThread::SettleAnswer() {
  EngineData& data = Data();
  RequestEntry** queue = nullptr;
  StationRecord* st = nullptr;
  if (!AskedEntry(queue, st)) return;
  bool rotate = false;
  {
    std::lock_guard lock(st->ImageLock);
    st->NowComm = 0;
    if (!st->Phone.empty()) {
      if (st->RetryCount < data.ErrCountLimit) {
        rotate = st->CommError == 1;
      } else {
        st->RetryCount = 0;
        st->CommError = 1;
      }
    }
  }
  if (rotate)
    RotateQueue(data, *queue);
  else
    RemoveHead(data, *queue);
}

void TDrvThread::SettleTimeout() {
  EngineData& data = Data();
  RequestEntry** queue = nullptr;
  StationRecord* st = nullptr;
  if (!AskedEntry(queue, st)) return;
  enum { kRetryLater, kDrop, kStay } next;
  {
    std::lock_guard lock(st->ImageLock);
    st->NowComm = 0;
    if (st->RetryCount < 255) st->RetryCount += 1;
    if (st->Phone.empty() || st->RetryCount < data.ErrCountLimit) {
      next = kRetryLater;
    } else if (data.StayInQueueOnTimeout == 0) {
      st->CommError = 1;
      st->RetryCount = 0;
      next = kDrop;
    } else {
      next = kStay;  // the entry stays at the head and is tried again
    }
  }
  if (next == kRetryLater) {
    if (CountQueue(data, *queue) > 1) RotateQueue(data, *queue);
  } else if (next == kDrop) {
    RemoveHead(data, *queue);
  }
}

// Every answer time-out counts against its station: in its no-answer count
// (the ErrorNoAnswer channel) and in ErrCounter, which a valid answer clears.
// At SLEEP_COUNT time-outs in a row the station sleeps for SLEEP_TIME seconds
// and the others go on.
void TDrvThread::CountTimeout(int slot) {
  EngineData& data = Data();
  StationRecord* st = Station(slot);
  if (st == nullptr) return;
  {
    std::lock_guard lock(st->ImageLock);
    if (st->NoAnswerCount < INT32_MAX) st->NoAnswerCount += 1;
    if (st->ErrCounter < 65535) st->ErrCounter += 1;
    if (data.SleepCount == 0 || st->ErrCounter < data.SleepCount) return;
    if (!Positive(data.SleepPeriod) || Positive(st->SleepTimer)) return;
    st->SleepTimer = data.SleepPeriod;
  }
  data.MemoLine = st->Name.view();
  data.MemoLine += " - začátek módu \"sleep\""_cp;
  AddToMemo();
}

// --- Receiving ------------------------------------------------------------------

bool TDrvThread::ReceiveFrame() {
  EngineData& data = Data();
  if (data.RxBuffer.empty()) {
    if (RxWaiting(instance_) < 1) return false;
    const Text first = ReadBytes(instance_, 1);
    if (first.empty()) return false;
    data.RxBuffer = first;
    Count(data, data.FramesReceived);
    rxRest_ = data.RxBuffer.byte(0) + 1;
  }
  // The rest as far as it has arrived: read at once, the bytes leave the
  // port, so that waiting for the line sees only new ones. A frame longer
  // than RxBuffer holds (a length byte above 253) is taken whole all the
  // same: the cut frame then fails its check.
  while (rxRest_ > 0) {
    const int waiting = RxWaiting(instance_);
    if (waiting <= 0) return false;
    const int chunk = std::min({rxRest_, waiting, 255});
    const Text part = ReadBytes(instance_, chunk);
    data.RxBuffer += part.view();
    rxRest_ -= static_cast<int>(part.size());
    if (static_cast<int>(part.size()) < chunk) {
      rxRest_ = 0;  // the line failed under the read: check what there is
      break;
    }
  }
  const bool valid = FrameCheckValid(data.RxBuffer.view());
  // The line gave back the request itself, or the acknowledgement written
  // before it (its echo may come after the request cleared the input, and
  // it holds the station's records again): not the answer, which may still
  // come within the answer time.
  if (valid && (data.RxBuffer.view() == data.LastRequest.view() ||
                (!lastAck_.empty() && data.RxBuffer.view() == lastAck_.view()))) {
    data.RxBuffer.clear();
    NoteEcho();
    return false;
  }
  if (valid) {
    lastAck_.clear();  // its echo cannot follow an answer to a later request
    if (AddAnswer(data, data.RxBuffer, data.LastRequest))
      Log(data, "insert REC", "");
    else
      Log(data, "AddAnswer", "out of memory, answer dropped");
    Count(data, data.FramesValid);
  } else {
    AbortTransfers(instance_);
  }
  data.RxBuffer.clear();
  return valid;
}

// Echoes are counted in the log; the first one of a run tells the operator.
void TDrvThread::NoteEcho() {
  EngineData& data = Data();
  ++echoes_;
  Text text("echo of the request dropped, echoes so far: ");
  AppendInt(text, static_cast<long long>(echoes_));
  Log(data, "prstynek", text.view());
  if (echoes_ == 1) {
    if (!data.MemoLine.empty()) AddToMemo();
    data.MemoLine = "Linka vrací vyslané zprávy (echo)"_cp;
    AddToMemo();
  }
}

// A log file that could not be written shows once in the event list.
void TDrvThread::ReportLogFailure() {
  EngineData& data = Data();
  std::string line;
  if (!TakeLogFailureLine(data, line)) return;
  if (!data.MemoLine.empty()) AddToMemo();
  data.MemoLine = line;
  AddToMemo();
}

void TDrvThread::ExtractDATA() {
  EngineData& data = Data();
  // The host reset the line while the answer came in: it belongs to what the
  // host has abandoned (the reset, at the next cycle, drops it).
  if ((data.LineResetPending.load() & kLineResetReceive) != 0) return;
  AnswerRecord answer;
  if (!TakeAnswer(data, answer)) return;
  const uint8_t result = DecodeMess(data, answer.Answer, answer.Request);
  char text[] = "DecodeMess = 0";
  text[sizeof text - 2] = static_cast<char>('0' + result);
  Log(data, "ExtractDATA", std::string_view(text, sizeof text - 1));
}

// --- Starting and stopping ----------------------------------------------------

bool StartDriverThread(EngineInstance& instance) {
  if (instance.Engine() == nullptr) return false;
  if (instance.Thread != nullptr) {
    if (!instance.Thread->Finished()) return true;
    // A thread that has ended but was never joined: clear it away first.
    instance.Thread->Join();
    Delete(instance.Thread);
  }
  EngineData& data = *instance.Engine();
  // The first cycle measures from now, not from whatever came before the start.
  {
    const CivilTime now = platform::Now();
    std::lock_guard lock(data.ValueLock);
    data.LastCycleStart = EncodeDateTime(now);
    data.LastTimeOfDay = TimeOfDayHundredths(now);
  }
  data.InCycle = 0;
  // A request queued from now on ends the thread's wait.
  data.OnInsert = [](void* context) { WakeDriverThread(*static_cast<EngineInstance*>(context)); };
  data.OnInsertContext = &instance;
  instance.Ui.Restart();
  instance.Running = 1;
  TDrvThread* thread = New<TDrvThread>(instance);
  if (thread == nullptr || !thread->Start()) {
    Delete(thread);
    instance.Running = 0;
    return false;
  }
  instance.Thread = thread;
  return true;
}

void WakeDriverThread(EngineInstance& instance) {
  if (instance.Serial != nullptr) instance.Serial->Wake();
}

void JoinDriverThread(EngineInstance& instance) {
  TDrvThread* thread = instance.Thread;
  if (thread == nullptr) return;
  instance.Running = 0;
  if (instance.Engine()) instance.Engine()->StopRequest = 1;
  // Off the UI thread nobody runs the UI thread's calls: refuse further ones.
  if (!instance.Ui.OnUiThread()) instance.Ui.Shutdown();
  // The driver thread never waits for this one; its own waits end at a wake.
  WakeDriverThread(instance);
  while (!thread->Finished()) {
    if (instance.Ui.RunPending() == 0) platform::SleepMs(1);
    WakeDriverThread(instance);
  }
  thread->Join();
  Delete(thread);
  instance.Thread = nullptr;
  // What the thread posted last reaches the window now.
  RunPostedUi(instance);
}

}  // namespace tkdrv
