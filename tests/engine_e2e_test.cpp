// The communication engine end to end: the driver on one side of a
// pseudo-terminal, the station simulator on the other. The simulator is
// written independently of the driver's encoder and decoder, so the expected
// frames below are spelled out byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/real48.h"
#include "base/win1250.h"
#include "core/request_queues.h"
#include "engine/driver_thread.h"
#include "engine/drv_thread.h"
#include "engine/port.h"
#include "history/history_read.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "platform/com_devices.h"
#include "platform/platform.h"
#include "simulated_line.h"
#include "simulator/simulator.h"
#include "simulator/station_params.h"
#include "test_support.h"
#include "ui/dialog_label.h"
#include "ui/event_list.h"

namespace tkdrv {
namespace {

using namespace std::chrono_literals;
using test::FromHex;
using test::ToHex;

constexpr uint32_t kComPort = 37;

double V(const Real48& r) {
  return Real48ToDouble(r);
}
Real48 R(double v) {
  return Real48FromDouble(v);
}
double Ms(tksim::Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// One station on both sides: the driver's record and the simulator's config.
struct StationSpec {
  uint8_t address;
  int bi = 16, ai = 4, ct = 8;
  uint16_t aiAddr = 0x0100;
  std::vector<tksim::MemItemDef> mi = {};  // memory inputs
  bool blockRead = false;
  bool onLine = true;  // false: the simulator has no such station (it never answers)
};

class EngineE2E : public test::SimulatedLine {
 protected:
  EngineE2E() : SimulatedLine(kComPort) {}

  // The line and the driver, set up by hand; the thread is not started yet.
  void Build(const std::vector<StationSpec>& specs) {
    OpenLine();
    if (HasFatalFailure()) return;
    d->StationCount = static_cast<uint8_t>(specs.size());
    d->SilenceWait = 30;
    int slot = 0;
    for (const StationSpec& s : specs) {
      StationRecord& st = *d->Stations[slot++];
      st.Address = s.address;
      st.Name = "ST" + std::to_string(s.address);
      st.NumBinarIn = static_cast<uint8_t>(s.bi);
      st.NumAnalogIn = static_cast<uint8_t>(s.ai);
      st.DefAnalogInAddr = s.aiAddr;
      st.NumCounterIn = static_cast<uint8_t>(s.ct);
      for (int j = 0; j < s.ct; ++j) {
        st.Counters[j].Multiplier = R(1.0);
        st.Counters[j].Kind = 1;
      }
      st.NumMemoryIn = static_cast<uint8_t>(s.mi.size());
      for (std::size_t i = 0; i < s.mi.size(); ++i) {
        st.MemoryInDefs[i].Addr = s.mi[i].addr;
        st.MemoryInDefs[i].ValueType = s.mi[i].type;
      }
      st.MemoryInBlockRead = s.blockRead ? 1 : 0;
      for (int j = 0; j < s.ai; ++j) {
        st.AnalogLimits[j].Low = R(0);
        st.AnalogLimits[j].High = R(100);
      }
      if (!s.onLine) continue;
      tksim::StationConfig c;
      c.address = s.address;
      c.name = "ST" + std::to_string(s.address);
      c.numBinarIn = s.bi;
      c.numAnalogIn = s.ai;
      c.analogInAddr = s.aiAddr;
      c.numCounterIn = s.ct;
      c.numMemoryIn = static_cast<int>(s.mi.size());
      c.memoryIn = s.mi;
      c.animate = false;
      sim.AddStation(c);
    }
    ConnectLine();
  }

  // A driver-wide value as GetInput reads it while the thread runs: under
  // the data block's ValueLock.
  double Shared(const Real48& r) {
    std::lock_guard lock(d->ValueLock);
    return V(r);
  }
  // Frame for a payload: LEN, payload, XOR (built here, not by the driver).
  static std::string Frame(const std::string& payloadHex) { return test::FrameHex(payloadHex); }
  std::vector<int> QueueStations(RequestEntry* const& q) {
    std::lock_guard lock(d->QueueLock);
    std::vector<int> out;
    for (RequestEntry* e = q; e != nullptr; e = e->Next) out.push_back(e->StationIndex);
    return out;
  }
};

const std::vector<tksim::MemItemDef> kTwoItems = {{0x0200, 3}, {0x0210, 2}};
const std::vector<tksim::MemItemDef> kBlockItems = {{0x0300, 3}, {0x0303, 3}};

TEST_F(EngineE2E, RingPollsInItsOrderAndValuesReachTheStationRecords) {
  Build({{5, 16, 4, 8, 0x0100, kTwoItems},
         {6, 8, 2, 16, 0x0140, kTwoItems},
         {7, 16, 4, 8, 0x0100, kBlockItems, true}});
  // The stations clear their counters when asked to reset them: what the
  // driver holds are the counts from before.
  std::vector<tksim::StationState> initial;
  for (uint8_t a : {5, 6, 7}) initial.push_back(sim.Station(a));
  StartDriver();
  // One pass: station 1 gets its binary inputs twice (ring step 0, then 1).
  const std::vector<std::string> expected = {
      Frame("05 4C 42 03"),       Frame("05 4C 42 03"),       Frame("05 4C 4E 00 01 0C"),
      Frame("05 4C 43 01"),       Frame("05 4C 43 81"),       Frame("05 4C 4E 00 02 03"),
      Frame("05 4C 4E 10 02 02"), Frame("06 4C 42 01"),       Frame("06 4C 4E 40 01 06"),
      Frame("06 4C 43 03"),       Frame("06 4C 43 83"),       Frame("06 4C 4E 00 02 03"),
      Frame("06 4C 4E 10 02 02"), Frame("07 4C 42 03"),       Frame("07 4C 4E 00 01 0C"),
      Frame("07 4C 43 01"),       Frame("07 4C 43 81"),       Frame("07 4C 4E 00 03 06"),
      Frame("05 4C 42 03"),       Frame("05 4C 4E 00 01 0C"),
  };
  // Stopped before the second pass reaches the counters of station 1 (which
  // read 0 after the reset).
  ASSERT_TRUE(PumpUntilReceived(expected.size(), 15s)) << sim.Received().size();
  StopDriver();
  std::vector<std::string> got = ReceivedHex();
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(Shared(d->AnswerTimeouts), 0.0);
  EXPECT_GE(Shared(d->FramesValid), static_cast<double>(expected.size() - 1));

  for (int slot = 1; slot <= 3; ++slot) {
    SCOPED_TRACE(slot);
    const StationRecord& st = *d->Stations[slot - 1];
    const tksim::StationState s = sim.Station(st.Address);
    for (int j = 0; j < st.NumBinarIn; ++j) EXPECT_EQ(st.BinarInImage[j], s.binaryInputs[j]) << j;
    for (int j = 0; j < st.NumAnalogIn; ++j)
      EXPECT_NEAR(V(st.AnalogInImage[j]), s.analogValues[j], 1e-3 * (1 + s.analogValues[j]));
    for (int j = 0; j < st.NumCounterIn; ++j) {
      EXPECT_EQ(st.Counters[j].RawCount, initial[slot - 1].counters[j]) << j;
      EXPECT_DOUBLE_EQ(V(st.Counters[j].Value), initial[slot - 1].counters[j]) << j;
      EXPECT_EQ(s.counters[j], 0) << "reset by the ring's step 4";
    }
    EXPECT_EQ(st.NewBinarIn, 1);
    EXPECT_EQ(st.NewMemoryIn, 1);
  }
  // Memory inputs: REAL at 0200h, WORD at 0210h; the block station's two REALs.
  const tksim::StationState s5 = sim.Station(5);
  EXPECT_NEAR(V(d->Stations[0]->MemoryInDefs[0].Value), s5.Real3At(0x0200), 1e-3);
  EXPECT_DOUBLE_EQ(V(d->Stations[0]->MemoryInDefs[1].Value), s5.Word(0x0210));
  const tksim::StationState s7 = sim.Station(7);
  EXPECT_NEAR(V(d->Stations[2]->MemoryInDefs[0].Value), s7.Real3At(0x0300), 1e-3);
  EXPECT_NEAR(V(d->Stations[2]->MemoryInDefs[1].Value), s7.Real3At(0x0303), 1e-3);
  EXPECT_NE(V(d->Stations[2]->MemoryInDefs[1].Value), 0.0);

  // The decoder's lines reached the event list through AddToMemo.
  EXPECT_TRUE(EventListHas("<<<-- ST7 - "));
}

TEST_F(EngineE2E, QueuedReadIsAnsweredRemovedAndScalesAnalogGroups) {
  Build({{5, 16, 16, 8}});
  d->RingRun = 0;
  StationRecord& st = *d->Stations[0];
  for (int j = 0; j < 16; ++j) {
    st.AnalogLimits[j].Low = R(-100);
    st.AnalogLimits[j].High = R(200);
  }
  InsertRequest(*d, d->ReadQueue, 1, nullptr, "", 0, 7);  // analog inputs, group variant
  StartDriver();
  ASSERT_TRUE(PumpUntil([&] { return QueueStations(d->ReadQueue).empty(); }, 5s));
  ASSERT_TRUE(PumpCycles(30));  // nothing else goes out
  StopDriver();
  EXPECT_EQ(ReceivedHex(), std::vector<std::string>{Frame("05 4C 41 03")});
  const tksim::StationState s = sim.Station(5);
  for (int j = 0; j < 16; ++j) {
    const double raw = (s.analogWords[j] & 0x8000) ? (s.analogWords[j] & 0x0FFF) : s.analogWords[j];
    const double range = (s.analogWords[j] & 0x8000) ? 4095 : 255;
    EXPECT_NEAR(V(st.AnalogInImage[j]), -100 + 300 * std::min(raw, range) / range, 1e-6) << j;
  }
  EXPECT_EQ(st.NowComm, 0);
  EXPECT_EQ(d->CurrentStation, 1);
  EXPECT_EQ(d->CurrentType, 7);
}

TEST_F(EngineE2E, WriteQueueGoesFirstThenReadQueueThenRing) {
  Build({{5}, {6}, {7}});
  d->Stations[1]->NumBinarOut = 8;
  d->Stations[1]->BinarOutImage[0] = 1;
  d->Stations[1]->BinarOutImage[2] = 1;
  InsertRequest(*d, d->ReadQueue, 3, nullptr, "", 0, 0);
  InsertRequest(*d, d->WriteQueue, 2, nullptr, "", 0, 4);
  StartDriver();
  ASSERT_TRUE(PumpUntilReceived(3, 5s));
  StopDriver();
  const auto got = ReceivedHex();
  EXPECT_EQ(got[0], Frame("06 4C 62 01 05"));
  EXPECT_EQ(got[1], Frame("07 4C 42 03"));
  EXPECT_EQ(got[2], Frame("05 4C 42 03"));
  EXPECT_EQ(sim.Station(6).binaryOutputs[0], 1);
  EXPECT_EQ(sim.Station(6).binaryOutputs[2], 1);
  EXPECT_TRUE(QueueStations(d->WriteQueue).empty());
  EXPECT_TRUE(QueueStations(d->ReadQueue).empty());
}

TEST_F(EngineE2E, EntriesOfASleepingStationAreSkippedAndRotated) {
  Build({{5}, {6}, {7}});
  d->RingRun = 0;
  sim.SetAnswerDelay(300);  // time to look at the queue while E2 is on its way
  d->Stations[0]->SleepTimer = R(100);
  for (uint8_t slot : {1, 2, 3}) InsertRequest(*d, d->WriteQueue, slot, nullptr, "", 0, 8);
  StartDriver();
  ASSERT_TRUE(PumpUntil([&] { return !sim.Frames().empty(); }, 5s));
  // E2 is being asked; E1 went behind the others.
  EXPECT_EQ(QueueStations(d->WriteQueue), (std::vector<int>{2, 3, 1}));
  ASSERT_TRUE(PumpUntilReceived(2, 5s));
  ASSERT_TRUE(PumpUntil([&] { return QueueStations(d->WriteQueue).size() == 1; }, 5s));
  ASSERT_TRUE(PumpCycles(80));  // the sleeping station's entry stays
  StopDriver();
  EXPECT_EQ(ReceivedHex(), (std::vector<std::string>{Frame("06 4C 4B FF"), Frame("07 4C 4B FF")}));
  EXPECT_EQ(QueueStations(d->WriteQueue), std::vector<int>{1});
}

TEST_F(EngineE2E, DeadDirectStationTimesOutOncePerAnswerTimeAndIsRetried) {
  Build({{5}, {9, 16, 4, 8, 0x0100, {}, false, /*onLine=*/false}});
  d->RingRun = 0;
  d->SleepCount = 0;
  InsertRequest(*d, d->ReadQueue, 2, nullptr, "", 0, 0);  // dead station first
  InsertRequest(*d, d->ReadQueue, 1, nullptr, "", 0, 0);
  StartDriver();
  ASSERT_TRUE(PumpUntil([&] { return Shared(d->AnswerTimeouts) >= 5; }, 30s));
  StopDriver();
  int toDead = 0, toLive = 0;
  std::vector<tksim::FrameRecord> requests;
  for (const auto& f : sim.Frames())
    if (f.direction == tksim::Direction::kReceived) {
      (f.bytes[1] == 9 ? toDead : toLive) += 1;
      requests.push_back(f);
    }
  // Each try waits out the answer time (0.5 s, counted in hundredths) before
  // anything else is sent.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    if (requests[i - 1].bytes[1] != 9) continue;
    EXPECT_GT(Ms(requests[i].start - requests[i - 1].end), 450.0) << "request " << i;
  }
  EXPECT_GE(toDead, 5);
  EXPECT_EQ(toLive, 1) << "the live station's entry was answered once and removed";
  EXPECT_EQ(QueueStations(d->ReadQueue), std::vector<int>{2}) << "retried for ever";
  EXPECT_EQ(d->Stations[1]->CommError, 0);
  EXPECT_GE(d->Stations[1]->RetryCount, 5);
  EXPECT_EQ(d->Stations[1]->NoAnswerCount, static_cast<int32_t>(Shared(d->AnswerTimeouts)));
  EXPECT_EQ(d->Stations[0]->NoAnswerCount, 0);
}

class DialUpE2E : public EngineE2E {
 protected:
  void StartDeadDialUp(uint8_t stay) {
    Build({{5}, {9, 16, 4, 8, 0x0100, {}, false, /*onLine=*/false}});
    d->RingRun = 0;
    d->SleepCount = 0;
    d->ErrCountLimit = 2;
    d->StayInQueueOnTimeout = stay;
    d->Stations[1]->Phone = "0123456";
    InsertRequest(*d, d->ReadQueue, 2, nullptr, "", 0, 0);
    StartDriver();
  }
};

TEST_F(DialUpE2E, EntryIsDroppedWithCommErrorAtTheLimit) {
  StartDeadDialUp(0);
  ASSERT_TRUE(PumpUntil([&] { return QueueStations(d->ReadQueue).empty(); }, 4s));
  ASSERT_TRUE(PumpCycles(120));  // nothing more is tried
  StopDriver();
  EXPECT_EQ(Shared(d->AnswerTimeouts), 2.0);
  EXPECT_EQ(d->Stations[1]->CommError, 1);
  EXPECT_EQ(d->Stations[1]->RetryCount, 0);
  EXPECT_EQ(d->Stations[1]->NowComm, 0);
}

TEST_F(DialUpE2E, EntryStaysWithStayInQueueOnTimeout) {
  StartDeadDialUp(1);
  ASSERT_TRUE(PumpUntil([&] { return Shared(d->AnswerTimeouts) >= 4; }, 5s));
  StopDriver();
  EXPECT_EQ(QueueStations(d->ReadQueue), std::vector<int>{2});
  EXPECT_EQ(d->Stations[1]->CommError, 0);
  EXPECT_GE(d->Stations[1]->RetryCount, 4);
}

TEST_F(EngineE2E, DeadStationSleepsWhileTheOthersArePolled) {
  Build({{5}, {9, 16, 4, 8, 0x0100, {}, false, /*onLine=*/false}, {7}});
  d->SleepCount = 3;
  d->SleepPeriod = R(60);
  StartDriver();
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard lock(d->Stations[1]->ImageLock);  // as the host reads it
        return V(d->Stations[1]->SleepTimer) > 0;
      },
      15s));
  EXPECT_EQ(Shared(d->AnswerTimeouts), 3.0);
  EXPECT_TRUE(PumpUntil([&] { return EventListHas("ST9 - začátek módu \"sleep\""_cp); }, 1s));
  sim.ClearFrames();
  ASSERT_TRUE(PumpUntilReceived(20, 10s));
  StopDriver();
  int toDead = 0, to5 = 0, to7 = 0;
  for (const auto& f : sim.Frames()) {
    if (f.direction != tksim::Direction::kReceived) continue;
    const int a = static_cast<uint8_t>(f.bytes[1]);
    (a == 9 ? toDead : a == 5 ? to5 : to7) += 1;
  }
  EXPECT_EQ(toDead, 0);
  EXPECT_GE(to5, 5);
  EXPECT_GE(to7, 5);
  EXPECT_EQ(Shared(d->AnswerTimeouts), 3.0);
  EXPECT_EQ(Shared(d->GlobalSleep), 0.0);
}

