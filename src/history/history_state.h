// The history state of a driver: the history table read from a station (528
// rows) and the reading of a station's history database into its history image
// (positions, progress, time-out). The host starts and stops the reads, the
// codec fills the rows and images from the answers, the driver thread watches
// the time-out.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/real48.h"
#include "base/short_string.h"

namespace tkdrv {

inline constexpr int kHistoryRowCount = 528;

// One history row: 7 bytes of date and time, then 8 values of string[3].
struct HistoryRow {
  uint8_t DateTime[7] = {};
  ShortString<3> Values[8];
};
static_assert(sizeof(HistoryRow) == 39, "a history row is 39 bytes");

// The host transfer buffer offered through BufferInfo/SetBufferAddr; history
// rows and the read's progress go there.
inline constexpr uint32_t kHostBufferId = 0xFFFC;
inline constexpr uint8_t kHostBufferType = 9;
inline constexpr uint32_t kHostBufferSize = 16862;

// The states of a history-database read (HistoryState::HdbState), as the host
// reads them on its HDB state channel.
enum HdbReadState : int32_t {
  kHdbIdle = 0,
  kHdbBadChoice = 1,       // the host chose a station or kind out of range
  kHdbReading = 2,         // the records are being read
  kHdbInvalid = 4,         // the station's positions were not usable
  kHdbPositions = 5,       // the read has started: positions asked
  kHdbChosen = 6,          // the host chose a station or kind
  kHdbStopped = 7,         // the host stopped the read
  kHdbWritingUserPos = 8,  // all read: the new user position is being written
  kHdbTimedOut = 9,
  kHdbDone = 255,  // finished (or nothing new)
};

struct HistoryState {
  HistoryRow* HistoryRows = nullptr;  // kHistoryRowCount rows
  uint8_t HistoryStation = 1;
  uint8_t HistoryRequestStation = 1;
  std::atomic<uint8_t> HistoryBusy{0};
  uint16_t HistoryRowIndex = 1;
  uint8_t HistoryKind = 1;
  // History blocks are read with the alternative request codes (136..144).
  uint8_t AltBlockCodes = 0;
  uint8_t HistoryFileSaved = 0;
  int32_t HdbStation = 1;
  int32_t HdbKind = 1;
  int32_t HdbStationUserPos = 0;
  int32_t HdbTop = 0;
  int32_t HdbVar13 = 0;
  int32_t HdbCapacity = 0;
  std::atomic<int32_t> HdbState{kHdbIdle};
  Real48 HdbElapsed;
  Real48 HdbTimeout;  // 600.0
  uint16_t HdbUserPos = 0;
  std::atomic<uint8_t> HdbWriting{0};
  uint16_t HdbPosDateTime[6] = {};
  uint8_t* HostBuffer = nullptr;
};

}  // namespace tkdrv
