#include "platform/ui_dispatch.h"

namespace tkdrv::platform {

namespace {
// Every live dispatcher, so that ProcessMessages can find the ones of the
// calling thread: an intrusive list with a plain head. It owns no memory and
// has nothing to destroy, so a dispatcher of static duration (an instance a
// host keeps until exit) can unregister after every other static object is
// gone, and unloading the library leaves nothing allocated behind.
std::mutex g_registryMutex;
UiDispatcher* g_liveHead = nullptr;
}  // namespace

UiDispatcher::UiDispatcher() : owner_(std::this_thread::get_id()) {
  std::lock_guard lock(g_registryMutex);
  nextLive_ = g_liveHead;
  g_liveHead = this;
}

UiDispatcher::~UiDispatcher() {
  Shutdown();
  DestroyUiWaker(waker_);
  std::lock_guard lock(g_registryMutex);
  for (UiDispatcher** link = &g_liveHead; *link != nullptr; link = &(*link)->nextLive_) {
    if (*link == this) {
      *link = nextLive_;
      break;
    }
  }
}

void UiDispatcher::BindToCurrentThread() {
  UiWaker* waker = CreateUiWaker(*this);
  UiWaker* old;
  {
    std::lock_guard lock(mutex_);
    owner_ = std::this_thread::get_id();
    old = waker_;
    waker_ = waker;
    // A call posted before the new binding still needs the new loop.
    if (pending_ != nullptr || postedCount_ > 0) WakeUiThread(waker_);
  }
  DestroyUiWaker(old);
}

bool UiDispatcher::OnUiThread() const {
  std::lock_guard lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

bool UiDispatcher::Synchronize(Call call, void* context) {
  std::unique_lock lock(mutex_);
  if (shutdown_) return false;
  if (owner_ == std::this_thread::get_id()) {
    lock.unlock();
    call(context);
    return true;
  }
  // One call at a time: wait for the slot.
  done_.wait(lock, [&] { return shutdown_ || pending_ == nullptr; });
  if (shutdown_) return false;
  pending_ = call;
  pendingContext_ = context;
  const uint64_t ticket = ++posted_;
  pendingTicket_ = ticket;
  WakeUiThread(waker_);
  // A call that the UI thread has taken runs to its end even during a
  // shutdown: its context lives on this thread's stack.
  done_.wait(lock, [&] { return finished_ >= ticket || (shutdown_ && !running_); });
  if (finished_ >= ticket) return true;
  // Shut down before the UI thread took it: withdraw the call.
  if (pending_ != nullptr && pendingTicket_ == ticket) pending_ = nullptr;
  return false;
}

void UiDispatcher::Post(Call call, void* context) {
  std::lock_guard lock(mutex_);
  if (shutdown_) return;
  for (int i = 0; i < postedCount_; ++i)
    if (postedCalls_[i].call == call && postedCalls_[i].context == context) return;
  if (postedCount_ == kMaxPosted) return;  // more posters than any instance has
  postedCalls_[postedCount_++] = {call, context};
  WakeUiThread(waker_);
}

int UiDispatcher::WakeFd() const {
  std::lock_guard lock(mutex_);
  return UiWakerFd(waker_);
}

uint32_t UiDispatcher::RunPending() {
  std::unique_lock lock(mutex_);
  if (owner_ != std::this_thread::get_id()) return 0;
  uint32_t ran = 0;
  if (postedCount_ > 0 || pending_ != nullptr) ClearUiWaker(waker_);
  // Posted calls, in order; each is taken off the list before it runs, so a
  // post while it runs queues it again.
  while (postedCount_ > 0) {
    const Posted next = postedCalls_[0];
    for (int i = 1; i < postedCount_; ++i) postedCalls_[i - 1] = postedCalls_[i];
    --postedCount_;
    lock.unlock();
    next.call(next.context);
    ++ran;
    lock.lock();
  }
  if (pending_ == nullptr) return ran;
  Call call = pending_;
  void* context = pendingContext_;
  const uint64_t ticket = pendingTicket_;
  pending_ = nullptr;
  running_ = true;
  lock.unlock();
  call(context);
  lock.lock();
  running_ = false;
  // Only this call is done: another thread may already have posted the next one.
  finished_ = ticket;
  done_.notify_all();
  return ran + 1;
}

void UiDispatcher::Shutdown() {
  std::lock_guard lock(mutex_);
  shutdown_ = true;
  done_.notify_all();
}

void UiDispatcher::Restart() {
  std::lock_guard lock(mutex_);
  shutdown_ = false;
}

uint32_t ProcessMessages() {
  uint32_t ran = PumpLibraryWindows();
  std::lock_guard lock(g_registryMutex);
  for (UiDispatcher* d = g_liveHead; d != nullptr; d = d->nextLive_)
    if (d->OnUiThread()) ran += d->RunPending();
  return ran;
}

}  // namespace tkdrv::platform
