// Faults on the line, end to end: the driver on one side of a pseudo-terminal,
// the station simulator on the other, made to misbehave. For every fault the
// driver keeps running, counts what it saw, keeps the queued write that was
// waiting, and polls every station normally again within two passes of the
// ring once the fault is over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/real48.h"
#include "base/win1250.h"
#include "core/request_queues.h"
#include "core/station_definitions.h"
#include "engine/driver_thread.h"
#include "engine/drv_thread.h"
#include "engine/port.h"
#include "engine/serial.h"
#include "history/history_read.h"
#include "host/channel_io.h"
#include "host/data_block.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "platform/com_devices.h"
#include "platform/platform.h"
#include "serial_pty.h"
#include "simulated_line.h"
#include "simulator/simulator.h"
#include "test_support.h"
#include "ui/dialog_label.h"
#include "ui/event_list.h"
#include "ui/file_problems.h"
#include "ui/log.h"

namespace tkdrv {
namespace {

using namespace std::chrono_literals;
using test::ToHex;

constexpr uint32_t kComPort = 41;
constexpr uint16_t kBoChannel = 1001;  // station 5's binary outputs 1..8

double V(const Real48& r) {
  return Real48ToDouble(r);
}
Real48 R(double v) {
  return Real48FromDouble(v);
}

class FaultSuite : public test::SimulatedLine {
 protected:
  FaultSuite() : SimulatedLine(kComPort) {}

  // Stations 5 and 6 (16 BI, 4 AI, 8 CT, 8 BO each) on both sides; the ring
  // runs, answers are awaited 0.5 s, nobody is put to sleep.
  void Build() {
    OpenLine();
    if (HasFatalFailure()) return;
    d->StationCount = 2;
    d->SilenceWait = 20;
    d->SleepCount = 0;
    int slot = 0;
    for (uint8_t address : {5, 6}) {
      StationRecord& st = *d->Stations[slot++];
      st.Address = address;
      st.Name = "ST" + std::to_string(address);
      st.NumBinarIn = 16;
      st.NumBinarOut = 8;
      st.NumAnalogIn = 4;
      st.DefAnalogInAddr = 0x0100;
      st.NumCounterIn = 8;
      for (int j = 0; j < 8; ++j) {
        st.Counters[j].Multiplier = R(1.0);
        st.Counters[j].Kind = 1;
      }
      for (int j = 0; j < 4; ++j) st.AnalogLimits[j].High = R(100);
      if (address == 5) st.ChannelBO = kBoChannel;
      tksim::StationConfig c;
      c.address = address;
      c.name = std::string(st.Name.view());
      c.numBinarIn = 16;
      c.numBinarOut = 8;
      c.numAnalogIn = 4;
      c.analogInAddr = 0x0100;
      c.numCounterIn = 8;
      c.animate = false;
      sim.AddStation(c);
    }
    ConnectLine();
  }

  int QueueLength(RequestEntry* const& q) { return static_cast<int>(CountQueue(*d, q)); }
  // Values the driver thread changes, read as the host reads them.
  double Stat(const Real48& value) {
    std::lock_guard lock(d->ValueLock);
    return V(value);
  }
  int64_t Cycles() {
    std::lock_guard lock(d->ValueLock);
    return d->CycleCount;
  }
  template <class T>
  T StationValue(int slot, T StationRecord::*field) {
    StationRecord& st = *d->Stations[slot - 1];
    std::lock_guard lock(st.ImageLock);
    return st.*field;
  }
  bool DriverAlive() { return inst->Thread != nullptr && !inst->Thread->Finished(); }

  // Starts the driver and learns the frames of one pass of the ring.
  void StartAndLearnTheRing() {
    StartDriver();
    ASSERT_TRUE(PumpUntil([&] { return sim.Received().size() >= 20; }, 10s));
    const auto frames = ReceivedHex();
    ring = std::set<std::string>(frames.begin() + 1, frames.end());  // after ring step 0
    // Binary inputs, analog inputs, counters, counters with reset: per station.
    ASSERT_EQ(ring.size(), 8u);
    ASSERT_EQ(Stat(d->AnswerTimeouts), 0.0);
  }

