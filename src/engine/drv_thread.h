// TDrvThread: the driver thread of one instance. It makes all traffic on the
// serial line. Each cycle advances the timers (TimerStep), lets the
// communication state machine take one step (CommStep) and hands at most one
// received answer to the decoder (ExtractDATA). Then the thread goes on at
// once when the next step needs no outside event (a frame to send, the rest of
// the line silence passed, an answer to decode); it waits for the line's bytes
// while an answer is expected, and for the end of the line silence. With
// nothing to send and nothing expected it pauses at least IdleTime ms and
// otherwise until its next deadline or until it is woken (WakeDriverThread).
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
#include "engine/line_state.h"
#include "protocol/encoder.h"

namespace tkdrv {

struct EngineData;
struct EngineInstance;
struct RequestEntry;
struct StationRecord;

// The answer time-out used while ANSWER_TIME is missing (or not positive).
inline constexpr double kDefaultAnswerTime = 2.0;

class TDrvThread {
 public:
  explicit TDrvThread(EngineInstance& instance);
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
  // One cycle, for a data block that is present.
  void Cycle();
  // How long the thread may wait after the cycle, in ms (0: go on at once);
  // watchInput says whether received bytes end the wait.
  int NextWaitMs(bool& watchInput);
  // Milliseconds until the next timer runs out (status texts, sleep periods,
  // history read), at most a second.
  int NextDeadlineMs();
  // Waits for the line's bytes (when watchInput), a wake or the time.
  void Wait(bool watchInput, int timeoutMs);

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

  // Logs MemoLine and posts it to the event list on the host's UI thread.
  bool AddToMemo();

  // The parts of state 0 and the settling of an answered or timed-out entry.
  EngineData& Data() const;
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
  EngineInstance& instance_;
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
  // The millisecond of the steady clock in which the line was last looked
  // at: a busy line turns several times a millisecond, and looking for a
  // hang-up costs a system call each time.
  uint64_t supervisedAtMs_ = UINT64_MAX;  // not yet
  // Frames received that were byte for byte the frame just sent (a two-wire
  // line that echoes what the driver sends), since this thread started.
  uint64_t echoes_ = 0;
  // The acknowledgement last written, for the exchange that follows it (until
  // its answer or the next request): an echoing line gives it back too.
  ShortString<255> lastAck_;
  int requestsSinceAck_ = 0;
  void NoteEcho();
  void ReportLogFailure();
  // This cycle had no line to work on (port closed, complete sleep mode).
  bool lineIdle_ = false;
  // The last choice of the next frame found nothing to send.
  bool nothingToSend_ = false;
  // Ring steps in a row that gave no frame.
  int emptyRingSteps_ = 0;
  // Bytes of the frame in RxBuffer still to be read (its length byte says
  // how many).
  int rxRest_ = 0;
  // While an answer is expected, the wait for its bytes is at most this long
  // at a time.
  static constexpr int kInputSliceMs = 20;
  // A run of turns that never waits still wakes the host for posted lines
  // after this many.
  static constexpr int kTurnsBeforeWakingUi = 16;
};

}  // namespace tkdrv
