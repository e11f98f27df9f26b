// The request types of the line protocol: the type of a queued or polled
// request decides the frame that the encoder builds. Types 72..144 read one
// history block, 240..247 a piece of the history database; other values in
// 0..255 produce no frame.
#pragma once

#include <cstdint>

namespace tkdrv {

enum RequestType : int32_t {
  kReadBinarIn = 0,
  kReadAnalogInMemory = 1,
  kReadCounters = 2,
  kReadCountersReset = 3,
  kWriteBinarOut = 4,
  kWriteMemoryOut = 5,
  kReadMemoryIn = 6,
  kReadAnalogInGroups = 7,
  kReadKI = 8,
  kWriteKO = 9,
  kTarvikWrite = 15,
  kTarvikRead = 16,
  kReadMemoryBlock = 17,
  kWriteMemoryBlockItem = 18,
  kHdbReadFirst = 240,  // history-database reads: 240..247
  kHdbReadLast = 247,
  kWriteOutputGroupOne = 255,
};

// The history-block read of a kind (1..3), with the normal or the alternative
// block codes.
inline constexpr int32_t kHistoryBlockRead[2][3] = {{72, 76, 80}, {136, 140, 144}};

inline constexpr bool IsHistoryBlockRead(int32_t type) {
  return type == 72 || type == 76 || type == 80 || type == 136 || type == 140 || type == 144;
}

inline constexpr bool IsHdbRead(int32_t type) {
  return type >= kHdbReadFirst && type <= kHdbReadLast;
}

}  // namespace tkdrv
