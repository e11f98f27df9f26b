// The stations of the loaded configuration and their channels, as the driver
// describes them (GetStationCount, GetStationInfo, DescribeChannel): names,
// ranges, named status and command channels, station variables and memory
// blocks. The host tool labels, resolves and checks channels with it and
// never reads the parameter file for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tkdrv/tkdrv.h"

namespace tkhost {

struct DriverApi;

// Host value types (TkValueRecord.type); kTypeNone: none, or not known.
enum ValueType : uint32_t {
  kTypeNone = 0,
  kTypeBool = TK_TYPE_BOOL,
  kTypeU8 = TK_TYPE_U8,
  kTypeU16 = TK_TYPE_U16,
  kTypeU32 = TK_TYPE_U32,
  kTypeI8 = TK_TYPE_I8,
  kTypeI16 = TK_TYPE_I16,
  kTypeI32 = TK_TYPE_I32,
  kTypeFloat = TK_TYPE_FLOAT,
  kTypeDouble = TK_TYPE_DOUBLE,
  kTypeText = TK_TYPE_TEXT,
  kTypeBuffer = TK_TYPE_BUFFER,
};

// One named channel of a station ("ErrorNoAnswer", "out_read_BI", ...).
struct NamedChannel {
  std::string name;
  uint16_t channel = 0;
  uint32_t type = kTypeNone;  // the type GetInput answers in; kTypeNone: a command
  int count = 1;              // Video spans four channels
};

struct VariableInfo {  // one QQ line
  uint16_t channel = 0;
  uint32_t type = kTypeNone;  // its own type: u8 ... i32, float, text
};

struct BlockInfo {                     // one MEMORY_BLOCK
  uint16_t channel = 0;                // first element
  uint16_t channelRead = 0;            // the block's read command; 0: none
  std::vector<uint32_t> elementTypes;  // type GetInput answers in, per element
};

// The six station ranges.
enum RangeKind { kBI = 0, kBO, kAI, kCT, kMI, kMO };
const char* RangeName(int kind);
uint32_t RangeType(int kind);  // bool for BI/BO, double otherwise

struct StationInfo {
  int slot = 0;  // 1-based position in the file
  int address = 0;
  bool dialUp = false;
  std::string name;  // Windows-1250
  // Counts in the order BI, BO, AI, CT, MI, MO and the first channel of each.
  int count[6] = {0, 0, 0, 0, 0, 0};
  uint16_t base[6] = {0, 0, 0, 0, 0, 0};
  std::vector<NamedChannel> named;      // in channel order
  std::vector<VariableInfo> variables;  // in QQ order
  std::vector<BlockInfo> blocks;        // in channel order

  // The named channel, or nullptr (names compare case-insensitively).
  const NamedChannel* Named(const std::string& name) const;
};

struct StationMap {
  std::vector<StationInfo> stations;
};

// Asks the driver instance (after a successful Init) for its stations and
// every channel number's description.
StationMap LoadStationMap(const DriverApi& api, void* instance);

}  // namespace tkhost
