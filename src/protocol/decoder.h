// Message decoding: one answer frame into the station record, the event-list
// line (MemoLine) and, for active messages, the reply frame.
#pragma once

#include <cstdint>

#include "base/short_string.h"

namespace tkdrv {

struct CodecData;

// answer and request hold LEN .. check byte. Returns 1 when decoded, 0 when
// rejected (address check or unknown station).
uint8_t DecodeMess(CodecData& data, const ShortString<255>& answer,
                   const ShortString<255>& request);

}  // namespace tkdrv
