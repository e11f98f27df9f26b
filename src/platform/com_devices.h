// COM port names: "COM<n>" opens the device set by SetComDevicePath, by
// default /dev/ttyS<n-1> on POSIX and \\.\COM<n> on Windows. Process-wide.
#pragma once

#include <cstdint>
#include <string>

namespace tkdrv::platform {

// nullptr or "" restores the default.
void SetComDevicePath(uint32_t port, const char* path);
std::string ComDevicePath(uint32_t port);

}  // namespace tkdrv::platform
