// The driver data block: the one block of state per instance. Each part
// belongs to the layer that changes it (settings and station table, request
// queues, statistics: core; log: ui; history: history; acknowledgement:
// protocol; line state: engine); the lower layers see only the parts they
// declare in their own views (ConfigData, HistoryData, CodecData, EngineData),
// and this block, which only the host code knows, is all of them at once.
// Arrays indexed from 1 in the protocol are 0-based here (Timers[0] is timer
// 1, Stations[0] slot 1).
#pragma once

#include <cstdint>

#include "base/real48.h"
#include "config/config_data.h"
#include "engine/engine_data.h"

namespace tkdrv {

struct ChannelIndex;

struct DataBlock : virtual EngineData, virtual ConfigData {
  // The forced value of the host's force channels.
  uint16_t ForceAddress = 1;
  Real48 ForceValue;
  uint8_t ForceEnable = 0;
  // The host blocked its input requests (InputRequest queues no reads).
  uint8_t InputsBlocked = 0;
  // The channel index of the loaded configuration (host/channel_index.h); nil
  // before a successful load, and the lookups then search linearly.
  ChannelIndex* ChannelMapIndex = nullptr;
};

}  // namespace tkdrv
