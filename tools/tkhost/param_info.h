// What the host tool needs to know of a parameter file: the COM port of the
// line and, per station, its name and the channel numbers the driver gives it.
// The tool reads the file on its own (the driver's reader is internal to the
// library); it is lenient and only serves labels, named channels and the COM
// port for --simulate. The driver remains the judge of the file: a file this
// reader accepts may still make Init fail, and then the driver's text counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tkhost {

// Host value types (TkValueRecord.type).
enum ValueType : uint32_t {
  kTypeNone = 0,
  kTypeBool = 2,
  kTypeU8 = 3,
  kTypeU16 = 4,
  kTypeU32 = 5,
  kTypeI8 = 6,
  kTypeI16 = 7,
  kTypeI32 = 8,
  kTypeFloat = 9,
  kTypeDouble = 10,
  kTypeText = 11,
  kTypeBuffer = 12,
};

// One named channel of a station ("ErrorNoAnswer", "out_read_BI", ...).
struct NamedChannel {
  std::string name;
  uint16_t channel = 0;
  uint32_t type = kTypeNone;  // the type the driver answers in; kTypeNone: output only
  int count = 1;              // Video spans four channels
};

struct VariableInfo {  // one QQ line
  int direction = 3;   // 1 READ, 2 WRITE, 3 BIDIR
  uint16_t channel = 0;
  uint8_t a1 = 0, a2 = 0, a3 = 0;
  std::string typeName;
};

struct BlockInfo {                     // one MEMORY_BLOCK
  uint16_t channel = 0;                // first element
  uint16_t channelRead = 0;            // the block's own channel (read command)
  std::vector<uint32_t> elementTypes;  // host value type per element
};

struct StationInfo {
  int slot = 0;  // 1-based position in the file
  int address = 0;
  std::string name;  // Windows-1250, as in the file
  std::string phone;
  // Counts in the order BI, BO, AI, CT, MI, MO and the first channel of each.
  int count[6] = {0, 0, 0, 0, 0, 0};
  uint16_t base[6] = {0, 0, 0, 0, 0, 0};
  std::vector<NamedChannel> named;  // every status keyword, MsgCounter, name_channel, CallCode
  std::vector<VariableInfo> variables;
  std::vector<BlockInfo> blocks;

  // The named channel, or nullptr (names compare case-insensitively).
  const NamedChannel* Named(const std::string& name) const;
};

// The six station ranges.
enum RangeKind { kBI = 0, kBO, kAI, kCT, kMI, kMO };
const char* RangeName(int kind);
uint32_t RangeType(int kind);  // bool for BI/BO, double otherwise

struct ParamInfo {
  int comPort = 0;      // [COM] DRIVER's port number; 0 when not found
  std::string cucPath;  // [GLOBAL] CUC_PATH as written, quotes removed
  std::vector<StationInfo> stations;
};

// Reads the file. False only when it cannot be read; `error` says why.
bool ReadParamInfo(const std::string& path, ParamInfo& info, std::string& error);
// The same from the text itself.
ParamInfo ParseParamInfo(const std::string& text);

// The 27 status keywords of a station section in keyword order, then
// MsgCounter, name_channel and CallCode, each with the type GetInput answers.
struct NamedKeyword {
  const char* name;
  uint32_t type;
  int count;
  int standardOffset;  // channel of the standard layout minus (slot - 1) * 500; 0: none
};
const std::vector<NamedKeyword>& NamedKeywords();

}  // namespace tkhost