TEST_F(EngineE2E, AnswerWithWrongCheckByteIsDroppedAndTheTimeOutFollows) {
  Build({{5}});
  d->RingRun = 0;
  tksim::Fault fault;
  fault.kind = tksim::FaultKind::kBadCheck;
  fault.count = 1;
  sim.InjectFault(fault);
  InsertRequest(*d, d->ReadQueue, 1, nullptr, "", 0, 0);
  StartDriver();
  ASSERT_TRUE(PumpUntil([&] { return Shared(d->FramesReceived) >= 1; }, 3s));
  PumpFor(200ms);
  EXPECT_EQ(Shared(d->FramesValid), 0.0);
  EXPECT_EQ(Shared(d->AnswerTimeouts), 0.0);
  ASSERT_TRUE(PumpUntil([&] { return Shared(d->AnswerTimeouts) >= 1; }, 2s));
  // The entry stayed (alone in its queue) and its second try is answered.
  ASSERT_TRUE(PumpUntil([&] { return QueueStations(d->ReadQueue).empty(); }, 3s));
  StopDriver();
  EXPECT_EQ(Shared(d->AnswerTimeouts), 1.0);
  EXPECT_EQ(Shared(d->FramesReceived), 2.0);
  EXPECT_EQ(Shared(d->FramesValid), 1.0);
  EXPECT_EQ(sim.Received().size(), 2u);
}

