// POSIX side of platform.h: clock, sleep, beep, host directory and files.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace tkdrv::platform {

CivilTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  CivilTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMs(uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

namespace {
std::atomic<uint64_t> g_beeps{0};
std::mutex g_hostDirMutex;
std::string g_hostDir;  // empty: the default

std::string ExecutableDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool Exists(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0;
}

// The entry of directory dir whose name matches name ignoring ASCII case, if exactly one does.
bool FindIgnoringCase(const std::string& dir, const std::string& name, std::string* found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  int matches = 0;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      if (++matches == 1) *found = e->d_name;
    }
  }
  closedir(d);
  return matches == 1;
}
}  // namespace

void Beep(uint32_t, uint32_t) {
  ++g_beeps;
}
uint64_t BeepCount() {
  return g_beeps.load();
}

void SetHostDirectory(const char* directory) {
  std::lock_guard lock(g_hostDirMutex);
  g_hostDir = directory ? directory : "";
  if (!g_hostDir.empty() && g_hostDir.back() != '/') g_hostDir += '/';
}

std::string HostDirectory() {
  std::lock_guard lock(g_hostDirMutex);
  return g_hostDir.empty() ? ExecutableDirectory() : g_hostDir;
}

std::string NativePath(std::string_view designPath) {
  std::string path(designPath);
  // Only a path that starts with '/' as written is a native absolute path.
  const bool nativeAbsolute = !path.empty() && path[0] == '/';
  for (char& c : path)
    if (c == '\\') c = '/';
  // A drive prefix ("C:") stands for the host directory; so do a leading '\'
  // without a drive (the root of the host's drive) and every relative path:
  // nothing depends on the process's working directory.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive || !nativeAbsolute) {
    std::string rest = drive ? path.substr(2) : path;
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    path = HostDirectory() + rest;
  }
  // Resolve each component that does not exist as written to the one entry
  // that matches it ignoring case; stop at the first that does not resolve.
  std::string resolved;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    // push_back, not `= "/"`: GCC 12 at -O3 reports a false -Wrestrict in the
    // inlined string assignment from a literal.
    resolved.push_back('/');
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(pos, next - pos);
    if (!part.empty()) {
      std::string candidate = resolved + part;
      struct stat st {};
      std::string found;
      if (!Exists(candidate, &st) && part != "." && part != ".." &&
          FindIgnoringCase(resolved, part, &found)) {
        candidate = resolved + found;
      }
      resolved = candidate;
      if (next < path.size()) resolved += '/';
    } else if (next < path.size() && !resolved.empty() && resolved.back() != '/') {
      resolved += '/';
    }
    pos = next + 1;
  }
  return resolved;
}

bool FileExists(std::string_view designPath) {
  struct stat st {};
  return Exists(NativePath(designPath), &st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view designPath) {
  struct stat st {};
  return Exists(NativePath(designPath), &st) && S_ISDIR(st.st_mode);
}

// WriteFileAtomically and AppendToFile: safe_files_posix.cpp.

}  // namespace tkdrv::platform
