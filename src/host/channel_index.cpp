/*
 * Builds a per-channel table that answers channel-map and variable lookups for all 65536 channels
 * in one step. BuildChannelIndex counts the blocks and variables of the configured stations,
 * allocates the lists, and lets StationFiller claim channels in the linear search's order; the
 * first claim on a channel is kept. The index remembers the StationCount it was built for.
 * LookupChannel and LookupVariable use the index only while that count still matches, and
 * otherwise fall back to MapChannel and FindVariable.
 */
#include "host/channel_index.h"

#include "base/allocation.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "host/data_block.h"

namespace tkdrv {

namespace {

// A count of zero returns nullptr without allocating; BuildChannelIndex then records capacity 0,
// which matches the count it wanted.
template <class T>
T* AllocateArray(std::size_t count) {
  if (count == 0) return nullptr;
  return reinterpret_cast<T*>(AllocateBytes(count * sizeof(T)));
}

// Frees the array with the byte size it was allocated with and resets the caller's pointer.
template <class T>
void FreeArray(T*& array, std::size_t count) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(array);
  FreeBytes(bytes, count * sizeof(T));
  array = nullptr;
}

void Release(ChannelIndex*& index) {
  if (index == nullptr) return;
  FreeArray(index->Blocks, index->BlockCapacity);
  FreeArray(index->Variables, index->VariableCapacity);
  Delete(index);
}

// Fills the entries of one station in the order of the channel map's tests.
// A channel that an earlier station or an earlier test already claimed keeps
// that claim, which is what "the first match wins" means.
class StationFiller {
 public:
  StationFiller(ChannelIndex& index, int slot) : index_(index), slot_(slot) {}

  void Fill(const StationRecord& s) {
    Range(s.ChannelBI, s.NumBinarIn, kKindBI);
    Range(s.ChannelBO, s.NumBinarOut, kKindBO);
    Range(s.ChannelAI, s.NumAnalogIn, kKindAI);
    Range(s.ChannelCT, s.NumCounterIn, kKindCT);
    Range(s.ChannelMO, s.NumMemoryOut, kKindMO);
    Range(s.ChannelMI, s.NumMemoryIn, kKindMI);
    One(s.StatusChannels[kErrorNoAnswer], kKindErrorNoAnswer);
    One(s.ChannelMsgCounter, kKindMsgCounter);
    // The kind of status channel c is c + 7, so each status channel in these two runs gets its own
    // consecutive kind.
    for (int c = kErrorInMess; c <= kErrCount; ++c) One(s.StatusChannels[c], c + 7);
    // Video takes four consecutive channels starting at its status channel, with indexes 1..4.
    Range(s.StatusChannels[kVideo], 4, kKindVideo);
    for (int c = kOutReadAImeldor; c <= kOutWriteAllBoMo; ++c) One(s.StatusChannels[c], c + 7);
    One(s.ChannelName, kKindName);
    One(s.ChannelCallCode, kKindCallCode);
    // blockSlot_ is reset for each block, so a block is listed at its first newly claimed channel.
    // A block whose channels were all claimed earlier is never listed.
    for (MemoryBlockNode* node = s.MemoryBlockList; node != nullptr; node = node->Next) {
      block_ = &node->Block;
      blockSlot_ = -1;
      One(block_->ChannelRead, kKindBlockRead, 1);
      Range(block_->Channel, static_cast<int>(block_->ItemTypes.size()), kKindBlockElement);
    }
  }

 private:
  // Station 0 marks an unclaimed channel, so a later station or test never overwrites an earlier
  // claim.
  void Claim(uint32_t channel, int kind, int i) {
    ChannelIndexEntry& e = index_.Entries[channel];
    if (e.Station != 0) return;
    e.Station = static_cast<uint8_t>(slot_);
    e.Kind = static_cast<uint8_t>(kind);
    e.Index = static_cast<uint8_t>(i);
    if (kind == kKindBlockElement || kind == kKindBlockRead) {
      // A block is listed once, when it answers its first channel.
      if (blockSlot_ < 0) {
        // BlockCount stays within capacity: each block that is listed claims at least one channel
        // of its own, and its node was counted in BuildChannelIndex.
        blockSlot_ = static_cast<int>(index_.BlockCount++);
        index_.Blocks[blockSlot_] = block_;
      }
      e.Block = static_cast<uint16_t>(blockSlot_);
    }
  }
  void One(uint16_t channel, int kind, int i = 0) { Claim(channel, kind, i); }
  // base .. base + count - 1; channel numbers end at 65535.
  void Range(uint16_t base, int count, int kind) {
    for (int i = 1; i <= count; ++i) {
      // The sum is taken in 32 bits so it cannot wrap. Base 65534 with count 4 claims 65534 and
      // 65535 and then stops at 65536.
      const uint32_t channel = static_cast<uint32_t>(base) + static_cast<uint32_t>(i - 1);
      if (channel >= kChannelCount) break;
      Claim(channel, kind, i);
    }
  }

