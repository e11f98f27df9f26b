// The driver thread's steps, driven one by one on hand-built data: timers and
// their midnight rule, status texts, sleep, history-read supervision, the
// ring, the queue search, the settling table and the states that need no line.
#include "engine/driver_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/allocation.h"
#include "base/real48.h"
#include "base/win1250.h"
#include "core/request_queues.h"
#include "engine/drv_thread.h"
#include "hand_instance.h"
#include "history/history_read.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "platform/platform.h"
#include "ui/dialog_label.h"
#include "ui/event_list.h"

namespace tkdrv {
namespace {

using test::HandWindow;
using test::MakeHandInstance;

// Real48 values are compared through double, so the tests can use EXPECT_DOUBLE_EQ and EXPECT_NEAR
// on them.
double V(const Real48& r) {
  return Real48ToDouble(r);
}
Real48 R(double v) {
  return Real48FromDouble(v);
}

// Builds a hand-made instance with three configured stations and a TDrvThread whose steps are
// called directly. Only the start and stop tests run it as a real thread.
class DriverThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst = MakeHandInstance(window);
    ASSERT_NE(inst, nullptr);
    d = inst->Data;
    // StationCount limits which slots take part. St(4) still exists in the data block but lies
    // outside the count, as the first timer test relies on.
    d->StationCount = 3;
    thread = std::make_unique<TDrvThread>(*inst);
  }
  // The order matters: the thread goes first, then the queues and answers are emptied. The UI
  // pointers into the fixture's window are cleared before DisposeDriver runs.
  void TearDown() override {
    thread.reset();
    ClearQueue(*d, d->WriteQueue);
    ClearQueue(*d, d->ReadQueue);
    ClearAnswers(*d);
    inst->EventList = nullptr;
    for (auto& label : inst->StatusLabels) label = nullptr;
    DisposeDriver(inst);
  }

  // Slots are 1-based, so slot 1 is Stations[0].
  StationRecord& St(int slot) { return *d->Stations[slot - 1]; }
  // Entries are inserted with no block and empty data. The param tags each entry, so Order can
  // show where it ended up.
  void Queue(RequestEntry*& q, uint8_t station, int32_t type, uint16_t param = 0) {
    InsertRequest(*d, q, station, nullptr, "", param, type);
  }
  // The queue as (station, param) pairs from the head.
  std::vector<int> Order(RequestEntry* q) {
    // Only Param is collected, so each test gives its entries distinct params to tell them apart.
    std::vector<int> out;
    for (RequestEntry* e = q; e != nullptr; e = e->Next) out.push_back(e->Param);
    return out;
  }
  // Returns "" on an empty list, so a comparison fails instead of indexing out of range.
  std::string LastEvent() { return events.size() ? events.Line(events.size() - 1) : ""; }

  DriverInstance* inst = nullptr;
  DataBlock* d = nullptr;
  HandWindow window;
  EventListControl& events = window.events;
  DialogLabel (&labels)[kStatusLabelCount] = window.labels;
  std::unique_ptr<TDrvThread> thread;
};

// --- TimerStep -----------------------------------------------------------------

TEST_F(DriverThreadTest, TimerStepAdvancesEveryTimerByTheElapsedTimeOfDay) {
  // Time of day is in hundredths of a second, so 25 units are 0.25 s. The answer and silence
  // timers count that in seconds, and every Timers entry counts it in milliseconds (250).
  d->LastTimeOfDay = 100000;
  St(4).SilenceTimer = Real48{};
  thread->TimerStepAt(100025);  // 0.25 s
  EXPECT_DOUBLE_EQ(V(d->AnswerTimer), 0.25);
  EXPECT_DOUBLE_EQ(V(d->SinceLastAnswer), 0.25);
  for (const Real48& t : d->Timers) EXPECT_DOUBLE_EQ(V(t), 250.0);
  for (int slot = 1; slot <= 3; ++slot) EXPECT_DOUBLE_EQ(V(St(slot).SilenceTimer), 0.25);
  EXPECT_DOUBLE_EQ(V(St(4).SilenceTimer), 0.0) << "only configured stations count silence";
  EXPECT_EQ(d->LastTimeOfDay, 100025);
  // A plain step writes no memo line.
  EXPECT_TRUE(d->MemoLine.empty());
}

