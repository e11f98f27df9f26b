// GetInput and InputRequest: the host reads channels and asks for station
// variables to be read at once.
//
// Every value the driver thread may be changing is copied out under a short
// lock (the station's ImageLock for station values, DataBlock::ValueLock for
// driver-wide ones), so the host always receives a whole value: the one before
// the change or the one after it. GetInput allocates nothing.
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/allocation.h"
#include "core/request_queues.h"
#include "core/request_type.h"
#include "core/station_definitions.h"
#include "history/history_store.h"
#include "host/channel_index.h"
#include "host/channel_io.h"
#include "host/channel_map.h"
#include "host/driver_instance.h"
#include "platform/platform.h"
#include "protocol/conversions.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

// Writes the raw bytes of value at the start of the record's value area and leaves the bytes after
// it as they were, so a 2-byte write over an older 8-byte value keeps that value's upper six
// bytes.
template <class T>
void Put(TkValueRecord* record, T value) {
  static_assert(sizeof(T) <= 8);
  std::memcpy(record->value, &value, sizeof(T));
}

// Only the first value byte is set, to 1 or 0.
void PutBool(TkValueRecord* record, bool value) {
  record->value[0] = value ? 1 : 0;
}

// Text types: offset 4 holds the host's buffer pointer.
char* TextBuffer(const TkValueRecord* record) {
  // Text records carry a pointer to the host's buffer, not the text. Copying it byte by byte reads
  // it whatever its alignment, since it starts four bytes into the record.
  char* p = nullptr;
  std::memcpy(&p, record->value, sizeof p);
  return p;
}

// Real48 and double values delivered as type 10.
bool PutDouble(TkValueRecord* record, uint32_t type, double value) {
  // Writes nothing when the host asked for any type other than double, so a mismatched request
  // leaves the record as the host passed it. The caller needs no type check of its own.
  if (type != TK_TYPE_DOUBLE) return false;
  Put(record, value);
  return true;
}

// A line-protocol variable, converted to the type the host asks for.
void DeliverVariable(const StationRecord& station, const TarvikVar& var, TkValueRecord* record) {
  const uint32_t type = record->type;
  float value;
  {
    // Only the float is copied under the lock. The conversions below work on that copy, so the
    // lock is held only briefly.
    std::lock_guard lock(station.ImageLock);
    value = var.Value;
  }
  // Truncated toward zero; values beyond 32 bits wrap instead of being undefined.
  auto truncated = [value]() -> uint32_t {
    const double t = std::trunc(static_cast<double>(value));
    if (!std::isfinite(t)) return 0;
    // fmod keeps the sign, and the int64 cast then wraps it into 32 bits. For example, -1.0 gives
    // 0xFFFFFFFF, which the U8 case narrows to 255, and 4294967297.0 gives 1. Infinities and NaN
    // give 0.
    return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(t, 4294967296.0)));
  };
  switch (type) {
    case TK_TYPE_BOOL:
      // True only for exactly 1.0. A value of 2.0 or 0.5 reads as false.
      PutBool(record, value == 1.0f);
      break;
    case TK_TYPE_U8:
    // Signed and unsigned types of the same width share one case, because the low bits are the
    // same. For example, -1.0 read as I8 gives the byte 255, which is -1.
    case TK_TYPE_I8:
      Put(record, static_cast<uint8_t>(truncated()));
      break;
    case TK_TYPE_U16:
    case TK_TYPE_I16:
      Put(record, static_cast<uint16_t>(truncated()));
      break;
    case TK_TYPE_U32:
    case TK_TYPE_I32:
      Put(record, truncated());
      break;
    case TK_TYPE_FLOAT:
      Put(record, value);
      break;
    case TK_TYPE_DOUBLE:
      Put(record, static_cast<double>(value));
      break;
    case TK_TYPE_TEXT: {
      char* buffer = TextBuffer(record);
      if (buffer == nullptr) break;
      // The first 33 characters and a terminating zero (hosts hand 256-byte text buffers).
      std::lock_guard lock(station.ImageLock);
      // The lock is taken a second time because the text is read here, not the float copied above.
      const std::size_t n = var.Text.size() < 33 ? var.Text.size() : 33;
      std::memcpy(buffer, var.Text.data(), n);
      buffer[n] = 0;
      break;
    }
    default:
      break;
  }
}

