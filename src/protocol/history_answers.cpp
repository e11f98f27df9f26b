// "Q" records: history blocks into the history rows, history database memory
// into the station's history image, station-variable read answers and write
// acknowledgements, and the decoder's side of the history database position
// exchange.
//
// Positions are 0-based into the frame string: [0] is LEN and the check byte
// lies at FrameCheckPos. A record that claims more bytes than remain before
// the check byte is not decoded and ends the record loop; nothing outside the
// frame is read.
#include "protocol/history_answers.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "base/host_word.h"
#include "base/win1250.h"
#include "core/request_queues.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "history/history_store.h"
#include "protocol/codec_data.h"
#include "protocol/conversions.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

// History table: 88 blocks of 186 bytes from station address 8000h, six rows
// of 31 bytes each.
constexpr uint16_t kHistoryBlockBase = 0x8000;
constexpr std::size_t kHistoryBlockBytes = 186;
constexpr std::size_t kHistoryRowBytes = 31;
constexpr int kRowsPerBlock = 6;
constexpr int kHistoryBlocks = kHistoryRowCount / kRowsPerBlock;  // 88

// History database: the image mirrors the station's memory from F00000h.
constexpr uint32_t kHdbBase = 0xF00000;
constexpr uint32_t kHdbRecordBytes = 10;
constexpr uint32_t kHdbReadPiece = 192;

// Host transfer buffer fields.
constexpr std::size_t kHostRowsReceived = 8;
constexpr std::size_t kHostTransferState = 24;

// Four value bytes that the station cannot supply, and what a variable shows then.
constexpr std::string_view kInvalidValue = "\xBE\xBE\xBE\xBE";
constexpr float kInvalidSubstitute = -12345;
constexpr std::string_view kInvalidText = "xxxx";

// The variables of the position exchange.
constexpr uint8_t kPosA1 = 0xBA, kPosA2 = 0x01;
constexpr uint8_t kVar13 = 0x0D, kVarTop = 0x0E;

void Memo(CodecData& data, std::string_view text) {
  data.MemoLine += text;
}

uint16_t AddressLowFirst(const ShortString<255>& f, std::size_t p) {
  return static_cast<uint16_t>(f.byte(p) | f.byte(p + 1) << 8);
}

// Whether the code of a "QN" record is the block code of the current history kind.
bool IsHistoryBlockCode(uint8_t code, uint8_t kind) {
  switch (kind) {
    case 1:
      return code == 'H' || code == 0x88;
    case 2:
      return code == 'L' || code == 0x8C;
    case 3:
      return code == 'P' || code == 0x90;
    default:
      return false;
  }
}

// "QN" as a block of the history table. Only blocks that lie inside the 528
// rows are taken: an address below 8000h or beyond the 88th block is ignored.
void HistoryBlock(CodecData& data, uint8_t code, uint16_t address, std::size_t n,
                  std::string_view bytes) {
  uint8_t kind;
  {
    std::lock_guard lock(data.ValueLock);  // the host may change it meanwhile
    kind = data.HistoryKind;
  }
  if (!IsHistoryBlockCode(code, kind) || n != kHistoryBlockBytes) return;
  if (address < kHistoryBlockBase) return;
  const std::size_t a = address - kHistoryBlockBase;
  if (a % kHistoryBlockBytes != 0) return;
  const int b = static_cast<int>(a / kHistoryBlockBytes);
  if (b >= kHistoryBlocks) return;

  const int first = kRowsPerBlock * b + 1, last = kRowsPerBlock * b + kRowsPerBlock;
  Memo(data, "vzorky (");
  Memo(data, NumberText(first, 10));
  Memo(data, " až "_cp);
  Memo(data, NumberText(last, 10));
  Memo(data, ") ");
  uint8_t* hostBuffer;
  {
    std::lock_guard lock(data.ValueLock);
    if (data.HistoryRows == nullptr) return;
    hostBuffer = data.HostBuffer;
    for (int r = 0; r < kRowsPerBlock; ++r) {
      const std::string_view src = bytes.substr(r * kHistoryRowBytes, kHistoryRowBytes);
      HistoryRow& row = data.HistoryRows[first - 1 + r];
      for (int i = 0; i < 6; ++i)
        row.DateTime[i] = static_cast<uint8_t>(BcdToValue(static_cast<uint8_t>(src[i])));
      row.DateTime[6] = static_cast<uint8_t>(src[6]);
      for (int v = 0; v < 8; ++v) row.Values[v] = src.substr(7 + 3 * v, 3);
    }
  }
  if (hostBuffer) {
    StoreHostWord(hostBuffer + kHostRowsReceived, static_cast<uint32_t>(last));
    if (last == kHistoryRowCount) StoreHostWord(hostBuffer + kHostTransferState, 2);
  }
  // Cleared last: a host that sees the read finished finds the rows and its
  // buffer's counts complete.
  if (last == kHistoryRowCount) data.HistoryBusy.store(0);
}

