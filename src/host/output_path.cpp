// OutputRequest: the host writes a channel. Depending on the channel this
// changes a value in the data block or a station record, queues a request for
// the driver thread, starts or stops a history read, writes the history export
// file, forces a test value, or resets the communication. The host's thread is
// the UI thread, so event-list lines are added directly.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/win1250.h"
#include "core/request_queues.h"
#include "core/request_type.h"
#include "core/station_definitions.h"
#include "engine/port.h"
#include "history/history_read.h"
#include "history/history_store.h"
#include "host/channel_index.h"
#include "host/channel_io.h"
#include "host/channel_map.h"
#include "host/driver_instance.h"
#include "host/output_actions.h"
#include "platform/platform.h"
#include "protocol/conversions.h"
#include "ui/event_list.h"
#include "ui/file_problems.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

// The 8 value bytes of the host's record, read as each value type.
struct HostValue {
  // The host's 8 value bytes as one integer. Each accessor below narrows it to its low bits, so a
  // U8 read of 0x1234 gives 0x34, and I8, I16 and I32 read those bits as two's complement.
  uint64_t raw;
  uint8_t U8() const { return static_cast<uint8_t>(raw); }
  int8_t I8() const { return static_cast<int8_t>(U8()); }
  uint16_t U16() const { return static_cast<uint16_t>(raw); }
  int16_t I16() const { return static_cast<int16_t>(U16()); }
  uint32_t U32() const { return static_cast<uint32_t>(raw); }
  int32_t I32() const { return static_cast<int32_t>(U32()); }
  bool Bool() const { return U8() != 0; }
  // Reads the low 32 bits as the bit pattern of a float; memcpy does this without breaking the
  // aliasing rules that a pointer cast would break.
  float F32() const {
    float f;
    const uint32_t bits = U32();
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // All 64 bits read as a double bit pattern.
  double F64() const {
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
  }
};

// Truncated toward zero and kept within 32 bits (NaN gives 0).
int32_t TruncToInt32(double value) {
  // NaN is handled first because every comparison with NaN is false, and casting it would be
  // undefined. Examples: 3.9 gives 3, -3.9 gives -3, 1e12 gives 2147483647 and -1e12 gives
  // INT32_MIN.
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= 2147483647.0) return 2147483647;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}

std::string Decimal(long long value) {
  return std::to_string(value);
}