// Driver-wide channels. True when the channel is one of them (answered or not).
bool DeliverDriverWide(DriverInstance& instance, uint32_t channel, TkValueRecord* record) {
  DataBlock& data = *instance.Data;
  const uint32_t type = record->type;

  // Six date and time bytes of one history row. A row index outside 1..kHistoryRowCount falls back
  // to row 1 and is never rejected. The other two history ranges use the same fallback.
  if (channel >= TK_CH_HISTORY_ROW_DATE && channel < TK_CH_HISTORY_ROW_DATE + 6) {
    if (type != TK_TYPE_U8) return true;
    std::lock_guard lock(data.ValueLock);
    if (data.HistoryRows == nullptr) return true;
    const int row = (data.HistoryRowIndex >= 1 && data.HistoryRowIndex <= kHistoryRowCount)
                        ? data.HistoryRowIndex
                        : 1;
    Put(record, data.HistoryRows[row - 1].DateTime[channel - TK_CH_HISTORY_ROW_DATE]);
    return true;
  }
  // Eight values per row. Each is a 3-byte real that is decoded, then widened to double.
  if (channel >= TK_CH_HISTORY_ROW_VALUE && channel < TK_CH_HISTORY_ROW_VALUE + 8) {
    if (type != TK_TYPE_DOUBLE) return true;
    std::lock_guard lock(data.ValueLock);
    if (data.HistoryRows == nullptr) return true;
    const int row = (data.HistoryRowIndex >= 1 && data.HistoryRowIndex <= kHistoryRowCount)
                        ? data.HistoryRowIndex
                        : 1;
    const ShortString<3>& v = data.HistoryRows[row - 1].Values[channel - TK_CH_HISTORY_ROW_VALUE];
    Put(record, static_cast<double>(Real3Decode(v.view())));
    return true;
  }
  if (channel >= TK_CH_HISTORY_ROW_BIT && channel < TK_CH_HISTORY_ROW_BIT + 192) {
    if (type != TK_TYPE_BOOL) return true;
    // The 192 bit channels are 8 values of 24 bits each, counted from the lowest bit of byte 0.
    // For example, offset 47 gives value 1, byte 2, bit 7, and offset 50 gives value 2, byte 0,
    // bit 2.
    const uint32_t w = channel - TK_CH_HISTORY_ROW_BIT;
    const uint32_t valueNo = w / 24;  // 0-based
    const uint32_t byteNo = (w % 24) / 8;
    const uint32_t bit = (w % 24) % 8;
    std::lock_guard lock(data.ValueLock);
    if (data.HistoryRows == nullptr) return true;
    const int row = (data.HistoryRowIndex >= 1 && data.HistoryRowIndex <= kHistoryRowCount)
                        ? data.HistoryRowIndex
                        : 1;
    const ShortString<3>& v = data.HistoryRows[row - 1].Values[valueNo];
    PutBool(record, (v.byte(byteNo) >> bit) & 1);
    return true;
  }
  // Read under ValueLock, so the host sees the six date and time words as one set.
  if (channel >= TK_CH_HDB_POS_DATE && channel < TK_CH_HDB_POS_DATE + 6) {
    if (type != TK_TYPE_U16) return true;
    std::lock_guard lock(data.ValueLock);
    Put(record, data.HdbPosDateTime[channel - TK_CH_HDB_POS_DATE]);
    return true;
  }
  if (channel >= TK_CH_HDB_RECORD_WORD && channel <= TK_CH_HDB_RECORD_VALUE) {
    // WORD expects U16 and TIME expects U32. Every other channel in this range expects float.
    const uint32_t wanted = channel == TK_CH_HDB_RECORD_WORD   ? TK_TYPE_U16
                            : channel == TK_CH_HDB_RECORD_TIME ? TK_TYPE_U32
                                                               : TK_TYPE_FLOAT;
    if (type != wanted) return true;
    HistoryRecord hr;
    // When no record is found at the user position, the host's record is returned untouched.
    if (!UserPositionRecord(data, hr)) return true;
    if (channel == TK_CH_HDB_RECORD_WORD) {
      Put(record, hr.Word0);
    } else if (channel == TK_CH_HDB_RECORD_TIME) {
      Put(record, hr.Time);
    } else {
      // The sample as the host is shown it: its scientific text read back; the
      // infinity and NaN texts are no number and give -1.0.
      const bool isNumber = TarvikRealToText(hr.Sample).size() == 23;
      const long double value = isNumber ? TarvikRealToValue(hr.Sample) : -1.0L;
      Put(record, static_cast<float>(value));
    }
    return true;
  }

  // HistoryBusy and HdbState are read through their atomic loads without ValueLock.
  // HistoryFileSaved needs the lock.
  switch (channel) {
    case TK_CH_HISTORY_BUSY:
      if (type == TK_TYPE_BOOL) PutBool(record, data.HistoryBusy.load() != 0);
      return true;
    case TK_CH_HISTORY_SAVED:
      if (type == TK_TYPE_BOOL) {
        std::lock_guard lock(data.ValueLock);
        PutBool(record, data.HistoryFileSaved != 0);
      }
      return true;
    case TK_CH_HDB_STATE:
      if (type == TK_TYPE_I16) Put(record, static_cast<int16_t>(data.HdbState.load()));
      return true;
    case TK_CH_HOST_BUFFER:
      if (type == TK_TYPE_BUFFER) {
        uint8_t* buffer;
        {
          std::lock_guard lock(data.ValueLock);
          buffer = data.HostBuffer;
        }
        const uint16_t word = 66;
        // Buffer descriptor: a type byte, the word 66 and the host buffer pointer. Value offset 3
        // is record offset 7, so the record must have room for the pointer after those seven
        // bytes.
        record->value[0] = kHostBufferType;
        std::memcpy(record->value + 1, &word, sizeof word);
        std::memcpy(record->value + 3, &buffer, sizeof buffer);
      }
      return true;
    default:
      break;
  }

  // The remaining driver-wide numbers read one plain field each.
  std::lock_guard lock(data.ValueLock);
  switch (channel) {
    case TK_CH_CYCLE_TIME:
      PutDouble(record, type, data.CycleTime);
      return true;
    case TK_CH_HDB_STATION:
      if (type == TK_TYPE_I16) Put(record, static_cast<int16_t>(data.HdbStation));
      return true;
    case TK_CH_HDB_KIND:
      if (type == TK_TYPE_I16) Put(record, static_cast<int16_t>(data.HdbKind));
      return true;
    case TK_CH_HDB_STATION_USER_POS:
      if (type == TK_TYPE_U32) Put(record, static_cast<uint32_t>(data.HdbStationUserPos));
      return true;
    case TK_CH_HDB_TOP:
      if (type == TK_TYPE_U32) Put(record, static_cast<uint32_t>(data.HdbTop));
      return true;
    case TK_CH_HDB_VAR13:
      if (type == TK_TYPE_I32) Put(record, data.HdbVar13);
      return true;
    case TK_CH_HDB_CAPACITY:
      if (type == TK_TYPE_I32) Put(record, data.HdbCapacity);
      return true;
    case TK_CH_HDB_ELAPSED:
      PutDouble(record, type, Real48ToDouble(data.HdbElapsed));
      return true;
    case TK_CH_HDB_TIMEOUT:
      PutDouble(record, type, Real48ToDouble(data.HdbTimeout));
      return true;
    case TK_CH_HDB_USER_POS:
      if (type == TK_TYPE_U16) Put(record, data.HdbUserPos);
      return true;
    case TK_CH_FORCE_VALUE:
      PutDouble(record, type, Real48ToDouble(data.ForceValue));
      return true;
    case TK_CH_FORCE_ADDRESS:
      PutDouble(record, type, static_cast<double>(data.ForceAddress));
      return true;
    case TK_CH_FORCE_ENABLE:
      if (type == TK_TYPE_BOOL) PutBool(record, data.ForceEnable != 0);
      return true;
    default:
      return false;
  }
}

