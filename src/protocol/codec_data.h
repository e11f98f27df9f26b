// What the codec works on: the settings and station records it encodes from
// and decodes into, the history state that history answers fill, the queues
// that history-database answers extend, the log, the event line it builds and
// the acknowledgement it prepares. The driver's data block
// (host/data_block.h) provides it.
#pragma once

#include <cstdint>

#include "base/short_string.h"
#include "core/memo_line.h"
#include "history/history_data.h"

namespace tkdrv {

// The acknowledgement that the decoder prepared for an answer; the driver
// thread sends it once the line has been silent long enough.
struct AckState {
  uint8_t AckPending = 0;
  ShortString<255> AckMessage;
};

struct CodecData : virtual HistoryData, virtual MemoLinePart, virtual AckState {};

}  // namespace tkdrv