TEST_F(DriverThreadTest, TurnsWithinOneHundredthLeaveTheTimersAndTheNextCountsTheWholeStep) {
  d->LastTimeOfDay = 100000;
  d->AnswerTimer = R(0.5);
  St(2).SleepTimer = R(0.01);
  const double sleepBefore = V(St(2).SleepTimer);
  // Fifty calls at the same time of day add nothing, because each step is only the difference from
  // LastTimeOfDay.
  for (int turn = 0; turn < 50; ++turn) thread->TimerStepAt(100000);
  EXPECT_DOUBLE_EQ(V(d->AnswerTimer), 0.5);
  EXPECT_DOUBLE_EQ(V(St(1).SilenceTimer), 0.0);
  EXPECT_DOUBLE_EQ(V(St(2).SleepTimer), sleepBefore) << "a sleep period ends only when time passes";
  // One hundredth later, AnswerTimer is 0.5 + 0.01 = 0.51 s and every Timers entry gains 10 ms.
  // The 0.01 s sleep of slot 2 runs out and writes its end line.
  thread->TimerStepAt(100001);
  EXPECT_NEAR(V(d->AnswerTimer), 0.51, 1e-9);
  for (const Real48& t : d->Timers) EXPECT_DOUBLE_EQ(V(t), 10.0);
  EXPECT_NEAR(V(St(1).SilenceTimer), 0.01, 1e-9);
  EXPECT_EQ(V(St(2).SleepTimer), 0.0);
  EXPECT_EQ(LastEvent(), "NAME_2 - konec módu \"sleep\""_cp);
}

TEST_F(DriverThreadTest, TimeOfDayGoingBackwardsIsAZeroStepAndRestartsTheAverage) {
  // 8639990 hundredths is the last tenth before midnight, and 5 lies just after it.
  d->LastTimeOfDay = 8639990;  // 23:59:59.90
  d->AnswerTimer = R(1.5);
  d->CycleTimeSum = 500;
  d->CycleCount = 50;
  d->CycleTimeMax = 30;
  // A smaller time of day than the last one counts as zero elapsed time, not a negative or wrapped
  // step. It also empties the cycle-time sum and count, while the maximum stays.
  thread->TimerStepAt(5);  // 00:00:00.05
  EXPECT_DOUBLE_EQ(V(d->AnswerTimer), 1.5);
  EXPECT_DOUBLE_EQ(V(d->Timers[0]), 0.0);
  EXPECT_EQ(d->CycleTimeSum, 0);
  EXPECT_EQ(d->CycleCount, 0);
  EXPECT_EQ(d->CycleTimeMax, 30) << "the maximum is kept";
  EXPECT_EQ(d->LastTimeOfDay, 5);
  // The next step counts normally again: 10 hundredths add 0.1 to 1.5.
  thread->TimerStepAt(15);
  EXPECT_NEAR(V(d->AnswerTimer), 1.6, 1e-9);
}

TEST_F(DriverThreadTest, RefreshTimerUpdatesTheFourStatusTextsOnceASecond) {
  // CycleTime prints with one decimal. The average is CycleTimeSum / CycleCount = 30 / 3 = 10.0.
  d->CycleTime = 12.34;
  d->CycleTimeMax = 50;
  d->CycleTimeSum = 30;
  d->CycleCount = 3;
  d->FramesSent = R(1234);
  d->FramesReceived = R(5);
  d->AnswerTimeouts = R(2);
  // The transmit text counts the entries of each queue: two reads and one write.
  Queue(d->ReadQueue, 1, 0, 1);
  Queue(d->ReadQueue, 2, 0, 2);
  Queue(d->WriteQueue, 1, 4, 3);
  // The PRN and COM labels are preset so the test can check that the refresh leaves them alone.
  labels[kLabelPRN].SetText("untouched");
  labels[kLabelCOM].SetText("untouched");

  // Three megabytes more make sure that the memory text groups its thousands.
  uint8_t* big = AllocateBytes(3000000);
  ASSERT_NE(big, nullptr);
  // The expected kB is taken from the allocator's count while the big block is still held, rounded
  // to the nearest kB.
  const long long expectedKb = std::llround(AllocatedBytes() / 1024.0);

  d->LastTimeOfDay = 1000;
  // Timers[9] is the refresh timer. 99 hundredths give 990 ms, still below 1000, so no text is
  // written.
  thread->TimerStepAt(1099);  // 990 ms: not yet
  EXPECT_EQ(labels[kLabelIdle].Text(), "");
  thread->TimerStepAt(1100);  // 1000 ms
  // Reaching 1000 ms restarts Timers[9] at zero, while Timers[0] keeps its 1000.
  EXPECT_DOUBLE_EQ(V(d->Timers[9]), 0.0);
  EXPECT_DOUBLE_EQ(V(d->Timers[0]), 1000.0) << "only the refresh timer restarts";
  EXPECT_EQ(labels[kLabelIdle].Text(), "Hlavní thread: 12.3ms (50.0ms max, 10.0ms průměr)"_cp);
  EXPECT_EQ(labels[kLabelTransmit].Text(), "Nevyřízených požadavků: čtení: 2, zápis: 1"_cp);
  EXPECT_EQ(labels[kLabelPacket].Text(), "Kom.zpráv: Vysláno: 1234, Přijato: 5, Chyb: 2"_cp);
  const std::string mem = labels[kLabelMem].Text();
  const std::string_view prefix = "Alokovaná pamět: "_cp;
  ASSERT_EQ(mem.substr(0, prefix.size()), prefix);
  EXPECT_EQ(mem.substr(mem.size() - 3), " kB");
  std::string number = mem.substr(prefix.size(), mem.size() - prefix.size() - 3);
  // The block is freed only after the text has been read, so the count matches the one the text
  // was built from.
  FreeBytes(big, 3000000);
  std::string grouped = std::to_string(expectedKb);
  // Inserts a space every three digits from the right: for 3125, pos starts at 1 and the result is
  // "3 125".
  for (int pos = static_cast<int>(grouped.size()) - 3; pos > 0; pos -= 3) grouped.insert(pos, " ");
  EXPECT_EQ(number, grouped);
  EXPECT_EQ(labels[kLabelPRN].Text(), "untouched");
  EXPECT_EQ(labels[kLabelCOM].Text(), "untouched");

  // A CycleCount of 0 must print a 0.0 average rather than divide by zero.
  d->CycleCount = 0;
  // With Timers[9] at exactly 1000 and a zero step (the same time of day), the refresh still runs,
  // so 1000 ms is reached, not exceeded.
  d->Timers[9] = R(1000);
  thread->TimerStepAt(1100);
  EXPECT_EQ(labels[kLabelIdle].Text(), "Hlavní thread: 12.3ms (50.0ms max, 0.0ms průměr)"_cp);
}