// Copies exactly size bytes and adds no terminator. Each caller either terminates the text or
// clears the buffer first.
void CopyText(char* buffer, const char* text, std::size_t size) {
  std::memcpy(buffer, text, size);
}

// A station value of kind match.Kind.
void DeliverStation(const StationRecord& s, const ChannelMatch& match, TkValueRecord* record) {
  const uint32_t type = record->type;
  // match.Index counts from 1. The station arrays are indexed from 0.
  const int i = match.Index - 1;
  // The lock is held for the whole switch. This covers the block element read, which goes through
  // match.Block rather than the station's own arrays.
  std::lock_guard lock(s.ImageLock);
  switch (match.Kind) {
    case kKindBI:
      // The delivered input is the image bit inverted by its XOR mask. Image 1 with mask 1 reads
      // false.
      if (type == TK_TYPE_BOOL) PutBool(record, (s.BinarInImage[i] != 0) != (s.BinarInXor[i] != 0));
      return;
    case kKindBO:
      if (type == TK_TYPE_BOOL) PutBool(record, s.BinarOutImage[i] != 0);
      return;
    case kKindAI:
      PutDouble(record, type, Real48ToDouble(s.AnalogInImage[i]));
      return;
    case kKindCT:
      PutDouble(record, type, Real48ToDouble(s.Counters[i].Value));
      return;
    case kKindMI:
      PutDouble(record, type, Real48ToDouble(s.MemoryInDefs[i].Value));
      return;
    case kKindMO:
      PutDouble(record, type, Real48ToDouble(s.MemoryOutDefs[i].Value));
      return;
    case kKindErrorNoAnswer:
      PutDouble(record, type, s.NoAnswerCount);
      return;
    case kKindErrorInMess:
      PutDouble(record, type, s.ErrorInMessCount);
      return;
    case kKindSilenceTime:
      PutDouble(record, type, Real48ToDouble(s.SilenceTimer));
      return;
    case kKindSleepTime:
      PutDouble(record, type, Real48ToDouble(s.SleepTimer));
      return;
    case kKindErrCount:
      PutDouble(record, type, s.ErrCounter);
      return;
    case kKindVideo:
      if (type == TK_TYPE_TEXT) {
        char* buffer = TextBuffer(record);
        if (buffer == nullptr) return;
        // The whole line of 256 bytes; the last is always the terminating zero.
        CopyText(buffer, s.VideoLines[i], 255);
        buffer[255] = 0;
      }
      return;
    case kKindInNowComm:
      if (type == TK_TYPE_BOOL) PutBool(record, s.NowComm != 0);
      return;
    case kKindInLastComErr:
      if (type == TK_TYPE_BOOL) PutBool(record, s.CommError != 0);
      return;
    case kKindBiNewBI:
      if (type == TK_TYPE_BOOL) PutBool(record, s.NewBinarIn != 0);
      return;
    case kKindBiNewAI:
      if (type == TK_TYPE_BOOL) PutBool(record, s.NewAnalogIn != 0);
      return;
    case kKindBiNewCT:
      if (type == TK_TYPE_BOOL) PutBool(record, s.NewCounterIn != 0);
      return;
    case kKindBiNewMI:
      if (type == TK_TYPE_BOOL) PutBool(record, s.NewMemoryIn != 0);
      return;
    case kKindBiNewErrControl:
      if (type == TK_TYPE_BOOL) PutBool(record, s.NewErrControl != 0);
      return;
    case kKindInConnectingModem:
      if (type == TK_TYPE_BOOL) PutBool(record, s.ModemConnecting != 0);
      return;
    case kKindInConnectedModem:
      if (type == TK_TYPE_BOOL) PutBool(record, s.ModemConnected != 0);
      return;
    case kKindInActiveMessage:
      if (type == TK_TYPE_BOOL) PutBool(record, s.ActiveMessage != 0);
      return;
    case kKindBlockElement: {
      const MemoryBlock& block = *match.Block;
      const ShortString<4>& stored = block.ItemValues[i];
      const uint8_t itemType = block.ItemTypes.byte(i);
      // The item type code selects the only host type that is answered. Codes 2 and 3 are both 2
      // bytes and differ only in signedness. Code 6 is a 3-byte real that is decoded, and its size
      // entry of 0 is never used for a copy.
      static constexpr uint32_t kHostType[7] = {
          0, TK_TYPE_U8, TK_TYPE_U16, TK_TYPE_I16, TK_TYPE_U32, TK_TYPE_I32, TK_TYPE_DOUBLE};
      static constexpr std::size_t kSize[7] = {0, 1, 2, 2, 4, 4, 0};
      // A code outside 1..6, or a host type that does not match the code, leaves the record
      // unchanged. For example, code 4 is answered only for a U32 request, and then 4 raw bytes
      // are copied.
      if (itemType < 1 || itemType > 6 || type != kHostType[itemType]) return;
      if (itemType == 6) {
        Put(record, static_cast<double>(Real3Decode(stored.view())));
      } else {
        std::memcpy(record->value, stored.data(), kSize[itemType]);
      }
      return;
    }
    case kKindMsgCounter:
      PutDouble(record, type, s.MessageCount);
      return;
    case kKindName:
      if (type == TK_TYPE_TEXT) {
        char* buffer = TextBuffer(record);
        if (buffer == nullptr) return;
        // The name, then zeros to 81 bytes.
        std::memset(buffer, 0, 81);
        CopyText(buffer, s.Name.data(), s.Name.size());
      }
      return;
    default:
      return;  // output channels: nothing to read
  }
}

