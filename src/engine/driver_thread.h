// The driver thread: one per instance, it makes all serial traffic.
#pragma once

namespace tkdrv {

struct EngineInstance;

// Creates and starts the driver thread of the instance (Init's last step).
bool StartDriverThread(EngineInstance& instance);
// Waits until the driver thread has ended (Running is already clear and
// StopRequest set), running the instance's synchronised calls meanwhile so
// that a thread blocked in one cannot deadlock the wait; frees the thread.
void JoinDriverThread(EngineInstance& instance);

}  // namespace tkdrv
