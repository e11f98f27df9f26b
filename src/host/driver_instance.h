// The driver instance: the record that MakeDriver returns and every
// instance-taking export receives. It owns the data block, the port, the
// status window and the driver thread.
#pragma once

#include <cstdint>

#include "engine/engine_data.h"
#include "host/data_block.h"

namespace tkdrv {

struct DriverInstance : EngineInstance {
  uint32_t AccessLevel = 0;
  uint32_t Reserved8 = 0;
  uint32_t Reserved9 = 0;
  DataBlock* Data = nullptr;

  EngineData* Engine() const override { return Data; }
};

}  // namespace tkdrv
