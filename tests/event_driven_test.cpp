// The event-driven driver thread, end to end on a pseudo-terminal with the
// station simulator: the thread goes on at once when a step needs no outside
// event, waits for the line or a wake otherwise, and never waits for the
// host's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/real48.h"
#include "core/request_queues.h"
#include "core/request_type.h"
#include "simulated_line.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kComPort = 41;

class EventDriven : public test::SimulatedLine {
 protected:
  EventDriven() : SimulatedLine(kComPort) {}

  // Two stations with binary inputs only, on both sides of the line.
  void Build() {
    OpenLine();
    if (HasFatalFailure()) return;
    d->StationCount = 2;
    for (int slot = 1; slot <= 2; ++slot) {
      StationRecord& st = *d->Stations[slot - 1];
      st.Address = static_cast<uint8_t>(4 + slot);
      st.Name = "ST" + std::to_string(st.Address);
      st.NumBinarIn = 16;
      tksim::StationConfig c;
      c.address = st.Address;
      c.name = st.Name.view();
      c.numBinarIn = 16;
      c.animate = false;
      sim.AddStation(c);
    }
    ConnectLine();
  }
};

// A write queued while the thread pauses as an idle driver leaves without
// waiting for the pause to end (a minute here).
TEST_F(EventDriven, AQueuedRequestLeavesAtOnceWhateverTheIdleTime) {
  Build();
  d->RingRun = 0;
  d->IdleTime = 60000;
  StartDriver();
  // Let the thread reach its idle pause.
  ASSERT_TRUE(PumpUntil([&] { return d->Snapshot().CycleCount >= 2; }, 5s));
  InsertRequest(*d, d->WriteQueue, 2, nullptr, "", 0, kReadKI);
  ASSERT_TRUE(PumpUntilReceived(1, 10s)) << "the request waited for the idle pause";
  EXPECT_EQ(ReceivedHex().front(), test::FrameHex("06 4C 4B FF"));
}

// Done wakes the thread out of its idle pause.
TEST_F(EventDriven, StoppingDoesNotWaitForTheIdlePause) {
  Build();
  d->RingRun = 0;
  d->IdleTime = 60000;
  StartDriver();
  ASSERT_TRUE(PumpUntil([&] { return d->Snapshot().CycleCount >= 2; }, 5s));
  auto stopped = std::async(std::launch::async, [&] { JoinDriverThread(*inst); });
  EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready) << "Done waited for IDLE_TIME";
  stopped.wait();
}

// However fast the thread goes on, the line stays silent SILENCE_WAIT ms
// after every answer before the next frame starts.
TEST_F(EventDriven, NoFrameFollowsAnAnswerBeforeTheLineSilence) {
  Build();
  d->IdleTime = 0;
  d->SilenceWait = 40;
  StartDriver();
  ASSERT_TRUE(PumpUntilReceived(12, 20s));
  StopDriver();
  const auto frames = sim.Frames();
  int pairs = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i - 1].direction != tksim::Direction::kSent ||
        frames[i].direction != tksim::Direction::kReceived)
      continue;
    ++pairs;
    const std::chrono::duration<double, std::milli> gap = frames[i].start - frames[i - 1].end;
    EXPECT_GE(gap.count(), 40.0) << "frame " << i;
  }
  EXPECT_GE(pairs, 10);
}

// The thread does not wait for the host's thread: a host that never pumps
// gets the same line, and what waits for it stays bounded; its next pump
// brings the newest event lines in order.
TEST_F(EventDriven, AHostThatNeverPumpsDoesNotHoldUpTheLine) {
  Build();
  d->IdleTime = 10;
  d->SilenceWait = 0;
  const int before = events.size();
  StartDriver();
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (sim.Received().size() < 40 && std::chrono::steady_clock::now() < end)
    platform::SleepMs(5);  // no pumping here
  ASSERT_GE(sim.Received().size(), 40u) << "the line stood still without the host's pump";
  {
    std::lock_guard lock(inst->Posted.Lock);
    EXPECT_LE(inst->Posted.Count, kEventListLines);
  }
  EXPECT_EQ(events.size(), before) << "nothing reached the window without a pump";
  inst->Ui.RunPending();
  EXPECT_EQ(events.size(), kEventListLines);
  EXPECT_NE(events.Line(kEventListLines - 1).find("<<<-- ST"), std::string::npos);
}

}  // namespace
}  // namespace tkdrv