TEST_F(EngineE2E, NoFrameFollowsAnAnswerBeforeTheLineWasSilent) {
  Build({{5}, {6}});
  d->SilenceWait = 80;
  StartDriver();
  ASSERT_TRUE(PumpUntilReceived(12, 10s));
  StopDriver();
  const auto frames = sim.Frames();
  int gaps = 0;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    if (frames[i].direction != tksim::Direction::kSent) continue;
    if (frames[i + 1].direction != tksim::Direction::kReceived) continue;
    const double gap = Ms(frames[i + 1].start - frames[i].end);
    EXPECT_GT(gap, 80.0) << i;
    ++gaps;
  }
  EXPECT_GE(gaps, 10);
}

// The line silence after an answer is measured from the moment the answer was
// complete, not in the hundredths of the time of day that the other timers
// step in: with SILENCE_WAIT 0 the next frame may go at the very next step
// (with IDLE_TIME 0 a wait for the next hundredth cost some 5 ms of every
// transaction), and a hundredth that ticked just after the answer does not cut
// a longer silence short. The steps are taken by hand, without TimerStep, so
// the hundredths never move.
TEST_F(EngineE2E, LineSilenceIsMeasuredFromTheAnswerNotInHundredths) {
  Build({{5}});
  TDrvThread steps(*inst);
  auto answered = [&] {
    d->CommState = 0;
    steps.CommStep();  // the ring's first frame
    EXPECT_EQ(d->CommState, 1);
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (d->CommState != 3 && std::chrono::steady_clock::now() < until) {
      steps.CommStep();
      platform::SleepMs(1);
    }
    return d->CommState == 3;
  };

  d->SilenceWait = 0;
  ASSERT_TRUE(answered());
  platform::SleepMs(1);
  steps.CommStep();
  EXPECT_EQ(d->CommState, 0) << "SILENCE_WAIT 0 waits for no hundredth to tick";
  EXPECT_GT(V(d->Timers[0]), 0.0);

  d->SilenceWait = 400;
  ASSERT_TRUE(answered());
  d->Timers[0] = R(410);  // as if the hundredths had run ahead of the answer
  steps.CommStep();
  EXPECT_EQ(d->CommState, 3) << "the silence is not cut short";
  EXPECT_LT(V(d->Timers[0]), 400.0);
  platform::SleepMs(420);
  steps.CommStep();
  EXPECT_EQ(d->CommState, 0);
  EXPECT_GT(V(d->Timers[0]), 400.0);
}

