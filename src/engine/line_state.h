// The state of the line, owned by the driver thread: the polling ring, the
// communication state machine, the frame under way and the half-received
// answer, the timers. The host reads CommState and the ring position, sets
// RingRun (in DriverConfig) and asks for line resets through LineResetPending;
// everything else here is the driver thread's alone while it runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/real48.h"
#include "base/short_string.h"

namespace tkdrv {

// The timers of the line (LineState::Timers), in milliseconds, advanced by the
// elapsed time of day.
enum LineTimer : int {
  kSilenceTimer = 0,        // since the last answer was complete (line silence)
  kStatusRefreshTimer = 9,  // the once-a-second status texts
  kTimerCount = 12,
};

// Values of LineState::CommState.
enum CommStateValue : uint8_t {
  kCommIdle = 0,  // choose and send the next frame
  kCommTransmitting = 1,
  kCommAwaitAnswer = 2,
  kCommSilence = 3,      // line silence after an answer
  kCommAckWritten = 5,   // the acknowledgement frame was written
  kCommKeepState = 254,  // WriteFrame: leave CommState as it is
  kCommPurge = 255,      // abort the port's pending transfers
};

struct LineState {
  std::atomic<uint8_t> StopRequest{0};
  uint8_t RingStation = 1;  // polling ring position
  uint16_t RingStep = 0;
  uint16_t RingItem = 1;
  uint8_t CurrentType = 0;
  uint8_t CurrentStation = 1;
  int32_t LastTimeOfDay = 0;
  uint8_t SentFromWriteQueue = 0;
  uint8_t SentFromReadQueue = 0;
  Real48 Timers[kTimerCount];
  ShortString<255> TxMessage;
  uint8_t AwaitingAnswer = 0;
  ShortString<255> LastRequest;
  ShortString<255> RxBuffer;
  uint8_t LineTag = 222;
  // Set by the state machine and reset by the host's line resets; read by
  // GetInput without a lock.
  std::atomic<uint8_t> CommState{kCommIdle};
  // A line reset the host asked for while the driver thread runs (kLineReset*
  // bits of port.h). RxBuffer and LastRequest belong to that thread, so it
  // empties them itself at the start of its next cycle.
  std::atomic<uint8_t> LineResetPending{0};
  // The complete sleep mode: while positive, no frame is sent.
  Real48 GlobalSleep;
  std::atomic<uint8_t> InCycle{0};
};

}  // namespace tkdrv
