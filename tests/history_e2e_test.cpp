// History reads end to end: the driver on one side of a pseudo-terminal, the
// station simulator on the other. The host starts the reads through its
// output channels; the driver thread sends the requests, decodes the answers
// and finishes the exchange on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/allocation.h"
#include "base/real48.h"
#include "base/win1250.h"
#include "core/station_definitions.h"
#include "engine/driver_thread.h"
#include "engine/port.h"
#include "history/history_read.h"
#include "history/history_store.h"
#include "host/channel_io.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "platform/com_devices.h"
#include "platform/platform.h"
#include "records.h"
#include "simulated_line.h"
#include "simulator/simulator.h"
#include "test_support.h"
#include "ui/dialog_label.h"
#include "ui/event_list.h"

namespace tkdrv {
namespace {

using namespace std::chrono_literals;
using test::FromHex;
using test::ToHex;

constexpr uint32_t kComPort = 38;
constexpr uint8_t kAddress = 5;

// The simulator's history database: record i is kind 01h, status 00h, the
// time 850000000 + 60 i seconds and the value 20.0 + (i mod 100) / 10.
std::string SimRecordHex(uint32_t i) {
  const uint32_t time = 850000000u + 60u * i;
  const float value = static_cast<float>(20.0 + (i % 100) / 10.0);
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  std::string bytes = {1, 0};
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(time >> (8 * k)));
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(bits >> (8 * k)));
  return ToHex(bytes);
}

std::string ImageRecordHex(const uint8_t* image, uint32_t i) {
  return ToHex(std::string_view(reinterpret_cast<const char*>(image) + 10 * i, 10));
}

class HistoryE2E : public test::SimulatedLine {
 protected:
  HistoryE2E() : SimulatedLine(kComPort) {}

  void TearDown() override {
    SimulatedLine::TearDown();  // the history file goes into the temporary directory
    platform::SetHostDirectory(nullptr);
  }

  // One station 05h on both sides; the simulator's station as configured by `config`.
  void Build(tksim::StationConfig config) {
    platform::SetHostDirectory(dir.path().c_str());
    OpenLine();
    if (HasFatalFailure()) return;
    d->StationCount = 1;
    d->SilenceWait = 30;
    StationRecord& st = *d->Stations[0];
    st.Address = kAddress;
    st.Name = "ST5";
    config.address = kAddress;
    config.name = "ST5";
    config.animate = false;
    sim.AddStation(config);
    ConnectLine();
    d->HostBuffer = host.data();
  }

  void Start() { StartDriver(); }

  void PutBool(uint32_t channel, bool value) {
    ChannelOutputRequest(*inst, channel, TK_TYPE_BOOL, value ? 1 : 0);
  }
  uint32_t HostField(std::size_t offset) const {
    uint32_t v;
    std::memcpy(&v, host.data() + offset, 4);
    return v;
  }
  StationRecord& st() { return *d->Stations[0]; }
  TarvikVar& AddVariable(uint8_t a1, uint8_t a2, uint8_t a3, uint8_t type, uint8_t direction) {
    return test::AddVariable(st(), 0, direction, a1, a2, a3, type);
  }

  // A long read (records 0 to 39999) that the host stops, or that runs into
  // the time-out.
  void RunLongRead(bool stop) {
    tksim::StationConfig config;
    config.hdbUserPos = 0;
    config.hdbTop = 40000;
    Build(config);
    // Long enough for the first records to arrive on a slow (instrumented,
    // loaded) machine, far too short for the 40000 records.
    d->HdbTimeout = Real48FromDouble(stop ? 600 : 2.0);
    d->RingRun = 0;  // only what is queued goes out
    Start();
    PutBool(TK_CH_HDB_READ_START, true);
    ASSERT_TRUE(PumpUntil([&] { return d->HdbState.load() == 2; }, 5s));
    ASSERT_TRUE(PumpUntil(
        [&] {
          std::lock_guard lock(st().ImageLock);  // the thread creates the image under it
          return st().HistoryBuffer != nullptr;
        },
        5s))
        << "HdbState " << d->HdbState.load();
    if (stop) {
      PutBool(TK_CH_HDB_READ_STOP, true);
      EXPECT_EQ(d->HdbState, 7);
      EXPECT_TRUE(EventListHas("Přerušeno čtení HDB"_cp));
    } else {
      ASSERT_TRUE(PumpUntil([&] { return d->HdbState.load() == 9; }, 5s));
      // A host that asks for something the moment it sees the time-out (its
      // binary inputs here) gets it: the abandoned read's requests were
      // swept away before, not after.
      {
        std::lock_guard lock(d->QueueLock);  // published to the thread with the request
        st().NumBinarIn = 16;
      }
      const std::size_t sent = sim.Received().size();
      InsertRequest(*d, d->ReadQueue, 1, nullptr, "", 0, 0);
      EXPECT_TRUE(PumpUntil([&] { return EventListHas("HDB: přerušeno čtení - timeout"_cp); }, 1s));
      EXPECT_TRUE(PumpUntil(
          [&] {
            const auto frames = sim.Received();
            for (std::size_t i = sent; i < frames.size(); ++i)
              if (ToHex(frames[i].bytes) == "04 05 4C 42 03 0C") return true;
            return false;
          },
          3s))
          << "the request queued after the time-out was not sent";
    }
    PumpUntil([] { return false; }, 300ms);
    {
      std::lock_guard lock(d->QueueLock);  // the thread clears the queues under it
      EXPECT_EQ(d->ReadQueue, nullptr);
    }
    EXPECT_TRUE(sim.Station(kAddress).variableWrites.empty());
    // The last records were never read.
    std::lock_guard lock(st().ImageLock);
    EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, 39999), "00 00 00 00 00 00 00 00 00 00");
  }

  test::TempDir dir;
  std::vector<uint8_t> host = std::vector<uint8_t>(kHostBufferSize);
};