TEST_F(DriverThreadTest, StationSleepCountsDownAndEndsWithAnEventLine) {
  St(2).SleepTimer = R(1.0);
  St(2).ErrCounter = 7;
  d->LastTimeOfDay = 0;
  // 60 hundredths take 0.6 s off the 1.0 s sleep. The error counter stays untouched until the
  // sleep ends.
  thread->TimerStepAt(60);
  EXPECT_NEAR(V(St(2).SleepTimer), 0.4, 1e-9);
  EXPECT_EQ(St(2).ErrCounter, 7);
  EXPECT_EQ(events.size(), 0);
  // The remaining 0.4 s ends the sleep at exactly zero, clears ErrCounter and logs the end.
  thread->TimerStepAt(100);
  EXPECT_EQ(V(St(2).SleepTimer), 0.0);
  EXPECT_EQ(St(2).ErrCounter, 0);
  EXPECT_EQ(LastEvent(), "NAME_2 - konec módu \"sleep\""_cp);
  EXPECT_TRUE(d->MemoLine.empty());
}

TEST_F(DriverThreadTest, GlobalSleepEndsWithItsOwnLine) {
  // GlobalSleep counts down like a station sleep: 0.3 − 0.2 = 0.1. The next 0.2 s ends it at zero,
  // not below.
  d->GlobalSleep = R(0.3);
  d->LastTimeOfDay = 0;
  thread->TimerStepAt(20);
  EXPECT_NEAR(V(d->GlobalSleep), 0.1, 1e-9);
  thread->TimerStepAt(40);
  EXPECT_EQ(V(d->GlobalSleep), 0.0);
  EXPECT_EQ(LastEvent(), "Konec úplného módu \"sleep\""_cp);
}

TEST_F(DriverThreadTest, HistoryReadFinishedQueuesTheUserPositionWrite) {
  // HdbState 2 means a history read is under way. As long as a type 241 entry sits in the read
  // queue, the state stays at 2.
  d->HdbState = 2;
  d->HdbStation = 2;
  d->HdbKind = 3;
  d->HdbTop = 0x01020304;
  Queue(d->ReadQueue, 2, 241, 0);
  d->LastTimeOfDay = 0;
  thread->TimerStepAt(10);
  EXPECT_EQ(d->HdbState.load(), 2) << "an HDB read still waits";
  EXPECT_EQ(d->WriteQueue, nullptr);

  RemoveRequest(*d, d->ReadQueue, d->ReadQueue);
  // With only a non-HDB entry left, the read counts as done. The state becomes 8, and a type 15
  // write is queued for HdbStation. HdbTop's four bytes end the data low byte first, and the event
  // shows them as 16909060.
  Queue(d->ReadQueue, 2, 72, 0);  // not an HDB read
  thread->TimerStepAt(20);
  EXPECT_EQ(d->HdbState.load(), 8);
  ASSERT_NE(d->WriteQueue, nullptr);
  EXPECT_EQ(d->WriteQueue->StationIndex, 2);
  EXPECT_EQ(d->WriteQueue->RequestType, 15);
  EXPECT_EQ(d->WriteQueue->Param, 0);
  EXPECT_EQ(d->WriteQueue->Data.view(), std::string_view("\xBA\x01\x07\x04\x03\x02\x01", 7));
  EXPECT_EQ(LastEvent(), "HDB: čtení dokončeno -> zápis nové \"UserPos\" (16909060)"_cp);
  // HdbElapsed grew by both 0.1 s steps.
  EXPECT_NEAR(V(d->HdbElapsed), 0.2, 1e-9);
}

