// Synchronised calls: the driver thread runs event-list updates, queue
// removals, rotations and merges and status-label updates on the host's UI
// thread (the thread that called Init) and waits until they have run. The UI
// thread runs them in ProcessMessages and at the start of every export.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tkdrv::platform {

class UiDispatcher {
 public:
  using Call = void (*)(void* context);

  UiDispatcher();
  ~UiDispatcher();
  UiDispatcher(const UiDispatcher&) = delete;
  UiDispatcher& operator=(const UiDispatcher&) = delete;

  // Makes the calling thread the UI thread of this dispatcher.
  void BindToCurrentThread();
  bool OnUiThread() const;

  // Runs call(context) on the UI thread and waits until it has run. On the UI
  // thread itself it runs at once. Returns false without running it when the
  // dispatcher is shut down (or shuts down while waiting).
  bool Synchronize(Call call, void* context);

  // Runs the pending call, if any; only on the UI thread. Returns how many ran.
  uint32_t RunPending();

  // Refuses further calls and releases a waiting caller (after running nothing).
  void Shutdown();
  // Accepts calls again after a Shutdown (a new driver thread is starting).
  void Restart();

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::thread::id owner_;
  Call pending_ = nullptr;
  void* pendingContext_ = nullptr;
  uint64_t posted_ = 0;
  uint64_t pendingTicket_ = 0;  // ticket of the call in pending_
  uint64_t finished_ = 0;
  bool shutdown_ = false;
  bool running_ = false;
};

// Runs the pending calls of every dispatcher bound to the calling thread.
uint32_t ProcessMessages();

}  // namespace tkdrv::platform