  // The fault is over: within two passes of the ring every ring frame of
  // every station was asked and answered, with no time-out, and new values
  // of the stations reach their records.
  void ExpectNormalPollingWithinTwoPasses() {
    ASSERT_TRUE(DriverAlive());
    const double timeouts = Stat(d->AnswerTimeouts);
    const double valid = Stat(d->FramesValid);
    sim.Modify(5, [](tksim::StationState& s) { s.binaryInputs[3] ^= 1; });
    sim.Modify(6, [](tksim::StationState& s) { s.binaryInputs[9] ^= 1; });
    const std::size_t pass = ring.size();
    sim.ClearFrames();
    ASSERT_TRUE(PumpUntil([&] { return sim.Received().size() >= 2 * pass; }, 10s))
        << sim.Received().size();
    const auto got = ReceivedHex();
    std::set<std::string> second(got.begin() + static_cast<long>(pass),
                                 got.begin() + static_cast<long>(2 * pass));
    EXPECT_EQ(second, ring) << "the second pass after the fault polls every station";
    EXPECT_EQ(Stat(d->AnswerTimeouts), timeouts);
    EXPECT_GE(Stat(d->FramesValid) - valid, 2.0 * pass - 1);
    for (int slot : {1, 2}) {
      const StationRecord& st = *d->Stations[slot - 1];
      const tksim::StationState s = sim.Station(st.Address);
      std::lock_guard lock(st.ImageLock);
      for (int j = 0; j < 16; ++j)
        EXPECT_EQ(st.BinarInImage[j], s.binaryInputs[j]) << "slot " << slot << " input " << j;
    }
  }

  // A write of station 5's binary outputs, queued as the host queues it.
  void QueueOutputWrite(uint8_t pattern) {
    for (int j = 0; j < 8; ++j)
      ChannelOutputRequest(*inst, kBoChannel + j, TK_TYPE_BOOL, (pattern >> j) & 1);
  }
  bool OutputsAre(uint8_t pattern) {
    const tksim::StationState s = sim.Station(5);
    for (int j = 0; j < 8; ++j)
      if (s.binaryOutputs[j] != ((pattern >> j) & 1)) return false;
    return true;
  }

  std::set<std::string> ring;
};

// One fault of the simulator and what the driver counts for it.
struct FaultCase {
  const char* name;
  tksim::Fault fault;
  int timeouts;  // answer time-outs it causes
  int valid;     // answers among the spoiled ones that still pass the check
  int received;  // answers begun among the spoiled ones
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

tksim::Fault MakeFault(tksim::FaultKind kind, int count) {
  tksim::Fault f;
  f.kind = kind;
  f.station = 5;
  f.count = count;
  return f;
}

std::vector<FaultCase> FaultCases() {
  std::vector<FaultCase> cases;
  cases.push_back({"WrongCheckBytes", MakeFault(tksim::FaultKind::kBadCheck, 3), 3, 0, 3});
  tksim::Fault cut = MakeFault(tksim::FaultKind::kTruncated, 3);
  cut.keepBytes = 3;
  cases.push_back({"FramesCutShort", cut, 3, 0, 3});
  tksim::Fault garbage = MakeFault(tksim::FaultKind::kGarbage, 3);
  garbage.garbage = test::FromHex("55 AA 00 07 05 4C");
  cases.push_back({"GarbageBetweenFrames", garbage, 0, 3, 3});
  cases.push_back(
      {"AnswersFromUnknownAddresses", MakeFault(tksim::FaultKind::kUnknownAddress, 3), 0, 3, 3});
  tksim::Fault late = MakeFault(tksim::FaultKind::kLate, 2);
  late.delayMs = 800;
  // A late answer comes while the next request waits: it passes the check
  // and stands for that request (answers are matched by time).
  cases.push_back({"LateAnswers", late, 2, 2, 2});
  cases.push_back({"NoAnswer", MakeFault(tksim::FaultKind::kNoAnswer, 3), 3, 0, 0});
  cases.push_back({"LengthByteAbove253", MakeFault(tksim::FaultKind::kLengthAbove253, 2), 2, 0, 2});
  return cases;
}

class SimulatorFault : public FaultSuite, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimulatorFault, IsCountedTheQueuedWriteIsKeptAndPollingResumes) {
  const FaultCase& c = GetParam();
  Build();
  StartAndLearnTheRing();
  const double timeouts0 = Stat(d->AnswerTimeouts);
  const double valid0 = Stat(d->FramesValid);
  const double received0 = Stat(d->FramesReceived);
  const double sent0 = Stat(d->FramesSent);

