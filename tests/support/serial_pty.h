// A pseudo-terminal line for the serial tests: the test holds the master end
// and points a COM number at the slave. The master is set to raw mode before
// the driver opens the slave and never touched after (both ends share one set
// of terminal settings), and the test keeps its own slave descriptor open so
// that the master does not read EIO while the driver's port is closed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "platform/com_devices.h"

namespace tkdrv::test {

class PtyLine {
 public:
  explicit PtyLine(uint32_t comPort) : comPort_(comPort) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    slavePath_ = name;
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    keepSlave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    platform::SetComDevicePath(comPort_, slavePath_.c_str());
  }
  ~PtyLine() {
    CloseMaster();
    if (keepSlave_ >= 0) close(keepSlave_);
    // A newer line may have taken the COM number over already.
    if (!slavePath_.empty() && platform::ComDevicePath(comPort_) == slavePath_)
      platform::SetComDevicePath(comPort_, nullptr);
  }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  bool ok() const { return master_ >= 0 && keepSlave_ >= 0; }
  const std::string& slavePath() const { return slavePath_; }
  int slaveFd() const { return keepSlave_; }

  // The far end sends bytes to the driver.
  void Send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads until `count` bytes arrived or `timeoutMs` passed.
  std::string Receive(std::size_t count, int timeoutMs = 2000) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[256];
      std::size_t want = count - out.size() < sizeof buffer ? count - out.size() : sizeof buffer;
      ssize_t n = read(master_, buffer, want);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Everything that arrives within `quietMs` of silence.
  std::string Drain(int quietMs = 100) {
    std::string out;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) break;
      char buffer[256];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // The far end goes away: the slave is hung up.
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  uint32_t comPort_;
  int master_ = -1;
  int keepSlave_ = -1;
  std::string slavePath_;
};

// Polls `condition` until it holds or `timeoutMs` passed.
template <class F>
bool WaitFor(F condition, int timeoutMs = 2000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tkdrv::test
