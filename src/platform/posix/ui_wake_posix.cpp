// POSIX has no message loop of the host to wake: the UI thread runs the posted
// work in ProcessMessages and at the start of every export. A host with its
// own poll loop waits on the waker's pipe, which is readable while work waits.
#include <fcntl.h>
#include <unistd.h>

#include "platform/ui_dispatch.h"

namespace tkdrv::platform {

struct UiWaker {
  int readFd = -1;
  int writeFd = -1;
};

UiWaker* CreateUiWaker(UiDispatcher&) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  return new UiWaker{fds[0], fds[1]};
}

void WakeUiThread(UiWaker* waker) {
  if (waker == nullptr) return;
  const char one = 1;
  const ssize_t n = ::write(waker->writeFd, &one, 1);
  (void)n;  // a full pipe is readable already
}

void ClearUiWaker(UiWaker* waker) {
  if (waker == nullptr) return;
  char drain[64];
  while (::read(waker->readFd, drain, sizeof drain) > 0) {
  }
}

int UiWakerFd(const UiWaker* waker) {
  return waker != nullptr ? waker->readFd : -1;
}

void DestroyUiWaker(UiWaker* waker) {
  if (waker == nullptr) return;
  ::close(waker->readFd);
  ::close(waker->writeFd);
  delete waker;
}

uint32_t PumpLibraryWindows() {
  return 0;
}

}  // namespace tkdrv::platform