TEST_F(DriverThreadTest, HistoryReadTimeOutEmptiesBothQueuesAndResetsTheLine) {
  d->HdbState = 2;
  // 599.5 + 0.4 = 599.9 stays below the limit. The next 0.2 s gives 600.1 and aborts the read.
  d->HdbElapsed = R(599.5);
  Queue(d->ReadQueue, 1, 240, 0);
  Queue(d->WriteQueue, 1, 4, 0);
  d->CommState = 2;
  d->LastRequest = "\x03\x01L\x00";
  d->RxBuffer = "\x05";
  d->LastTimeOfDay = 0;
  thread->TimerStepAt(40);
  EXPECT_EQ(d->HdbState.load(), 2);
  thread->TimerStepAt(60);  // 600.1 s
  // On abort the state becomes 9, both queues are emptied, the comm state returns to 0, and the
  // pending request and received bytes are dropped.
  EXPECT_EQ(d->HdbState.load(), 9);
  EXPECT_EQ(d->ReadQueue, nullptr);
  EXPECT_EQ(d->WriteQueue, nullptr);
  EXPECT_EQ(d->CommState, 0);
  EXPECT_TRUE(d->LastRequest.empty());
  EXPECT_TRUE(d->RxBuffer.empty());
  EXPECT_EQ(LastEvent(), "HDB: přerušeno čtení - timeout"_cp);
}

// --- Ring ------------------------------------------------------------------------

TEST_F(DriverThreadTest, RingWalksFiveStepsPerStationAndMemoryItemsInTurn) {
  // Station 1 reads its memory items one at a time, while station 2 reads them as one block. So
  // only station 1 repeats step 5 for each item.
  d->StationCount = 2;
  St(1).NumMemoryIn = 3;
  St(1).MemoryInBlockRead = 0;
  St(2).NumMemoryIn = 3;
  St(2).MemoryInBlockRead = 1;
  struct Pos {
    int station, step, item;
    bool operator==(const Pos&) const = default;
  };
  std::vector<Pos> seen;
  // The 13 advances give 7 positions for station 1 (steps 1–5, plus items 2 and 3 at step 5), then
  // 5 for station 2, then the wrap back to station 1 step 1.
  for (int i = 0; i < 13; ++i) {
    thread->AdvanceRing();
    seen.push_back({d->RingStation, d->RingStep, d->RingItem});
  }
  const std::vector<Pos> expected = {{1, 1, 1}, {1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1},
                                     {1, 5, 2}, {1, 5, 3}, {2, 1, 1}, {2, 2, 1}, {2, 3, 1},
                                     {2, 4, 1}, {2, 5, 1}, {1, 1, 1}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].station, expected[i].station) << i;
    EXPECT_EQ(seen[i].step, expected[i].step) << i;
    EXPECT_EQ(seen[i].item, expected[i].item) << i;
  }
}

TEST_F(DriverThreadTest, RingWithoutStationsStaysOnSlotOne) {
  // With no stations the ring never leaves slot 1, however often it advances.
  d->StationCount = 0;
  for (int i = 0; i < 12; ++i) {
    thread->AdvanceRing();
    EXPECT_EQ(d->RingStation, 1);
  }
}

TEST_F(DriverThreadTest, RingSkipsSleepingStations) {
  // Station 2 sleeps, so selecting from its position moves on to station 3 at step 1. The request
  // built there has type 0 and param 1.
  St(2).SleepTimer = R(30);
  d->RingStation = 2;
  d->RingStep = 1;
  EncodeRequest request;
  EXPECT_TRUE(thread->SelectRing(request));
  EXPECT_EQ(d->RingStation, 3);
  EXPECT_EQ(d->RingStep, 1);
  EXPECT_EQ(request.StationIndex, 3);
  EXPECT_EQ(request.RequestType, 0);
  EXPECT_EQ(request.Param, 1);
}

TEST_F(DriverThreadTest, AllStationsAsleepStartsTheCompleteSleepMode) {
  for (int slot = 1; slot <= 3; ++slot) St(slot).SleepTimer = R(30);
  St(1).NumMemoryIn = 2;
  // SleepPeriod becomes the GlobalSleep length once every configured station sleeps.
  d->SleepPeriod = R(45);
  // From the ring's first position (step 0), which it never comes back to.
  d->RingStation = 1;
  d->RingStep = 0;
  d->RingItem = 1;
  EncodeRequest request;
  // No request comes back, because the full turn finds no awake station.
  EXPECT_FALSE(thread->SelectRing(request));
  EXPECT_DOUBLE_EQ(V(d->GlobalSleep), 45.0);

  // From any other position it ends where it began.
  d->GlobalSleep = Real48{};
  d->RingStation = 2;
  d->RingStep = 3;
  // The same holds from a position mid-ring: after the turn, RingStation and RingStep are back at
  // 2 and 3.
  EXPECT_FALSE(thread->SelectRing(request));
  EXPECT_EQ(d->RingStation, 2);
  EXPECT_EQ(d->RingStep, 3);
  EXPECT_DOUBLE_EQ(V(d->GlobalSleep), 45.0);
}

