// A host that writes one station variable in every scan, much faster than the
// line carries the writes, for 10 s against the station simulator: the write
// queue holds at most the bound of waiting values of the variable, the
// driver's memory stays flat, and the station ends with the newest value.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/allocation.h"
#include "host/channel_io.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "parameter_file_line.h"
#include "platform/platform.h"
#include "records.h"
#include "simulator/simulator.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kComPort = 44;

std::string Parameters() {
  return test::ComAndGlobalSections(kComPort) +
         test::Station6Section("  QQ WRITE 2601 1 0 20 WORD\n");
}

// The channel's value as GetInput delivers it in the type.
template <class T>
T Get(DriverInstance& inst, uint32_t channel, uint32_t type) {
  TkValueRecord record{};
  record.type = type;
  ChannelGetInput(inst, channel, &record);
  return test::As<T>(record);
}

TEST(WriteFlood, OneVariableWrittenInALoopKeepsQueueAndMemoryFlat) {
  test::ParameterFileLine line(kComPort);
  ASSERT_NO_FATAL_FAILURE(line.Start("flood.par", Parameters(), "FLOOD"));
  const int64_t memoryBefore = line.memoryBeforeDriver;
  DriverInstance* inst = line.driver;
  DataBlock& d = *inst->Data;

  // The first second fills the queue up to its bound; the memory the driver
  // holds then is the reference for the rest of the run.
  long writes = 0;
  uint32_t value = 0;
  int32_t memoryFilled = 0, memoryMax = 0;
  double queuedMax = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto filled = start + 1s, end = start + 10s;
  for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
    platform::ProcessMessages();
    value = (value + 1) % 60000;
    ChannelOutputRequest(*inst, 2601, TK_TYPE_DOUBLE, test::DoubleBits(value));
    ++writes;
    if (writes % 32 == 0) {
      queuedMax = std::max(queuedMax, Get<double>(*inst, TK_CH_QUEUED_WRITES, TK_TYPE_DOUBLE));
      const int32_t memory = Get<int32_t>(*inst, TK_CH_MEMORY, TK_TYPE_I32);
      if (now < filled)
        memoryFilled = std::max(memoryFilled, memory);
      else
        memoryMax = std::max(memoryMax, memory);
    }
  }
  uint64_t replaced;
  {
    std::lock_guard lock(d.QueueLock);
    replaced = d.ReplacedWrites;
  }
  // The host stops: the queue drains and the newest value reaches the station.
  const auto drain = std::chrono::steady_clock::now() + 10s;
  while (CountQueue(d, d.WriteQueue) > 0 && std::chrono::steady_clock::now() < drain)
    if (platform::ProcessMessages() == 0) platform::SleepMs(1);
  EXPECT_EQ(CountQueue(d, d.WriteQueue), 0.0);
  const uint32_t key = 1u << 16 | 0u << 8 | 20u;
  EXPECT_TRUE(line.sim.WaitForStation(
      6,
      [&](const tksim::StationState& s) {
        auto it = s.variables.find(key);
        return it != s.variables.end() && it->second == value;
      },
      5s))
      << "the newest value " << value;

  Done(*inst);
  DisposeDriver(inst);
  line.Close();

  std::printf(
      "[ flood    ] %ld writes, %llu values replaced, write queue at most %.0f, memory %d B after "
      "the first second, at most %d B after it\n",
      writes, static_cast<unsigned long long>(replaced), queuedMax, memoryFilled, memoryMax);
  ASSERT_GT(writes, 1000L);
  EXPECT_GT(replaced, 0u) << "the host wrote faster than the line carried the writes";
  // The head (the write under way) and the waiting values of the variable.
  EXPECT_LE(queuedMax, 1.0 + kMaxWaitingValues);
  // Flat: at most a few kilobytes of answer records and buffers in flight
  // beyond what the first second reached (each queued write is ~300 bytes; an
  // unbounded queue grows by megabytes here).
  EXPECT_LE(memoryMax, memoryFilled + 16 * 1024);
  EXPECT_EQ(AllocatedBytes(), memoryBefore);
}

}  // namespace
}  // namespace tkdrv