  sim.InjectFault(c.fault);
  QueueOutputWrite(0xA5);
  // One entry, or two when the thread took the first before the last bit changed.
  ASSERT_GE(QueueLength(d->WriteQueue), 1);
  // The write goes first: its answers take the faults, so it has to be kept
  // (or, answered at last, it has reached the station).
  ASSERT_TRUE(PumpUntil([&] { return sim.PendingFaults() == 0; }, 10s));
  ASSERT_TRUE(PumpUntil([&] { return QueueLength(d->WriteQueue) == 0 && OutputsAre(0xA5); }, 5s))
      << "write queue " << QueueLength(d->WriteQueue);
  ASSERT_TRUE(PumpUntil([&] { return Stat(d->AnswerTimeouts) - timeouts0 >= c.timeouts; }, 5s));
  PumpFor(700ms);  // more than an answer time: no further time-out follows
  ASSERT_TRUE(DriverAlive());

  const double sent = Stat(d->FramesSent) - sent0;
  const double valid = Stat(d->FramesValid) - valid0;
  const double received = Stat(d->FramesReceived) - received0;
  EXPECT_EQ(Stat(d->AnswerTimeouts) - timeouts0, c.timeouts);
  // Every frame sent got an answer begun, but for the silent ones (a late
  // answer may begin the wait of the next frame, whose own answer is then
  // dropped as stale); garbage that reaches the driver while it waits for an
  // answer begins one too.
  const int silent = c.fault.kind == tksim::FaultKind::kNoAnswer ? c.fault.count : 0;
  const int late = c.fault.kind == tksim::FaultKind::kLate ? c.fault.count : 0;
  const int noise = c.fault.kind == tksim::FaultKind::kGarbage ? c.fault.count : 0;
  EXPECT_GE(received, sent - silent - late - 1) << "sent " << sent;
  EXPECT_LE(received, sent - silent + noise + 1) << "sent " << sent;
  // Every answer begun was valid, but for the broken ones (and the noise).
  EXPECT_GE(valid, received - (c.received - c.valid) - noise - 1) << "received " << received;
  EXPECT_LE(valid, received - (c.received - c.valid) + 1) << "received " << received;
  EXPECT_EQ(StationValue(1, &StationRecord::NoAnswerCount), c.timeouts);
  EXPECT_EQ(StationValue(2, &StationRecord::NoAnswerCount), 0);
  EXPECT_EQ(StationValue(1, &StationRecord::NowComm), 0);

