// POSIX side of safe_files.h, and platform.h's WriteFileAtomically and
// AppendToFile on top of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/read_loop.h"
#include "platform/safe_files.h"

namespace tkdrv::platform {

namespace {

// Never follow a link at the name, never wait for a FIFO's other end.
constexpr int kSafeOpen = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One read, again when a signal cut it short.
ssize_t ReadSome(int fd, char* p, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, p, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool IsRegular(int fd, struct stat* st) {
  return ::fstat(fd, st) == 0 && S_ISREG(st->st_mode);
}

// The result of an open that failed: a link at the name (O_NOFOLLOW gives
// ELOOP), a FIFO without a reader (ENXIO) or a directory are refused.
FileResult OpenFailure(int error) {
  if (error == ENOENT) return FileResult::kMissing;
  if (error == ELOOP || error == ENXIO || error == EISDIR || error == ENODEV)
    return FileResult::kRefused;
  return FileResult::kFailed;
}

// What stands at a name that is to be replaced: nothing or a regular file is
// fine; anything else (a link, a FIFO, a device, a directory) is left alone.
bool ReplaceableName(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

// A new file under a name nobody can have prepared: "<target>.<pid>-<n>-<t>.tmp",
// created exclusively (O_EXCL also refuses a link at the name).
int CreateTemporary(const std::string& target, std::string& temp) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld-%u-%lx.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1), static_cast<unsigned long>(ts.tv_nsec));
    temp = target + suffix;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | kSafeOpen, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

FileResult ReadRegularFile(std::string_view hostPath, void* buffer, std::size_t size,
                           std::size_t& read) {
  read = 0;
  const std::string path = NativePath(hostPath);
  int fd = ::open(path.c_str(), O_RDONLY | kSafeOpen);
  if (fd < 0) return OpenFailure(errno);
  struct stat st {};
  if (!IsRegular(fd, &st)) {
    ::close(fd);
    return FileResult::kRefused;
  }
  const FileResult result = ReadInto(buffer, size, read, [fd](char* p, std::size_t n) {
    return static_cast<long long>(ReadSome(fd, p, n));
  });
  ::close(fd);
  return result;
}

FileResult ReadWholeRegularFile(std::string_view hostPath, std::string& text,
                                std::size_t maxBytes) {
  text.clear();
  const std::string path = NativePath(hostPath);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenFailure(errno);
  struct stat st {};
  if (!IsRegular(fd, &st) || static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return FileResult::kRefused;
  }
  const FileResult result = ReadToEnd(
      text, static_cast<std::size_t>(st.st_size), maxBytes,
      [fd](char* p, std::size_t n) { return static_cast<long long>(ReadSome(fd, p, n)); });
  ::close(fd);
  return result;
}

FileResult ReplaceRegularFile(std::string_view hostPath, const void* data, std::size_t size) {
  const std::string target = NativePath(hostPath);
  if (!ReplaceableName(target)) return FileResult::kRefused;
  std::string temp;
  int fd = CreateTemporary(target, temp);
  if (fd < 0) return FileResult::kFailed;
  struct stat st {};
  bool ok = IsRegular(fd, &st) && WriteAll(fd, data, size) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  // The name may have changed hands meanwhile; rename never follows a link
  // there, it only replaces the entry.
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok ? FileResult::kDone : FileResult::kFailed;
}

FileResult AppendToRegularFile(std::string_view hostPath, std::string_view text,
                               uint64_t rotateAtBytes) {
  const std::string path = NativePath(hostPath);
  for (int round = 0; round < 2; ++round) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | kSafeOpen, 0644);
    if (fd < 0) {
      const FileResult r = OpenFailure(errno);
      return r == FileResult::kMissing ? FileResult::kFailed : r;  // its directory is missing
    }
    struct stat st {};
    if (!IsRegular(fd, &st)) {
      ::close(fd);
      return FileResult::kRefused;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (round == 0 && rotateAtBytes > 0 && size > 0 && size + text.size() > rotateAtBytes) {
      ::close(fd);
      const std::string older = path + std::string(kRotatedSuffix);
      // rename replaces whatever entry is at the older name without following it.
      if (::rename(path.c_str(), older.c_str()) != 0) return FileResult::kFailed;
      continue;  // a new file
    }
    const bool ok = WriteAll(fd, text.data(), text.size());
    return ::close(fd) == 0 && ok ? FileResult::kDone : FileResult::kFailed;
  }
  return FileResult::kFailed;
}

bool WriteFileAtomically(std::string_view hostPath, const void* data, std::size_t size) {
  return ReplaceRegularFile(hostPath, data, size) == FileResult::kDone;
}

bool AppendToFile(std::string_view hostPath, std::string_view text) {
  return AppendToRegularFile(hostPath, text) == FileResult::kDone;
}

}  // namespace tkdrv::platform
