/*
 * Gives a test a raw byte end of a tty path. Open takes a nonblocking descriptor, Send loops over
 * partial writes, and Read gathers bytes until a deadline by polling between nonblocking reads.
 * ReadFrame and Drain are Read with a count taken from the frame's length byte or one too large to
 * reach. On a closed end, each call returns at once with false or an empty string.
 */
#include "simulator/line_end.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tksim {

namespace {

using std::chrono::steady_clock;

int MsLeft(steady_clock::time_point until) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - steady_clock::now()).count();
  // A deadline that has passed becomes 0, so poll does not wait.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool LineEnd::Open(const std::string& path) {
  Close();
  // Nonblocking, so that reads return at once and every wait is a poll with a time limit.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return fd_ >= 0;
}

void LineEnd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LineEnd::SetExclusive() {
  return fd_ >= 0 && ::ioctl(fd_, TIOCEXCL) == 0;
}

bool LineEnd::Send(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The poll result is ignored, and the loop simply tries the write again.
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 20);
    } else {
      return false;
    }
  }
  // A write error part-way through gives false even though some bytes went out.
  return done == bytes.size();
}

std::string LineEnd::Read(size_t count, int timeoutMs) {
  std::string out;
  auto until = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0 && out.size() < count) {
    char buf[512];
    // Asks only for the bytes still missing, so nothing past `count` is taken from the line.
    ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    // The deadline is checked only after a read comes back empty, so bytes already waiting are
    // taken even with a timeout of 0.
    int left = MsLeft(until);
    if (left == 0) break;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, left);
  }
  return out;
}

std::string LineEnd::ReadFrame(int timeoutMs) {
  auto until = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string frame = Read(1, timeoutMs);
  if (frame.empty()) return frame;
  // A frame is LEN + 2 bytes in total: LEN 5 gives 1 + 6 = 7. The second read gets only the time
  // left.
  return frame + Read(static_cast<uint8_t>(frame[0]) + 1u, MsLeft(until));
}

std::string LineEnd::Drain(int timeoutMs) {
  // The count is never reached, so this returns only when the time runs out or the end is closed.
  return Read(static_cast<size_t>(-1) / 2, timeoutMs);
}

}  // namespace tksim
