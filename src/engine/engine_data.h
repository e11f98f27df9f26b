// What the driver thread and the port wrappers work on: everything the codec
// does, the line state and the statistics, and the instance's port, status
// window and thread. The driver instance (host/driver_instance.h) provides
// them.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/statistics.h"
#include "engine/line_state.h"
#include "engine/posted_ui.h"
#include "protocol/codec_data.h"
#include "ui/instance_ui.h"

namespace tkdrv {

class TDrvThread;
class TSerial;

struct EngineData : virtual CodecData, virtual Statistics, virtual LineState {};

struct EngineInstance : InstanceUi {
  EngineInstance() = default;
  EngineInstance(const EngineInstance&) = delete;
  EngineInstance& operator=(const EngineInstance&) = delete;
  virtual ~EngineInstance() = default;

  // The instance's data block; nullptr before MakeDriver has made it.
  virtual EngineData* Engine() const = 0;

  TDrvThread* Thread = nullptr;  // created by Init on success
  std::atomic<uint8_t> Running{0};
  TSerial* Serial = nullptr;  // created by MakeDriver
  // The driver thread's event lines and status texts on their way to the UI thread.
  PostedUi Posted;
};

// Ends the driver thread's wait for the line (a request was queued, the host
// changed what the thread works on, the driver stops); safe from any thread.
void WakeDriverThread(EngineInstance& instance);

}  // namespace tkdrv
