/*
 * Builds a StationMap by querying the driver instance. It first reads station info for slots
 * 1..count, then asks DescribeChannel about every channel number 0..65535. Each described channel
 * is sorted into its station's variables, memory blocks, block read commands or named channels.
 * Read commands are collected apart and matched to blocks by position at the end.
 */
#include "tkhost/station_map.h"

#include <algorithm>

#include "tkhost/driver_api.h"

namespace tkhost {
namespace {

// Only ASCII a-z are folded, so Windows-1250 letters above 0x7F still compare case-sensitively.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

const char* RangeName(int kind) {
  static const char* const kNames[6] = {"BI", "BO", "AI", "CT", "MI", "MO"};
  // Kinds outside 0..5 give "?".
  return kind >= 0 && kind < 6 ? kNames[kind] : "?";
}

uint32_t RangeType(int kind) {
  return kind == kBI || kind == kBO ? kTypeBool : kTypeDouble;
}

// Both names are uppercased afresh on every comparison, and the first match in channel order wins.
const NamedChannel* StationInfo::Named(const std::string& wanted) const {
  for (const NamedChannel& n : named)
    if (Upper(n.name) == Upper(wanted)) return &n;
  return nullptr;
}

StationMap LoadStationMap(const DriverApi& api, void* instance) {
  StationMap map;
  const uint32_t count = api.GetStationCount(instance);
  for (uint32_t slot = 1; slot <= count; ++slot) {
    TkStationInfo si{};
    // A failed query ends the list, so later slots are not read even when count is larger.
    if (!api.GetStationInfo(instance, slot, &si)) break;
    StationInfo st;
    st.slot = static_cast<int>(si.slot);
    st.address = static_cast<int>(si.address);
    st.dialUp = si.dialUp != 0;
    // This forces a terminator in case the driver filled the whole name buffer.
    si.name[sizeof si.name - 1] = '\0';
    st.name = si.name;
    for (int k = 0; k < 6; ++k) {
      st.count[k] = static_cast<int>(si.count[k]);
      st.base[k] = static_cast<uint16_t>(si.first[k]);
    }
    map.stations.push_back(std::move(st));
  }
  // Every channel number once: what the driver answers for it.
  std::vector<std::vector<uint16_t>> blockReads(map.stations.size());
  // A 32-bit counter lets the loop stop after 0xFFFF; a uint16_t counter would wrap and never end.
  for (uint32_t ch = 0; ch <= 0xFFFF; ++ch) {
    TkChannelInfo ci{};
    if (!api.DescribeChannel(instance, ch, &ci) || ci.station < 1 ||
        ci.station > map.stations.size())
      continue;
    StationInfo& st = map.stations[ci.station - 1];
    const auto channel = static_cast<uint16_t>(ch);
    ci.name[sizeof ci.name - 1] = '\0';
    switch (ci.kind) {
      case TK_KIND_BI:
      case TK_KIND_BO:
      case TK_KIND_AI:
      case TK_KIND_CT:
      case TK_KIND_MI:
      case TK_KIND_MO:
        break;  // the ranges come with the station
      case TK_KIND_VARIABLE:
        if (ci.index >= 1) {
          // Variables land at their 1-based index, and gaps left by resize keep channel 0 and
          // kTypeNone. Index 0 is ignored.
          if (st.variables.size() < ci.index) st.variables.resize(ci.index);
          st.variables[ci.index - 1] = {channel, ci.readType};
        }
        break;
      case TK_KIND_BLOCK_ELEMENT:
        // Element 1 starts a block; the others follow it channel by channel.
        if (ci.index == 1 || st.blocks.empty() ||
            st.blocks.back().channel + st.blocks.back().elementTypes.size() != channel)
          st.blocks.push_back({channel, 0, {}});
        // For example, elements at 2700 and 2701: 2700 starts a block, and 2701 equals 2700 + 1
        // element, so it joins it, giving two element types.
        st.blocks.back().elementTypes.push_back(ci.readType);
        break;
      case TK_KIND_BLOCK_READ:
        blockReads[ci.station - 1].push_back(channel);
        break;
      case TK_KIND_DRIVER:
      case TK_KIND_NONE:
        break;
      default:
        // A named channel; Video's four lines are one entry.
        if (!st.named.empty() && st.named.back().name == ci.name &&
            st.named.back().channel + st.named.back().count == channel) {
          // The same name on the channel right after the run extends it. For example, Video at 456
          // followed by 457, 458 and 459 ends with count 4.
          ++st.named.back().count;
        } else {
          st.named.push_back({ci.name, channel, ci.readType, 1});
        }
        break;
    }
  }
  // The read commands of a station's blocks, by channel order.
  for (size_t s = 0; s < map.stations.size(); ++s) {
    std::vector<BlockInfo>& blocks = map.stations[s].blocks;
    // The i-th read command in channel order goes to the i-th block. Surplus reads are dropped,
    // and blocks without one keep channelRead 0.
    for (size_t i = 0; i < blockReads[s].size() && i < blocks.size(); ++i)
      blocks[i].channelRead = blockReads[s][i];
  }
  return map;
}

}  // namespace tkhost
