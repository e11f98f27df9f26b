// What the driver takes from the operating system, apart from the serial port
// (serial_device.h) and the synchronised calls (ui_dispatch.h). Nothing outside
// src/platform includes a system header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/date_time.h"

namespace tkdrv::platform {

// The local date and time (localtime_r on POSIX).
CivilTime Now();
// Monotonic milliseconds, for measuring waits.
uint64_t MonotonicMs();
void SleepMs(uint32_t milliseconds);
// No sound device is assumed on POSIX: the beep is only counted.
void Beep(uint32_t frequency, uint32_t duration);
uint64_t BeepCount();

// The host's program directory, ending with '/'. By default the directory of
// the running executable; SetHostDirectory(nullptr) restores the default.
void SetHostDirectory(const char* directory);
std::string HostDirectory();

// Turns a path as the driver writes it ("C:\TKDDIR_X.LOG", CucPath + name) into a native
// one: every '\' becomes '/', a leading drive prefix such as "C:" becomes the
// host directory, and a component that does not exist as written resolves to
// the one directory entry that matches it ignoring ASCII case. A new file
// keeps the case as written. A native absolute path is used as it is.
std::string NativePath(std::string_view hostPath);
bool FileExists(std::string_view hostPath);
bool DirectoryExists(std::string_view hostPath);

// Writes bytes to a file so that a crash or a full disk never destroys the
// previous good file: a temporary file in the same directory, flushed, then
// renamed over the old one. False when any step failed (the old file stays).
bool WriteFileAtomically(std::string_view hostPath, const void* data, std::size_t size);
// Appends one line (the caller adds the line end) and closes the file again.
bool AppendToFile(std::string_view hostPath, std::string_view text);

}  // namespace tkdrv::platform