TEST_F(EngineE2E, ActiveMessageIsAcknowledgedAfterLineSilence) {
  Build({{5}});
  d->RingRun = 0;
  d->SilenceWait = 60;
  d->Prefix = FromHex("7E");
  d->Suffix = FromHex("0D 0A");
  sim.SendActiveMessage(5);
  InsertRequest(*d, d->ReadQueue, 1, nullptr, "", 0, 0);
  StartDriver();
  ASSERT_TRUE(PumpUntil([&] { return sim.Frames().size() >= 3; }, 4s));
  PumpFor(400ms);  // the simulator gives up on the unframed bytes
  StopDriver();
  const auto frames = sim.Frames();
  ASSERT_GE(frames.size(), 3u);
  ASSERT_EQ(frames[1].direction, tksim::Direction::kSent);
  const std::string answer = frames[1].bytes;
  ASSERT_GE(answer.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(answer[answer.size() - 2]), 'H') << ToHex(answer);
  // Everything after the answer: the prefix, the answer itself, the suffix.
  std::string after;
  for (std::size_t i = 2; i < frames.size(); ++i)
    if (frames[i].direction == tksim::Direction::kReceived) after += frames[i].bytes;
  EXPECT_EQ(ToHex(after), ToHex("\x7E" + answer + "\r\n"));
  EXPECT_GT(Ms(frames[2].start - frames[1].end), 60.0);
  EXPECT_EQ(d->Stations[0]->ActiveMessage, 1);
}