TEST_F(HistoryE2E, HistoryDatabaseReadCopiesTheNewRecordsAndStoresTheUserPosition) {
  tksim::StationConfig config;
  config.hdbUserPos = 100;
  config.hdbTop = 300;
  Build(config);
  d->HdbStation = 1;
  d->HdbKind = 1;       // user position in BA 01 05
  d->HdbUserPos = 150;  // the record the host looks at
  Start();
  PutBool(TK_CH_HDB_READ_START, true);
  ASSERT_TRUE(PumpUntil([&] { return d->HdbState.load() == 255; }, 20s)) << d->HdbState.load();

  EXPECT_EQ(d->HdbCapacity, 50000);
  EXPECT_EQ(d->HdbVar13, 13);
  EXPECT_EQ(d->HdbTop, 300);
  EXPECT_EQ(d->HdbStationUserPos, 300);
  ASSERT_NE(st().HistoryBuffer, nullptr);
  EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, 100), SimRecordHex(100));
  EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, 199), SimRecordHex(199));
  EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, 299), SimRecordHex(299));
  EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, 99), "00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, 300), "00 00 00 00 00 00 00 00 00 00");

  // The station stored the new user position (300 = 012Ch).
  const tksim::StationState station = sim.Station(kAddress);
  ASSERT_FALSE(station.variableWrites.empty());
  const auto& w = station.variableWrites.back();
  EXPECT_EQ(
      ToHex(std::string{static_cast<char>(w.a1), static_cast<char>(w.a2), static_cast<char>(w.a3)}),
      "BA 01 05");
  EXPECT_EQ(w.value, 300u);
  // Record 150: 850009000 s after 1 Jan 2000 is 8 Dec 2026 01:36:40.
  const uint16_t expected[6] = {8, 12, 2026, 1, 36, 40};
  EXPECT_EQ(0, std::memcmp(d->HdbPosDateTime, expected, sizeof expected));

  EXPECT_TRUE(
      PumpUntil([&] { return EventListHas("HDB: zápis nové \"UserPos\" provedeno."_cp); }, 2s));
  EXPECT_TRUE(EventListHas("HDB: čtení dokončeno -> zápis nové \"UserPos\" (300)"_cp));

  // Every record read asked for at most 192 bytes.
  int reads = 0;
  for (const auto& f : sim.Received()) {
    const std::string& b = f.bytes;
    if (b.size() > 8 && b[3] == 'Q' && b[4] == 'N') {
      ++reads;
      EXPECT_LE(static_cast<uint8_t>(b[8]), 192);
    }
  }
  EXPECT_EQ(reads, 11);  // 2000 bytes: ten reads of 192 and one of 80
}

TEST_F(HistoryE2E, HistoryDatabaseReadWrapsAtTheEndOfTheDatabase) {
  tksim::StationConfig config;
  config.hdbUserPos = 49990;
  config.hdbTop = 5;
  Build(config);
  d->HdbStation = 1;
  d->HdbKind = 4;  // user position in BA 01 08
  Start();
  PutBool(TK_CH_HDB_READ_START, true);
  ASSERT_TRUE(PumpUntil([&] { return d->HdbState.load() == 255; }, 20s)) << d->HdbState.load();
  ASSERT_NE(st().HistoryBuffer, nullptr);
  for (uint32_t i : {49990u, 49999u, 0u, 4u})
    EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, i), SimRecordHex(i)) << "record " << i;
  EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, 5), "00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, 49989), "00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(d->HdbStationUserPos, 5);
  EXPECT_EQ(sim.Station(kAddress).variableWrites.back().a3, 0x08);

  // The image is kept in the station's history file.
  ASSERT_TRUE(SaveHistoryFile(*d, 1));
  const std::string file = test::ReadFile(HistoryFileName(*d, 1));
  ASSERT_EQ(file.size(), kHistoryImageBytes);
  EXPECT_EQ(ToHex(file.substr(10 * 49999, 10)), SimRecordHex(49999));
}