  ExpectNormalPollingWithinTwoPasses();
}

INSTANTIATE_TEST_SUITE_P(Line, SimulatorFault, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultSuite, StationThatStopsAnsweringAndComesBack) {
  Build();
  StartAndLearnTheRing();
  const tksim::StationState kept = sim.Station(5);
  sim.RemoveStation(5);
  ASSERT_TRUE(PumpUntil([&] { return Stat(d->AnswerTimeouts) >= 4; }, 10s));
  QueueOutputWrite(0x3C);
  ASSERT_TRUE(PumpUntil([&] { return Stat(d->AnswerTimeouts) >= 7; }, 10s));
  ASSERT_TRUE(DriverAlive());
  EXPECT_GE(QueueLength(d->WriteQueue), 1) << "a directly connected station's write is retried";
  // (The time-out is counted before its entry is settled on this thread, the
  // station's count after that.)
  EXPECT_TRUE(PumpUntil(
      [&] {
        return StationValue(1, &StationRecord::NoAnswerCount) ==
               static_cast<int32_t>(Stat(d->AnswerTimeouts));
      },
      1s));
  EXPECT_EQ(StationValue(2, &StationRecord::NoAnswerCount), 0);
  EXPECT_EQ(StationValue(2, &StationRecord::NoAnswerCount), 0);
  // Station 6 is still polled meanwhile.
  EXPECT_GE(Stat(d->FramesValid), 20.0);

  tksim::StationConfig c = kept.config;
  sim.AddStation(c);
  const double timeouts = Stat(d->AnswerTimeouts);
  ASSERT_TRUE(PumpUntil([&] { return OutputsAre(0x3C); }, 3s));
  EXPECT_LE(Stat(d->AnswerTimeouts) - timeouts, 1.0);  // the request that was under way
  ASSERT_TRUE(PumpUntil([&] { return QueueLength(d->WriteQueue) == 0; }, 2s));
  PumpFor(600ms);
  EXPECT_EQ(StationValue(1, &StationRecord::ErrCounter), 0)
      << "a valid answer clears the error count";
  ExpectNormalPollingWithinTwoPasses();
}

// Stray bytes of a broken answer must not stay in the receive queue and
// spoil the answers that follow: with three short answers in a row the
// driver loses exactly those three, not the ones after them.
TEST_F(FaultSuite, RestOfACutAnswerDoesNotSpoilTheNextAnswer) {
  Build();
  StartAndLearnTheRing();
  // The ring stops: set while the thread is stopped, not under its feet.
  StopDriver();
  d->RingRun = 0;
  d->StopRequest = 0;
  StartDriver();
  const double timeouts0 = Stat(d->AnswerTimeouts);
  tksim::Fault cut = MakeFault(tksim::FaultKind::kTruncated, 1);
  cut.keepBytes = 6;  // LEN and five bytes: the driver waits for the rest
  sim.InjectFault(cut);
  // The rest arrives as if the line delivered the answer late and in pieces.
  InsertRequest(*d, d->ReadQueue, 1, nullptr, "", 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Stat(d->AnswerTimeouts) > timeouts0; }, 3s));
  sim.WriteRaw(test::FromHex("01 02 03 04 05 06 07"));  // stray bytes after the time-out
  PumpFor(100ms);
  ASSERT_TRUE(PumpUntil([&] { return QueueLength(d->ReadQueue) == 0; }, 3s));
  EXPECT_EQ(Stat(d->AnswerTimeouts) - timeouts0, 1.0);
  InsertRequest(*d, d->ReadQueue, 2, nullptr, "", 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return QueueLength(d->ReadQueue) == 0; }, 3s));
  EXPECT_EQ(Stat(d->AnswerTimeouts) - timeouts0, 1.0);
}