  ChannelIndex& index_;
  int slot_;
  MemoryBlock* block_ = nullptr;
  int blockSlot_ = -1;
};

// Limits the slot range so that Stations[slot - 1] stays inside the station array.
int ConfiguredStations(const DataBlock& data) {
  return data.StationCount < kMaxStations ? data.StationCount : kMaxStations;
}

}  // namespace

bool BuildChannelIndex(DataBlock& data) {
  // The old index is freed first, so a failed build leaves no index and the lookups use the linear
  // search.
  FreeChannelIndex(data);
  const int stations = ConfiguredStations(data);

  // Every channel is answered by at most one block and one variable, so
  // neither list needs more places than there are channels.
  std::size_t blocks = 0, variables = 0;
  for (int slot = 1; slot <= stations; ++slot) {
    const StationRecord* s = data.Stations[slot - 1];
    if (s == nullptr) continue;
    for (MemoryBlockNode* n = s->MemoryBlockList; n != nullptr; n = n->Next) ++blocks;
    for (TarvikVarNode* n = s->TarvikVarList; n != nullptr; n = n->Next) ++variables;
  }
  if (blocks > kChannelCount) blocks = kChannelCount;
  if (variables > kChannelCount) variables = kChannelCount;

  ChannelIndex* index = New<ChannelIndex>();
  if (index == nullptr) return false;
  index->Blocks = AllocateArray<MemoryBlock*>(blocks);
  // Capacity is 0 when the count was zero or the allocation failed; a mismatch with the wanted
  // count therefore means a nonzero allocation failed.
  index->BlockCapacity = index->Blocks != nullptr ? blocks : 0;
  index->Variables = AllocateArray<IndexedVariable>(variables);
  index->VariableCapacity = index->Variables != nullptr ? variables : 0;
  if (index->BlockCapacity != blocks || index->VariableCapacity != variables) {
    Release(index);
    return false;
  }

  for (int slot = 1; slot <= stations; ++slot) {
    StationRecord* s = data.Stations[slot - 1];
    if (s == nullptr) continue;
    StationFiller(*index, slot).Fill(*s);
    for (TarvikVarNode* n = s->TarvikVarList; n != nullptr; n = n->Next) {
      // Only the first variable on a channel is listed. Each listed variable owns a distinct
      // channel and was counted earlier, so VariableCount never passes the capacity.
      ChannelIndexEntry& e = index->Entries[n->Var.Channel];
      if (e.HasVariable != 0) continue;
      e.HasVariable = 1;
      e.Variable = static_cast<uint16_t>(index->VariableCount);
      index->Variables[index->VariableCount++] = IndexedVariable{&n->Var, slot};
    }
  }
  // CurrentIndex compares this value with the data block's StationCount to tell whether the index
  // still fits the configuration.
  index->StationCount = data.StationCount;
  data.ChannelMapIndex = index;
  return true;
}

void FreeChannelIndex(DataBlock& data) {
  Release(data.ChannelMapIndex);
}

// A uint16_t channel always falls inside the 65536 entries, so no range check is needed.
bool IndexedFindVariable(const ChannelIndex& index, uint16_t channel, VariableMatch& match) {
  const ChannelIndexEntry& e = index.Entries[channel];
  if (e.HasVariable == 0) return false;
  const IndexedVariable& v = index.Variables[e.Variable];
  match.Station = v.Station;
  match.Var = v.Var;
  return true;
}

bool IndexedMapChannel(const ChannelIndex& index, uint16_t channel, ChannelMatch& match) {
  const ChannelIndexEntry& e = index.Entries[channel];
  if (e.Station == 0) return false;
  match.Station = e.Station;
  match.Kind = e.Kind;
  match.Index = e.Index;
  // Only the block kinds carry a Block position; every other kind gets nullptr.
  match.Block =
      (e.Kind == kKindBlockElement || e.Kind == kKindBlockRead) ? index.Blocks[e.Block] : nullptr;
  return true;
}

namespace {
// An index answers only for the configuration it was built from.
const ChannelIndex* CurrentIndex(const DataBlock& data) {
  const ChannelIndex* index = data.ChannelMapIndex;
  if (index == nullptr || index->StationCount != data.StationCount) return nullptr;
  return index;
}
}  // namespace

// Uses the index while it matches the configuration and the linear FindVariable otherwise;
// MapChannel plays the same part below.
bool LookupVariable(const DataBlock& data, uint16_t channel, VariableMatch& match) {
  if (const ChannelIndex* index = CurrentIndex(data))
    return IndexedFindVariable(*index, channel, match);
  return FindVariable(data, channel, match);
}

bool LookupChannel(const DataBlock& data, uint16_t channel, ChannelMatch& match) {
  if (const ChannelIndex* index = CurrentIndex(data))
    return IndexedMapChannel(*index, channel, match);
  return MapChannel(data, channel, match);
}

}  // namespace tkdrv