// Two decimals for event lines: 3.14159 gives "3.14" and 12.5 gives "12.50".
std::string Fixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Two upper-case hex digits with a leading zero, so 10 gives "0A". Used for the three address
// bytes of the QQ[..] texts.
std::string Hex2(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string NameOf(const StationRecord& s) {
  return std::string(s.Name.view());
}

// Unless given, param is 1 and bytes and block are empty. A failed insert is only logged, so the
// host's write is lost with no further notice.
void Queue(DataBlock& data, RequestEntry*& queue, int station, int32_t type, uint16_t param = 1,
           std::string_view bytes = {}, MemoryBlock* block = nullptr) {
  if (!InsertRequest(data, queue, static_cast<uint8_t>(station), block, bytes, param, type))
    Log(data, "InsertRequest", "out of memory, request dropped");
}

// A write past kMaxWaitingValues of its target replaced the target's last
// waiting value: every replacement goes to the log with the running counts;
// the first of a burst (see InsertRequest) also to the event list.
void ReportReplacement(DriverInstance& instance, const WriteReplacement& r,
                       const std::string& station, const std::string& target) {
  // Nothing is reported when the write replaced no waiting value.
  if (!r.Replaced) return;
  DataBlock& data = *instance.Data;
  Log(data, "WriteQueue",
      station + " " + target + ": " + Decimal(kMaxWaitingValues) +
          " values waiting, the last one replaced by the newest (" + Decimal(r.InEntry) +
          " in this entry, " + Decimal(static_cast<long long>(r.Total)) + " in all)");
  // Only the first replacement of a burst reaches the event list. A flood of writes therefore adds
  // one operator line, while the log keeps every replacement.
  if (r.BurstStarted) {
    std::string line = station + " - " + target;
    line += ": více než "_cp;
    line += Decimal(kMaxWaitingValues);
    line += " čekajících hodnot, poslední se nahrazuje nejnovější"_cp;
    AddEventLine(instance, line);
  }
}

// A station variable of the line protocol.
void WriteVariable(DriverInstance& instance, const VariableMatch& match, uint32_t type,
                   HostValue v) {
  DataBlock& data = *instance.Data;
  float value;
  // Every host type is widened to float. BOOL goes through I8, so a byte 0xFF gives -1. Any other
  // type leaves both the variable and the queue untouched.
  switch (type) {
    case TK_TYPE_BOOL:
    case TK_TYPE_I8:
      value = v.I8();
      break;
    case TK_TYPE_U8:
      value = v.U8();
      break;
    case TK_TYPE_U16:
      value = v.U16();
      break;
    case TK_TYPE_U32:
      value = static_cast<float>(v.U32());
      break;
    case TK_TYPE_I16:
      value = v.I16();
      break;
    case TK_TYPE_I32:
      value = static_cast<float>(v.I32());
      break;
    case TK_TYPE_FLOAT:
      value = v.F32();
      break;
    case TK_TYPE_DOUBLE:
      value = static_cast<float>(v.F64());
      break;
    default:
      return;
  }
  // match.Station is 1-based.
  StationRecord& station = *data.Stations[match.Station - 1];
  TarvikVar& var = *match.Var;
  {
    // The value is stored under the station's ImageLock. The event line then shows the float as
    // stored, e.g. QQ[01.0A.FF]=12.50.
    std::lock_guard lock(station.ImageLock);
    var.Value = value;
  }
  AddEventLine(instance, NameOf(station) + " - QQ[" + Hex2(var.Addr1) + "." + Hex2(var.Addr2) +
                             "." + Hex2(var.Addr3) + "]=" + Fixed2(value));
  // The report comes after the queueing and uses what QueueVariableRequest recorded in replaced.
  WriteReplacement replaced;
  if (!QueueVariableRequest(data, var, static_cast<uint8_t>(match.Station), 2, &replaced))
    Log(data, "InsertRequest", "out of memory, request dropped");
  ReportReplacement(instance, replaced, NameOf(station),
                    "QQ[" + Hex2(var.Addr1) + "." + Hex2(var.Addr2) + "." + Hex2(var.Addr3) + "]");
}

void StartHistoryFileRead(DriverInstance& instance) {
  DataBlock& data = *instance.Data;
  const int32_t state = data.HdbState.load();
  // A read starts only from a resting state. While positions or rows are being read, a second
  // start is ignored, so no second request is queued.
  if (state != kHdbIdle && state != kHdbChosen && state != kHdbStopped && state != kHdbTimedOut &&
      state != kHdbDone)
    return;
  AddEventLine(instance, "Start čtení HDB"_cp);
  data.HdbState = kHdbPositions;
  int32_t station, kind;
  {
    // Station and kind are read under ValueLock, which is the lock the HDB channels store them
    // under.
    std::lock_guard lock(data.ValueLock);
    station = data.HdbStation;
    kind = data.HdbKind;
  }
  // The explicit length 11 is needed because the literal starts with zero bytes. Built from a
  // plain char pointer, the string would end at the first of them. The appended last byte is the
  // kind plus 4, so kinds 1 to 8 give 5 to 12.
  std::string bytes("\x00\x00\x01\xBA\x01\x0D\xBA\x01\x0E\xBA\x01", 11);
  bytes.push_back(static_cast<char>(kind + 4));
  // The request goes on the read queue with param 0.
  Queue(data, data.ReadQueue, station, kTarvikRead, 0, bytes);
}

void StopHistoryFileRead(DriverInstance& instance) {
  DataBlock& data = *instance.Data;
  const int32_t state = data.HdbState.load();
  // Only a read in progress can be stopped; in every other state nothing changes.
  if (state != kHdbReading && state != kHdbPositions) return;
  AddEventLine(instance, "Přerušeno čtení HDB"_cp);
  // The state becomes kHdbStopped before the reset. The reset empties both queues, dropping any
  // HDB requests still waiting.
  data.HdbState = kHdbStopped;
  ResetCommunication(instance);
}

void ForceValue(DataBlock& data) {
  uint16_t address;
  double value;
  {
    // Address and value are copied under ValueLock, which the FORCE channels write under.
    std::lock_guard lock(data.ValueLock);
    address = data.ForceAddress;
    value = Real48ToDouble(data.ForceValue);
  }
  // Each station owns 500 addresses. For example, 1210 gives station 3 and item 210, which lands
  // in AnalogInImage[17].
  const int station = address / 500 + 1;
  const int item = address % 500;
  // An address for a station past StationCount, or for a station without a record, does nothing.
  if (station < 1 || station > data.StationCount || data.Stations[station - 1] == nullptr) return;
  StationRecord& s = *data.Stations[station - 1];
  std::lock_guard lock(s.ImageLock);
  // Items 1..96 set a binary input to 0 or 1, with any nonzero value giving 1. Items 193..256 set
  // an analog input. Item 0 and items 97..192 and 257..499 are ignored.
  if (item >= 1 && item <= 96) {
    s.BinarInImage[item - 1] = value != 0 ? 1 : 0;
  } else if (item >= 193 && item <= 256) {
    s.AnalogInImage[item - 193] = Real48FromDouble(value);
  }
}

// Driver-wide channels. True when the request ends here.
bool WriteDriverWide(DriverInstance& instance, uint32_t channel, uint32_t type, HostValue v) {
  DataBlock& data = *instance.Data;
  // Each channel acts only when the host type matches. A mismatched type is dropped silently but
  // still ends the request, except where a case returns false.
  auto is = [type](uint32_t wanted) { return type == wanted; };
  switch (channel) {
    case TK_CH_FRAMES_SENT:
      if (is(TK_TYPE_DOUBLE)) {
        std::lock_guard lock(data.ValueLock);
        data.FramesSent = Real48FromDouble(v.F64());
      }
      return false;  // goes on to a station channel 486, if there is one
    case TK_CH_INPUTS_BLOCKED:
      if (is(TK_TYPE_BOOL)) data.InputsBlocked = v.Bool();
      return true;
    case TK_CH_HISTORY_STATION:
      if (is(TK_TYPE_U8)) data.HistoryRequestStation = v.U8();
      return true;
    case TK_CH_HISTORY_KIND:
      if (is(TK_TYPE_U8)) {
        // The decoder checks history blocks against it on the driver thread.
        std::lock_guard lock(data.ValueLock);
        // Kinds outside 1..3 become 1.
        data.HistoryKind = (v.U8() >= 1 && v.U8() <= 3) ? v.U8() : 1;
      }
      return true;
    case TK_CH_HISTORY_ROW:
      if (is(TK_TYPE_U16)) {
        std::lock_guard lock(data.ValueLock);
        // Row indexes outside 1..kHistoryRowCount become 1.
        data.HistoryRowIndex = (v.U16() >= 1 && v.U16() <= kHistoryRowCount) ? v.U16() : 1;
      }
      return true;
    case TK_CH_HISTORY_READ:
      if (is(TK_TYPE_BOOL)) {
        // Rows are cleared before the read is queued, so any rows the read does not reach hold
        // zeros.
        ClearHistoryRows(data);
        QueueHistoryRead(data);
      }
      return true;
    case TK_CH_HISTORY_EXPORT:
      if (is(TK_TYPE_BOOL)) {
        std::string failed;
        // failed is filled only when writing the file itself failed. A missing station or missing
        // rows return false with failed empty, so no event line is added.
        if (!WriteExportFile(data, &failed) && !failed.empty())
          AddEventLine(instance, FileNotWrittenLine(failed));
      }
      return true;
    case TK_CH_HISTORY_SAVED:
      if (is(TK_TYPE_BOOL)) {
        std::lock_guard lock(data.ValueLock);
        data.HistoryFileSaved = v.Bool();
      }
      return true;
    case TK_CH_HISTORY_ALT_CODES:
      if (is(TK_TYPE_BOOL)) data.AltBlockCodes = v.Bool();
      return true;
    case TK_CH_BEEP:
      if (is(TK_TYPE_BOOL)) {
        std::lock_guard lock(data.ValueLock);  // the driver thread reads it per frame
        data.BeepEnabled = v.Bool();
      }
      return true;
    case TK_CH_HDB_STATION:
      if (is(TK_TYPE_I16)) {
        const int value = v.I16();
        // An out-of-range station sets kHdbBadChoice and keeps the previous HdbStation.
        if (value >= 1 && value <= data.StationCount) {
          {
            std::lock_guard lock(data.ValueLock);
            data.HdbStation = value;
          }
          data.HdbState = kHdbChosen;
          // The user position is refreshed only after a valid choice.
          RefreshUserPosition(data);
        } else {
          data.HdbState = kHdbBadChoice;
        }
      }
      return true;
    case TK_CH_HDB_KIND:
      if (is(TK_TYPE_I16)) {
        const int value = v.I16();
        // Only kinds 1..8 are accepted; any other value sets kHdbBadChoice and keeps HdbKind.
        if (value >= 1 && value <= 8) {
          {
            std::lock_guard lock(data.ValueLock);
            data.HdbKind = value;
          }
          data.HdbState = kHdbChosen;
        } else {
          data.HdbState = kHdbBadChoice;
        }
      }
      return true;
    case TK_CH_HDB_TIMEOUT:
      if (is(TK_TYPE_DOUBLE)) {
        std::lock_guard lock(data.ValueLock);
        data.HdbTimeout = Real48FromDouble(v.F64());
      }
      return true;
    case TK_CH_HDB_READ_START:
      if (is(TK_TYPE_BOOL)) StartHistoryFileRead(instance);
      return true;
    case TK_CH_HDB_READ_STOP:
      if (is(TK_TYPE_BOOL)) StopHistoryFileRead(instance);
      return true;
    case TK_CH_HDB_USER_POS:
      if (is(TK_TYPE_U16)) {
        {
          std::lock_guard lock(data.ValueLock);
          data.HdbUserPos = v.U16();
        }
        RefreshUserPosition(data);
      }
      return true;
    case TK_CH_SAVE_HISTORY:
      if (is(TK_TYPE_BOOL))
        SaveHistoryFiles(data,
                         [&instance](std::string_view line) { AddEventLine(instance, line); });
      return false;  // goes on to a station channel 65415, if there is one
    case TK_CH_RESET_COMMUNICATION:
      if (is(TK_TYPE_BOOL)) ResetCommunication(instance);
      return true;
    case TK_CH_FORCE_VALUE:
      if (is(TK_TYPE_DOUBLE)) {
        std::lock_guard lock(data.ValueLock);
        data.ForceValue = Real48FromDouble(v.F64());
      }
      return true;
    case TK_CH_FORCE_ADDRESS:
      if (is(TK_TYPE_DOUBLE)) {
        const double value = v.F64();
        // Truncated to 16 bits (the low 16 bits of the integer part).
        const double t = std::isfinite(value) ? std::trunc(value) : 0;
        // For example, 70000.7 truncates to 70000, and fmod keeps 4464. -1 stays -1 through fmod
        // and becomes 65535 in the uint16 cast. Infinity and NaN give 0.
        const auto low = static_cast<uint16_t>(static_cast<int64_t>(std::fmod(t, 65536.0)));
        std::lock_guard lock(data.ValueLock);
        data.ForceAddress = low;
      }
      return true;
    case TK_CH_FORCE_ENABLE: {
      bool enabled;
      {
        std::lock_guard lock(data.ValueLock);
        // A write of another type still runs the rest: the stored flag is read again and, when
        // set, the forced value is applied again.
        if (is(TK_TYPE_BOOL)) data.ForceEnable = v.Bool();
        enabled = data.ForceEnable != 0;
      }
      // ForceValue runs after the lock is released because it takes ValueLock itself.
      if (enabled) ForceValue(data);
      return true;
    }
    default:
      // Unknown channels go on to the station lookup.
      return false;
  }
}

void WriteBlockElement(DriverInstance& instance, int stationNo, const ChannelMatch& match,
                       uint32_t type, HostValue v) {
  DataBlock& data = *instance.Data;
  StationRecord& s = *data.Stations[stationNo - 1];
  MemoryBlock& block = *match.Block;
  const int i = match.Index - 1;
  // Only items whose direction byte is 2 or 3 accept writes.
  const uint8_t direction = block.ItemDirections.byte(i);
  if (direction != 2 && direction != 3) return;
  // The index is the item type: 1 U8, 2 U16, 3 I16, 4 U32, 5 I32, 6 DOUBLE. kSize gives the number
  // of stored bytes, which is 0 for type 6 because that type is encoded separately.
  static constexpr uint32_t kHostType[7] = {0,           TK_TYPE_U8,  TK_TYPE_U16,   TK_TYPE_I16,
                                            TK_TYPE_U32, TK_TYPE_I32, TK_TYPE_DOUBLE};
  static constexpr std::size_t kSize[7] = {0, 1, 2, 2, 4, 4, 0};
  const uint8_t itemType = block.ItemTypes.byte(i);
  // The write is dropped when the host type differs from the item's type, or when the item type is
  // outside 1..6.
  if (itemType >= 1 && itemType <= 6 && type == kHostType[itemType]) {
    ShortString<4> stored;
    {
      std::lock_guard lock(s.ImageLock);
      ShortString<4>& item = block.ItemValues[i];
      if (itemType == 6) {
        // The double is first rounded through Real48, so the 3-byte encoding starts from the value
        // a Real48 would hold.
        const long double rounded = Real48ToLongDouble(Real48FromDouble(v.F64()));
        item.assign(Real3Encode(rounded).view());
      } else {
        const std::size_t n = kSize[itemType];
        // This copies the first n bytes of raw as they lie in memory. The item's length grows to n
        // when shorter and stays as it is when longer.
        std::memcpy(item.data(), &v.raw, n);
        if (item.size() < n) item.length = static_cast<uint8_t>(n);
      }
      // The copy taken under the lock is what gets queued, so the request carries exactly the
      // stored bytes.
      stored = item;
    }
    WriteReplacement replaced;
    // The request carries the block pointer, with the 1-based item index as param.
    if (!InsertRequest(data, data.WriteQueue, static_cast<uint8_t>(stationNo), &block,
                       stored.view(), static_cast<uint16_t>(match.Index), kWriteMemoryBlockItem,
                       &replaced))
      Log(data, "InsertRequest", "out of memory, request dropped");
    ReportReplacement(instance, replaced, NameOf(s),
                      "MB[" + Decimal(block.Addr) + "][" + Decimal(match.Index) + "]");
  }
}

// Station channels.
void WriteStation(DriverInstance& instance, const ChannelMatch& match, uint32_t type, HostValue v) {
  DataBlock& data = *instance.Data;
  const int no = match.Station;
  StationRecord& s = *data.Stations[no - 1];
  const int i = match.Index - 1;
  const std::string name = NameOf(s);
  const bool isBool = type == TK_TYPE_BOOL;
  const bool isDouble = type == TK_TYPE_DOUBLE;

  auto command = [&](RequestEntry*& queue, int32_t requestType, const char* suffix) {
    Queue(data, queue, no, requestType);
    AddEventLine(instance, name + suffix);
  };
  auto setFlag = [&](uint8_t& flag) {
    std::lock_guard lock(s.ImageLock);
    flag = v.Bool();
  };

  switch (match.Kind) {
    case kKindBO: {
      // Indexes past NumBinarOut are ignored.
      if (!isBool || match.Index > s.NumBinarOut) return;
      const uint8_t value = v.Bool();
      {
        std::lock_guard lock(s.ImageLock);
        // An unchanged output returns early, with no event line and no request.
        if (s.BinarOutImage[i] == value) return;
        s.BinarOutImage[i] = value;
      }
      AddEventLine(instance, name + " - BO" + Decimal(match.Index) + "=" + Decimal(value));
      // A dial-up station gets its outputs when it calls in.
      if (s.Phone.empty()) {
        Queue(data, data.WriteQueue, no, kWriteBinarOut);
      }
      return;
    }
    case kKindCT:
      // A counter write changes only the image; there is no event line and no request.
      if (isDouble && match.Index <= s.NumCounterIn) {
        std::lock_guard lock(s.ImageLock);
        s.Counters[i].Value = Real48FromDouble(v.F64());
      }
      return;
    case kKindMO: {
      if (!isDouble || match.Index > s.NumMemoryOut) return;
      const Real48 value = Real48FromDouble(v.F64());
      {
        std::lock_guard lock(s.ImageLock);
        // The values are compared after conversion to Real48, so a double that rounds to the
        // stored Real48 counts as unchanged.
        if (s.MemoryOutDefs[i].Value == value) return;
        s.MemoryOutDefs[i].Value = value;
      }
      AddEventLine(instance,
                   name + " - MO" + Decimal(match.Index) + "=" + Fixed2(Real48ToDouble(value)));
      // The request carries the output's 1-based index.
      Queue(data, data.WriteQueue, no, kWriteMemoryOut, static_cast<uint16_t>(match.Index));
      return;
    }
    case kKindErrorNoAnswer: {
      if (!isDouble) return;
      // The value is truncated toward zero and clamped, so 7.8 gives 7.
      const int32_t count = TruncToInt32(v.F64());
      {
        std::lock_guard lock(s.ImageLock);
        s.NoAnswerCount = count;
      }
      AddEventLine(instance,
                   name + std::string(" - nastavení počítadla chyb = "_cp) + Decimal(count));
      return;
    }
    case kKindMsgCounter: {
      if (!isDouble) return;
      const int32_t count = TruncToInt32(v.F64());
      {
        std::lock_guard lock(s.ImageLock);
        s.MessageCount = count;
      }
      AddEventLine(instance,
                   name + std::string(" - nastavení počítadla zpráv = "_cp) + Decimal(count));
      return;
    }
    case kKindOutReadAImeldor:
      if (isBool) command(data.ReadQueue, kReadAnalogInGroups, " - AI zelmor");
      return;
    case kKindOutReadCT:
      if (isBool) command(data.ReadQueue, kReadCounters, " - CT");
      return;
    case kKindOutWriteBO:
      if (isBool) command(data.WriteQueue, kWriteBinarOut, " - BO");
      return;
    case kKindBiNewBI:
      if (isBool) setFlag(s.NewBinarIn);
      return;
    case kKindBiNewAI:
      if (isBool) setFlag(s.NewAnalogIn);
      return;
    case kKindBiNewCT:
      if (isBool) setFlag(s.NewCounterIn);
      return;
    case kKindBiNewMI:
      if (isBool) setFlag(s.NewMemoryIn);
      return;
    case kKindBiNewErrControl:
      if (isBool) setFlag(s.NewErrControl);
      return;
    case kKindInActiveMessage:
      if (isBool) setFlag(s.ActiveMessage);
      return;
    case kKindOutReadBI:
      if (isBool) command(data.ReadQueue, kReadBinarIn, " - BI");
      return;
    case kKindOutReadKI: {
      if (!isBool) return;
      // When PhoneDialFlag is set, the KI read becomes a single kReadKI request.
      if (s.PhoneDialFlag != 0) {
        Queue(data, data.ReadQueue, no, kReadKI);
        AddEventLine(instance, name + " - KI");
      } else {
        // Otherwise the memory inputs are read. When MemoryInBlockRead is set, one request with
        // param 1 is queued; else one request per input, carrying its 1-based index. With zero
        // inputs nothing is queued, but the line is still added.
        if (s.MemoryInBlockRead != 0) {
          Queue(data, data.ReadQueue, no, kReadMemoryIn, 1);
        } else {
          for (int item = 1; item <= s.NumMemoryIn; ++item)
            Queue(data, data.ReadQueue, no, kReadMemoryIn, static_cast<uint16_t>(item));
        }
        char count[8];
        // "%2d" pads to width 2, so 5 inputs give " 5 x MI".
        std::snprintf(count, sizeof count, "%2d", s.NumMemoryIn);
        AddEventLine(instance, name + " - " + count + " x MI");
      }
      return;
    }
    case kKindOutWriteKO:
      if (isBool) command(data.WriteQueue, kWriteKO, " - KO");
      return;
    case kKindOutReadAI:
      if (isBool) command(data.ReadQueue, kReadAnalogInMemory, " - AI tarvik");
      return;
    case kKindOutConnectModem:
      if (!isBool) return;
      // True connects and false hangs up. HangUp acts on whichever station is connecting, which
      // need not be this one.
      if (v.Bool()) {
        ConnectModem(instance, no);
      } else {
        HangUp(instance);
      }
      return;
    case kKindOutWriteAllBoMo:
      if (!isBool) return;
      // The BO request is queued only for stations with outputs, then one MO request per memory
      // output. This write is recorded in the log, not in the event list.
      if (s.NumBinarOut > 0) {
        Queue(data, data.WriteQueue, no, kWriteBinarOut);
      }
      for (int item = 1; item <= s.NumMemoryOut; ++item) {
        Queue(data, data.WriteQueue, no, kWriteMemoryOut, static_cast<uint16_t>(item));
      }
      Log(data, "Stanice no." + Decimal(no), "reinit BO+MO");
      return;
    case kKindBlockElement:
      WriteBlockElement(instance, no, match, type, v);
      return;
    case kKindBlockRead:
      if (!isBool) return;
      // The request names the block through its pointer, with param 1.
      Queue(data, data.ReadQueue, no, kReadMemoryBlock, 1, {}, match.Block);
      AddEventLine(instance, name + std::string(" - čtení MB (memory block)"_cp));
      return;
    default:
      return;  // input-only kinds
  }
}

}  // namespace

