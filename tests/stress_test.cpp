// Stress: the host's thread reads and writes channels as fast as it can
// (GetInput, OutputRequest, InputRequest, pumping the synchronised calls as
// the exported functions do) while the driver thread polls the station
// simulator; then Done and DisposeDriver. Nothing may crash or hang, no queue
// may grow without bound, and the driver's memory is back where it started.
//
// The duration comes from TKDRV_STRESS_SECONDS (default 5 s); the documented
// long run is
//   TKDRV_STRESS_SECONDS=30 ./build/tests/tkdrv_tests --gtest_filter='Stress*'
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/allocation.h"
#include "base/real48.h"
#include "engine/drv_thread.h"
#include "engine/port.h"
#include "history/history_read.h"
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

constexpr uint32_t kComPort = 43;

// Station 5: its own channels from 1001, memory items and a memory block.
constexpr char kStation5[] = R"([STATION]
  ADDRESS 5
  RETRANSLATION 0
  NAME "ST5"
  NUM_BINAR_IN 16
  NUM_BINAR_OUT 8
  NUM_ANALOG_IN 4
  NUM_COUNTER_IN 4
  NUM_MEMORY_IN 2
  NUM_MEMORY_OUT 2
  BINAR_IN_XOR NONE
  BINAR_OUT_XOR NONE
  DEF_ANALOG_IN_ADDR $0100
  DEF_MEMORY_IN
    1 $0200 WORD
    2 $0202 REAL
  DEF_MEMORY_END
  DEF_MEMORY_OUT
    1 $0300 WORD
    2 $0302 BYTE
  DEF_MEMORY_END
  DEF_COUNTER_IN
    1 HOUR 1 0
    2 HOUR 1 0
    3 HOUR 1 0
    4 HOUR 1 0
  DEF_COUNTER_END
  CHANNEL_BI 1001
  CHANNEL_BO 1101
  CHANNEL_AI 1201
  CHANNEL_CT 1301
  CHANNEL_MI 1401
  CHANNEL_MO 1451
  ErrorNoAnswer 1500
  in_now_comm 1510
  out_read_BI 1520
  out_write_BO 1521
  MsgCounter 1550
  MEMORY_BLOCK
    ADDR $0700
    CHANNEL 1600
    CHANNEL_READ 1599
    TYPES
      WORD INPUT
      WORD OUTPUT
    TYPES_END
  MEMORY_BLOCK_END
END
)";

// Two stations with channels of their own, memory items, a memory block and
// a station variable: every kind of request the host can queue.
std::string Parameters() {
  return test::ComAndGlobalSections(kComPort) + kStation5 +
         test::Station6Section("  QQ READ 2600 1 0 16 REAL\n  QQ WRITE 2601 1 0 20 WORD\n");
}

int StressSeconds() {
  const char* text = std::getenv("TKDRV_STRESS_SECONDS");
  if (text == nullptr || *text == '\0') return 5;
  const int n = std::atoi(text);
  return n > 0 ? n : 5;
}

// What the exported functions do around each call: run the synchronised calls
// that wait for the host's thread, then serve the call.
struct Host {
  DriverInstance& instance;
  long operations = 0;

  void Pump() { platform::ProcessMessages(); }
  void Get(uint32_t channel, uint32_t type) {
    Pump();
    TkValueRecord record{};
    record.type = type;
    ChannelGetInput(instance, channel, &record);
    ++operations;
  }
  void Put(uint32_t channel, uint32_t type, uint64_t value) {
    Pump();
    ChannelOutputRequest(instance, channel, type, value);
    ++operations;
  }
  void Ask(uint32_t channel) {
    Pump();
    ChannelInputRequest(instance, channel);
    ++operations;
  }
};