// Statistics channels 486..499.
void DeliverStatistics(DriverInstance& instance, uint32_t channel, TkValueRecord* record) {
  DataBlock& data = *instance.Data;
  const uint32_t type = record->type;
  if (channel == TK_CH_MEMORY) {
    // The byte count is narrowed to 32 bits.
    if (type == TK_TYPE_I32) Put(record, static_cast<int32_t>(AllocatedBytes()));
    return;
  }
  // Every other statistics channel is answered only as a double.
  if (type != TK_TYPE_DOUBLE) return;
  if (channel == TK_CH_QUEUED_ALL || channel == TK_CH_QUEUED_WRITES) {
    // The queue counts take the queue lock themselves.
    double count = CountQueue(data, data.WriteQueue);
    if (channel == TK_CH_QUEUED_ALL) count += CountQueue(data, data.ReadQueue);
    Put(record, count);
    return;
  }
  std::lock_guard lock(data.ValueLock);
  switch (channel) {
    case TK_CH_FRAMES_SENT:
      Put(record, Real48ToDouble(data.FramesSent));
      break;
    case TK_CH_RESERVED_488:
      // This channel always reads 0.0.
      Put(record, 0.0);
      break;
    case TK_CH_SINCE_LAST_ANSWER:
      Put(record, Real48ToDouble(data.SinceLastAnswer));
      break;
    case TK_CH_CURRENT_TYPE:
      Put(record, static_cast<double>(data.CurrentType));
      break;
    case TK_CH_GLOBAL_SLEEP:
      Put(record, Real48ToDouble(data.GlobalSleep));
      break;
    case TK_CH_FRAMES_RECEIVED:
      Put(record, Real48ToDouble(data.FramesReceived));
      break;
    case TK_CH_CURRENT_STATION:
      Put(record, static_cast<double>(data.CurrentStation));
      break;
    case TK_CH_COMM_STATE:
      Put(record, static_cast<double>(data.CommState));
      break;
    case TK_CH_FRAMES_VALID:
      Put(record, Real48ToDouble(data.FramesValid));
      break;
    case TK_CH_ANSWER_TIMER:
      Put(record, Real48ToDouble(data.AnswerTimer));
      break;
    default:
      break;
  }
}

