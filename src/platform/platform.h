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

// Turns a path of the design ("C:\TKDDIR_X.LOG", CucPath + name) into a native
// one. On POSIX every '\' becomes '/'; a leading drive prefix such as "C:", a
// leading '\' without a drive and every relative path start at the host
// directory (never at the process's working directory); a component that does
// not exist as written resolves to the one directory entry that matches it
// ignoring ASCII case (a new file keeps the case as written); a native absolute
// path is used as it is. On Windows the path is kept, but for a relative one,
// which starts at the host directory too.
std::string NativePath(std::string_view designPath);
bool FileExists(std::string_view designPath);
bool DirectoryExists(std::string_view designPath);

// Writes bytes to a file so that a crash or a full disk never destroys the
// previous good file: a new temporary file in the same directory, flushed,
// then renamed over the old one. False when any step failed or the name holds
// something other than a regular file (the old file stays). See safe_files.h.
bool WriteFileAtomically(std::string_view designPath, const void* data, std::size_t size);
// Appends one line (the caller adds the line end) to a regular file and closes
// it again. See safe_files.h.
bool AppendToFile(std::string_view designPath, std::string_view text);

}  // namespace tkdrv::platform
