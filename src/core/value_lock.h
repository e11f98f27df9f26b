// The lock around the driver-wide values that the host's thread and the driver
// thread both touch (statistics, history rows and positions, settings the host
// changes while the line runs). It is held for the change or the copy alone,
// never while logging, encoding or touching the queues.
#pragma once

#include <mutex>

namespace tkdrv {

struct SharedValueLock {
  mutable std::mutex ValueLock;
};

}  // namespace tkdrv
