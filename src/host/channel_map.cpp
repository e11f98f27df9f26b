/*
 * Maps a 16-bit channel number to what a station holds there, by running each station's fixed
 * series of range, status, command, name, call-code and memory-block tests. FindVariable and
 * MapChannel each scan slots 1..StationCount, capped at kMaxStations, skip empty slots and return
 * the first hit. MatchStation supplies the kind, the 1-based index and, for blocks, the block
 * pointer; MapChannel adds the slot.
 */
#include "host/channel_map.h"

#include "core/station_definitions.h"
#include "host/data_block.h"

namespace tkdrv {

namespace {

// base <= channel <= base + count - 1; never true for a count of 0.
bool InRange(uint16_t channel, uint16_t base, int count, int& index) {
  if (count <= 0) return false;
  // Computed in int so a channel below base gives a negative offset instead of wrapping. Example:
  // base 100, count 8, channel 103 gives index 4, while 108 fails.
  const int offset = static_cast<int>(channel) - static_cast<int>(base);
  if (offset < 0 || offset >= count) return false;
  index = offset + 1;
  return true;
}

// The tests for one station, in their fixed order. Kind 0 when none matches.
ChannelMatch MatchStation(const StationRecord& s, uint16_t channel) {
  ChannelMatch m;
  int index = 0;
  // hit stores kind, index and block into m and returns it, so each test below can return in one
  // line.
  auto hit = [&](int kind, int i = 0, MemoryBlock* block = nullptr) {
    m.Kind = kind;
    m.Index = i;
    m.Block = block;
    return m;
  };
  if (InRange(channel, s.ChannelBI, s.NumBinarIn, index)) return hit(kKindBI, index);
  if (InRange(channel, s.ChannelBO, s.NumBinarOut, index)) return hit(kKindBO, index);
  if (InRange(channel, s.ChannelAI, s.NumAnalogIn, index)) return hit(kKindAI, index);
  if (InRange(channel, s.ChannelCT, s.NumCounterIn, index)) return hit(kKindCT, index);
  // MO is tested before MI, so where the two ranges overlap the channel counts as MO.
  if (InRange(channel, s.ChannelMO, s.NumMemoryOut, index)) return hit(kKindMO, index);
  if (InRange(channel, s.ChannelMI, s.NumMemoryIn, index)) return hit(kKindMI, index);
  if (channel == s.StatusChannels[kErrorNoAnswer]) return hit(kKindErrorNoAnswer);
  if (channel == s.ChannelMsgCounter) return hit(kKindMsgCounter);
  // ErrorInMess .. ErrCount are kinds 8 .. 11.
  for (int c = kErrorInMess; c <= kErrCount; ++c)
    if (channel == s.StatusChannels[c]) return hit(c + 7);
  // The video channel claims four consecutive numbers from its base, indexed 1..4.
  if (InRange(channel, s.StatusChannels[kVideo], 4, index)) return hit(kKindVideo, index);
  // out_read_AImeldor .. out_write_all_BO_MO are kinds 13 .. 33.
  for (int c = kOutReadAImeldor; c <= kOutWriteAllBoMo; ++c)
    if (channel == s.StatusChannels[c]) return hit(c + 7);
  if (channel == s.ChannelName) return hit(kKindName);
  if (channel == s.ChannelCallCode) return hit(kKindCallCode);
  for (MemoryBlockNode* node = s.MemoryBlockList; node != nullptr; node = node->Next) {
    MemoryBlock& block = node->Block;
    // Each block's ChannelRead is tested before its element range, block by block in list order,
    // so an earlier block always wins over a later one.
    if (channel == block.ChannelRead) return hit(kKindBlockRead, 1, &block);
    if (InRange(channel, block.Channel, static_cast<int>(block.ItemTypes.size()), index))
      return hit(kKindBlockElement, index, &block);
  }
  // Kind 0 with Station 0 tells MapChannel that this station has nothing at the number.
  return m;
}

}  // namespace

bool FindVariable(const DataBlock& data, uint16_t channel, VariableMatch& match) {
  for (int slot = 1; slot <= data.StationCount && slot <= kMaxStations; ++slot) {
    const StationRecord* s = data.Stations[slot - 1];
    if (s == nullptr) continue;
    for (TarvikVarNode* node = s->TarvikVarList; node != nullptr; node = node->Next) {
      if (node->Var.Channel == channel) {
        match.Station = slot;
        match.Var = &node->Var;
        return true;
      }
    }
  }
  return false;
}

bool MapChannel(const DataBlock& data, uint16_t channel, ChannelMatch& match) {
  for (int slot = 1; slot <= data.StationCount && slot <= kMaxStations; ++slot) {
    const StationRecord* s = data.Stations[slot - 1];
    if (s == nullptr) continue;
    ChannelMatch m = MatchStation(*s, channel);
    if (m.Kind != kKindNone) {
      m.Station = slot;
      match = m;
      return true;
    }
  }
  return false;
}

}  // namespace tkdrv
