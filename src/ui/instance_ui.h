// The user-interface parts of a driver instance: the status window, its event
// list and status labels, and the dispatcher that runs the driver thread's
// window updates on the host's UI thread (the thread that called Init).
#pragma once

#include "platform/ui_dispatch.h"

namespace tkdrv {

class TDrvDialog;
struct DialogLabel;
struct EventListControl;

// Indexes of InstanceUi::StatusLabels.
enum StatusLabelIndex : int {
  kLabelIdle = 0,
  kLabelTransmit,
  kLabelPacket,
  kLabelPRN,
  kLabelCOM,
  kLabelMem,
  kStatusLabelCount
};

struct InstanceUi {
  TDrvDialog* Dialog = nullptr;           // created by Init, freed by Done
  EventListControl* EventList = nullptr;  // the status window's event list; nil until Init
  DialogLabel* StatusLabels[kStatusLabelCount] = {};
  platform::UiDispatcher Ui;
};

}  // namespace tkdrv
