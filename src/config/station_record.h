// The station record: one per station slot 1..100, with the station's
// configuration from the parameter file, the current images of its inputs and
// outputs, its counters and communication state, and the host channel numbers.
// Arrays that the design indexes from 1 are kept 0-based here: item n of the
// design is element n − 1.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/real48.h"
#include "base/short_string.h"

namespace tkdrv {

struct TarvikVarNode;
struct MemoryBlockNode;

inline constexpr int kMaxStations = 100;
inline constexpr int kMaxBinarIn = 96;
inline constexpr int kMaxBinarOut = 96;
inline constexpr int kMaxAnalogIn = 64;
inline constexpr int kMaxCounterIn = 48;
inline constexpr int kMaxMemoryIn = 45;
inline constexpr int kMaxMemoryOut = 100;
inline constexpr int kMemItems = 100;
inline constexpr int kStatusChannelCount = 27;
inline constexpr std::size_t kHistoryImageBytes = 500000;
inline constexpr int kHistoryImageRecords = 50000;

// One memory input or output.
struct MemItem {
  uint16_t Addr = 0;
  Real48 Value;
  uint8_t ValueType = 3;  // 1 BYTE, 2 WORD, 3 REAL: also the item's size in a message
};

struct CounterItem {
  Real48 InitialValue;
  Real48 Multiplier;  // set to 1.0 by the counter definitions
  Real48 Value;
  uint8_t Kind = 1;  // 1 REAL, 2 HOUR, 3 SHIFT, 4 DAY, 5 WEEKEND, 6 MONTH, 7 QUARTER, 8 YEAR
  uint16_t RawCount = 0;
};

struct AnalogLimit {
  Real48 High;
  Real48 Low;
  Real48 Offset;
  uint16_t Raw = 0;
};

// Indexes into StationRecord::StatusChannels, in the order of the keywords
// ErrorNoAnswer .. out_write_all_BO_MO.
enum StatusChannel : int {
  kErrorNoAnswer = 0,
  kErrorInMess,
  kSilenceTime,
  kSleepTime,
  kErrCount,
  kVideo,
  kOutReadAImeldor,
  kOutReadCT,
  kOutWriteBO,
  kOutWriteMO,
  kInNowComm,
  kInLastComErr,
  kBiNewBI,
  kBiNewAI,
  kBiNewCT,
  kBiNewMI,
  kBiNewErrControl,
  kOutWriteRestart,
  kOutReadBI,
  kOutReadKI,
  kOutWriteKO,
  kOutReadAI,
  kOutConnectModem,
  kInConnectingModem,
  kInConnectedModem,
  kInActiveMessage,
  kOutWriteAllBoMo,
};

struct StationRecord {
  uint8_t Address = 0;
  uint8_t Retranslation = 0;
  ShortString<80> Name;
  uint8_t NumBinarIn = 0;
  uint8_t NumBinarOut = 0;
  uint8_t NumAnalogIn = 0;
  uint8_t NumCounterIn = 0;
  uint8_t NumMemoryIn = 0;
  uint8_t NumMemoryOut = 0;
  uint8_t BinarInXor[kMaxBinarIn] = {};
  uint8_t BinarOutXor[kMaxBinarOut] = {};
  uint16_t DefAnalogInAddr = 0;
  MemItem MemoryInDefs[kMemItems] = {};
  MemItem MemoryOutDefs[kMemItems] = {};
  uint8_t BinarInImage[kMaxBinarIn] = {};
  uint8_t BinarOutImage[kMaxBinarOut] = {};
  Real48 AnalogInImage[kMaxAnalogIn] = {};
  CounterItem Counters[kMaxCounterIn] = {};
  int32_t MessageCount = 0;
  int32_t NoAnswerCount = 0;
  int32_t ErrorInMessCount = 0;
  Real48 SilenceTimer;
  uint16_t ErrCounter = 0;
  uint8_t RetryCount = 0;
  Real48 SleepTimer;
  char VideoLines[4][256] = {};
  AnalogLimit AnalogLimits[kMaxAnalogIn] = {};
  ShortString<20> Phone;
  uint8_t PhoneDialFlag = 0;
  uint8_t NewBinarIn = 0;
  uint8_t NewAnalogIn = 0;
  uint8_t NewCounterIn = 0;
  uint8_t NewMemoryIn = 0;
  uint8_t ActiveMessage = 0;
  uint8_t CommError = 0;
  uint8_t NewErrControl = 0;
  uint8_t NowComm = 0;
  uint8_t ModemConnected = 0;
  uint8_t ModemConnecting = 0;
  uint8_t MemoryInBlockRead = 0;
  TarvikVarNode* TarvikVarList = nullptr;
  uint16_t ChannelBI = 0;
  uint16_t ChannelBO = 0;
  uint16_t ChannelAI = 0;
  uint16_t ChannelCT = 0;
  uint16_t ChannelMI = 0;
  uint16_t ChannelMO = 0;
  uint16_t ChannelMsgCounter = 0;
  uint16_t StatusChannels[kStatusChannelCount] = {};
  uint16_t ChannelName = 0;
  uint16_t ChannelCallCode = 0;
  MemoryBlockNode* MemoryBlockList = nullptr;
  uint8_t* HistoryBuffer = nullptr;  // kHistoryImageBytes, or nullptr when there is none
  // 1 when the history file was there at Init but could not be read: saves
  // leave it alone until an Init reads it.
  uint8_t HistoryFileUnread = 0;
  // The first bytes of a history record that an answer brought only in part;
  // they go into the image with the rest of the record (history_store.h).
  struct {
    std::size_t Offset = 0;  // of the record in the image
    uint8_t Count = 0;
    uint8_t Bytes[10] = {};
  } HistoryPiece;

  // Held briefly by the driver thread while it writes the images and values
  // that the host reads, and by the host paths while they copy one value out,
  // so that a value is always delivered whole.
  mutable std::mutex ImageLock;
};

}  // namespace tkdrv
