// A stand-in for the serial line under the driver's port wrappers: bytes the
// target hands it wait to be read, one at a time, exactly as a port's receive
// queue holds them; frames the driver writes are kept, and leave at once.
// No device is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "engine/serial.h"

namespace tkdrv::fuzz {

class PortDouble final : public TSerial {
 public:
  // Bytes arriving from the line.
  void Arrive(std::string_view bytes) { rx_.insert(rx_.end(), bytes.begin(), bytes.end()); }
  // The frame the driver wrote last (empty before the first).
  const std::string& LastWritten() const { return lastWritten_; }
  std::size_t FramesWritten() const { return framesWritten_; }
  std::size_t Waiting() const { return rx_.size(); }
  void Reset() {
    rx_.clear();
    lastWritten_.clear();
    framesWritten_ = 0;
  }

  int32_t RxWaiting() override { return static_cast<int32_t>(rx_.size()); }
  int32_t TxWaiting() override { return 0; }
  bool Write(std::string_view data) override {
    lastWritten_.assign(data);
    ++framesWritten_;
    return true;
  }
  int Read(uint8_t* bytes, int size) override {
    int n = 0;
    while (n < size && !rx_.empty()) {
      bytes[n++] = static_cast<uint8_t>(rx_.front());
      rx_.pop_front();
    }
    return n;
  }
  void AbortTx() override {}
  int32_t ClearRx() override {
    const auto n = static_cast<int32_t>(rx_.size());
    rx_.clear();
    return n;
  }

 private:
  std::deque<char> rx_;
  std::string lastWritten_;
  std::size_t framesWritten_ = 0;
};

}  // namespace tkdrv::fuzz
