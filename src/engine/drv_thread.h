// TDrvThread: the driver thread of one instance. It makes all traffic on the
// serial line: each cycle advances the timers (TimerStep), lets the
// communication state machine take one step (CommStep), hands at most one
// received answer to the decoder (ExtractDATA) and pauses IdleTime ms.
//
// The steps are public so that they can be driven one by one without the
// thread (tests); StartDriverThread/JoinDriverThread (driver_thread.h) are the
// only users of Start/Join.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "base/short_string.h"
#include "protocol/encoder.h"

namespace tkdrv {

struct DataBlock;
struct DriverInstance;
struct RequestEntry;
struct StationRecord;

// Values of DataBlock::CommState.
enum CommStateValue : uint8_t {
  kCommIdle = 0,  // choose and send the next frame
  kCommTransmitting = 1,
  kCommAwaitAnswer = 2,
  kCommSilence = 3,     // line silence after an answer
  kCommAckWritten = 5,  // the acknowledgement frame was written
  kCommPurge = 255,     // abort the port's pending transfers
};

// The answer time-out used while ANSWER_TIME is missing (or not positive).
inline constexpr double kDefaultAnswerTime = 2.0;

class TDrvThread {
 public:
  explicit TDrvThread(DriverInstance& instance);
  ~TDrvThread();
  TDrvThread(const TDrvThread&) = delete;
  TDrvThread& operator=(const TDrvThread&) = delete;

  // Starts the thread running ThreadLoop; false when the system refused.
  bool Start();
  // True once ThreadLoop has returned (or the thread never started).
  bool Finished() const { return finished_.load(); }
  // Waits for the thread to end; call only after Finished() or with Running clear.
  void Join();

  // The thread body: cycles until the instance's Running flag is found clear.
  void ThreadLoop();
  // One cycle (steps 2 to 10 of the loop), for a data block that is present.
  void Cycle();

  void TimerStep();
  // TimerStep with the time of day given in hundredths of a second.
  void TimerStepAt(int32_t timeOfDay);
  void UpdateStatusTexts();
  void CommStep();
  void ExtractDATA();
  // Reopens a port whose device went away, once it is back (engine/port.h),
  // with a line in the event list when the line is lost and when it is back.
  void SuperviseLine();
  // State 2: collects the answer as far as it has arrived; true when a valid
  // answer was completed (and stored in AnswerList).
  bool ReceiveFrame();
  // Moves the polling ring one position on.
  void AdvanceRing();

  // Synchronised calls: run on the host's UI thread and wait for it. False
  // when the dispatcher is shut down (the operation did not run).
  bool AddToMemo();
  bool SyncRotate(RequestEntry*& queue);
  bool SyncRemoveHead(RequestEntry*& queue);
  bool SyncCompress();

  // The parts of state 0 and the settling of an answered or timed-out entry.
  DataBlock& Data() const;
  StationRecord* Station(int slot) const;
  bool Asleep(int slot) const;

  // State 0 and its parts.
  void StateIdle();
  bool TakeFromQueue(RequestEntry*& queue, EncodeRequest& request);
  bool SelectWrite(EncodeRequest& request);
  bool SelectRead(EncodeRequest& request);
  bool SelectRing(EncodeRequest& request);
  void DropEmptyEntry(RequestEntry*& queue, const EncodeRequest& request);
  void Transmit(const EncodeRequest& request, bool fromQueue);
  void StateTransmitting();
  void StateAwaitAnswer();
  void StateSilence();
  // Settles the queue entry that was asked, after an answer or a time-out.
  void SettleAnswer();
  void SettleTimeout();
  RequestEntry** AskedQueue();
  bool AskedEntry(RequestEntry**& queue, StationRecord*& st);
  void CountTimeout(int slot);
  double AnswerTimeLimit() const;

  // The station slot of the frame last sent (queue entry or ring), 0 for none:
  // an answer time-out counts against it.
  int AskedStation = 0;

 private:
  DriverInstance& instance_;
  std::thread thread_;
  std::atomic<bool> finished_{true};
  // When the last answer was complete. While the line is silent after it,
  // the silence timer is measured from this point on the steady clock: the
  // hundredths of the time of day that drive the other timers would hold
  // SILENCE_WAIT 0 until the next hundredth (up to 10 ms, some 5 ms on
  // average, per transaction), which with a short IDLE_TIME is most of the
  // time the line stands unused.
  std::chrono::steady_clock::time_point answerAt_{};
  bool answerAtKnown_ = false;
  ShortString<255> frame_;
  bool lineLost_ = false;  // the loss of the line has been reported
  // Frames received that were byte for byte the frame just sent (a two-wire
  // line that echoes what the driver sends), since this thread started.
  uint64_t echoes_ = 0;
  void NoteEcho();
  void ReportLogFailure();
};

}  // namespace tkdrv