TEST_F(EngineE2E, StatusTextsRefreshAboutOnceASecond) {
  Build({{5}});
  StartDriver();
  std::vector<std::chrono::steady_clock::time_point> changes;
  std::string last = labels[kLabelPacket].Text();
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (changes.size() < 3 && std::chrono::steady_clock::now() < end) {
    inst->Ui.RunPending();
    const std::string now = labels[kLabelPacket].Text();
    if (now != last) {
      changes.push_back(std::chrono::steady_clock::now());
      last = now;
    }
    platform::SleepMs(2);
  }
  StopDriver();
  ASSERT_EQ(changes.size(), 3u) << "the texts stopped changing";
  // Never more often than once a second.
  for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_GT(Ms(changes[i] - changes[i - 1]), 900);
  EXPECT_EQ(last.rfind("Kom.zpráv: Vysláno: "_cp, 0), 0u);
  EXPECT_EQ(labels[kLabelIdle].Text().rfind("Hlavní thread: "_cp, 0), 0u);
  EXPECT_EQ(labels[kLabelTransmit].Text(), "Nevyřízených požadavků: čtení: 0, zápis: 0"_cp);
  EXPECT_EQ(labels[kLabelMem].Text().rfind("Alokovaná pamět: "_cp, 0), 0u);
}

