// The channel map: what a host channel number means. A channel is either a
// station variable of the line protocol, or a value of a station (a range of
// binary/analog/counter/memory channels, a named status or command channel,
// an element of a memory block). Driver-wide channels are handled by the
// input and output paths before they consult the map.
//
// Both lookups are a plain linear search over stations 1..StationCount: the
// first station that matches wins, so when two stations claim one channel the
// lower slot answers.
#pragma once

#include <cstdint>

namespace tkdrv {

struct DataBlock;
struct TarvikVar;
struct MemoryBlock;

enum ChannelKind : int {
  kKindNone = 0,
  kKindBI = 1,
  kKindBO = 2,
  kKindAI = 3,
  kKindCT = 4,
  kKindMI = 5,
  kKindMO = 6,
  kKindErrorNoAnswer = 7,
  kKindErrorInMess = 8,
  kKindSilenceTime = 9,
  kKindSleepTime = 10,
  kKindErrCount = 11,
  kKindVideo = 12,
  kKindOutReadAImeldor = 13,
  kKindOutReadCT = 14,
  kKindOutWriteBO = 15,
  kKindOutWriteMO = 16,
  kKindInNowComm = 17,
  kKindInLastComErr = 18,
  kKindBiNewBI = 19,
  kKindBiNewAI = 20,
  kKindBiNewCT = 21,
  kKindBiNewMI = 22,
  kKindBiNewErrControl = 23,
  kKindOutWriteRestart = 24,
  kKindOutReadBI = 25,
  kKindOutReadKI = 26,
  kKindOutWriteKO = 27,
  kKindOutReadAI = 28,
  kKindOutConnectModem = 29,
  kKindInConnectingModem = 30,
  kKindInConnectedModem = 31,
  kKindInActiveMessage = 32,
  kKindOutWriteAllBoMo = 33,
  kKindBlockElement = 34,
  kKindBlockRead = 35,
  kKindMsgCounter = 36,
  kKindName = 37,
  kKindCallCode = 38,
};

struct ChannelMatch {
  int Station = 0;  // slot 1..StationCount; 0 when nothing matched
  int Kind = kKindNone;
  int Index = 0;                 // 1-based index within the range (or Video line 1..4)
  MemoryBlock* Block = nullptr;  // kinds 34 and 35
};

struct VariableMatch {
  int Station = 0;
  TarvikVar* Var = nullptr;
};

// The first station variable (lowest station, then list order) whose channel
// equals the channel.
bool FindVariable(const DataBlock& data, uint16_t channel, VariableMatch& match);

// The station, kind, index and block of a channel; false when no station
// claims it.
bool MapChannel(const DataBlock& data, uint16_t channel, ChannelMatch& match);

}  // namespace tkdrv
