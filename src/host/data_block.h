// The driver data block: the one block of state per instance, shared by the
// exported functions and the driver thread. Fields lie in the designed order;
// the flags that coordinate the threads are atomics. Arrays that the design
// indexes from 1 are 0-based here (Timers[0] is timer 1, Stations[0] slot 1).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/real48.h"
#include "base/short_string.h"
#include "config/station_record.h"

namespace tkdrv {

struct RequestEntry;
struct AnswerRecord;
struct ChannelIndex;

inline constexpr int kHistoryRowCount = 528;
inline constexpr int kTimerCount = 12;

// One history row: 7 bytes of date and time, then 8 values of string[3].
struct HistoryRow {
  uint8_t DateTime[7] = {};
  ShortString<3> Values[8];
};
static_assert(sizeof(HistoryRow) == 39, "a history row is 39 bytes");

// The host transfer buffer offered through BufferInfo/SetBufferAddr.
inline constexpr uint32_t kHostBufferId = 0xFFFC;
inline constexpr uint8_t kHostBufferType = 9;
inline constexpr uint32_t kHostBufferSize = 16862;

struct DataBlock {
  std::atomic<uint8_t> StopRequest{0};
  Real48 GlobalSleep;
  HistoryRow* HistoryRows = nullptr;  // kHistoryRowCount rows
  uint8_t HistoryStation = 1;
  uint8_t HistoryRequestStation = 1;
  std::atomic<uint8_t> HistoryBusy{0};
  uint16_t HistoryRowIndex = 1;
  uint8_t HistoryKind = 1;
  int32_t HdbStation = 1;
  int32_t HdbKind = 1;
  int32_t HdbStationUserPos = 0;
  int32_t HdbTop = 0;
  int32_t HdbVar13 = 0;
  int32_t HdbCapacity = 0;
  std::atomic<int32_t> HdbState{0};
  Real48 HdbElapsed;
  Real48 HdbTimeout;  // 600.0
  uint16_t HdbUserPos = 0;
  std::atomic<uint8_t> HdbWriting{0};
  uint16_t HdbPosDateTime[6] = {};
  double CycleTimeSum = 0;
  double CycleCount = 0;
  double LastCycleStart = 0;
  double CycleTime = 0;
  double CycleTimeMax = 0;
  char ErrorText[256] = {};
  ShortString<255> ParamFileName;
  uint16_t ForceAddress = 1;
  Real48 ForceValue;
  uint8_t ForceEnable = 0;
  uint8_t StationCount = 0;
  StationRecord* Stations[kMaxStations] = {};

  // [COM] settings.
  uint16_t Irq = 0;
  uint16_t BaseAddress = 0;
  uint16_t BaudRate = 9600;
  uint16_t DataBits = 8;
  uint16_t Parity = 0;  // 0 none, 1 even, 2 odd, 3 mark, 4 space
  uint16_t StopBits = 1;
  uint16_t Options = 0;
  uint16_t BufferSize = 1024;
  char PortDriver[256] = {};
  uint16_t ComPort = 1;
  // [GLOBAL] settings.
  ShortString<255> Prefix;
  ShortString<255> Suffix;
  ShortString<255> PreSuffix;
  uint8_t CentralAddress = 0;
  Real48 AnswerTime;
  uint16_t SilenceWait = 0;
  uint16_t RtsTimeOn = 0;
  uint16_t RtsTimeOff = 0;
  uint16_t GlobalDefAnalogInAddr = 65535;

  uint8_t ErrCountLimit = 1;
  ShortString<255> CucPath;  // "C:\"
  uint8_t StayInQueueOnTimeout = 0;
  uint8_t BeepEnabled = 0;

  uint8_t RingStation = 1;  // polling ring position
  uint16_t RingStep = 0;
  uint16_t RingItem = 1;
  uint8_t CurrentType = 0;
  uint8_t CurrentStation = 1;
  uint8_t LogEnabled = 0;
  ShortString<255> LogFileName;
  ShortString<255> DefaultLogFileName;
  std::atomic<uint8_t> LogBusy{0};
  // 1 after a log line could not be written, 2 once the event list said so.
  std::atomic<uint8_t> LogFailure{0};
  Real48 SinceLastAnswer, AnswerTimer, FramesValid, FramesReceived, FramesSent, AnswerTimeouts;
  int32_t LastTimeOfDay = 0;
  uint8_t SentFromWriteQueue = 0;
  uint8_t SentFromReadQueue = 0;
  Real48 Timers[kTimerCount];
  ShortString<255> TxMessage;
  uint8_t RingRun = 1;
  uint8_t AwaitingAnswer = 0;
  uint8_t AckPending = 0;
  ShortString<255> AckMessage;
  AnswerRecord* AnswerList = nullptr;
  RequestEntry* WriteQueue = nullptr;
  RequestEntry* ReadQueue = nullptr;
  ShortString<255> LastRequest;
  ShortString<255> RxBuffer;
  uint8_t LineTag = 222;
  // Set by the driver thread's state machine and reset by the host's line
  // resets; read by GetInput without a lock.
  std::atomic<uint8_t> CommState{0};
  // A line reset the host asked for while the driver thread runs (kLineReset*
  // bits of port.h). RxBuffer and LastRequest belong to that thread, so it
  // empties them itself at the start of its next cycle.
  std::atomic<uint8_t> LineResetPending{0};
  Real48 SleepPeriod;  // 120.0
  uint16_t SleepCount = 10;
  std::atomic<uint8_t> InCycle{0};
  uint8_t* HostBuffer = nullptr;
  int32_t IdleTime = 10;
  ShortString<255> MemoLine;
  uint8_t AltBlockCodes = 0;
  uint8_t HistoryFileSaved = 0;
  uint8_t InputsBlocked = 0;
  std::atomic<uint8_t> QueueBusy{0};
  ShortString<255> AppDriverName;  // "TKDDIR"
  int32_t MergeLimit = 60;
  // The channel index of the loaded configuration (host/channel_index.h); nil
  // before a successful load, and the lookups then search linearly.
  ChannelIndex* ChannelMapIndex = nullptr;

  // One queue lock makes every queue operation exclusive across threads.
  std::recursive_mutex QueueLock;
  // Held briefly around driver-wide values that both threads touch
  // (statistics, history rows, settings changed by the host).
  mutable std::mutex ValueLock;
};

}  // namespace tkdrv