// --- Queue search ----------------------------------------------------------------

TEST_F(DriverThreadTest, SearchMovesEntriesOfSleepingStationsBehindTheOthers) {
  Queue(d->WriteQueue, 1, 4, 1);  // E1
  Queue(d->WriteQueue, 2, 4, 2);  // E2
  Queue(d->WriteQueue, 3, 4, 3);  // E3
  // Only station 1 sleeps, so E1 goes to the tail and E2, now the head, is taken. The taken entry
  // stays in the queue.
  St(1).SleepTimer = R(10);
  EncodeRequest request;
  ASSERT_TRUE(thread->TakeFromQueue(d->WriteQueue, request));
  EXPECT_EQ(request.StationIndex, 2);
  EXPECT_EQ(request.Param, 2);
  EXPECT_EQ(Order(d->WriteQueue), (std::vector<int>{2, 3, 1}));

  // All asleep: one whole turn, order as it was, nothing found.
  St(2).SleepTimer = R(10);
  St(3).SleepTimer = R(10);
  EXPECT_FALSE(thread->TakeFromQueue(d->WriteQueue, request));
  EXPECT_EQ(Order(d->WriteQueue), (std::vector<int>{2, 3, 1}));
}

// --- Settling ----------------------------------------------------------------------

struct SettleCase {
  // name labels the row in SCOPED_TRACE, and dialUp decides whether Phone is non-empty. retry,
  // limit, commError and stay seed RetryCount, ErrCountLimit, CommError and StayInQueueOnTimeout.
  // timeout picks SettleTimeout over SettleAnswer, and entries is 1 or 2.
  const char* name;
  bool dialUp;
  uint8_t retry, limit, commError, stay;
  bool timeout;
  int entries;
  std::vector<int> order;  // queue afterwards (params: 1 = the asked entry)
  // These are the expected RetryCount and CommError of station 1 after settling.
  uint8_t retryAfter, commErrorAfter;
};

TEST_F(DriverThreadTest, SettlingTableForAnswersAndTimeOuts) {
  // On a direct station, an answer removes the head. A timeout moves the head behind the other
  // entry and raises RetryCount with no limit (7 becomes 8). On a dial-up station, an answer with
  // CommError set, or a timeout below the limit, also moves the head to the tail. Reaching
  // ErrCountLimit removes the entry, resets RetryCount and sets CommError, unless
  // StayInQueueOnTimeout keeps the entry at the head.
  const std::vector<SettleCase> cases = {
      {"direct answer", false, 0, 1, 0, 0, false, 2, {2}, 0, 0},
      {"direct timeout, others wait", false, 0, 1, 0, 0, true, 2, {2, 1}, 1, 0},
      {"direct timeout, alone", false, 0, 1, 0, 0, true, 1, {1}, 1, 0},
      {"direct timeout, retried for ever", false, 7, 1, 0, 0, true, 2, {2, 1}, 8, 0},
      {"dial-up answer below limit", true, 0, 3, 0, 0, false, 2, {2}, 0, 0},
      {"dial-up answer below limit, error", true, 0, 3, 1, 0, false, 2, {2, 1}, 0, 1},
      {"dial-up answer at limit", true, 3, 3, 0, 0, false, 2, {2}, 0, 1},
      {"dial-up timeout below limit", true, 0, 3, 0, 0, true, 2, {2, 1}, 1, 0},
      {"dial-up timeout reaches limit", true, 0, 1, 0, 0, true, 2, {2}, 0, 1},
      {"dial-up timeout reaches limit, stay", true, 0, 1, 0, 1, true, 2, {1, 2}, 1, 0},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearQueue(*d, d->WriteQueue);
    ClearQueue(*d, d->ReadQueue);
    StationRecord& s = St(1);
    s.Phone = c.dialUp ? "123456" : "";
    s.RetryCount = c.retry;
    s.CommError = c.commError;
    // NowComm 1 marks station 1 as being in communication, and every row expects it cleared.
    s.NowComm = 1;
    d->ErrCountLimit = c.limit;
    d->StayInQueueOnTimeout = c.stay;
    // The same entries in the read queue: the write queue is settled first.
    for (RequestEntry** q : {&d->WriteQueue, &d->ReadQueue}) {
      Queue(*q, 1, 16, 1);
      if (c.entries > 1) Queue(*q, 2, 16, 2);
    }
    // Only the write queue is marked as the sender, so the read queue's copies must stay whole, as
    // the size check shows.
    d->SentFromWriteQueue = 1;
    d->SentFromReadQueue = 0;
    if (c.timeout)
      thread->SettleTimeout();
    else
      thread->SettleAnswer();
    EXPECT_EQ(Order(d->WriteQueue), c.order);
    EXPECT_EQ(Order(d->ReadQueue).size(), static_cast<std::size_t>(c.entries));
    EXPECT_EQ(s.RetryCount, c.retryAfter);
    EXPECT_EQ(s.CommError, c.commErrorAfter);
    EXPECT_EQ(s.NowComm, 0);
  }
}

