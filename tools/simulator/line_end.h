// The driver's end of the simulator's line, for tests that speak to the
// stations by hand: opens the slave of the pseudo-terminal and sends and
// receives raw bytes.
#pragma once

#include <string>

namespace tksim {

class LineEnd {
 public:
  LineEnd() = default;
  explicit LineEnd(const std::string& path) { Open(path); }
  ~LineEnd() { Close(); }
  LineEnd(const LineEnd&) = delete;
  LineEnd& operator=(const LineEnd&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Takes the line exclusively, as the driver's port does.
  bool SetExclusive();

  bool Send(const std::string& bytes);
  // Reads until `count` bytes have come or `timeoutMs` has passed.
  std::string Read(size_t count, int timeoutMs);
  // Reads one frame by its length byte: LEN, then LEN + 1 bytes. Returns what
  // came within the time (possibly a part, or nothing).
  std::string ReadFrame(int timeoutMs = 1000);
  // Everything that arrives within `timeoutMs` (waits the whole time).
  std::string Drain(int timeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace tksim
