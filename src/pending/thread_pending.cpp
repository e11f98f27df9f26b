// Placeholder until the driver thread lands: no thread can be started.
#include "engine/driver_thread.h"

namespace tkdrv {

bool StartDriverThread(DriverInstance&) {
  return false;
}
void JoinDriverThread(DriverInstance&) {}

}  // namespace tkdrv
