// Message encoding: one request to one frame LEN, payload, XOR.
#pragma once

#include <cstdint>

#include "base/short_string.h"

namespace tkdrv {

struct CodecData;
struct MemoryBlock;

// The request handed to the encoder: copied from a queue entry, or built by
// the polling ring (ring station, step type, RingItem, empty data, no block).
struct EncodeRequest {
  uint16_t StationIndex = 0;
  int32_t RequestType = 0;
  uint16_t Param = 0;
  ShortString<255> Data;
  MemoryBlock* Block = nullptr;
};

// Builds the frame for the request into frame; an empty frame means that
// nothing is to be sent.
void CodeMess(CodecData& data, const EncodeRequest& request, ShortString<255>& frame);

}  // namespace tkdrv
