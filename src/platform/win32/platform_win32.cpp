// Windows side of platform.h: clock, sleep, beep, host directory and files.
// Paths are the design's own Windows paths in the ANSI code page, so the
// *A functions take them as they are.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace tkdrv::platform {

CivilTime Now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  CivilTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond > 59 ? 59 : st.wSecond;
  t.millisecond = st.wMilliseconds;
  return t;
}

uint64_t MonotonicMs() {
  // The performance counter: GetTickCount64 moves in steps of 10 to 16 ms.
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : 0;
  }();
  LARGE_INTEGER now;
  if (frequency == 0 || !QueryPerformanceCounter(&now)) return GetTickCount64();
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  return ticks / frequency * 1000u + ticks % frequency * 1000u / frequency;
}

void SleepMs(uint32_t milliseconds) {
  ::Sleep(milliseconds);
}

namespace {
std::atomic<uint64_t> g_beeps{0};
std::mutex g_hostDirMutex;
std::string g_hostDir;  // empty: the default

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The directory of the host's program file (the process's executable, not
// this DLL), ending with '\'.
std::string ExecutableDirectory() {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return ".\\";
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);  // cut short: try a larger buffer
  }
  std::size_t slash = buffer.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : buffer.substr(0, slash + 1);
}

DWORD Attributes(std::string_view designPath) {
  return GetFileAttributesA(NativePath(designPath).c_str());
}

}  // namespace

void Beep(uint32_t frequency, uint32_t duration) {
  ++g_beeps;
  // Beep's range is 37 to 32767 Hz; outside it the system refuses the tone.
  ::Beep(static_cast<DWORD>(frequency), static_cast<DWORD>(duration));
}

uint64_t BeepCount() {
  return g_beeps.load();
}

void SetHostDirectory(const char* directory) {
  std::lock_guard lock(g_hostDirMutex);
  g_hostDir = directory ? directory : "";
  if (!g_hostDir.empty() && !IsSeparator(g_hostDir.back())) g_hostDir += '\\';
}

std::string HostDirectory() {
  std::lock_guard lock(g_hostDirMutex);
  return g_hostDir.empty() ? ExecutableDirectory() : g_hostDir;
}

std::string NativePath(std::string_view designPath) {
  // The design's paths are Windows paths already; the file system ignores
  // case. Forward slashes are turned into the native separator, and a
  // relative path (no drive, no leading separator) starts at the host
  // directory rather than at the process's working directory.
  std::string path(designPath);
  for (char& c : path)
    if (c == '/') c = '\\';
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (!drive && (path.empty() || path[0] != '\\')) path = HostDirectory() + path;
  return path;
}

bool FileExists(std::string_view designPath) {
  DWORD a = Attributes(designPath);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(std::string_view designPath) {
  DWORD a = Attributes(designPath);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// WriteFileAtomically and AppendToFile: safe_files_win32.cpp.

}  // namespace tkdrv::platform
