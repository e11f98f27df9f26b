// POSIX has no message loop of the host to wake: the UI thread runs the
// synchronised calls in ProcessMessages and at the start of every export.
#include "platform/ui_dispatch.h"

namespace tkdrv::platform {

UiWaker* CreateUiWaker(UiDispatcher&) {
  return nullptr;
}

void WakeUiThread(UiWaker*) {}

void DestroyUiWaker(UiWaker*) {}

uint32_t PumpLibraryWindows() {
  return 0;
}

}  // namespace tkdrv::platform
