/*
 * Answers what a host channel number is and what each configured station holds. DescribeChannel
 * resolves a number in a fixed order: a station variable from LookupVariable first, then the
 * driver-wide read and write tables and the statistics range, then the station match from
 * LookupChannel. The read and write types that result set the access bits, and the kind picks a
 * short name from a table built at compile time. Both descriptions refuse to answer unless
 * HasConfiguration holds. DescribeStation copies one station's address, dial-up flag, channel
 * ranges and name into a fixed record.
 */
#include "host/channel_info.h"

#include <array>
#include <cstring>
#include <string_view>

#include "config/station_keywords.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "host/channel_index.h"
#include "host/channel_map.h"
#include "host/data_block.h"

namespace tkdrv {

namespace {

// The public kind numbers are the channel map's.
constexpr bool SameKind(int publicKind, ChannelKind kind) {
  return publicKind == static_cast<int>(kind);
}
// These asserts let DescribeChannel store a ChannelKind straight into info.kind and index
// kKindNames with it, so a renumbered enum fails to compile here rather than mislabelling
// channels.
static_assert(SameKind(TK_KIND_BI, kKindBI) && SameKind(TK_KIND_MO, kKindMO));
static_assert(SameKind(TK_KIND_ERROR_NO_ANSWER, kKindErrorNoAnswer));
static_assert(SameKind(TK_KIND_VIDEO, kKindVideo));
static_assert(SameKind(TK_KIND_OUT_WRITE_ALL_BO_MO, kKindOutWriteAllBoMo));
static_assert(SameKind(TK_KIND_BLOCK_ELEMENT, kKindBlockElement));
static_assert(SameKind(TK_KIND_BLOCK_READ, kKindBlockRead));
static_assert(SameKind(TK_KIND_CALL_CODE, kKindCallCode));

// The short names of kinds 0..40: the range names, the station keywords of
// the named channels, "MB" for a memory-block element and the block's
// CHANNEL_READ keyword for its read command.
constexpr std::array<std::string_view, TK_KIND_DRIVER + 1> MakeKindNames() {
  // Kinds 1..6 are the range kinds in enum order and slot 0 stays empty; any slot not set below
  // stays an empty view.
  std::array<std::string_view, TK_KIND_DRIVER + 1> names{"", "BI", "BO", "AI", "CT", "MI", "MO"};
  for (int c = 0; c < kStatusChannelCount; ++c)
    names[kKindErrorNoAnswer + c] = StatusChannelKeyword(c);
  names[kKindBlockElement] = "MB";
  names[kKindBlockRead] = "CHANNEL_READ";
  names[kKindMsgCounter] = kStationKeywords[kStMsgCounter];
  names[kKindName] = kStationKeywords[kStNameChannel];
  names[kKindCallCode] = kStationKeywords[kStCallCode];
  names[TK_KIND_VARIABLE] = kStationKeywords[kStQQ];
  names[TK_KIND_DRIVER] = "driver";
  return names;
}
// Guarantees the status loop in MakeKindNames ends at out_write_all_BO_MO (33), so it cannot
// overwrite the block, counter, name or call-code entries set after it.
static_assert(kKindErrorNoAnswer + kStatusChannelCount - 1 == kKindOutWriteAllBoMo);
constexpr auto kKindNames = MakeKindNames();

void SetName(TkChannelInfo& info, std::string_view name) {
  // At most sizeof name - 1 bytes are copied so the terminator always fits; a longer name is cut,
  // e.g. a 16-byte field would keep 15 characters of a 20-character name.
  const std::size_t n = name.size() < sizeof info.name - 1 ? name.size() : sizeof info.name - 1;
  std::memcpy(info.name, name.data(), n);
  info.name[n] = '\0';
}

// Host types of the memory-block item types 1 BYTE .. 6 REAL.
uint32_t BlockItemType(const MemoryBlock& block, int index) {
  // Indexed by the item type itself; entry 0 only fills the slot for the invalid type 0.
  static constexpr uint32_t kHostType[7] = {0,           TK_TYPE_U8,  TK_TYPE_U16,   TK_TYPE_I16,
                                            TK_TYPE_U32, TK_TYPE_I32, TK_TYPE_DOUBLE};
  // index is the 1-based element position from the match; outside 1..ItemTypes.size() the element
  // has no type and 0 (no access) is returned.
  if (index < 1 || static_cast<std::size_t>(index) > block.ItemTypes.size()) return 0;
  const uint8_t itemType = block.ItemTypes.byte(static_cast<std::size_t>(index - 1));
  // Item type bytes outside 1..6 also give 0, so a bad configuration byte makes the element
  // untyped rather than reading past the table.
  return itemType >= 1 && itemType <= 6 ? kHostType[itemType] : 0;
}

}  // namespace

// Binary inputs and state flags read as booleans, measured values and counters as doubles, the
// video lines and the station name as text, and a memory-block element as its item type, or 0
// without a block.
uint32_t StationReadType(const ChannelMatch& m) {
  switch (m.Kind) {
    case kKindBI:
    case kKindBO:
    case kKindInNowComm:
    case kKindInLastComErr:
    case kKindBiNewBI:
    case kKindBiNewAI:
    case kKindBiNewCT:
    case kKindBiNewMI:
    case kKindBiNewErrControl:
    case kKindInConnectingModem:
    case kKindInConnectedModem:
    case kKindInActiveMessage:
      return TK_TYPE_BOOL;
    case kKindAI:
    case kKindCT:
    case kKindMI:
    case kKindMO:
    case kKindErrorNoAnswer:
    case kKindErrorInMess:
    case kKindSilenceTime:
    case kKindSleepTime:
    case kKindErrCount:
    case kKindMsgCounter:
      return TK_TYPE_DOUBLE;
    case kKindVideo:
    case kKindName:
      return TK_TYPE_TEXT;
    case kKindBlockElement:
      return m.Block != nullptr ? BlockItemType(*m.Block, m.Index) : 0;
    default:
      return 0;  // command channels and the call code: nothing to read
  }
}

namespace {

// What OutputRequest acts on for a station channel of the match's kind.
uint32_t StationWriteType(const ChannelMatch& m) {
  // Command and new-data flag channels take a boolean write; CT, MO, ErrorNoAnswer and the message
  // counter take a number.
  switch (m.Kind) {
    case kKindBO:
    case kKindOutReadAImeldor:
    case kKindOutReadCT:
    case kKindOutWriteBO:
    case kKindBiNewBI:
    case kKindBiNewAI:
    case kKindBiNewCT:
    case kKindBiNewMI:
    case kKindBiNewErrControl:
    case kKindInActiveMessage:
    case kKindOutReadBI:
    case kKindOutReadKI:
    case kKindOutWriteKO:
    case kKindOutReadAI:
    case kKindOutConnectModem:
    case kKindOutWriteAllBoMo:
    case kKindBlockRead:
      return TK_TYPE_BOOL;
    case kKindCT:
    case kKindMO:
    case kKindErrorNoAnswer:
    case kKindMsgCounter:
      return TK_TYPE_DOUBLE;
    case kKindBlockElement: {
      // A memory-block element is writable only when its direction byte is 2 or 3; a missing
      // block, an index below 1 or past ItemDirections gives 0. Example: Index 3 reads direction
      // byte 2.
      if (m.Block == nullptr || m.Index < 1) return 0;
      const std::size_t i = static_cast<std::size_t>(m.Index - 1);
      if (i >= m.Block->ItemDirections.size()) return 0;
      const uint8_t direction = m.Block->ItemDirections.byte(i);
      return direction == 2 || direction == 3 ? BlockItemType(*m.Block, m.Index) : 0;
    }
    default:
      // Inputs, and the channels the output path has no action for
      // (out_write_MO, out_write_restart, the call code).
      return 0;
  }
}

// A station variable is delivered in any type; its own type is the natural one.
uint32_t VariableReadType(const TarvikVar& var) {
  // Types 1..5 map to the integer host types and 7 to text; every other VarType, 6 included, falls
  // back to float.
  switch (var.VarType) {
    case 1:
      return TK_TYPE_U8;
    case 2:
      return TK_TYPE_U16;
    case 3:
      return TK_TYPE_I16;
    case 4:
      return TK_TYPE_U32;
    case 5:
      return TK_TYPE_I32;
    case 7:
      return TK_TYPE_TEXT;
    default:
      return TK_TYPE_FLOAT;
  }
}

// Every numeric type is taken and sent; a STRING variable is never sent.
uint32_t VariableWriteType(const TarvikVar& var) {
  return var.VarType == 7 ? 0 : VariableReadType(var);
}

// 1-based position of the variable in its station's QQ list.
uint32_t VariablePosition(const StationRecord& s, const TarvikVar* var) {
  // Compares node addresses, not channels, so the position is that of the exact variable matched
  // even when two variables share a channel; 0 if the pointer is not in the list.
  uint32_t position = 1;
  for (const TarvikVarNode* n = s.TarvikVarList; n != nullptr; n = n->Next, ++position)
    if (&n->Var == var) return position;
  return 0;
}

}  // namespace

// Ranges are inclusive, e.g. 60010..60017 are eight double channels; a number not listed gives 0
// and is left to the stations.
uint32_t DriverReadType(uint16_t channel) {
  if (channel >= 60004 && channel <= 60009) return TK_TYPE_U8;
  if (channel >= 60010 && channel <= 60017) return TK_TYPE_DOUBLE;
  if (channel >= 60100 && channel <= 60291) return TK_TYPE_BOOL;
  if (channel >= 65416 && channel <= 65421) return TK_TYPE_U16;
  switch (channel) {
    case 60018:
    case 60022:
    case 65535:
      return TK_TYPE_BOOL;
    case 65400:
    case 65401:
    case 65404:
      return TK_TYPE_I16;
    case 65402:
    case 65403:
    case 65412:
      return TK_TYPE_U32;
    case 65409:
    case 65414:
      return TK_TYPE_I32;
    case 65410:
    case 65411:
      return TK_TYPE_U16;
    case 65413:
      return TK_TYPE_FLOAT;
    case 65399:
    case 65405:
    case 65406:
    case 65533:
    case 65534:
      return TK_TYPE_DOUBLE;
    case 65532:
      return TK_TYPE_BUFFER;
    default:
      return 0;
  }
}

uint32_t DriverWriteType(uint16_t channel, bool& continues) {
  // continues depends only on the number; both 486 and 65415 also get a nonzero type from the
  // switch.
  continues = channel == 486 || channel == 65415;
  switch (channel) {
    case 487:
    case 60003:
    case 60021:
    case 60022:
    case 60292:
    case 65398:
    case 65407:
    case 65408:
    case 65415:
    case 65531:
    case 65535:
      return TK_TYPE_BOOL;
    case 60000:
    case 60001:
      return TK_TYPE_U8;
    case 60002:
    case 65410:
      return TK_TYPE_U16;
    case 65400:
    case 65401:
      return TK_TYPE_I16;
    case 486:
    case 65406:
    case 65533:
    case 65534:
      return TK_TYPE_DOUBLE;
    default:
      return 0;
  }
}

// Example: 496 reads as I32, 490 as double, while 485, 487 and 500 give 0.
uint32_t StatisticsReadType(uint16_t channel) {
  // 487 blocks the inputs when written and has nothing to read.
  if (channel < 486 || channel > 499 || channel == 487) return 0;
  return channel == 496 ? TK_TYPE_I32 : TK_TYPE_DOUBLE;
}

bool HasConfiguration(const DataBlock& data) {
  const ChannelIndex* index = data.ChannelMapIndex;
  // The index counts as built only when its station count matches the block's; a missing or
  // mismatched index disables every description.
  return index != nullptr && index->StationCount == data.StationCount;
}

bool DescribeChannel(const DataBlock& data, uint32_t channel, TkChannelInfo& info) {
  // Zeroed before any check, so every false return leaves info empty.
  std::memset(&info, 0, sizeof info);
  if (!HasConfiguration(data)) return false;
  // The paths take the low 16 bits of the number.
  const auto ch = static_cast<uint16_t>(channel);

  VariableMatch variable;
  // A station variable wins over every other meaning, the same order both channel paths search.
  if (LookupVariable(data, ch, variable)) {
    const TarvikVar& var = *variable.Var;
    info.station = static_cast<uint32_t>(variable.Station);
    info.kind = TK_KIND_VARIABLE;
    // variable.Station is a 1-based slot while Stations is 0-based.
    info.index = VariablePosition(*data.Stations[variable.Station - 1], variable.Var);
    info.readType = VariableReadType(var);
    info.writeType = VariableWriteType(var);
  } else {
    ChannelMatch match;
    const bool station = LookupChannel(data, ch, match);
    bool continues = false;
    const uint32_t driverRead = DriverReadType(ch);
    const uint32_t driverWrite = DriverWriteType(ch, continues);
    // Statistics are considered only when no station claims the number, because GetInput answers
    // them only then.
    const uint32_t statistics = station ? 0 : StatisticsReadType(ch);
    if (driverRead != 0 || driverWrite != 0 || statistics != 0) {
      // The driver takes the number on at least one path: it is described as
      // the driver's, with the types each path really acts on.
      info.kind = TK_KIND_DRIVER;
      // Each path is decided separately: the driver's type wins, otherwise the station's type
      // applies, or for reads the statistics type. Example: 486 with no station reads as double
      // from the statistics and writes as double from the driver; station and index stay 0.
      info.readType = driverRead != 0 ? driverRead : station ? StationReadType(match) : statistics;
      info.writeType = driverWrite != 0 ? driverWrite : station ? StationWriteType(match) : 0;
    } else if (station) {
      info.station = static_cast<uint32_t>(match.Station);
      info.kind = static_cast<uint32_t>(match.Kind);
      info.index = static_cast<uint32_t>(match.Index);
      info.readType = StationReadType(match);
      info.writeType = StationWriteType(match);
    } else {
      // No path takes the number, and info stays zeroed.
      return false;
    }
  }
  // Access follows from the types alone: a zero type means that path does nothing with the
  // channel.
  info.access =
      (info.readType != 0 ? TK_ACCESS_READ : 0) | (info.writeType != 0 ? TK_ACCESS_WRITE : 0);
  // The name table is sized TK_KIND_DRIVER + 1, so the driver kind is its last entry.
  SetName(info, kKindNames[info.kind]);
  return true;
}

uint32_t StationCount(const DataBlock& data) {
  if (!HasConfiguration(data)) return 0;
  // Clamped to kMaxStations so a slot from this count never indexes past the Stations array.
  return data.StationCount < kMaxStations ? data.StationCount : kMaxStations;
}

bool DescribeStation(const DataBlock& data, uint32_t slot, TkStationInfo& info) {
  std::memset(&info, 0, sizeof info);
  // slot is 1-based; 0, or any slot without a configuration (count 0), fails.
  if (slot < 1 || slot > StationCount(data)) return false;
  const StationRecord* s = data.Stations[slot - 1];
  // A slot within the count can still hold no station.
  if (s == nullptr) return false;
  info.slot = slot;
  info.address = s->Address;
  // Any non-empty phone number marks the station as dial-up.
  info.dialUp = s->Phone.empty() ? 0 : 1;
  const int counts[6] = {s->NumBinarIn,   s->NumBinarOut, s->NumAnalogIn,
                         s->NumCounterIn, s->NumMemoryIn, s->NumMemoryOut};
  const uint16_t firsts[6] = {s->ChannelBI, s->ChannelBO, s->ChannelAI,
                              s->ChannelCT, s->ChannelMI, s->ChannelMO};
  // A range with no channels reports first as 0 rather than its configured base.
  for (int k = 0; k < 6; ++k) {
    info.count[k] = static_cast<uint32_t>(counts[k]);
    info.first[k] = counts[k] > 0 ? firsts[k] : 0;
  }
  const std::string_view name = s->Name.view();
  // Same truncation as SetName: at most sizeof name - 1 bytes, always terminated.
  const std::size_t n = name.size() < sizeof info.name - 1 ? name.size() : sizeof info.name - 1;
  std::memcpy(info.name, name.data(), n);
  info.name[n] = '\0';
  return true;
}

}  // namespace tkdrv