void ClearHistoryRows(DataBlock& data) {
  std::lock_guard lock(data.ValueLock);
  // There is nothing to clear before Init has allocated the rows.
  if (data.HistoryRows == nullptr) return;
  for (int r = 0; r < kHistoryRowCount; ++r) {
    HistoryRow& row = data.HistoryRows[r];
    std::memset(row.DateTime, 0, sizeof row.DateTime);
    // Each value holds the number 0. The values are read back (channels
    // 60010..60017, the export file) as 3-byte reals of the wire, whose form
    // of 0 is three zero bytes; the one character "0" would read back as 2^-16.
    for (ShortString<3>& value : row.Values) value.assign(std::string_view("\0\0\0", 3));
  }
}

std::string ExportFileName(const DataBlock& data, const HistoryRow& row, uint8_t address) {
  char text[16];
  if (address < 100) {
    // Addresses below 100 give two digits, so 7 gives "07". From 100 on they give a letter and a
    // digit: 123 gives 'A' + 2 = 'C' and 3, so "C3".
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(address));
  } else {
    std::snprintf(text, sizeof text, "%c%u", 'A' + (address - 100) / 10,
                  static_cast<unsigned>((address - 100) % 10));
  }
  std::string name(data.CucPath.view());
  name += text;
  // Next comes one digit each for HistoryKind and the row's first byte, both mod 10, then the next
  // two bytes with at least two digits each. Kind 1 with bytes 15, 3 and 14 gives "150314", so
  // address 7 yields CucPath + "07150314.CUC".
  std::snprintf(text, sizeof text, "%u%u%02u%02u", static_cast<unsigned>(data.HistoryKind % 10),
                static_cast<unsigned>(row.DateTime[0] % 10), static_cast<unsigned>(row.DateTime[1]),
                static_cast<unsigned>(row.DateTime[2]));
  name += text;
  name += ".CUC";
  return name;
}

