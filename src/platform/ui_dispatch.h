// Synchronised calls: the driver thread runs event-list updates, queue
// removals, rotations and merges and status-label updates on the host's UI
// thread (the thread that called Init) and waits until they have run. The UI
// thread runs them in ProcessMessages and at the start of every export; on
// Windows the host's own message loop runs them too, through a hidden message
// window of the library that each posted call wakes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tkdrv::platform {

class UiDispatcher;

// The system's way of waking the UI thread's own message loop for a posted
// call (a hidden message window on Windows; nothing on POSIX, where the UI
// thread only runs calls in ProcessMessages and the exports).
struct UiWaker;
// On the UI thread: creates the waker that runs dispatcher.RunPending() from
// that thread's message loop. nullptr where there is none.
UiWaker* CreateUiWaker(UiDispatcher& dispatcher);
// From any thread: asks the UI thread's message loop to run the pending call.
void WakeUiThread(UiWaker* waker);
// From any thread: the waker no longer refers to its dispatcher and goes away.
void DestroyUiWaker(UiWaker* waker);
// On the UI thread: dispatches the waiting messages of the library's windows
// of this thread (message windows, status windows); returns how many pending
// calls they ran.
uint32_t PumpLibraryWindows();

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
  UiWaker* waker_ = nullptr;  // of the UI thread
  Call pending_ = nullptr;
  void* pendingContext_ = nullptr;
  uint64_t posted_ = 0;
  uint64_t pendingTicket_ = 0;  // ticket of the call in pending_
  uint64_t finished_ = 0;
  bool shutdown_ = false;
  bool running_ = false;
  // Link of the process-wide list of live dispatchers (guarded by its mutex).
  UiDispatcher* nextLive_ = nullptr;
  friend uint32_t ProcessMessages();
};

// Runs the pending calls of every dispatcher bound to the calling thread.
uint32_t ProcessMessages();

}  // namespace tkdrv::platform
