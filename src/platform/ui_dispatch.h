// Work for the host's UI thread (the thread that called Init): the driver
// thread posts its event-list lines and status-label updates (Post) and goes
// on without waiting; the UI thread runs them, in the order posted, in
// ProcessMessages and at the start of every export. On Windows the host's own
// message loop runs them too, through a hidden message window of the library
// that each post wakes; on POSIX a host can put the dispatcher's wake
// descriptor (WakeFd) into its own poll loop. Synchronize, which waits for the
// UI thread, is kept for the tests and tools that need a call to have run.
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
// A descriptor that is readable while the waker has been woken and not yet
// cleared; -1 where the system has none (Windows: the message window wakes).
int UiWakerFd(const UiWaker* waker);
// On the UI thread, under the dispatcher's lock: the work woken for has been
// taken, so the descriptor stops being readable.
void ClearUiWaker(UiWaker* waker);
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

  // Queues call(context) for the UI thread and returns at once (on the UI
  // thread itself too: it runs at the next RunPending). A call already queued
  // with the same context is not queued twice, so what waits stays bounded by
  // the number of different posters. Nothing is queued after Shutdown.
  void Post(Call call, void* context);

  // Runs the waiting calls: the synchronised one, then the posted ones in the
  // order posted; only on the UI thread. Returns how many ran.
  uint32_t RunPending();

  // Readable while work waits for the UI thread; -1 before
  // BindToCurrentThread and where the system has no such descriptor.
  int WakeFd() const;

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
  // Posted calls, oldest first.
  static constexpr int kMaxPosted = 8;
  struct Posted {
    Call call;
    void* context;
  };
  Posted postedCalls_[kMaxPosted] = {};
  int postedCount_ = 0;
  // Link of the process-wide list of live dispatchers (guarded by its mutex).
  UiDispatcher* nextLive_ = nullptr;
  friend uint32_t ProcessMessages();
};

// Runs the pending calls of every dispatcher bound to the calling thread.
uint32_t ProcessMessages();

}  // namespace tkdrv::platform