bool WriteExportFile(DataBlock& data, std::string* failedName) {
  // A HistoryStation outside 1..StationCount leaves station null.
  const int stationNo = data.HistoryStation;
  const StationRecord* station =
      (stationNo >= 1 && stationNo <= data.StationCount) ? data.Stations[stationNo - 1] : nullptr;
  std::string bytes;
  std::string name;
  {
    std::lock_guard lock(data.ValueLock);
    // With no station or no rows, HistoryFileSaved becomes 0 and failedName is left untouched.
    if (station == nullptr || data.HistoryRows == nullptr) {
      data.HistoryFileSaved = 0;
      return false;
    }
    // The name comes from row 1 when the station has a TarvikVarList, else from row 0.
    const HistoryRow& nameRow = data.HistoryRows[station->TarvikVarList != nullptr ? 1 : 0];
    name = ExportFileName(data, nameRow, station->Address);
    bytes.reserve(kHistoryRowCount * kExportRowBytes);
    // Each row gives its 7 DateTime bytes and 3 bytes per value, 31 bytes in all.
    for (int r = 0; r < kHistoryRowCount; ++r) {
      const HistoryRow& row = data.HistoryRows[r];
      bytes.append(reinterpret_cast<const char*>(row.DateTime), 7);
      for (const ShortString<3>& value : row.Values) bytes.append(value.data(), 3);
    }
  }
  // The file is replaced only once the new one is complete.
  const bool ok = platform::WriteFileAtomically(name, bytes.data(), bytes.size());
  if (!ok) {
    Log(data, "Export", std::string("file not written: ") + name);
    if (failedName != nullptr) *failedName = name;
  }
  // ValueLock is taken again only to record the outcome. The file I/O therefore runs without it,
  // and host writes that need it are not held up.
  std::lock_guard lock(data.ValueLock);
  data.HistoryFileSaved = ok ? 1 : 0;
  return ok;
}