// "QN" as history database memory while the records are read: the bytes go to
// the station's image at the offset of their station address. Bytes that
// would lie past the end of the image are cut off.
void HdbMemory(CodecData& data, StationRecord& station, uint8_t code, uint16_t address,
               std::string_view bytes) {
  if (data.HdbState.load() != kHdbReading || code < 0xF0 || code > 0xF7) return;
  const std::size_t offset = static_cast<std::size_t>(code - 0xF0) * 65536 + address;
  if (offset >= kHistoryImageBytes) return;
  const std::size_t count =
      bytes.size() < kHistoryImageBytes - offset ? bytes.size() : kHistoryImageBytes - offset;
  data.HdbWriting.store(1);
  if (!WriteHistoryBytes(station, offset, bytes.substr(0, count)))
    Log(data, "HDB", "no memory for the history image, data dropped");
  data.HdbWriting.store(0);
}

std::size_t MemoryRecord(CodecData& data, const ShortString<255>& f, std::size_t pos,
                         std::size_t end, StationRecord& station) {
  if (pos + 6 > end) return end;
  const std::size_t n = f.byte(pos + 5);
  const std::size_t length = 7 + n;
  if (pos + length > end) return end;  // cut short by the frame: not decoded
  const uint8_t code = f.byte(pos + 2);
  const uint16_t address = AddressLowFirst(f, pos + 3);
  const std::string_view bytes = f.view().substr(pos + 6, n);
  HistoryBlock(data, code, address, n, bytes);
  HdbMemory(data, station, code, address, bytes);
  return pos + length;
}

// The station variable that the address triple names: a STRING variable
// covers eight consecutive third bytes, one four-character part each (part
// index in `part`); the others match all three bytes.
TarvikVar* FindVariable(StationRecord& station, uint8_t a1, uint8_t a2, uint8_t a3, int& part) {
  for (TarvikVarNode* node = station.TarvikVarList; node; node = node->Next) {
    TarvikVar& v = node->Var;
    if (v.Addr1 != a1 || v.Addr2 != a2) continue;
    if (v.VarType == 7) {
      if (a3 >= v.Addr3 && a3 <= v.Addr3 + 7) {
        part = a3 - v.Addr3;
        return &v;
      }
    } else if (v.Addr3 == a3) {
      part = 0;
      return &v;
    }
  }
  return nullptr;
}

void AssignVariable(CodecData& data, StationRecord& station, TarvikVar& v, int part,
                    std::string_view value, bool invalid) {
  const uint32_t bits = TarvikBits(value);
  switch (v.VarType) {
    case 1:  // BYTE
    case 2:  // WORD
    case 3:  // INTEGER
    case 5:  // LONGINT
    {
      std::lock_guard lock(station.ImageLock);
      v.Value = invalid ? kInvalidSubstitute : static_cast<float>(static_cast<int32_t>(bits));
      break;
    }
    case 4:  // CARDINAL
    {
      std::lock_guard lock(station.ImageLock);
      v.Value = invalid ? kInvalidSubstitute : static_cast<float>(bits);
      break;
    }
    case 6:  // REAL
      if (invalid) {
        std::lock_guard lock(station.ImageLock);
        v.Value = kInvalidSubstitute;
      } else {
        {
          std::lock_guard lock(station.ImageLock);
          v.Value = std::bit_cast<float>(bits);
        }
        Log(data, "QQ Real = ", TarvikRealToText(bits).view());
      }
      break;
    case 7:  // STRING part
    {
      const ShortString<255> chars = invalid ? ShortString<255>(kInvalidText) : DisplayChars(value);
      const std::size_t at = 4 * static_cast<std::size_t>(part);
      std::lock_guard lock(station.ImageLock);
      while (v.Text.size() < at + 4) v.Text.push_back(' ');
      for (std::size_t i = 0; i < 4; ++i) v.Text[at + i] = i < chars.size() ? chars[i] : ' ';
      break;
    }
    default:
      break;
  }
}