TEST_F(DriverThreadTest, ReadQueueIsSettledOnlyWhenItSentTheFrame) {
  Queue(d->ReadQueue, 1, 16, 1);
  Queue(d->ReadQueue, 2, 16, 2);
  // The write flag is set but the write queue is empty and the read flag is off, so nothing is
  // removed.
  d->SentFromWriteQueue = 1;  // but the write queue is empty
  d->SentFromReadQueue = 0;
  thread->SettleAnswer();
  EXPECT_EQ(Order(d->ReadQueue), (std::vector<int>{1, 2})) << "a ring frame settles nothing";
  d->SentFromReadQueue = 1;
  thread->SettleAnswer();
  EXPECT_EQ(Order(d->ReadQueue), (std::vector<int>{2}));
}

TEST_F(DriverThreadTest, RepeatedTimeOutsPutAStationToSleep) {
  // The third consecutive timeout reaches SleepCount 3 and starts a 60 s sleep with its start
  // line. ErrCounter and NoAnswerCount count every call.
  d->SleepCount = 3;
  d->SleepPeriod = R(60);
  thread->CountTimeout(2);
  thread->CountTimeout(2);
  EXPECT_EQ(St(2).ErrCounter, 2);
  EXPECT_EQ(St(2).NoAnswerCount, 2);
  EXPECT_EQ(V(St(2).SleepTimer), 0.0);
  thread->CountTimeout(2);
  EXPECT_DOUBLE_EQ(V(St(2).SleepTimer), 60.0);
  EXPECT_EQ(LastEvent(), "NAME_2 - začátek módu \"sleep\""_cp);

  d->SleepCount = 0;  // no sleeping at all
  for (int i = 0; i < 20; ++i) thread->CountTimeout(3);
  // With SleepCount 0, the timeouts are only counted.
  EXPECT_EQ(St(3).ErrCounter, 20);
  EXPECT_EQ(V(St(3).SleepTimer), 0.0);
}

// --- State 0 on a closed line: what is chosen and what is recorded -----------------

TEST_F(DriverThreadTest, TransmissionBookkeepingForAQueueEntry) {
  // The check byte 1B is the XOR of the five bytes before it: 04^12^4C^42^03.
  St(2).Address = 0x12;
  St(2).NumBinarIn = 16;
  Queue(d->ReadQueue, 2, 0, 0);
  d->AnswerTimer = R(3);
  // The queued read is sent instead of a ring frame. The state becomes 1 with an answer awaited
  // and AnswerTimer restarted, the frame is kept as LastRequest, and the read queue is marked as
  // the sender.
  thread->CommStep();
  EXPECT_EQ(d->CommState, 1);
  EXPECT_EQ(d->AwaitingAnswer, 1);
  EXPECT_EQ(V(d->AnswerTimer), 0.0);
  EXPECT_EQ(V(d->FramesSent), 1.0);
  EXPECT_EQ(d->TxMessage.view(), std::string_view("\x04\x12\x4C\x42\x03\x1B", 6));
  EXPECT_EQ(d->LastRequest.view(), d->TxMessage.view());
  EXPECT_EQ(d->SentFromReadQueue, 1);
  EXPECT_EQ(d->SentFromWriteQueue, 0);
  EXPECT_EQ(d->CurrentStation, 2);
  EXPECT_EQ(d->CurrentType, 0);
  EXPECT_EQ(St(2).NowComm, 1);
  EXPECT_EQ(St(2).MessageCount, 1);
  EXPECT_EQ(thread->AskedStation, 2);
  EXPECT_EQ(d->RingStep, 0) << "a queue frame leaves the ring where it is";
}

TEST_F(DriverThreadTest, RingFrameBookkeepingAndAdvance) {
  St(1).Address = 0x05;
  St(1).NumBinarIn = 16;
  // With no queue entries the ring supplies the frame for station 1 at ring step 0. Afterwards
  // RingStep is 1 and NowComm stays 0.
  thread->CommStep();
  EXPECT_EQ(d->TxMessage.view(), std::string_view("\x04\x05\x4C\x42\x03\x0C", 6));
  EXPECT_EQ(d->CurrentStation, 1);
  EXPECT_EQ(d->CurrentType, 0) << "the ring step the frame was sent at";
  EXPECT_EQ(St(1).NowComm, 0);
  EXPECT_EQ(d->RingStep, 1);
}

TEST_F(DriverThreadTest, NoStationsMeansNothingIsSent) {
  // Without stations, each CommStep goes from 0 straight to 2 with nothing awaited and nothing
  // counted as sent.
  d->StationCount = 0;
  for (int i = 0; i < 12; ++i) {
    d->CommState = 0;
    thread->CommStep();
    EXPECT_EQ(d->CommState, 2);
    EXPECT_EQ(d->AwaitingAnswer, 0);
    EXPECT_EQ(d->RingStation, 1);
  }
  EXPECT_EQ(V(d->FramesSent), 0.0);
}