void ResetCommunication(DriverInstance& instance) {
  DataBlock& data = *instance.Data;
  // Both queues are emptied before the line is reset.
  ClearQueue(data, data.ReadQueue);
  ClearQueue(data, data.WriteQueue);
  ResetLineFromHost(instance, kLineResetReceive | kLineResetLastRequest | kLineResetCommState);
}

void ConnectModem(DriverInstance& instance, int station) {
  DataBlock& data = *instance.Data;
  // The [COM] settings are applied before the station is marked as connecting.
  ApplyPortSettings(instance);
  StationRecord& s = *data.Stations[station - 1];
  {
    std::lock_guard lock(s.ImageLock);
    s.ModemConnecting = 1;
  }
}

void HangUp(DriverInstance& instance) {
  DataBlock& data = *instance.Data;
  ClearQueue(data, data.ReadQueue);
  ClearQueue(data, data.WriteQueue);
  ResetLineFromHost(instance, kLineResetReceive | kLineResetCommState);
  int connected = 0;
  // When several slots are connecting, the last one wins.
  for (int slot = 1; slot <= data.StationCount; ++slot) {
    const StationRecord* s = data.Stations[slot - 1];
    if (s != nullptr && s->ModemConnecting != 0) connected = slot;
  }
  // connected is found before the flags are cleared below, because afterwards no slot would be
  // connecting.
  if (connected != 0) WriteFrame(instance, "\r", 254);
  Log(data, "close", "communication !!!!");
  for (int slot = 1; slot <= data.StationCount; ++slot) {
    StationRecord* s = data.Stations[slot - 1];
    if (s == nullptr) continue;
    std::lock_guard lock(s->ImageLock);
    s->NowComm = 0;
    s->ModemConnected = 0;
    s->ModemConnecting = 0;
  }
  if (connected != 0) {
    StationRecord& s = *data.Stations[connected - 1];
    std::lock_guard lock(s.ImageLock);
    // Only the station found connecting gets CommError. It is set after the general clearing, so
    // that clearing does not undo it.
    s.CommError = 1;
  }
}

void ChannelOutputRequest(DriverInstance& instance, uint32_t channel, uint32_t type,
                          uint64_t value) {
  // Nothing happens for an instance without a data block.
  if (instance.Data == nullptr) return;
  DataBlock& data = *instance.Data;
  const HostValue v{value};
  // Channel numbers are 16-bit; the export passes them as 32 bits.
  const auto ch = static_cast<uint16_t>(channel);

  VariableMatch variable;
  // Order matters: line-protocol variables claim a channel first, then driver-wide channels, then
  // station channels. FRAMES_SENT and SAVE_HISTORY fall through to the station lookup as well.
  if (LookupVariable(data, ch, variable)) {
    WriteVariable(instance, variable, type, v);
    return;
  }
  if (WriteDriverWide(instance, ch, type, v)) return;

  ChannelMatch match;
  // A channel that matches none of these is ignored.
  if (LookupChannel(data, ch, match)) WriteStation(instance, match, type, v);
}

}  // namespace tkdrv