// A two-wire line that gives back every request before the answer: the echo
// is dropped (it is not the answer, though it carries the station's address
// and passes the check), the answer that follows is decoded, and the log
// counts the echoes; the event list says once that the line echoes.
TEST_F(FaultSuite, EchoingLineStillDeliversEveryValue) {
  test::TempDir dir;
  Build();
  d->LogEnabled = 1;
  d->LogFileName = dir.path() + "echo.log";
  sim.SetEcho(true);
  sim.Modify(5, [](tksim::StationState& s) {
    for (int j = 0; j < 16; ++j) s.binaryInputs[j] = j % 3 == 0 ? 1 : 0;
  });
  sim.Modify(6, [](tksim::StationState& s) {
    for (int j = 0; j < 16; ++j) s.binaryInputs[j] = j % 2;
  });
  StartDriver();
  const auto inputsArrived = [&] {
    for (int slot : {1, 2}) {
      const StationRecord& st = *d->Stations[slot - 1];
      const tksim::StationState s = sim.Station(st.Address);
      std::lock_guard lock(st.ImageLock);
      for (int j = 0; j < 16; ++j)
        if (st.BinarInImage[j] != s.binaryInputs[j]) return false;
    }
    return true;
  };
  ASSERT_TRUE(PumpUntil([&] { return inputsArrived() && Stat(d->FramesValid) >= 20; }, 10s))
      << "valid answers " << Stat(d->FramesValid);
  QueueOutputWrite(0x5A);
  ASSERT_TRUE(PumpUntil([&] { return OutputsAre(0x5A); }, 5s));
  StopDriver();
  EXPECT_EQ(Stat(d->AnswerTimeouts), 0.0);

  const std::string log = test::ReadFile(dir.path() + "echo.log");
  const auto count = [&](std::string_view text) {
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  const std::string line =
      std::string("AddToMemo : ") + std::string("Linka vrací vyslané zprávy (echo)"_cp);
  EXPECT_EQ(count(line), 1);
  EXPECT_GE(count("echo of the request dropped"), static_cast<int>(Stat(d->FramesValid)) - 1);
  EXPECT_NE(log.find("echo of the request dropped, echoes so far: 20\r\n"), std::string::npos);
}

// On an echoing line the acknowledgement of an active message comes back as
// well, after the next request has cleared the input: it is the station's
// own answer byte for byte, and taken for the next answer it would be
// decoded again (and acknowledged again).
TEST_F(FaultSuite, EchoOfAnAcknowledgementIsNotTakenForTheNextAnswer) {
  Build();
  sim.SetEcho(true);
  StartDriver();
  ASSERT_TRUE(PumpUntil([&] { return Stat(d->FramesValid) >= 4; }, 10s));
  sim.SendActiveMessage(5);
  ASSERT_TRUE(PumpUntil([&] { return sim.Station(5).acknowledgements == 1; }, 10s));
  const double valid = Stat(d->FramesValid);
  ASSERT_TRUE(PumpUntil([&] { return Stat(d->FramesValid) >= valid + 20; }, 20s));
  StopDriver();
  // Requests carry "L" as their third byte; the driver's only other frame is
  // the acknowledgement.
  int acknowledgements = 0;
  for (const auto& f : sim.Received())
    if (f.bytes.size() > 2 && f.bytes[2] != 'L') ++acknowledgements;
  EXPECT_EQ(acknowledgements, 1) << "the echo of the acknowledgement was decoded as an answer";
  EXPECT_EQ(sim.Station(5).acknowledgements, 1);
  EXPECT_EQ(Stat(d->AnswerTimeouts), 0.0);
}

// A log file that cannot be written (here a FIFO with nobody reading) is
// reported once in the event list, and the driver thread goes on.
TEST_F(FaultSuite, AFailingLogFileIsReportedOnce) {
  test::TempDir dir;
  Build();
  d->RingRun = 0;  // a quiet line: only the driver's own lines reach the event list
  const std::string fifo = dir.path() + "drv.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  d->LogEnabled = 1;
  d->LogFileName = fifo;
  StartDriver();
  // A line from the host's thread fails; the driver thread reports it.
  Log(*d, "host", "line");
  const std::string expected = LogFileFailedLine(fifo);
  ASSERT_TRUE(PumpUntil([&] { return EventListHas(expected); }, 5s));
  // Later failures (the driver's own lines about a queued write among them)
  // are not reported again.
  QueueOutputWrite(0x0F);
  ASSERT_TRUE(PumpUntil([&] { return OutputsAre(0x0F); }, 5s));
  Log(*d, "host", "line");
  // An idle driver turns at its deadlines only: a few turns give it every
  // chance to report again.
  const int64_t cycles = Cycles();
  ASSERT_TRUE(PumpUntil([&] { return Cycles() > cycles + 3; }, 10s));
  int lines = 0;
  for (int i = 0; i < events.size(); ++i) lines += events.Line(i) == expected;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(DriverAlive());
}

TEST_F(FaultSuite, FloodOfHostWritesToOneStation) {
  Build();
  StartAndLearnTheRing();
  // The host writes station 5's outputs as fast as it can, until a thousand
  // writes have been queued and several have reached the station.
  int maxQueue = 0;
  uint8_t pattern = 0;
  long writes = 0;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while ((writes <= 1000 || sim.Station(5).binaryOutputWrites <= 5) &&
         std::chrono::steady_clock::now() < end) {
    ++pattern;
    QueueOutputWrite(pattern);
    writes += 8;
    maxQueue = std::max(maxQueue, QueueLength(d->WriteQueue));
    inst->Ui.RunPending();
  }
  EXPECT_GT(writes, 1000);
  // Equal requests are merged: one entry for the station's outputs waits
  // beside the one under way.
  EXPECT_LE(maxQueue, 2);
  ASSERT_TRUE(PumpUntil([&] { return QueueLength(d->WriteQueue) == 0; }, 3s));
  ASSERT_TRUE(PumpUntil([&] { return OutputsAre(pattern); }, 2s))
      << "the last state written reaches the station";
  EXPECT_GT(sim.Station(5).binaryOutputWrites, 5);
  EXPECT_EQ(Stat(d->AnswerTimeouts), 0.0);
  ExpectNormalPollingWithinTwoPasses();
}

// The serial adapter is unplugged and plugged in again: the line's device
// goes away, the driver keeps its configuration and its queued write, tries
// to open the device about once a second, and polls again once it is back
// (here on a new path, as a new pseudo-terminal gets one).
TEST_F(FaultSuite, LineUnpluggedAndPluggedInAgain) {
  Build();
  StartAndLearnTheRing();
  TSerial& serial = *inst->Serial;
  const int32_t baud = serial.Baudrate();
  const eDataBits bits = serial.DataBits();

  sim.Close();
  // The old /dev/pts path can come back at once for another test's new
  // pseudo-terminal; an unplugged adapter's device is simply gone.
  platform::SetComDevicePath(kComPort, "/nonexistent/tkdrv-unplugged");
  ASSERT_TRUE(PumpUntil([&] { return EventListHas("Port COM41 nedostupný"_cp); }, 3s));
  const double timeouts = Stat(d->AnswerTimeouts);
  QueueOutputWrite(0x81);
  const int64_t cycles = Cycles();
  PumpFor(2500ms);
  ASSERT_TRUE(DriverAlive());
  EXPECT_GT(Cycles() - cycles, 50) << "the cycle is not held up by the lost line";
  EXPECT_TRUE(PortIsOpen(*inst)) << "open in the driver's eyes: its settings stay";
  EXPECT_TRUE(serial.LineLost());
  EXPECT_GE(Stat(d->AnswerTimeouts) - timeouts, 3.0) << "frames that cannot leave are not answered";
  EXPECT_GE(QueueLength(d->WriteQueue), 1);
  EXPECT_FALSE(EventListHas(" znovu otevřen"_cp));
  int lostLines = 0;  // reported once, not at every try
  for (int i = 0; i < events.size(); ++i)
    lostLines += events.Line(i).find("nedostupný"_cp) != std::string::npos;
  EXPECT_EQ(lostLines, 1);

  const std::string newPath = sim.OpenPty();
  ASSERT_FALSE(newPath.empty()) << sim.LastError();
  // The old path may come again: the driver let go of the dead device.
  ASSERT_TRUE(sim.Start());
  platform::SetComDevicePath(kComPort, newPath.c_str());
  ASSERT_TRUE(PumpUntil([&] { return EventListHas("Port COM41 znovu otevřen"_cp); }, 10s));
  EXPECT_FALSE(serial.LineLost());
  EXPECT_EQ(serial.Baudrate(), baud);
  EXPECT_EQ(serial.DataBits(), bits);
  EXPECT_EQ(serial.DevicePath(), newPath);
  ASSERT_TRUE(PumpUntil([&] { return OutputsAre(0x81); }, 3s)) << "the queued write survived";
  ASSERT_TRUE(PumpUntil([&] { return QueueLength(d->WriteQueue) == 0; }, 2s));
  PumpFor(600ms);
  ExpectNormalPollingWithinTwoPasses();
}

// Unplugged for good: Done still ends the driver at once, and a closed port
// is not opened again behind the host's back.
TEST_F(FaultSuite, DoneWhileTheLineIsLostIsPromptAndLeavesThePortClosed) {
  Build();
  StartAndLearnTheRing();
  sim.Close();
  ASSERT_TRUE(PumpUntil([&] { return EventListHas("nedostupný"_cp); }, 3s));
  PumpFor(1200ms);
  ClosePort(*inst);
  StopDriver();
  EXPECT_EQ(inst->Thread, nullptr);
  EXPECT_FALSE(PortIsOpen(*inst));
  EXPECT_FALSE(inst->Serial->LineLost());
  EXPECT_EQ(inst->Serial->ReopenLostLine(0), TSerial::LineCheck::kGood);
  EXPECT_FALSE(PortIsOpen(*inst));
}

// A memory-block element's write carries its value: a host that writes
// faster than the line carries the values must not have its newest value
// dropped, and the station must end up with it.
std::vector<std::string> QueuedData(DataBlock& data) {
  std::vector<std::string> out;
  for (RequestEntry* e = data.WriteQueue; e != nullptr; e = e->Next)
    out.push_back(std::to_string(e->RequestType) + ":" + ToHex(std::string(e->Data.view())));
  return out;
}

TEST(WriteFlood, NewestValueOfAnElementIsItsLastWriteInTheQueue) {
  DataBlock data;
  MemoryBlock block;
  // Element 2 of the block: 1, then 2 while 1 is under way, then 3.
  for (const char* v : {"\x01\x00", "\x02\x00", "\x03\x00"})
    InsertRequest(data, data.WriteQueue, 1, &block, std::string_view(v, 2), 2, 18);
  const auto queued = QueuedData(data);
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.back(), "18:03 00") << "the newest value is written last";
  // The same value again while it waits adds nothing.
  const double n = CountQueue(data, data.WriteQueue);
  InsertRequest(data, data.WriteQueue, 1, &block, std::string_view("\x03\x00", 2), 2, 18);
  EXPECT_EQ(CountQueue(data, data.WriteQueue), n);
  ClearQueue(data, data.WriteQueue);

  // A station variable keeps every value written, in order (a command
  // variable may rely on each of them).
  for (const char* v : {"01 00 14 01 00 00 00", "01 00 14 00 00 00 00", "01 00 14 01 00 00 00"})
    InsertRequest(data, data.WriteQueue, 3, nullptr, test::FromHex(v), 0, 15);
  EXPECT_EQ(CountQueue(data, data.WriteQueue), 3.0);
  ClearQueue(data, data.WriteQueue);
}