// A read of the variable's address already waits in the read queue.
bool PendingVariableRead(DataBlock& data, uint8_t station, const TarvikVar& var) {
  // The key is the variable's three address bytes. An entry's Data is scanned in 3-byte steps, so
  // a request that carries several addresses also matches. For example, 6 bytes are checked at
  // offsets 0 and 3, and a trailing 1 or 2 bytes are ignored.
  const char key[3] = {static_cast<char>(var.Addr1), static_cast<char>(var.Addr2),
                       static_cast<char>(var.Addr3)};
  std::lock_guard lock(data.QueueLock);
  for (RequestEntry* e = data.ReadQueue; e != nullptr; e = e->Next) {
    // Only read requests of the same station count. A pending write of the same address does not
    // stop a new read.
    if (e->RequestType != kTarvikRead || e->StationIndex != station) continue;
    for (std::size_t pos = 0; pos + 3 <= e->Data.size(); pos += 3)
      if (std::memcmp(e->Data.data() + pos, key, 3) == 0) return true;
  }
  return false;
}

}  // namespace

// Lookup order matters: line-protocol variables first, then driver-wide channels, then station
// channels, then statistics. A number claimed by an earlier group is never seen by a later one.
void ChannelGetInput(DriverInstance& instance, uint32_t channel, TkValueRecord* record) {
  if (record == nullptr || instance.Data == nullptr) return;
  DataBlock& data = *instance.Data;
  // Channel numbers are 16-bit; the export passes them as 32 bits.
  const auto ch = static_cast<uint16_t>(channel);

  VariableMatch variable;
  if (LookupVariable(data, ch, variable)) {
    // Station numbers count from 1.
    DeliverVariable(*data.Stations[variable.Station - 1], *variable.Var, record);
    return;
  }
  if (DeliverDriverWide(instance, ch, record)) return;

  ChannelMatch match;
  if (LookupChannel(data, ch, match)) {
    DeliverStation(*data.Stations[match.Station - 1], match, record);
    return;
  }
  // A channel that no group claims leaves the record unchanged.
  if (ch >= TK_CH_FRAMES_SENT && ch <= TK_CH_ANSWER_TIMER) DeliverStatistics(instance, ch, record);
}