TEST_F(DriverThreadTest, EntryWithAnEmptyFrameIsRemovedInsteadOfBlockingItsQueue) {
  St(1).NumBinarOut = 0;  // a binary-output write cannot be encoded
  St(2).NumBinarIn = 16;
  Queue(d->WriteQueue, 1, 4, 0);
  Queue(d->ReadQueue, 2, 0, 0);
  // The write entry yields an empty frame, so it is dropped and state 2 is reached with nothing
  // awaited. The read waits for a later round.
  thread->CommStep();
  EXPECT_EQ(d->WriteQueue, nullptr);
  EXPECT_EQ(d->CommState, 2);
  EXPECT_EQ(d->AwaitingAnswer, 0);
  EXPECT_EQ(d->SentFromWriteQueue, 0) << "a stray answer must not settle another entry";
  EXPECT_EQ(V(d->FramesSent), 0.0);
  thread->CommStep();  // nothing awaited: back to 0
  thread->CommStep();  // the read goes out now
  EXPECT_EQ(d->CommState, 1);
  EXPECT_EQ(d->CurrentStation, 2);
  EXPECT_NE(d->ReadQueue, nullptr) << "kept until its answer";
}

TEST_F(DriverThreadTest, StationVariableRequestsReportInTheEventList) {
  St(1).Address = 1;
  // A type 15 write with these data bytes makes the event line show them in hex after the
  // station's name.
  InsertRequest(*d, d->WriteQueue, 1, nullptr, std::string_view("\xBA\x01\x07\x04\x03\x02\x01", 7),
                0, 15);
  thread->CommStep();
  EXPECT_EQ(LastEvent(), "NAME_1\r - QQ/zápis (BA 01 07 04 03 02 01 )"_cp);
  d->CommState = 0;
  RemoveRequest(*d, d->WriteQueue, d->WriteQueue);

  // Three single-item reads of one station are merged before the search.
  for (const char* item : {"\x01\x02\x03", "\x01\x02\x04", "\x01\x02\x05"})
    InsertRequest(*d, d->ReadQueue, 1, nullptr, std::string_view(item, 3), 0, 16);
  // The three type 16 reads merge into one entry holding all 9 bytes. This is logged as a
  // compression line followed by a 3x read line.
  thread->CommStep();
  ASSERT_GE(events.size(), 2);
  EXPECT_EQ(events.Line(events.size() - 2), "Fronta požadavků pro TL2 zkomprimována ( 3->1 )"_cp);
  EXPECT_EQ(LastEvent(), "NAME_1\r - QQ/čtení (3x)"_cp);
  ASSERT_NE(d->ReadQueue, nullptr);
  EXPECT_EQ(d->ReadQueue->Data.size(), 9u);
  EXPECT_EQ(d->ReadQueue->Next, nullptr);
}

// --- States that need no line ------------------------------------------------------

TEST_F(DriverThreadTest, AnswerTimeOutPurgesCountsAndSettles) {
  // Two writes are queued with the write queue as the sender. The answer timer must exceed
  // AnswerTime strictly, so 2.0 is not enough.
  Queue(d->WriteQueue, 1, 4, 1);
  Queue(d->WriteQueue, 2, 4, 2);
  d->SentFromWriteQueue = 1;
  d->AnswerTime = R(2);
  d->CommState = 2;
  d->AwaitingAnswer = 1;
  d->AnswerTimer = R(2.0);
  thread->CommStep();
  EXPECT_EQ(d->CommState, 2) << "not above AnswerTime yet";
  d->AnswerTimer = R(2.01);
  // AskedStation picks whose ErrCounter the timeout counts. The timeout goes to state 255, counts
  // one answer timeout and moves the head to the tail.
  thread->AskedStation = 1;
  thread->CommStep();
  EXPECT_EQ(d->CommState, 255);
  EXPECT_DOUBLE_EQ(V(d->AnswerTimeouts), 1.0);
  EXPECT_EQ(Order(d->WriteQueue), (std::vector<int>{2, 1}));
  EXPECT_EQ(St(1).ErrCounter, 1);
  // State 255 goes back to 0 on the next step.
  thread->CommStep();
  EXPECT_EQ(d->CommState, 0);
}

TEST_F(DriverThreadTest, MissingAnswerTimeFallsBackToTheDefault) {
  // A zero AnswerTime makes CommStep use kDefaultAnswerTime, and 0.01 either side of it decides
  // the outcome.
  d->AnswerTime = Real48{};
  d->CommState = 2;
  d->AwaitingAnswer = 1;
  d->AnswerTimer = R(kDefaultAnswerTime - 0.01);
  thread->CommStep();
  EXPECT_EQ(d->CommState, 2);
  d->AnswerTimer = R(kDefaultAnswerTime + 0.01);
  thread->CommStep();
  EXPECT_EQ(d->CommState, 255);
}

