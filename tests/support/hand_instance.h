// A driver instance made by hand for the tests that drive the engine directly:
// MakeDriver and InitProms, the calling thread as its UI thread, and an event
// list and status labels of the test's own in place of a status window.
#pragma once

#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "ui/dialog_label.h"
#include "ui/event_list.h"

namespace tkdrv::test {

struct HandWindow {
  EventListControl events;
  DialogLabel labels[kStatusLabelCount];
};

// nullptr when memory is exhausted.
inline DriverInstance* MakeHandInstance(HandWindow& window) {
  DriverInstance* inst = MakeDriver();
  if (inst == nullptr) return nullptr;
  InitProms(*inst);
  inst->Ui.BindToCurrentThread();
  inst->EventList = &window.events;
  for (int k = 0; k < kStatusLabelCount; ++k) inst->StatusLabels[k] = &window.labels[k];
  return inst;
}

}  // namespace tkdrv::test