void ChannelInputRequest(DriverInstance& instance, uint32_t channel) {
  if (instance.Data == nullptr) return;
  DataBlock& data = *instance.Data;
  VariableMatch variable;
  if (!LookupVariable(data, static_cast<uint16_t>(channel), variable)) return;
  // While inputs are blocked the request is dropped and is not deferred.
  if (data.InputsBlocked != 0) return;
  const TarvikVar& var = *variable.Var;
  // Only variables with Direction 1 or 3 are queued for reading. Every other direction is ignored.
  if (var.Direction != 1 && var.Direction != 3) return;
  const StationRecord& station = *data.Stations[variable.Station - 1];
  bool asleep;
  {
    std::lock_guard lock(station.ImageLock);
    // A nonzero sleep timer means the station is asleep, and no read is queued for it.
    asleep = Real48ToDouble(station.SleepTimer) != 0;
  }
  // Narrowed to the byte type that read-queue entries store as StationIndex, so
  // PendingVariableRead can compare the two.
  const auto slot = static_cast<uint8_t>(variable.Station);
  // Skipping an address that is already queued keeps repeated host requests from piling up in the
  // read queue. When queuing fails, the request is lost and only logged.
  if (!asleep && !PendingVariableRead(data, slot, var)) {
    if (!QueueVariableRequest(data, var, slot, 1))
      Log(data, "InsertRequest", "out of memory, request dropped");
  }
}

}  // namespace tkdrv