TEST_F(DriverThreadTest, StateTable) {
  // Each row gives a start state, AwaitingAnswer, AnswerTimer in seconds, and the state expected
  // after one CommStep with AnswerTime 1.
  struct Row {
    uint8_t state;
    uint8_t awaiting;
    double answerTimer;
    uint8_t after;
  };
  d->AnswerTime = R(1);
  // State 1 with nothing to transmit goes to 2, or to 255 once the answer time has passed. State 2
  // with nothing awaited goes to 0, and so do 5, 255, 6, 7 and the unknown 99.
  const Row rows[] = {
      {1, 1, 0.0, 2},    // transmit queue empty (closed port: nothing waits)
      {1, 1, 1.5, 255},  // and the answer time has passed
      {2, 0, 0.0, 0},    // nothing awaited
      {5, 0, 0.0, 0},   {255, 0, 0.0, 0}, {6, 0, 0.0, 0}, {7, 0, 0.0, 0}, {99, 0, 0.0, 0},
  };
  for (const Row& r : rows) {
    d->CommState = r.state;
    d->AwaitingAnswer = r.awaiting;
    d->AnswerTimer = R(r.answerTimer);
    thread->CommStep();
    EXPECT_EQ(d->CommState, r.after) << int(r.state);
  }
  // Nothing moves during the complete sleep mode.
  d->GlobalSleep = R(5);
  // GlobalSleep above zero stops CommStep from changing the state.
  d->CommState = 6;
  thread->CommStep();
  EXPECT_EQ(d->CommState, 6);
}

TEST_F(DriverThreadTest, LineSilenceThenAcknowledgement) {
  // The silence wait ends only when Timers[0] exceeds SilenceWait: 50 stays in state 3, while 51
  // goes to 0.
  d->SilenceWait = 50;
  d->CommState = 3;
  d->Timers[0] = R(50);
  thread->CommStep();
  EXPECT_EQ(d->CommState, 3);
  d->Timers[0] = R(51);
  thread->CommStep();
  EXPECT_EQ(d->CommState, 0);

  d->CommState = 3;
  // A pending acknowledgement sends AckMessage instead. The state goes to 5 with the flag and the
  // message cleared, then to 0.
  d->AckPending = 1;
  d->AckMessage = "\x03\x05H\x00\x4E";
  thread->CommStep();
  EXPECT_EQ(d->CommState, 5);
  EXPECT_EQ(d->AckPending, 0);
  EXPECT_TRUE(d->AckMessage.empty());
  thread->CommStep();
  EXPECT_EQ(d->CommState, 0);
}

// --- Starting and stopping ---------------------------------------------------------

TEST_F(DriverThreadTest, JoinReturnsWhileTheThreadWaitsInASynchronisedCall) {
  // The first cycle refreshes the status texts: a synchronised call that
  // nobody runs until the join does.
  d->Timers[9] = R(5000);
  // StartDriverThread runs a real thread here. Timers[9] past 1000 makes its first cycle ask for
  // the status refresh.
  ASSERT_TRUE(StartDriverThread(*inst));
  platform::SleepMs(200);
  // After 200 ms the label is still empty, because nothing has run the UI queue yet.
  EXPECT_EQ(labels[kLabelIdle].Text(), "") << "the UI thread has not pumped yet";
  inst->Running = 0;
  d->StopRequest = 1;
  // The join ends only after the waiting call has run, which fills the label.
  JoinDriverThread(*inst);
  EXPECT_EQ(inst->Thread, nullptr);
  EXPECT_NE(labels[kLabelIdle].Text(), "") << "the waiting call ran during the join";
}

TEST_F(DriverThreadTest, JoinFromAnotherThreadReleasesTheWaitingCall) {
  d->Timers[9] = R(5000);
  ASSERT_TRUE(StartDriverThread(*inst));
  platform::SleepMs(100);
  std::atomic<bool> joined{false};
  // Joining from a thread other than the test's own must also release the waiting call. The loop
  // below waits up to 2 s for it.
  std::thread other([&] {
    inst->Running = 0;
    d->StopRequest = 1;
    JoinDriverThread(*inst);
    joined = true;
  });
  const uint64_t start = platform::MonotonicMs();
  while (!joined && platform::MonotonicMs() - start < 2000) platform::SleepMs(5);
  other.join();
  EXPECT_TRUE(joined.load());
  // A new start accepts synchronised calls again.
  d->StopRequest = 0;
  d->Timers[9] = R(5000);
  ASSERT_TRUE(StartDriverThread(*inst));
  const uint64_t t0 = platform::MonotonicMs();
  while (labels[kLabelIdle].Text().empty() && platform::MonotonicMs() - t0 < 2000) {
    inst->Ui.RunPending();
    platform::SleepMs(1);
  }
  EXPECT_NE(labels[kLabelIdle].Text(), "");
  inst->Running = 0;
  d->StopRequest = 1;
  JoinDriverThread(*inst);
}

}  // namespace
}  // namespace tkdrv