// Moves HdbState from `from` to `to` unless the host changed it meanwhile.
bool MoveHdbState(CodecData& data, int32_t from, int32_t to) {
  int32_t expected = from;
  return data.HdbState.compare_exchange_strong(expected, to);
}

// "Qq" / "Qx": the values of the variables that the sent frame listed.
std::size_t VariableReadAnswer(CodecData& data, const ShortString<255>& f, std::size_t pos,
                               std::size_t end, StationRecord& station,
                               const ShortString<255>& request) {
  if (request.size() <= 4 || request[4] != 'q') return end;  // not a read: not decoded
  const std::size_t requestEnd = FrameCheckPos(request);
  const std::size_t addressBytes = requestEnd > 5 ? requestEnd - 5 : 0;
  // The values follow the two letters; the last four bytes before the check
  // byte close the answer and are no value.
  const std::size_t valueStart = pos + 2;
  const std::size_t valueBytes = end > valueStart + 4 ? end - valueStart - 4 : 0;
  if (addressBytes / 3 != valueBytes / 4) {
    Log(data, "QQ Data", "Sync error!");
    return end;
  }
  const std::size_t count = valueBytes / 4;
  Memo(data, "QQ/čtení ("_cp);
  Memo(data, NumberText(static_cast<int64_t>(count), 10));
  Memo(data, "x) ");
  Log(data, "QQ Data Decode", "Start");

  const bool positions = data.HdbState.load() == kHdbPositions;
  int32_t kind;
  {
    std::lock_guard lock(data.ValueLock);
    kind = data.HdbKind;
  }
  bool seenCapacity = false, seenVar13 = false, seenTop = false, seenUserPos = false;

  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t a1 = request.byte(5 + 3 * i), a2 = request.byte(6 + 3 * i),
                  a3 = request.byte(7 + 3 * i);
    const std::string_view value = f.view().substr(valueStart + 4 * i, 4);
    const bool invalid = value == kInvalidValue;
    const uint32_t bits = TarvikBits(value);

    char item[64];
    std::snprintf(item, sizeof item, "%d %d %d = %s", a1, a2, a3,
                  std::string(HexBytes(value).view()).c_str());
    Log(data, "QQ item", item);

    if (positions) {
      int32_t* field = nullptr;
      bool* seen = nullptr;
      if (a1 == 0 && a2 == 0 && a3 == 1) {
        seen = &seenCapacity;
        field = &data.HdbCapacity;
      } else if (a1 == kPosA1 && a2 == kPosA2 && a3 == kVar13) {
        seen = &seenVar13;
        field = &data.HdbVar13;
      } else if (a1 == kPosA1 && a2 == kPosA2 && a3 == kVarTop) {
        seen = &seenTop;
        field = &data.HdbTop;
      } else if (a1 == kPosA1 && a2 == kPosA2 && a3 == kind + 4) {
        seen = &seenUserPos;
        field = &data.HdbStationUserPos;
      }
      if (seen) {
        *seen = true;
        if (invalid) {
          MoveHdbState(data, kHdbPositions, kHdbInvalid);
        } else {
          std::lock_guard lock(data.ValueLock);
          if (field == &data.HdbCapacity)
            *field = bits == 1 ? 50000 : 6500;
          else
            *field = static_cast<int32_t>(bits);
        }
      }
    }

    int part = 0;
    if (TarvikVar* v = FindVariable(station, a1, a2, a3, part))
      if (v->Direction == 1 || v->Direction == 3)
        AssignVariable(data, station, *v, part, value, invalid);
  }

  if (positions && seenCapacity && seenVar13 && seenTop && seenUserPos) {
    int32_t userPos, top, capacity;
    {
      std::lock_guard lock(data.ValueLock);
      userPos = data.HdbStationUserPos;
      top = data.HdbTop;
      capacity = data.HdbCapacity;
    }
    const bool inRing = userPos >= 0 && userPos <= capacity && top >= 0 && top <= capacity;
    if (userPos == top) {
      if (MoveHdbState(data, kHdbPositions, kHdbDone))
        data.MemoLine = "HDB: pozice vyčteny. Nic nového."_cp;
    } else if (!inRing) {
      // Positions outside the station's database would ask for reads outside it.
      MoveHdbState(data, kHdbPositions, kHdbInvalid);
    } else {
      {
        std::lock_guard lock(data.ValueLock);
        data.HdbElapsed = Real48{};
      }
      if (MoveHdbState(data, kHdbPositions, kHdbReading)) {
        QueueHdbRecordReads(data, userPos, top, capacity);
        const std::string text = std::string("HDB: pozice vyčteny (UserPos="_cp) +
                                 std::to_string(userPos) + ", Top=" + std::to_string(top) + ").";
        data.MemoLine = text;
      }
    }
  }
  Log(data, "QQ Data Decode", "End");
  return end;
}

