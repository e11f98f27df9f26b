// One request per request type of the encoder, for station 1 of a loaded
// bench configuration (its memory block for the block types).
#pragma once

#include <vector>

#include "core/station_definitions.h"
#include "core/station_record.h"
#include "host/data_block.h"
#include "protocol/encoder.h"

namespace tkdrv::bench {

struct EncodeCase {
  // Name is the suffix of the registered benchmark name, for example CodeMess/0_ReadBinarIn.
  const char* Name;
  EncodeRequest Request;
};

inline std::vector<EncodeCase> EncodeCases(DataBlock& data) {
  // Dereferences station 1's (Stations[0]) block list, so the configuration must give station 1 a
  // memory block, as ParameterFileText does.
  MemoryBlock* block = &data.Stations[0]->MemoryBlockList->Block;
  auto make = [block](int type, uint16_t param = 1, std::string_view bytes = {},
                      bool withBlock = false) {
    EncodeRequest r;
    r.StationIndex = 1;
    r.RequestType = type;
    r.Param = param;
    r.Data.assign(bytes);
    // Only the block request types 17 and 18 carry the pointer; every other case gets null.
    r.Block = withBlock ? block : nullptr;
    return r;
  };
  using namespace std::string_view_literals;
  return {
      {"0_ReadBinarIn", make(0)},
      {"1_ReadAnalogInMemory", make(1)},
      {"2_ReadCounters", make(2)},
      {"3_ReadCountersReset", make(3)},
      {"4_WriteBinarOut", make(4)},
      {"5_WriteMemoryOut", make(5, 7)},
      {"6_ReadMemoryIn", make(6, 3)},
      {"7_ReadAnalogInGroups", make(7)},
      {"8_ReadKI", make(8)},
      {"9_WriteKO", make(9)},
      {"15_TarvikWrite", make(15, 1, "\x01\x00\x14\x00\x01"sv)},
      {"16_TarvikRead", make(16, 1, "\x01\x00\x10\x01\x00\x13\x01\x00\x16"sv)},
      {"17_ReadMemoryBlock", make(17, 1, {}, true)},
      {"18_WriteMemoryBlockItem", make(18, 6, "\x41\x20\x00"sv, true)},
      {"72_HistoryRead", make(72, 100)},
      {"240_HistoryDatabase", make(240, 100, "\x20"sv)},
      {"255_WriteOutputGroupOne", make(255)},
  };
}

}  // namespace tkdrv::bench