TEST_F(EngineE2E, StoppingIsPromptMidTrafficAndWithAHostThatDoesNotPump) {
  Build({{5}, {6}});
  StartDriver();
  ASSERT_TRUE(PumpUntilReceived(5, 5s));
  StopDriver();
  EXPECT_EQ(inst->Thread, nullptr);

  // Again, with the host not pumping: the thread does not wait for it (its
  // event lines wait instead), and stopping is as prompt.
  d->StopRequest = 0;
  StartDriver();
  ASSERT_TRUE(PumpUntilReceived(8, 5s));
  const std::size_t before = sim.Received().size();
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (sim.Received().size() < before + 4 && std::chrono::steady_clock::now() < end)
    platform::SleepMs(2);
  EXPECT_GE(sim.Received().size(), before + 4) << "the thread waited for the UI thread";
  StopDriver();
  EXPECT_EQ(inst->Thread, nullptr);
}

// The whole start and stop: Init with the example parameter file, made to
// poll (its dial-up station and station variables stop the ring, so those
// lines are left out), opens the line, the thread polls the three stations
// and Done ends it promptly.
TEST(EngineLifecycleE2E, InitWithTheExampleParameterFilePollsAllStationsUntilDone) {
  const std::string example =
      test::ReadFile(std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par");
  ASSERT_FALSE(example.empty());
  std::string text;
  std::size_t pos = 0;
  while (pos < example.size()) {
    std::size_t eol = example.find('\n', pos);
    if (eol == std::string::npos) eol = example.size() - 1;
    const std::string line = example.substr(pos, eol + 1 - pos);
    if (line.rfind("  QQ ", 0) != 0 && line.rfind("  PHONE", 0) != 0) text += line;
    pos = eol + 1;
  }
  test::TempDir dir;
  const std::string parFile = dir.Write("polled.par", text);
  tksim::ParamFileInfo info;
  std::string error;
  ASSERT_TRUE(tksim::LoadParameterFile(parFile, info, error)) << error;
  ASSERT_EQ(info.stations.size(), 3u);
  tksim::Simulator sim;
  const std::string path = sim.OpenPty();
  ASSERT_FALSE(path.empty()) << sim.LastError();
  for (tksim::StationConfig c : info.stations) {
    c.animate = false;
    sim.AddStation(c);
  }
  ASSERT_TRUE(sim.Start());
  platform::SetHostDirectory(dir.path().c_str());
  platform::SetComDevicePath(1, path.c_str());

  DriverInstance* inst = MakeDriver();
  ASSERT_NE(inst, nullptr);
  char nameAndError[256] = "ENGINE";
  ASSERT_TRUE(Init(*inst, 255, parFile.c_str(), nameAndError, 0, 0, 0)) << nameAndError;
  ASSERT_NE(inst->Thread, nullptr);
  DataBlock& d = *inst->Data;

  auto polled = [&](uint8_t address) {
    int n = 0;
    for (const auto& f : sim.Received()) n += static_cast<uint8_t>(f.bytes[1]) == address;
    return n;
  };
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end &&
         (polled(1) < 6 || polled(2) < 6 || polled(3) < 5))
    if (PumpMessages(*inst) == 0) platform::SleepMs(1);
  EXPECT_GE(polled(1), 6) << "frames " << sim.Frames().size() << " COM" << d.ComPort << " sent "
                          << V(d.FramesSent) << " state " << int(d.CommState) << " timeouts "
                          << V(d.AnswerTimeouts) << " cycles " << d.CycleCount << " incycle "
                          << int(d.InCycle) << " stop " << int(d.StopRequest) << " run "
                          << int(inst->Running) << " ring " << int(d.RingRun) << "/"
                          << int(d.RingStation) << "/" << d.RingStep << " gsleep "
                          << V(d.GlobalSleep) << " open " << PortIsOpen(*inst) << "\n"
                          << Cp1250ToUtf8(StatusText(*inst, 10));
  EXPECT_GE(polled(2), 6);
  EXPECT_GE(polled(3), 5);

  Done(*inst);
  EXPECT_EQ(inst->Thread, nullptr);
  EXPECT_EQ(V(d.AnswerTimeouts), 0.0);
  const tksim::StationState s1 = sim.Station(1);
  const StationRecord& st1 = *d.Stations[0];
  for (int j = 0; j < st1.NumBinarIn; ++j) EXPECT_EQ(st1.BinarInImage[j], s1.binaryInputs[j]) << j;
  for (int j = 0; j < st1.NumAnalogIn; ++j)
    EXPECT_NEAR(V(st1.AnalogInImage[j]), s1.analogValues[j], 1e-3 * (1 + s1.analogValues[j]));

  DisposeDriver(inst);
  sim.Stop();
  sim.Close();
  platform::SetComDevicePath(1, nullptr);
  platform::SetHostDirectory(nullptr);
}

}  // namespace
}  // namespace tkdrv