TEST(Stress, HostHammersChannelsWhileTheDriverPolls) {
  const int seconds = StressSeconds();
  test::ParameterFileLine line(kComPort);
  ASSERT_NO_FATAL_FAILURE(line.Start("stress.par", Parameters(), "STRESS"));
  const int64_t memoryBefore = line.memoryBeforeDriver;
  DriverInstance* inst = line.driver;
  DataBlock& d = *inst->Data;
  const int64_t memoryRunning = AllocatedBytes();

  Host host{*inst};
  double maxWrite = 0, maxRead = 0, maxAnswers = 0;
  int64_t maxMemory = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  uint32_t round = 0;
  while (std::chrono::steady_clock::now() < end) {
    ++round;
    for (uint32_t ch : {1001u, 1008u, 1201u, 1301u, 1401u, 1402u, 1500u, 1510u, 1550u, 1600u, 2001u,
                        2201u, 2500u, 2600u, 486u, 487u, 490u, 495u})
      host.Get(ch, TK_TYPE_DOUBLE);
    host.Get(1001, TK_TYPE_BOOL);
    host.Get(1600, TK_TYPE_U16);
    host.Get(1551, TK_TYPE_TEXT);  // nothing there: ignored
    host.Put(1101 + round % 8, TK_TYPE_BOOL, round / 8 % 2);
    host.Put(2101 + round % 4, TK_TYPE_BOOL, round % 3 == 0);
    host.Put(1451, TK_TYPE_DOUBLE, test::DoubleBits(round % 1000));
    host.Put(1452, TK_TYPE_DOUBLE, test::DoubleBits(round % 7));
    // A memory-block output element and a station variable: their writes
    // carry the value, and every value written is kept in order (up to a
    // bound per target, see write_flood_e2e_test.cpp for a host that writes
    // faster than the line carries them). Here they change about ten times a
    // second.
    const uint32_t slow = round >> 16;
    host.Put(1601, TK_TYPE_U16, slow % 50);
    host.Put(2601, TK_TYPE_DOUBLE, test::DoubleBits(slow % 40));
    host.Ask(2600);
    if (round % 16 == 0) {
      host.Put(1520, TK_TYPE_BOOL, 1);
      host.Put(1521, TK_TYPE_BOOL, 1);
      host.Put(1599, TK_TYPE_BOOL, 1);
      host.Put(2520, TK_TYPE_BOOL, 1);
    }
    if (round % 64 == 0) {
      maxWrite = std::max(maxWrite, CountQueue(d, d.WriteQueue));
      maxRead = std::max(maxRead, CountQueue(d, d.ReadQueue));
      double answers = 0;
      {
        std::lock_guard lock(d.QueueLock);
        for (AnswerRecord* a = d.AnswerList; a != nullptr; a = a->Next) ++answers;
      }
      maxAnswers = std::max(maxAnswers, answers);
      maxMemory = std::max(maxMemory, AllocatedBytes());
    }
  }
  // The host stops: what it wrote last reaches the stations.
  const auto drain = std::chrono::steady_clock::now() + 10s;
  while (CountQueue(d, d.WriteQueue) > 0 && std::chrono::steady_clock::now() < drain) {
    if (platform::ProcessMessages() == 0) platform::SleepMs(1);
  }
  EXPECT_EQ(CountQueue(d, d.WriteQueue), 0.0);
  platform::SleepMs(100);
  EXPECT_EQ(line.sim.Station(5).Word(0x0702), (round >> 16) % 50) << "the newest element value";
  double sent, valid, timeouts;
  int64_t cycles;
  {
    std::lock_guard lock(d.ValueLock);  // as the host reads them
    sent = Real48ToDouble(d.FramesSent);
    valid = Real48ToDouble(d.FramesValid);
    timeouts = Real48ToDouble(d.AnswerTimeouts);
    cycles = d.CycleCount;
  }
  ASSERT_NE(inst->Thread, nullptr);
  EXPECT_FALSE(inst->Thread->Finished());

  const auto t0 = std::chrono::steady_clock::now();
  Done(*inst);
  const double doneMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  DisposeDriver(inst);
  EXPECT_EQ(inst, nullptr);
  bool elementWritten = false;  // the block's output element (at 0702h) reached the station
  for (const auto& w : line.sim.Station(5).memoryWrites) elementWritten |= w.addr == 0x0702;
  EXPECT_TRUE(elementWritten);
  const int64_t memoryAfter = AllocatedBytes();
  line.Close();

  std::printf(
      "[ stress   ] %d s: %ld host calls (%.0f/s), %.0f frames sent, %.0f valid answers, %.0f "
      "time-outs, %ld cycles; queues at most %.0f writes, %.0f reads, %.0f answers; memory "
      "%lld B running, at most %lld B, %lld B after; Done %.1f ms\n",
      seconds, host.operations, host.operations / static_cast<double>(seconds), sent, valid,
      timeouts, static_cast<long>(cycles), maxWrite, maxRead, maxAnswers,
      static_cast<long long>(memoryRunning - memoryBefore),
      static_cast<long long>(maxMemory - memoryBefore),
      static_cast<long long>(memoryAfter - memoryBefore), doneMs);

  EXPECT_GT(host.operations, 10000L * seconds);
  EXPECT_GT(valid, 10.0 * seconds) << "the driver kept polling under the load";
  // The station always answers; a loaded machine (a sanitizer build) may
  // still miss an answer time now and then.
  EXPECT_LE(timeouts, sent / 100 + 1);
  // The queues hold each distinct request once; a bounded number of them.
  EXPECT_LE(maxWrite, 128.0);
  EXPECT_LE(maxRead, 64.0);
  EXPECT_LE(maxAnswers, 8.0);
  EXPECT_EQ(memoryAfter, memoryBefore);
}

}  // namespace
}  // namespace tkdrv