// The component on its own: one try at once, then at most one per interval,
// each with the device path as it is then.
TEST(SerialReopen, LostLineIsTriedAgainAtMostOncePerInterval) {
  constexpr uint32_t kCom = 42;
  auto line = std::make_unique<test::PtyLine>(kCom);
  ASSERT_TRUE(line->ok());
  TSerial serial;
  serial.SetPort(kCom);
  serial.SetBaudrate(19200);
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  EXPECT_EQ(serial.ReopenLostLine(300), TSerial::LineCheck::kGood);

  line->CloseMaster();
  platform::SetComDevicePath(kCom, "/nonexistent/tkdrv-unplugged");  // see above
  ASSERT_TRUE(test::WaitFor([&] { return serial.LineLost(); }));
  // The path has gone with the master: the first try fails at once.
  EXPECT_EQ(serial.ReopenLostLine(300), TSerial::LineCheck::kLost);
  EXPECT_TRUE(serial.Active());
  uint8_t bytes[4] = {};
  EXPECT_EQ(serial.Read(bytes, sizeof bytes), 0);
  EXPECT_FALSE(serial.Write("x"));
  EXPECT_EQ(serial.RxWaiting(), 0);

  auto replug = std::make_unique<test::PtyLine>(kCom);  // a new path for COM42
  ASSERT_TRUE(replug->ok());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(serial.ReopenLostLine(300), TSerial::LineCheck::kLost) << "no try before the interval";
  ASSERT_TRUE(test::WaitFor(
      [&] { return serial.ReopenLostLine(300) == TSerial::LineCheck::kReopened; }, 2000));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
  EXPECT_EQ(serial.ReopenLostLine(300), TSerial::LineCheck::kGood);
  EXPECT_EQ(serial.Baudrate(), 19200);
  EXPECT_TRUE(serial.Write("back"));
  EXPECT_EQ(replug->Receive(4), "back");
  replug->Send("ok");
  ASSERT_TRUE(test::WaitFor([&] { return serial.RxWaiting() == 2; }));

  // A port closed by its owner is left alone.
  serial.SetActive(false);
  EXPECT_EQ(serial.ReopenLostLine(0), TSerial::LineCheck::kGood);
  EXPECT_FALSE(serial.Active());
}

}  // namespace
}  // namespace tkdrv
