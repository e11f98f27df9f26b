// The driver instance: the record that MakeDriver returns and every
// instance-taking export receives.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/data_block.h"
#include "platform/ui_dispatch.h"

namespace tkdrv {

class TDrvDialog;
class TDrvThread;
class TSerial;
struct DialogLabel;
struct EventListControl;

// Indexes of DriverInstance::StatusLabels, in the designed order.
enum StatusLabelIndex : int {
  kLabelIdle = 0,
  kLabelTransmit,
  kLabelPacket,
  kLabelPRN,
  kLabelCOM,
  kLabelMem,
  kStatusLabelCount
};

struct DriverInstance {
  TDrvDialog* Dialog = nullptr;  // created by Init, freed by Done
  TDrvThread* Thread = nullptr;  // created by Init on success
  uint32_t AccessLevel = 0;
  uint32_t Reserved8 = 0;
  uint32_t Reserved9 = 0;
  std::atomic<uint8_t> Running{0};
  DataBlock* Data = nullptr;
  EventListControl* EventList = nullptr;  // the status window's event list; nil until Init
  TSerial* Serial = nullptr;              // created by MakeDriver
  DialogLabel* StatusLabels[kStatusLabelCount] = {};

  // Runs the driver thread's synchronised calls on the thread that called Init.
  platform::UiDispatcher Ui;
};

}  // namespace tkdrv
