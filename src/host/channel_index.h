// The channel index: the answers of the channel map (MapChannel) and of the
// variable lookup (FindVariable) for all 65536 channel numbers, worked out once
// when the parameter file has been loaded. A lookup is then one array access
// instead of a walk over every station, its ranges, named channels and lists.
//
// The index holds exactly what the linear search returns, first match and all:
// it is filled station by station in the search's own order and a channel
// keeps the first station, kind, index, block or variable that claims it. The
// station configuration only changes while a parameter file is loaded, so the
// index is built right after a successful load and freed with the stations
// (InitProms, DisposeDriver). Without an index the lookups fall back to the
// linear search, which stays the reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/channel_map.h"

namespace tkdrv {

struct DataBlock;

inline constexpr std::size_t kChannelCount = 65536;

struct ChannelIndexEntry {
  uint8_t Station = 0;      // slot that claims the channel; 0 when none does
  uint8_t Kind = 0;         // ChannelKind
  uint8_t Index = 0;        // 1-based index within the range, Video line or block element
  uint8_t HasVariable = 0;  // 1 when a station variable has this channel
  uint16_t Block = 0;       // position in ChannelIndex::Blocks, kinds 34 and 35
  uint16_t Variable = 0;    // position in ChannelIndex::Variables when HasVariable
};
static_assert(sizeof(ChannelIndexEntry) == 8);

struct IndexedVariable {
  TarvikVar* Var = nullptr;
  int32_t Station = 0;
};

struct ChannelIndex {
  ChannelIndexEntry Entries[kChannelCount];
  // Only blocks and variables that answer at least one channel are listed.
  MemoryBlock** Blocks = nullptr;
  std::size_t BlockCapacity = 0;
  std::size_t BlockCount = 0;
  IndexedVariable* Variables = nullptr;
  std::size_t VariableCapacity = 0;
  std::size_t VariableCount = 0;
  uint8_t StationCount = 0;  // the configuration the index was built for
};

// Builds the index of the stations 1..StationCount now in the data block and
// hangs it on the block, replacing an earlier one. False when memory is
// exhausted; the lookups then use the linear search.
bool BuildChannelIndex(DataBlock& data);

// Frees the data block's index (nothing when there is none).
void FreeChannelIndex(DataBlock& data);

// The same answers as FindVariable and MapChannel: through the index when one
// is built for the current configuration, otherwise by the linear search.
bool LookupVariable(const DataBlock& data, uint16_t channel, VariableMatch& match);
bool LookupChannel(const DataBlock& data, uint16_t channel, ChannelMatch& match);

// Lookups in a given index only (for tests and measurements).
bool IndexedFindVariable(const ChannelIndex& index, uint16_t channel, VariableMatch& match);
bool IndexedMapChannel(const ChannelIndex& index, uint16_t channel, ChannelMatch& match);

}  // namespace tkdrv
