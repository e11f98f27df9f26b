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
#include "platform/com_devices.h"
#include "platform/platform.h"
#include "simulator/simulator.h"
#include "simulator/station_params.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kComPort = 44;

constexpr char kParameters[] = R"([COM]
  IRQ 4
  BASE $3F8
  BAUD 9600
  BITS 8
  PARITY NONE
  STOP 1
  OPTIONS 0
  BUFFER_SIZE 2048
  DRIVER SYSTEM 44
END
[GLOBAL]
  PREFIX NONE
  SUFFIX NONE
  PRESUFFIX "ok" $0D$0A
  ADDRESS 0
  ANSWER_TIME 0.5
  SILENCE_WAIT 5
  RTS_TIME_ON 0
  RTS_TIME_OFF 0
  DEF_ANALOG_IN_ADDR $0100
  NUM_MELDOR_ERROR 3
  SLEEP_TIME 60.0
  SLEEP_COUNT 0
  IDLE_TIME 2
  STOP_SELF_READING OFF
  CUC_PATH "C:\"
  STAY_IN_QUEUE_ON_TIMEOUT OFF
  LOG_FILE ""
  BEEP OFF
END
[STATION]
  ADDRESS 6
  RETRANSLATION 0
  NAME "ST6"
  NUM_BINAR_IN 8
  NUM_BINAR_OUT 4
  NUM_ANALOG_IN 2
  NUM_COUNTER_IN 2
  NUM_MEMORY_IN 1
  NUM_MEMORY_OUT 1
  BINAR_IN_XOR NONE
  BINAR_OUT_XOR NONE
  DEF_ANALOG_IN_ADDR $0100
  DEF_MEMORY_IN
    1 $0300 BYTE
  DEF_MEMORY_END
  DEF_MEMORY_OUT
    1 $0400 BYTE
  DEF_MEMORY_END
  DEF_COUNTER_IN
    1 HOUR 1 0
    2 SHIFT 1 0
  DEF_COUNTER_END
  CHANNEL_BI 2001
  CHANNEL_BO 2101
  CHANNEL_AI 2201
  CHANNEL_CT 2301
  ErrorNoAnswer 2500
  out_read_BI 2520
  QQ WRITE 2601 1 0 20 WORD
END
)";

uint64_t DoubleBits(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

double GetDouble(DriverInstance& inst, uint32_t channel) {
  TkValueRecord record{};
  record.type = TK_TYPE_DOUBLE;
  ChannelGetInput(inst, channel, &record);
  double v;
  std::memcpy(&v, reinterpret_cast<const char*>(&record) + 4, sizeof v);
  return v;
}

int32_t GetI32(DriverInstance& inst, uint32_t channel) {
  TkValueRecord record{};
  record.type = TK_TYPE_I32;
  ChannelGetInput(inst, channel, &record);
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(&record) + 4, sizeof v);
  return v;
}

TEST(WriteFlood, OneVariableWrittenInALoopKeepsQueueAndMemoryFlat) {
  test::TempDir dir;
  const std::string parFile = dir.Write("flood.par", kParameters);
  tksim::ParamFileInfo info;
  std::string error;
  ASSERT_TRUE(tksim::LoadParameterFile(parFile, info, error)) << error;
  tksim::Simulator sim;
  const std::string path = sim.OpenPty();
  ASSERT_FALSE(path.empty()) << sim.LastError();
  for (const tksim::StationConfig& c : info.stations) sim.AddStation(c);
  ASSERT_TRUE(sim.Start());
  platform::SetHostDirectory(dir.path().c_str());
  platform::SetComDevicePath(kComPort, path.c_str());

  const int64_t memoryBefore = AllocatedBytes();
  DriverInstance* inst = MakeDriver();
  ASSERT_NE(inst, nullptr);
  char nameAndError[256] = "FLOOD";
  ASSERT_TRUE(Init(*inst, 255, parFile.c_str(), nameAndError, 0, 0, 0)) << nameAndError;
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
    ChannelOutputRequest(*inst, 2601, TK_TYPE_DOUBLE, DoubleBits(value));
    ++writes;
    if (writes % 32 == 0) {
      queuedMax = std::max(queuedMax, GetDouble(*inst, TK_CH_QUEUED_WRITES));
      const int32_t memory = GetI32(*inst, TK_CH_MEMORY);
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
  EXPECT_TRUE(sim.WaitForStation(
      6,
      [&](const tksim::StationState& s) {
        auto it = s.variables.find(key);
        return it != s.variables.end() && it->second == value;
      },
      5s))
      << "the newest value " << value;

  Done(*inst);
  DisposeDriver(inst);
  sim.Stop();
  sim.Close();
  platform::SetComDevicePath(kComPort, nullptr);
  platform::SetHostDirectory(nullptr);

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
