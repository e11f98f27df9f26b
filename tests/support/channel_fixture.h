// A driver instance built by hand for the tests of the channel paths and the
// history store: a data block, an event list, stations added one by one.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "base/allocation.h"
#include "core/request_queues.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "history/history_read.h"
#include "host/channel_io.h"
#include "host/data_block.h"
#include "host/driver_instance.h"
#include "records.h"
#include "ui/event_list.h"

namespace tkdrv::test {

// A copy of one queue entry, for comparisons.
struct QueuedRequest {
  int Station;
  int Type;
  int Param;
  std::string Data;
  const MemoryBlock* Block;
  bool operator==(const QueuedRequest&) const = default;
};

inline void PrintTo(const QueuedRequest& r, std::ostream* os) {
  *os << "{station " << r.Station << ", type " << r.Type << ", param " << r.Param << ", data ";
  for (unsigned char c : r.Data) *os << std::hex << static_cast<int>(c) << std::dec << ' ';
  *os << ", block " << r.Block << "}";
}

// A station whose ranges and named channels all lie apart: BI 100, BO 200,
// AI 300, CT 400, MI 450, MO 470, status channels 1000 + 10 c, message
// counter 990, name 1500, call code 1510.
inline void ConfigureApartChannels(StationRecord& s) {
  s.ChannelBI = 100, s.NumBinarIn = 16;
  s.ChannelBO = 200, s.NumBinarOut = 8;
  s.ChannelAI = 300, s.NumAnalogIn = 4;
  s.ChannelCT = 400, s.NumCounterIn = 2;
  s.ChannelMI = 450, s.NumMemoryIn = 3;
  s.ChannelMO = 470, s.NumMemoryOut = 5;
  for (int c = 0; c < kStatusChannelCount; ++c) s.StatusChannels[c] = 1000 + 10 * c;
  s.ChannelMsgCounter = 990;
  s.ChannelName = 1500;
  s.ChannelCallCode = 1510;
}

class ChannelFixture {
 public:
  ChannelFixture() {
    instance.Data = &data;
    instance.EventList = &events;
    data.HistoryRows = new HistoryRow[kHistoryRowCount];
  }
  ~ChannelFixture() {
    ClearQueue(data, data.WriteQueue);
    ClearQueue(data, data.ReadQueue);
    for (StationRecord*& s : data.Stations) {
      if (s == nullptr) continue;
      FreeTarvikVarList(s->TarvikVarList);
      FreeMemoryBlockList(s->MemoryBlockList);
      FreeBytes(s->HistoryBuffer, kHistoryImageBytes);
      Delete(s);
    }
    delete[] data.HistoryRows;
  }
  ChannelFixture(const ChannelFixture&) = delete;
  ChannelFixture& operator=(const ChannelFixture&) = delete;

  // Adds station slot StationCount + 1 with the given name; every channel unset.
  StationRecord& AddStation(const char* name = "ST") {
    StationRecord* s = New<StationRecord>();
    s->Name = name;
    data.Stations[data.StationCount] = s;
    ++data.StationCount;
    return *s;
  }
  StationRecord& Station(int slot) { return *data.Stations[slot - 1]; }

  TarvikVar& AddVariable(StationRecord& s, uint16_t channel, uint8_t direction, uint8_t a1 = 1,
                         uint8_t a2 = 2, uint8_t a3 = 3, uint8_t type = 6) {
    return test::AddVariable(s, channel, direction, a1, a2, a3, type);
  }

  // A memory block with items given as (type, direction) pairs.
  MemoryBlock& AddBlock(StationRecord& s, uint16_t addr, uint16_t channel, uint16_t channelRead,
                        const std::vector<std::pair<uint8_t, uint8_t>>& items) {
    auto* node = New<MemoryBlockNode>();
    MemoryBlock& b = node->Block;
    b.Addr = addr;
    b.Channel = channel;
    b.ChannelRead = channelRead;
    for (auto [type, direction] : items) {
      b.ItemTypes.push_byte(type);
      b.ItemDirections.push_byte(direction);
    }
    for (auto& v : b.ItemValues) v.assign(std::string_view("\0\0\0\0", 4));
    MemoryBlockNode** tail = &s.MemoryBlockList;
    while (*tail) tail = &(*tail)->Next;
    *tail = node;
    return b;
  }

  // GetInput with a record prefilled with a marker, so that "unchanged" shows.
  TkValueRecord Get(uint32_t channel, uint32_t type) {
    TkValueRecord r = Blank(type);
    ChannelGetInput(instance, channel, &r);
    return r;
  }
  static TkValueRecord Blank(uint32_t type) { return test::BlankRecord(type); }
  static bool Unchanged(const TkValueRecord& r) { return test::Unchanged(r); }
  template <class T>
  static T As(const TkValueRecord& r) {
    return test::As<T>(r);
  }

  void Put(uint32_t channel, uint32_t type, uint64_t value) {
    ChannelOutputRequest(instance, channel, type, value);
  }
  void PutBool(uint32_t channel, bool value) { Put(channel, TK_TYPE_BOOL, value ? 1 : 0); }
  void PutDouble(uint32_t channel, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Put(channel, TK_TYPE_DOUBLE, bits);
  }

  static std::vector<QueuedRequest> Entries(RequestEntry* head) {
    std::vector<QueuedRequest> out;
    for (RequestEntry* e = head; e != nullptr; e = e->Next)
      out.push_back(
          {e->StationIndex, e->RequestType, e->Param, std::string(e->Data.view()), e->Block});
    return out;
  }
  std::vector<QueuedRequest> Writes() const { return Entries(data.WriteQueue); }
  std::vector<QueuedRequest> Reads() const { return Entries(data.ReadQueue); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < events.size(); ++i) out.push_back(events.Line(i));
    return out;
  }

  DataBlock data;
  EventListControl events;
  DriverInstance instance;
};

}  // namespace tkdrv::test