// "QQ" / "QX": the station stored the variables of the sent write frame.
std::size_t VariableWriteAck(CodecData& data, std::size_t end, const ShortString<255>& request) {
  if (request.size() > 4 && request[4] == 'Q') {
    const std::size_t requestEnd = FrameCheckPos(request);
    int32_t kind;
    {
      std::lock_guard lock(data.ValueLock);
      kind = data.HdbKind;
    }
    // Each variable of a write frame: address triple and four value bytes.
    for (std::size_t p = 5; p + 3 <= requestEnd; p += 7) {
      if (data.HdbState.load() != kHdbWritingUserPos) break;
      if (request.byte(p) != kPosA1 || request.byte(p + 1) != kPosA2 ||
          request.byte(p + 2) != kind + 4)
        continue;
      {
        std::lock_guard lock(data.ValueLock);
        data.HdbStationUserPos = data.HdbTop;
      }
      if (MoveHdbState(data, kHdbWritingUserPos, kHdbDone)) {
        data.MemoLine = "HDB: zápis nové \"UserPos\" provedeno. "_cp;
        RefreshUserPosition(data);
      }
    }
  }
  Memo(data, "QQ/zápis"_cp);
  return end;
}

}  // namespace

std::size_t FrameCheckPos(const ShortString<255>& frame) {
  if (frame.empty()) return 0;
  const std::size_t byLen = static_cast<std::size_t>(frame.byte(0)) + 1;
  return byLen < frame.size() ? byLen : frame.size() - 1;
}

std::size_t DecodeQRecord(CodecData& data, const ShortString<255>& frame, std::size_t pos,
                          int station, const ShortString<255>& request) {
  const std::size_t end = FrameCheckPos(frame);
  if (pos + 1 >= end) return end;  // no second letter before the check byte
  if (station < 1 || station > kMaxStations || data.Stations[station - 1] == nullptr) return end;
  StationRecord& st = *data.Stations[station - 1];
  switch (frame[pos + 1]) {
    case 'N':
      return MemoryRecord(data, frame, pos, end, st);
    case 'q':
    case 'x':
      return VariableReadAnswer(data, frame, pos, end, st, request);
    case 'Q':
    case 'X':
      return VariableWriteAck(data, end, request);
    case 'H': {
      if (pos + 2 >= end) return end;
      const bool password = frame[pos + 2] == '1';
      const std::size_t length = password ? 8 : 3;
      if (pos + length > end) return end;
      if (password) Memo(data, "HESLO ");
      return pos + length;
    }
    case '!':
      return pos + 3 <= end ? pos + 3 : end;
    default:
      return pos + 2;
  }
}

void QueueHdbRecordReads(CodecData& data, int32_t userPos, int32_t top, int32_t capacity) {
  const int32_t records =
      capacity > 0 && capacity < kHistoryImageRecords ? capacity : kHistoryImageRecords;
  if (userPos < 0 || userPos > records || top < 0 || top > records) return;
  int32_t station;
  {
    std::lock_guard lock(data.ValueLock);
    station = data.HdbStation;
  }
  if (station < 1 || station > kMaxStations) return;
  auto queueRange = [&](uint32_t from, uint32_t to) {  // station addresses from .. to − 1
    while (from < to) {
      const uint32_t n = to - from < kHdbReadPiece ? to - from : kHdbReadPiece;
      const char count = static_cast<char>(n);
      if (!InsertRequest(data, data.ReadQueue, static_cast<uint8_t>(station), nullptr,
                         std::string_view(&count, 1), static_cast<uint16_t>(from & 0xFFFF),
                         static_cast<int32_t>(from >> 16)))
        Log(data, "InsertRequest", "out of memory, request dropped");
      from += n;
    }
  };
  const auto u = static_cast<uint32_t>(userPos), t = static_cast<uint32_t>(top);
  if (u <= t) {
    queueRange(kHdbBase + kHdbRecordBytes * u, kHdbBase + kHdbRecordBytes * t);
  } else {
    queueRange(kHdbBase + kHdbRecordBytes * u,
               kHdbBase + kHdbRecordBytes * static_cast<uint32_t>(records));
    if (t > 0) queueRange(kHdbBase, kHdbBase + kHdbRecordBytes * t);
  }
}

}  // namespace tkdrv