TEST_F(HistoryE2E, SmallDatabaseWrapsAfterItsLastRecord) {
  tksim::StationConfig config;
  config.hdbLarge = false;  // 6500 records
  config.hdbUserPos = 6495;
  config.hdbTop = 2;
  Build(config);
  d->HdbStation = 1;
  Start();
  PutBool(TK_CH_HDB_READ_START, true);
  ASSERT_TRUE(PumpUntil([&] { return d->HdbState.load() == 255; }, 20s)) << d->HdbState.load();
  EXPECT_EQ(d->HdbCapacity, 6500);
  ASSERT_NE(st().HistoryBuffer, nullptr);
  for (uint32_t i : {6495u, 6499u, 0u, 1u})
    EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, i), SimRecordHex(i)) << "record " << i;
  EXPECT_EQ(ImageRecordHex(st().HistoryBuffer, 6500), "00 00 00 00 00 00 00 00 00 00");
  // Two reads: records 6495 to 6499 and records 0 and 1.
  std::vector<std::string> reads;
  for (const auto& f : sim.Received())
    if (f.bytes.size() > 8 && f.bytes[3] == 'Q' && f.bytes[4] == 'N')
      reads.push_back(ToHex(f.bytes.substr(5, 4)));
  EXPECT_EQ(reads, (std::vector<std::string>{"F0 B6 FD 32", "F0 00 00 14"}));
}

// A long read (40000 records, 2084 pieces) is still under way when the host
// stops it or the time-out ends it; the user position is then not written.
TEST_F(HistoryE2E, LongReadEndsWhenTheHostStopsIt) {
  RunLongRead(true);
}

TEST_F(HistoryE2E, LongReadEndsAtTheTimeOut) {
  RunLongRead(false);
}

TEST_F(HistoryE2E, HistoryTableReadFillsAllRows) {
  Build(tksim::StationConfig{});
  Start();
  PutBool(TK_CH_HISTORY_READ, true);
  EXPECT_EQ(d->HistoryBusy, 1);
  ASSERT_TRUE(PumpUntil([&] { return d->HistoryBusy.load() == 0; }, 30s));
  EXPECT_EQ(HostField(8), 528u);
  EXPECT_EQ(HostField(24), 2u);
  // The simulator's row r is hour r of December 2026 (day 1 + r div 24); every
  // third row has status 1; value k of row r is address + 10 k + r / 2.
  for (int r : {0, 1, 263, 527}) {
    SCOPED_TRACE("row " + std::to_string(r + 1));
    const HistoryRow& row = d->HistoryRows[r];
    const uint8_t date[7] = {
        static_cast<uint8_t>(1 + r / 24),        12, 26, static_cast<uint8_t>(r % 24), 0, 0,
        static_cast<uint8_t>(r % 3 == 0 ? 1 : 0)};
    EXPECT_EQ(0, std::memcmp(row.DateTime, date, 7));
    for (int k = 0; k < 8; ++k) {
      TkValueRecord value{};
      d->HistoryRowIndex = static_cast<uint16_t>(r + 1);
      value.type = TK_TYPE_DOUBLE;
      ChannelGetInput(*inst, TK_CH_HISTORY_ROW_VALUE + k, &value);
      double v;
      std::memcpy(&v, value.value, sizeof v);
      EXPECT_DOUBLE_EQ(v, kAddress + 10.0 * k + 0.5 * r) << "value " << k + 1;
    }
  }
}

TEST_F(HistoryE2E, StationVariablesAreReadAndWritten) {
  tksim::StationConfig config;
  config.variables = {{0x20, 0x01, 0x01, tksim::kWord, 3},
                      {0x20, 0x01, 0x02, tksim::kReal, 3},
                      {0x20, 0x02, 0x00, tksim::kString, 1},
                      {0x20, 0x01, 0x03, tksim::kInteger, 3}};
  Build(config);
  TarvikVar& word = AddVariable(0x20, 0x01, 0x01, 2, 3);
  TarvikVar& real = AddVariable(0x20, 0x01, 0x02, 6, 3);
  TarvikVar& name = AddVariable(0x20, 0x02, 0x00, 7, 1);
  TarvikVar& integer = AddVariable(0x20, 0x01, 0x03, 3, 3);
  for (TarvikVar* v : {&word, &real, &name, &integer}) QueueVariableRequest(*d, *v, 1, 1);
  Start();
  // The simulator's values: 100 + index for integers, 20.5 + index for reals.
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard lock(st().ImageLock);
        return integer.Value == 104 && name.Text.view().substr(0, 9) == "STANICE 5";
      },
      10s));
  EXPECT_EQ(word.Value, 101);
  EXPECT_EQ(real.Value, 22.5f);
  EXPECT_EQ(name.Text.view(), "STANICE 5" + std::string(24, ' '));

  integer.Value = -7;
  QueueVariableRequest(*d, integer, 1, 2);
  ASSERT_TRUE(PumpUntil([&] { return !sim.Station(kAddress).variableWrites.empty(); }, 5s));
  // The acknowledgement is decoded: the answer's event line.
  EXPECT_TRUE(PumpUntil([&] { return EventListHas("<<<-- ST5 - QQ/zápis"_cp); }, 2s));
  const tksim::StationState station = sim.Station(kAddress);
  EXPECT_EQ(station.variableWrites.back().a3, 0x03);
  EXPECT_EQ(station.variableWrites.back().value, 0xFFFFFFF9u);
}

}  // namespace
}  // namespace tkdrv
