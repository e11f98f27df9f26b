/*
 * Keeps a process-wide map from port number to device path, guarded by one mutex. SetComDevicePath
 * adds or erases entries, and ComDevicePath returns the stored entry or, failing that, a platform
 * default.
 */
#include "platform/com_devices.h"

#include <map>
#include <mutex>

namespace tkdrv::platform {

namespace {
std::mutex g_mutex;
std::map<uint32_t, std::string>& Paths() {
  static std::map<uint32_t, std::string> paths;
  return paths;
}
}  // namespace

void SetComDevicePath(uint32_t port, const char* path) {
  std::lock_guard lock(g_mutex);
  if (path == nullptr || *path == '\0') {
    Paths().erase(port);
  } else {
    Paths()[port] = path;
  }
}

std::string ComDevicePath(uint32_t port) {
  std::lock_guard lock(g_mutex);
  auto it = Paths().find(port);
  if (it != Paths().end()) return it->second;
#if defined(_WIN32)
  // The device namespace form reaches COM10 and above as well.
  return "\\\\.\\COM" + std::to_string(port);
#else
  // Port n maps to ttyS(n-1): port 1 gives /dev/ttyS0, and port 0 also gives /dev/ttyS0 so the
  // unsigned subtraction never wraps.
  return "/dev/ttyS" + std::to_string(port == 0 ? 0 : port - 1);
#endif
}

}  // namespace tkdrv::platform
