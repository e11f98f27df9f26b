// The check byte of a frame: the XOR of every byte before it (LEN and the
// payload).
#pragma once

#include <cstdint>
#include <string_view>

namespace tkdrv {

inline uint8_t FrameCheck(std::string_view bytes) {
  uint8_t x = 0;
  for (const char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

// True when the frame's last byte is the check byte of the bytes before it
// (and there is at least one of them).
inline bool FrameCheckValid(std::string_view frame) {
  return frame.size() >= 2 &&
         FrameCheck(frame.substr(0, frame.size() - 1)) == static_cast<uint8_t>(frame.back());
}

}  // namespace tkdrv
