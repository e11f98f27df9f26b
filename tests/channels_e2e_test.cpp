// The host's view end to end: libtkdrv.so loaded as a host loads it and driven
// only through its exported functions, with the station simulator on the other
// side of a pseudo-terminal. What a channel write sends is checked on the
// simulator's side byte for byte; what an answer brings is read back through
// GetInput.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/win1250.h"
#include "driver_library.h"
#include "records.h"
#include "simulator/simulator.h"
#include "simulator/station_params.h"
#include "test_support.h"
#include "tkdrv/tkdrv.h"

namespace {

using namespace std::chrono_literals;
using tkdrv::test::FromHex;
using tkdrv::test::ToHex;
using tkdrv::operator""_cp;

std::string S(std::string_view text) {
  return std::string(text);
}

const std::string kExample = std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par";
const std::string kRingFile =
    std::string(TKDRV_SOURCE_DIR) + "/tests/fixtures/ring_two_stations.par";
const std::string kFiveFile =
    std::string(TKDRV_SOURCE_DIR) + "/tests/fixtures/five_stations_dialup.par";

// LEN, payload, XOR of a request payload given in hex (built here, not by the driver).
std::string Frame(const std::string& payloadHex) {
  return tkdrv::test::FrameHex(payloadHex);
}

std::string Hex2(unsigned v) {
  char t[4];
  std::snprintf(t, sizeof t, "%02X", v & 0xFF);
  return t;
}

class ChannelsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.loaded()) << dlerror();
    api = library_.api();
    api.SetHostDirectory(dir.path().c_str());
  }

  void TearDown() override {
    Stop();
    sim.Stop();
    sim.Close();
    if (library_.loaded()) {
      api.SetComDevice(1, nullptr);
      api.SetHostDirectory(nullptr);
    }
  }

  // The line with the stations of the file, then MakeDriver, the host buffer
  // and Init on COM1 = the line. False when Init fails.
  bool Start(const std::string& parFile, bool simulateStations = true,
             const char* driverName = "E2E") {
    if (!sim.Running()) {
      const std::string path = sim.OpenPty();
      if (path.empty()) return false;
      if (simulateStations) {
        tksim::ParamFileInfo info;
        std::string error;
        if (!tksim::LoadParameterFile(parFile, info, error)) {
          ADD_FAILURE() << error;
          return false;
        }
        for (tksim::StationConfig c : info.stations) {
          c.animate = false;
          sim.AddStation(c);
        }
      }
      if (!sim.Start()) return false;
      api.SetComDevice(1, path.c_str());
    } else {
      sim.ReleaseExclusive();
    }
    driver = api.MakeDriver();
    if (driver == nullptr) return false;
    hostBuffer.assign(16862, 0xA5);
    api.SetBufferAddr(driver, 0xFFFC, hostBuffer.data());
    std::memset(nameAndError, 0, sizeof nameAndError);
    std::strncpy(nameAndError, driverName, sizeof nameAndError - 1);
    MarkFrames();
    return api.Init(driver, static_cast<int32_t>(parFile.size()), parFile.c_str(), nullptr,
                    nameAndError, 5, nullptr, 0, 0) == 1;
  }

  void Stop() {
    if (driver == nullptr) return;
    api.Done(driver);
    api.DisposeDriver(driver);
    driver = nullptr;
  }

  // Runs the driver's synchronised calls, as the host's message loop does.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      if (api.ProcessMessages() == 0) std::this_thread::sleep_for(1ms);
    }
    return done();
  }
  void PumpFor(std::chrono::milliseconds t) {
    PumpUntil([] { return false; }, t);
  }
  bool PumpUntilReceived(std::size_t n, std::chrono::milliseconds limit = 5s) {
    return PumpUntil([&] { return sim.Received().size() >= n; }, limit);
  }

  // Records: the value bytes start filled with A5h so that "unchanged" shows.
  TkValueRecord Get(uint32_t channel, uint32_t type) {
    TkValueRecord r = tkdrv::test::BlankRecord(type);
    api.GetInput(driver, channel, &r);
    return r;
  }
  static bool Unchanged(const TkValueRecord& r) { return tkdrv::test::Unchanged(r); }
  template <class T>
  static T As(const TkValueRecord& r) {
    return tkdrv::test::As<T>(r);
  }
  int Bool(uint32_t channel) {
    const TkValueRecord r = Get(channel, TK_TYPE_BOOL);
    return Unchanged(r) ? -1 : r.value[0];
  }
  double Double(uint32_t channel) {
    const TkValueRecord r = Get(channel, TK_TYPE_DOUBLE);
    return Unchanged(r) ? NAN : As<double>(r);
  }
  std::string Text(uint32_t channel) {
    char buffer[300];
    std::memset(buffer, 0, sizeof buffer);
    TkValueRecord r;
    r.type = TK_TYPE_TEXT;
    char* p = buffer;
    std::memset(r.value, 0, sizeof r.value);
    std::memcpy(r.value, &p, sizeof p);
    api.GetInput(driver, channel, &r);
    return buffer;
  }
  void Put(uint32_t channel, uint32_t type, uint64_t raw) {
    api.OutputRequest(driver, channel, type, raw);
  }
  void PutBool(uint32_t channel, bool v) { Put(channel, TK_TYPE_BOOL, v ? 1 : 0); }
  void PutDouble(uint32_t channel, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Put(channel, TK_TYPE_DOUBLE, bits);
  }

  // One call with room to spare: every export first runs the work the driver
  // thread posted, so a second call may find more lines than the first
  // measured (and the text cut in the middle of a line).
  std::string Status(uint32_t item) {
    std::string text(1u << 16, '\0');
    uint32_t n = api.GetStatusText(driver, item, text.data(), static_cast<uint32_t>(text.size()));
    while (n >= text.size()) {
      text.assign(n + 1024, '\0');
      n = api.GetStatusText(driver, item, text.data(), static_cast<uint32_t>(text.size()));
    }
    text.resize(n);
    return text;
  }
  std::vector<std::string> EventLines() {
    std::vector<std::string> lines;
    const std::string all = Status(10);
    std::size_t pos = 0;
    while (!all.empty()) {
      const std::size_t end = all.find("\r\n", pos);
      lines.push_back(all.substr(pos, end - pos));
      if (end == std::string::npos) break;
      pos = end + 2;
    }
    return lines;
  }
  // The newest line that the host's own calls added: the driver thread adds
  // its lines (answers, variable traffic, queue merges, history and sleep
  // notes) whenever the host pumps, so they may come after it.
  std::string LastHostLine() {
    const std::vector<std::string> lines = EventLines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const std::string& l = *it;
      if (l.find("<<<--") == std::string::npos && l.find("QQ/") == std::string::npos &&
          l.rfind("Fronta", 0) != 0 && l.rfind("HDB:", 0) != 0 &&
          l.find("\"sleep\"") == std::string::npos)
        return l;
    }
    return {};
  }
  std::vector<std::string> ReceivedHex() {
    std::vector<std::string> out;
    for (const auto& f : sim.Received()) out.push_back(ToHex(f.bytes));
    return out;
  }
  // Frames up to here have been looked at. The mark is taken before the
  // host's next call, not when the test starts waiting: on a loaded machine the
  // driver may send the frame before the test thread gets to NextFrames.
  void MarkFrames() { framesSeen_ = sim.Received().size(); }
  // Waits for n valid frames after the mark and returns them (the first n
  // only: a stream such as a history read goes on while the test looks).
  std::vector<std::string> NextFrames(std::size_t n, std::chrono::milliseconds limit = 5s) {
    const std::size_t before = framesSeen_;
    EXPECT_TRUE(PumpUntilReceived(before + n, limit)) << "only " << sim.Received().size() - before;
    const std::vector<std::string> all = ReceivedHex();
    framesSeen_ = std::min(all.size(), before + n);
    return {all.begin() + static_cast<long>(before), all.begin() + static_cast<long>(framesSeen_)};
  }
  // Waits until the driver's queues are empty and the last answer is in.
  bool Settle(std::chrono::milliseconds limit = 5s) {
    const bool settled =
        PumpUntil(
            [&] { return Double(TK_CH_QUEUED_ALL) == 0.0 && Double(TK_CH_COMM_STATE) == 0.0; },
            limit) &&
        (PumpFor(150ms), true);
    MarkFrames();
    return settled;
  }

  tkdrv::test::DriverLibrary library_;
  tkdrv::test::DriverApi api{};
  tkdrv::test::TempDir dir;
  tksim::Simulator sim;
  void* driver = nullptr;
  std::vector<uint8_t> hostBuffer;
  char nameAndError[256];
  std::size_t framesSeen_ = 0;
};

uint32_t HostWord32(const std::vector<uint8_t>& b, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// ---------------------------------------------------------------------------
// Init

TEST_F(ChannelsE2E, SuccessfulInitListsItsStepsInOrder) {
  // Nobody answers on the line, so the driver thread adds no lines of its own.
  ASSERT_TRUE(Start(kRingFile, /*simulateStations=*/false)) << nameAndError;
  EXPECT_STREQ(nameAndError, "E2E") << "a successful Init leaves the name in place";
  const std::vector<std::string> expected = {
      "EventList",  // the control's own first line
      S("Název ovladače v aplikaci: E2E"_cp),
      S("Parametrický soubor: "_cp) + kRingFile,
      S("Úroveň pro přihlášení: 5"_cp),
      "COM1, 9600 8 N 1",  // the reader's lines
      "GLOBAL info OK.",
      "STANICE POLLED A ",
      "STANICE POLLED B ",
      "HDB...",
      "HDB Ok.",
      "Inicializace OK",
      "Inicializace portu: COM1 9600Bd",  // the port, opened after "Inicializace OK"
  };
  EXPECT_EQ(EventLines(), expected);
  EXPECT_EQ(Status(0), "E2E: ZELMOR/ZAR485, v.5.016");
  EXPECT_EQ(Status(4), "Připojení: COM1, 9600Bd, 8N1"_cp);
}

TEST_F(ChannelsE2E, InitEventListKeepsTheLastTwelveLines) {
  // The example file makes thirteen lines after the control's own first line:
  // that one and the name line roll out.
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  const std::vector<std::string> expected = {
      S("Parametrický soubor: "_cp) + kExample,
      S("Úroveň pro přihlášení: 5"_cp),
      "COM1, 9600 8 N 1",
      "GLOBAL info OK.",
      S("STANICE ČS Horní "_cp),
      "STANICE VDJ Kopec ",
      "  -> QQ/blok -> Tarvik-Line2",
      S("STANICE ČOV Dolní 0412345678"_cp),  // the D of tone dialling is not part of the number
      "HDB...",
      "HDB Ok.",
      "Inicializace OK",
      "Inicializace portu: COM1 9600Bd",
  };
  EXPECT_EQ(EventLines(), expected);
  // The reader upper-cases the first word of a text value.
  EXPECT_EQ(Status(8), "Log: C:\\ZELMOR.LOG (vyp)");
}

// ---------------------------------------------------------------------------
// Channel kinds and their value types

TEST_F(ChannelsE2E, EveryChannelKindAnswersItsOwnTypeOnly) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  struct Case {
    uint32_t channel;
    uint32_t type;
    const char* what;
  };
  const Case cases[] = {
      {1, TK_TYPE_BOOL, "BI 1 of slot 1"},
      {97, TK_TYPE_BOOL, "BO 1 of slot 1"},
      {193, TK_TYPE_DOUBLE, "AI 1"},
      {257, TK_TYPE_DOUBLE, "CT 1"},
      {305, TK_TYPE_DOUBLE, "MO 1"},
      {405, TK_TYPE_DOUBLE, "MI 1"},
      {450, TK_TYPE_DOUBLE, "ErrorNoAnswer"},
      {453, TK_TYPE_DOUBLE, "SleepTime"},
      {464, TK_TYPE_BOOL, "in_now_comm"},
      {466, TK_TYPE_BOOL, "bi_new_BI"},
      {477, TK_TYPE_BOOL, "in_connecting_modem"},
      {481, TK_TYPE_DOUBLE, "MsgCounter"},
      {2001, TK_TYPE_BOOL, "BI 1 of slot 2 (own channels)"},
      {2401, TK_TYPE_DOUBLE, "MI 1 of slot 2"},
      {2700, TK_TYPE_U16, "memory-block WORD"},
      {2701, TK_TYPE_DOUBLE, "memory-block REAL"},
      {2600, TK_TYPE_FLOAT, "station variable"},
      {1001, TK_TYPE_BOOL, "BI 1 of the dial-up slot 3"},
      {TK_CH_HISTORY_BUSY, TK_TYPE_BOOL, "HistoryBusy"},
      {TK_CH_HISTORY_ROW_DATE, TK_TYPE_U8, "history row byte"},
      {TK_CH_HDB_STATE, TK_TYPE_I16, "HdbState"},
      {TK_CH_FORCE_ENABLE, TK_TYPE_BOOL, "ForceEnable"},
      {TK_CH_QUEUED_ALL, TK_TYPE_DOUBLE, "queue lengths"},
      {TK_CH_MEMORY, TK_TYPE_I32, "bytes allocated"},
  };
  const uint32_t numeric[] = {TK_TYPE_BOOL, TK_TYPE_U8,  TK_TYPE_U16,   TK_TYPE_U32,   TK_TYPE_I8,
                              TK_TYPE_I16,  TK_TYPE_I32, TK_TYPE_FLOAT, TK_TYPE_DOUBLE};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Unchanged(Get(c.channel, c.type))) << c.channel << " answers type " << c.type;
    if (c.channel == 2600) continue;  // a station variable answers every number type
    for (uint32_t other : numeric) {
      if (other == c.type) continue;
      const TkValueRecord r = Get(c.channel, other);
      EXPECT_TRUE(Unchanged(r)) << c.channel << " with type " << other;
      EXPECT_EQ(r.type, other);
    }
  }
  // A station variable answers every number type, and its text as type 11.
  EXPECT_FALSE(Unchanged(Get(2600, TK_TYPE_I32)));
  EXPECT_FALSE(Unchanged(Get(2600, TK_TYPE_DOUBLE)));
  EXPECT_TRUE(Unchanged(Get(2600, TK_TYPE_BUFFER)));
  // Texts: the name channel and the video lines.
  EXPECT_EQ(Text(2551), "VDJ Kopec");
  EXPECT_TRUE(Unchanged(Get(2551, TK_TYPE_BOOL)));
  // The host buffer descriptor: type byte 9, word 66, the host's buffer.
  const TkValueRecord buffer = Get(TK_CH_HOST_BUFFER, TK_TYPE_BUFFER);
  EXPECT_EQ(buffer.value[0], 9);
  EXPECT_EQ(buffer.value[1] | buffer.value[2] << 8, 66);
  void* pointer;
  std::memcpy(&pointer, buffer.value + 3, sizeof pointer);
  EXPECT_EQ(pointer, hostBuffer.data());
  // Channels that belong to nothing.
  EXPECT_TRUE(Unchanged(Get(17, TK_TYPE_BOOL))) << "beyond the 16 inputs of slot 1";
  EXPECT_TRUE(Unchanged(Get(3000, TK_TYPE_DOUBLE)));
  EXPECT_TRUE(Unchanged(Get(2698, TK_TYPE_BOOL)));
}

// ---------------------------------------------------------------------------
// Writes that reach the stations

TEST_F(ChannelsE2E, BinaryOutputWriteSendsTheStatesOnceAndDialUpStationsOnlyStore) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  PutBool(97 + 2, true);  // BO 3 of slot 1 (address 1, eight outputs: one group)
  EXPECT_EQ(LastHostLine(), "ČS Horní - BO3=1"_cp);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 62 01 04")});
  PutBool(97 + 7, true);  // BO 8
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 62 01 84")});
  ASSERT_TRUE(Settle());
  const tksim::StationState s1 = sim.Station(1);
  EXPECT_EQ(s1.binaryOutputWrites, 2);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(s1.binaryOutputs[j], j == 2 || j == 7 ? 1 : 0) << j;
  EXPECT_EQ(Bool(99), 1);

  // The same value again: nothing queued, no line.
  const std::vector<std::string> linesBefore = EventLines();
  const std::size_t framesBefore = sim.Received().size();
  PutBool(99, true);
  EXPECT_EQ(Double(TK_CH_QUEUED_WRITES), 0.0) << "write queue";
  PumpFor(300ms);
  EXPECT_EQ(sim.Received().size(), framesBefore);
  EXPECT_EQ(EventLines(), linesBefore);

  // Slot 3 has a telephone number: stored and logged, not sent.
  PutBool(1097, true);
  EXPECT_EQ(Bool(1097), 1);
  EXPECT_EQ(LastHostLine(), "ČOV Dolní - BO1=1"_cp);
  EXPECT_EQ(Double(TK_CH_QUEUED_WRITES), 0.0);
  PumpFor(300ms);
  EXPECT_EQ(sim.Received().size(), framesBefore);
  EXPECT_EQ(sim.Station(3).binaryOutputWrites, 0);
  // A wrong type writes nothing.
  Put(98, TK_TYPE_U8, 1);
  EXPECT_EQ(Bool(98), 0);
}

TEST_F(ChannelsE2E, MemoryKoBlockAndVariableWritesReachTheStationByteExact) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  // MO 1 of slot 1: WORD at 0400h; MO 2: BYTE at 0402h, clamped to 255.
  PutDouble(305, 1234.0);
  EXPECT_EQ(LastHostLine(), "ČS Horní - MO1=1234.00"_cp);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 6E 00 04 02 D2 04")});
  PutDouble(306, 300.0);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 6E 02 04 01 FF")});
  PutDouble(306, 300.0);  // unchanged: nothing
  // KO of slot 1: "k", FFh and the eight memory-output values as 3-byte reals.
  PutBool(474, true);
  EXPECT_EQ(LastHostLine(), "ČS Horní - KO"_cp);
  std::string ko =
      "01 4C 6B FF " + ToHex(tksim::EncodeReal3(1234.0)) + " " + ToHex(tksim::EncodeReal3(300.0));
  for (int k = 3; k <= 8; ++k) ko += " 00 00 00";
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame(ko)});
  // Memory block of slot 2 (address 2) at 0700h: WORD INPUT, REAL OUTPUT.
  Put(2700, TK_TYPE_U16, 7);  // an input element is never written
  PutDouble(2701, -1.0);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("02 4C 6E 02 07 03 C0 00 00")});
  EXPECT_EQ(Double(2701), -1.0);
  // Station variable 01 00 14 (WORD, WRITE).
  Put(2601, TK_TYPE_U16, 1234);
  EXPECT_EQ(LastHostLine(), "VDJ Kopec - QQ[01.00.14]=1234.00");
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("02 4C 51 51 01 00 14 D2 04 00 00")});
  ASSERT_TRUE(Settle());
  PumpFor(200ms);

  const tksim::StationState s1 = sim.Station(1);
  EXPECT_EQ(s1.Word(0x0400), 1234);
  EXPECT_EQ(s1.Byte(0x0402), 0xFF);
  EXPECT_EQ(s1.koWrites, 1);
  EXPECT_DOUBLE_EQ(s1.koValues[0], 1234.0);
  EXPECT_DOUBLE_EQ(s1.koValues[1], 300.0);
  const tksim::StationState s2 = sim.Station(2);
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<const char*>(&s2.memory[0x0702]), 3)), "C0 00 00");
  ASSERT_EQ(s2.memoryWrites.size(), 1u) << "the input element is not written";
  EXPECT_EQ(s2.memoryWrites[0].addr, 0x0702);
  ASSERT_EQ(s2.variableWrites.size(), 1u);
  EXPECT_EQ(s2.variableWrites[0].a3, 0x14);
  EXPECT_EQ(s2.variableWrites[0].value, 1234u);
  EXPECT_EQ(Double(TK_CH_QUEUED_WRITES), 0.0);
}

TEST_F(ChannelsE2E, AWriteQueuedBehindAnotherCarriesTheLatestValue) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  sim.SetAnswerDelay(400);  // the first write stays at the head while the host writes on
  PutBool(97, true);        // BO 1 of slot 1: sent at once, its answer takes a while
  ASSERT_TRUE(PumpUntil([&] { return !sim.Frames().empty(); }, 3s));
  // Memory-block element 2 of slot 2, written three times while it waits.
  PutDouble(2701, 1.0);
  PutDouble(2701, 2.0);
  PutDouble(2701, -3.0);
  // Station variable 01 00 14 (WORD), written 1, 2, 1.
  Put(2601, TK_TYPE_U16, 1);
  Put(2601, TK_TYPE_U16, 2);
  Put(2601, TK_TYPE_U16, 1);
  ASSERT_TRUE(Settle(10s));
  EXPECT_EQ(Double(2701), -3.0);
  EXPECT_EQ(As<uint16_t>(Get(2601, TK_TYPE_U16)), 1);
  // The station ends with what the host wrote last.
  const tksim::StationState s2 = sim.Station(2);
  ASSERT_FALSE(s2.memoryWrites.empty());
  EXPECT_EQ(ToHex(s2.memoryWrites.back().bytes), ToHex(tksim::EncodeReal3(-3.0)));
  ASSERT_FALSE(s2.variableWrites.empty());
  EXPECT_EQ(s2.variableWrites.back().value, 1u);
  EXPECT_EQ(s2.variables.at(tksim::VariableKey(0x01, 0x00, 0x14)), 1u);
}

// ---------------------------------------------------------------------------
// Command channels and the answers they bring

TEST_F(ChannelsE2E, CommandChannelsQueueTheirReadsAndAnswersReachTheHost) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  // Known station contents.
  sim.Modify(1, [](tksim::StationState& s) {
    for (int j = 0; j < 96; ++j) s.binaryInputs[j] = j % 3 == 0 ? 1 : 0;
    s.analogWords[0] = 0x8000 | 2048;  // 12-bit range
    s.analogWords[1] = 100;            // 8-bit range
    for (int j = 0; j < 8; ++j) {
      const std::string r = tksim::EncodeReal3(1.5 * j - 3);
      for (int k = 0; k < 3; ++k) s.memory[0x0200 + 3 * j + k] = static_cast<uint8_t>(r[k]);
    }
    s.memory[0x0300] = 0x34;
    s.memory[0x0301] = 0x12;
    const std::string r = tksim::EncodeReal3(12.5);
    for (int k = 0; k < 3; ++k) s.memory[0x0302 + k] = static_cast<uint8_t>(r[k]);
  });
  sim.Modify(3, [](tksim::StationState& s) { s.kiValues[0] = 42.0; });
  const int32_t allocated = As<int32_t>(Get(TK_CH_MEMORY, TK_TYPE_I32));

  // BI: "B" and the mask of 16 inputs; BI 3 and 4 are inverted by BINAR_IN_XOR.
  PutBool(472, false);  // any boolean value triggers the read
  EXPECT_EQ(LastHostLine(), "ČS Horní - BI"_cp);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 42 03")});
  ASSERT_TRUE(Settle());
  for (int j = 1; j <= 16; ++j) {
    const int raw = (j - 1) % 3 == 0 ? 1 : 0;
    EXPECT_EQ(Bool(j), (j == 3 || j == 4) ? 1 - raw : raw) << "BI " << j;
  }
  EXPECT_EQ(Bool(466), 1) << "bi_new_BI";
  PutBool(466, false);  // the host clears the flag
  EXPECT_EQ(Bool(466), 0);

  // AI the Zelmor way: "A" and the group mask, scaled by the analog limits.
  PutBool(460, true);
  EXPECT_EQ(LastHostLine(), "ČS Horní - AI zelmor"_cp);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 41 01")});
  ASSERT_TRUE(Settle());
  EXPECT_NEAR(Double(193), 10.0 * 2048 / 4095, 1e-9);
  EXPECT_NEAR(Double(194), -20 + 100.0 * 95 / 255, 1e-9);  // raw offset −5
  // AI the Tarvik way: "N" over the analog block at 0200h, 8 × 3 bytes.
  PutBool(475, true);
  EXPECT_EQ(LastHostLine(), "ČS Horní - AI tarvik"_cp);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 4E 00 02 18")});
  ASSERT_TRUE(Settle());
  for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(Double(193 + j), 1.5 * j - 3) << "AI " << j + 1;

  // MI one by one (no ARRAY): WORD at 0300h, REAL at 0302h.
  PutBool(473, true);
  EXPECT_EQ(LastHostLine(), "ČS Horní -  2 x MI"_cp);
  EXPECT_EQ(NextFrames(2),
            (std::vector<std::string>{Frame("01 4C 4E 00 03 02"), Frame("01 4C 4E 02 03 03")}));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Double(405), 0x1234);
  EXPECT_EQ(Double(406), 12.5);

  // KI of the dial-up slot 3: "K" FFh; its values arrive in the memory outputs.
  PutBool(1473, true);
  EXPECT_EQ(LastHostLine(), "ČOV Dolní - KI"_cp);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("03 4C 4B FF")});
  ASSERT_TRUE(Settle());
  EXPECT_DOUBLE_EQ(Double(1305), 42.0);

  // CT: "C" and the mask of four counters (no whole group: 00h).
  PutBool(461, true);
  EXPECT_EQ(LastHostLine(), "ČS Horní - CT"_cp);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 43 00")});
  ASSERT_TRUE(Settle());

  // All BO and MO of slot 1: the outputs, then each memory output.
  PutDouble(305, 7.0);
  ASSERT_TRUE(Settle());
  PutBool(480, true);
  EXPECT_EQ(NextFrames(3),
            (std::vector<std::string>{Frame("01 4C 62 01 00"), Frame("01 4C 6E 00 04 02 07 00"),
                                      Frame("01 4C 6E 02 04 01 00")}));
  // out_write_BO of slot 2 (own channel 2521): "b" with the four outputs' mask 00h
  // and all twelve state bytes.
  PutBool(2521, true);
  EXPECT_EQ(LastHostLine(), "VDJ Kopec - BO");
  EXPECT_EQ(NextFrames(1),
            std::vector<std::string>{Frame("02 4C 62 00 00 00 00 00 00 00 00 00 00 00 00 00")});
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Double(TK_CH_QUEUED_WRITES), 0.0);
  EXPECT_EQ(Double(TK_CH_QUEUED_ALL), 0.0);
  EXPECT_EQ(As<int32_t>(Get(TK_CH_MEMORY, TK_TYPE_I32)), allocated)
      << "every request and answer freed";
}

TEST_F(ChannelsE2E, StationVariablesAndMemoryBlocksAreReadOnRequest) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  sim.Modify(2, [](tksim::StationState& s) {
    const float v = -7.25f;
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    s.variables[tksim::VariableKey(0x01, 0x00, 0x10)] = bits;
    s.memory[0x0700] = 0xEF;
    s.memory[0x0701] = 0xBE;
    const std::string r = tksim::EncodeReal3(-2.5);
    for (int k = 0; k < 3; ++k) s.memory[0x0702 + k] = static_cast<uint8_t>(r[k]);
  });
  // Variable 01 00 10 (READ, REAL): asked twice while the first read waits, read once.
  api.InputRequest(driver, 2600);
  api.InputRequest(driver, 2600);
  api.InputRequest(driver, 2601);  // a WRITE variable is not read
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("02 4C 51 71 01 00 10")});
  ASSERT_TRUE(Settle());
  EXPECT_EQ(sim.Received().size(), 1u);
  EXPECT_EQ(As<float>(Get(2600, TK_TYPE_FLOAT)), -7.25f);
  EXPECT_EQ(As<int32_t>(Get(2600, TK_TYPE_I32)), -7);
  // While the inputs are blocked (channel 487), nothing is asked.
  PutBool(TK_CH_INPUTS_BLOCKED, true);
  api.InputRequest(driver, 2600);
  EXPECT_EQ(Double(TK_CH_QUEUED_ALL), 0.0);
  PutBool(TK_CH_INPUTS_BLOCKED, false);

  // A STRING variable (01 02 00, BIDIR) is eight parts of four characters,
  // asked for in one frame.
  api.InputRequest(driver, 2602);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame(
                               "02 4C 51 71 01 02 00 01 02 01 01 02 02 01 02 03 01 02 04 01 02 05 "
                               "01 02 06 01 02 07")});
  ASSERT_TRUE(Settle());
  const std::string text = sim.Station(2).VariableText(0x01, 0x02, 0x00);
  ASSERT_EQ(text.size(), 32u);
  EXPECT_EQ(Text(2602).substr(0, 32), text);

  // The memory block at 0700h: WORD + REAL = 5 bytes, by its read channel.
  PutBool(2699, true);
  EXPECT_EQ(LastHostLine(), "VDJ Kopec - čtení MB (memory block)"_cp);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("02 4C 4E 00 07 05")});
  ASSERT_TRUE(Settle());
  EXPECT_EQ(As<uint16_t>(Get(2700, TK_TYPE_U16)), 0xBEEF);
  EXPECT_EQ(Double(2701), -2.5);
}

TEST_F(ChannelsE2E, MemoryInputsOfAnArrayStationAreReadAsOneBlock) {
  // The ring is on here; only the frames of the block read are looked at.
  ASSERT_TRUE(Start(kRingFile)) << nameAndError;
  sim.Modify(4, [](tksim::StationState& s) {
    for (int j = 0; j < 2; ++j) {
      const std::string r = tksim::EncodeReal3(j == 0 ? -0.75 : 1000.0);
      for (int k = 0; k < 3; ++k) s.memory[0x0300 + 3 * j + k] = static_cast<uint8_t>(r[k]);
    }
  });
  sim.ClearFrames();
  PutBool(473, true);  // out_read_KI of slot 1
  EXPECT_EQ(LastHostLine(), "POLLED A -  2 x MI");
  const std::string block = Frame("04 4C 4E 00 03 06");
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& f : sim.Received())
          if (ToHex(f.bytes) == block) return true;
        return false;
      },
      5s));
  ASSERT_TRUE(PumpUntil([&] { return Double(405) == -0.75 && Double(406) == 1000.0; }, 3s))
      << Double(405) << " " << Double(406);
}

TEST_F(ChannelsE2E, PolledValuesReachTheHostWithTheirTypes) {
  ASSERT_TRUE(Start(kRingFile)) << nameAndError;
  const tksim::StationState initial = sim.Station(4);
  // Every station gets its binary inputs, analog block and counters.
  ASSERT_TRUE(PumpUntil(
      [&] {
        int a = 0, b = 0;
        for (const auto& f : sim.Received()) (static_cast<uint8_t>(f.bytes[1]) == 4 ? a : b)++;
        return a >= 8 && b >= 4;
      },
      15s));
  const tksim::StationState s = sim.Station(4);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(Bool(1 + j), s.binaryInputs[j]) << "BI " << j + 1;
  for (int j = 0; j < 4; ++j)
    EXPECT_NEAR(Double(193 + j), s.analogValues[j], 1e-3 * (1 + std::fabs(s.analogValues[j])));
  // Counters (kind DAY, multiplier 2.5): the ring reads them and resets them
  // on the station, and each reset adds the counts read before it.
  ASSERT_TRUE(PumpUntil([&] { return Bool(468) == 1; }, 5s)) << "bi_new_CT";
  for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(Double(257 + j), 2.5 * initial.counters[j]) << j;
  EXPECT_EQ(sim.Station(4).counters[0], 0) << "reset by the ring";
  EXPECT_GT(Double(TK_CH_FRAMES_SENT), 8.0) << "frames sent";
  EXPECT_GT(Double(TK_CH_FRAMES_VALID), 8.0) << "valid frames";
  EXPECT_GT(As<int32_t>(Get(TK_CH_MEMORY, TK_TYPE_I32)), 100 * 1000) << "bytes allocated";
}

// ---------------------------------------------------------------------------
// History table

TEST_F(ChannelsE2E, HistoryReadAsksForTheBlocksAndTheExportHoldsTheTable) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  Put(TK_CH_HISTORY_STATION, TK_TYPE_U8, 1);
  Put(TK_CH_HISTORY_KIND, TK_TYPE_U8, 1);
  PutBool(TK_CH_HISTORY_READ, true);
  EXPECT_EQ(Bool(TK_CH_HISTORY_BUSY), 1) << "HistoryBusy";
  EXPECT_EQ(HostWord32(hostBuffer, 24), 1u) << "transfer state: started";
  EXPECT_EQ(HostWord32(hostBuffer, 8), 0u);
  EXPECT_GT(Double(TK_CH_QUEUED_ALL), 80.0);
  // 88 block reads of station address 1: "QN", "H", address 8000h + 186·b, BAh.
  std::vector<std::string> expected;
  for (int b = 0; b < 88; ++b) {
    const unsigned a = 0x8000 + 186 * b;
    expected.push_back(Frame("01 4C 51 4E 48 " + Hex2(a) + " " + Hex2(a >> 8) + " BA"));
  }
  ASSERT_TRUE(PumpUntil([&] { return Bool(TK_CH_HISTORY_BUSY) == 0; }, 60s))
      << sim.Received().size();
  EXPECT_EQ(ReceivedHex(), expected);
  EXPECT_EQ(HostWord32(hostBuffer, 8), 528u);
  EXPECT_EQ(HostWord32(hostBuffer, 24), 2u) << "transfer state: all rows";

  // Row 30: hour 5 of 2 December 2026; value k is 1 + 10k + 14.5 (the simulator's table).
  Put(TK_CH_HISTORY_ROW, TK_TYPE_U16, 30);
  const uint8_t date[6] = {2, 12, 26, 5, 0, 0};
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(Get(TK_CH_HISTORY_ROW_DATE + k, TK_TYPE_U8).value[0], date[k]) << k;
  for (int k = 0; k < 8; ++k)
    EXPECT_DOUBLE_EQ(Double(TK_CH_HISTORY_ROW_VALUE + k), 1 + 10.0 * k + 14.5) << k;

  // The export: 01 (address) 1 (kind) 1 (day 1) 12 26 .CUC in CUC_PATH "C:\" =
  // the host directory; 528 rows of 31 bytes.
  PutBool(TK_CH_HISTORY_EXPORT, true);
  EXPECT_EQ(Bool(TK_CH_HISTORY_SAVED), 1) << "HistoryFileSaved";
  const std::string file = tkdrv::test::ReadFile(dir.path() + "01111226.CUC");
  ASSERT_EQ(file.size(), 16368u);
  std::string table;
  for (int r = 0; r < 528; ++r) {
    const uint8_t head[7] = {
        static_cast<uint8_t>(1 + r / 24),        12, 26, static_cast<uint8_t>(r % 24), 0, 0,
        static_cast<uint8_t>(r % 3 == 0 ? 1 : 0)};
    table.append(reinterpret_cast<const char*>(head), 7);
    for (int k = 0; k < 8; ++k) table += tksim::EncodeReal3(1 + 10.0 * k + 0.5 * r);
  }
  for (int r = 0; r < 528; ++r)
    ASSERT_EQ(ToHex(file.substr(31 * r, 31)), ToHex(table.substr(31 * r, 31))) << "row " << r + 1;
}

TEST_F(ChannelsE2E, HistoryReadWithTheSecondCodeTableAndKind) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  Put(TK_CH_HISTORY_STATION, TK_TYPE_U8, 2);
  Put(TK_CH_HISTORY_KIND, TK_TYPE_U8, 2);
  PutBool(TK_CH_HISTORY_ALT_CODES, true);  // AltBlockCodes: 88h 8Ch 90h
  PutBool(TK_CH_HISTORY_READ, true);
  EXPECT_EQ(NextFrames(2), (std::vector<std::string>{Frame("02 4C 51 4E 8C 00 80 BA"),
                                                     Frame("02 4C 51 4E 8C BA 80 BA")}));
  // Reset the communication: the remaining 86 requests are dropped.
  PutBool(TK_CH_RESET_COMMUNICATION, false);
  EXPECT_EQ(Double(TK_CH_QUEUED_ALL), 0.0);
  const std::size_t n = sim.Received().size();
  PumpFor(500ms);
  EXPECT_LE(sim.Received().size(), n + 1) << "at most the frame already under way";
  // A frame the thread had under way waits out its answer time (1.5 s) at most.
  EXPECT_TRUE(PumpUntil([&] { return Double(TK_CH_COMM_STATE) == 0.0; }, 10s)) << "CommState";
  EXPECT_LE(sim.Received().size(), n + 1);
  // Station 4 does not exist: nothing is queued.
  Put(TK_CH_HISTORY_STATION, TK_TYPE_U8, 4);
  PutBool(TK_CH_HISTORY_READ, true);
  EXPECT_EQ(Double(TK_CH_QUEUED_ALL), 0.0);
}

// Resets from the host at every point of an exchange: whatever was half
// sent or half received is dropped, and the next answer is still decoded
// against its own request.
TEST_F(ChannelsE2E, CommunicationResetsInTheMiddleOfExchangesLeaveTheLineInStep) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  for (int i = 0; i < 60; ++i) {
    PutBool(472, true);   // BI of slot 1
    PutBool(1473, true);  // KI of slot 3
    PumpFor(std::chrono::milliseconds(i % 30));
    PutBool(TK_CH_RESET_COMMUNICATION, false);
  }
  ASSERT_TRUE(PumpUntil(
      [&] { return Double(TK_CH_COMM_STATE) == 0.0 && Double(TK_CH_QUEUED_ALL) == 0.0; }, 5s));
  PumpFor(300ms);  // a frame already under way gets its answer or times out
  sim.Modify(1, [](tksim::StationState& s) {
    for (int j = 0; j < 96; ++j) s.binaryInputs[j] = j % 5 == 0 ? 1 : 0;
  });
  sim.Modify(3, [](tksim::StationState& s) { s.kiValues[0] = -17.5; });
  MarkFrames();
  PutBool(472, true);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 42 03")});
  ASSERT_TRUE(Settle());
  for (int j = 1; j <= 16; ++j) {
    const int raw = (j - 1) % 5 == 0 ? 1 : 0;
    EXPECT_EQ(Bool(j), (j == 3 || j == 4) ? 1 - raw : raw) << "BI " << j;
  }
  PutBool(1473, true);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("03 4C 4B FF")});
  ASSERT_TRUE(Settle());
  EXPECT_DOUBLE_EQ(Double(1305), -17.5);
}

TEST_F(ChannelsE2E, ExportIntoADirectoryThatCannotBeWrittenIsNotSaved) {
  // CUC_PATH names a directory that exists at Init (a missing one falls back
  // to C:\) and is gone when the export is written.
  std::string text = tkdrv::test::ReadFile(kExample);
  const std::string cuc = "CUC_PATH     \"C:\\\"";
  const std::size_t at = text.find(cuc);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, cuc.size(), "CUC_PATH     \"C:\\EXPORT\\\"");
  const std::string parFile = dir.Write("export.par", text);
  std::filesystem::create_directory(dir.path() + "EXPORT");
  ASSERT_TRUE(Start(parFile)) << nameAndError;
  PutBool(TK_CH_HISTORY_EXPORT, true);
  EXPECT_EQ(Bool(TK_CH_HISTORY_SAVED), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "EXPORT/01100000.CUC")) << "cleared rows: day 0";
  std::filesystem::remove_all(dir.path() + "EXPORT");
  PutBool(TK_CH_HISTORY_EXPORT, true);
  EXPECT_EQ(Bool(TK_CH_HISTORY_SAVED), 0) << "HistoryFileSaved";
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "EXPORT"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "01100000.CUC"));
}

TEST_F(ChannelsE2E, ExportIntoANativeDirectoryGivenInLowerCase) {
  // The reader upper-cases the path; the file layer finds the directory as it is.
  std::string text = tkdrv::test::ReadFile(kExample);
  const std::string cuc = "CUC_PATH     \"C:\\\"";
  const std::size_t at = text.find(cuc);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, cuc.size(), "CUC_PATH     \"" + dir.path() + "exports/\"");
  const std::string parFile = dir.Write("native.par", text);
  std::filesystem::create_directory(dir.path() + "exports");
  ASSERT_TRUE(Start(parFile)) << nameAndError;
  PutBool(TK_CH_HISTORY_EXPORT, true);
  EXPECT_EQ(Bool(TK_CH_HISTORY_SAVED), 1);
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "exports/01100000.CUC"), 16368u);
}

// CUC_PATH "\", LOG_FILE "\ZELMOR.LOG" (the root of the host's drive) and a
// driver name that climbs up ("..\..\ESCAPED") all stay in the host directory.
TEST_F(ChannelsE2E, PathsFromTheParameterFileAndTheDriverNameStayInTheHostDirectory) {
  std::string text = "{ $DIAGS }\r\n" + tkdrv::test::ReadFile(kExample);
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"CUC_PATH     \"C:\\\"", "CUC_PATH     \"\\\""},
        {"LOG_FILE     \"C:\\zelmor.log\"", "LOG_FILE     \"\\ZELMOR.LOG\""}}) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  const std::string parFile = dir.Write("paths.par", text);
  const auto sizeOrNone = [](const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
  };
  const long long rootLog = sizeOrNone("/ZELMOR.LOG");
  const std::string above = std::filesystem::path(dir.path()).parent_path().parent_path().string();
  ASSERT_TRUE(Start(parFile, true, "..\\..\\ESCAPED")) << nameAndError;
  EXPECT_GT(sizeOrNone(dir.path() + "ZELMOR.LOG"), 0);
  EXPECT_EQ(sizeOrNone("/ZELMOR.LOG"), rootLog);

  // A link to someone else's file at the export's old temporary name is not
  // written through.
  dir.Write("victim", "someone else's");
  std::filesystem::create_symlink(dir.path() + "victim", dir.path() + "01100000.CUC.tmp");
  PutBool(60021, true);
  EXPECT_EQ(Bool(60022), 1);
  EXPECT_EQ(sizeOrNone(dir.path() + "01100000.CUC"), 16368);
  EXPECT_EQ(tkdrv::test::ReadFile(dir.path() + "victim"), "someone else's");

  PutBool(65407, true);  // read station 1's history database: it gets an image
  ASSERT_TRUE(PumpUntil([&] { return As<int16_t>(Get(65404, TK_TYPE_I16)) == 255; }, 20s));
  PutBool(65415, true);
  EXPECT_EQ(sizeOrNone(dir.path() + "______ESCAPED1.hdb"), 500000);
  EXPECT_EQ(sizeOrNone(above + "/ESCAPED1.hdb"), -1);
  EXPECT_EQ(sizeOrNone(above + "/../ESCAPED1.hdb"), -1);
}

// ---------------------------------------------------------------------------
// History files through the lifecycle

TEST_F(ChannelsE2E, HistoryFilesAreWrittenOnlyForStationsThatReceivedData) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  // No history files: no image, so the user-position channels stay silent.
  Put(TK_CH_HDB_STATION, TK_TYPE_I16, 1);
  EXPECT_TRUE(Unchanged(Get(TK_CH_HDB_RECORD_WORD, TK_TYPE_U16)));
  // Read station 1's history database: records 0 to 99 are new (top 100).
  PutBool(TK_CH_HDB_READ_START, true);
  EXPECT_EQ(LastHostLine(), "Start čtení HDB"_cp);
  ASSERT_TRUE(PumpUntil([&] { return As<int16_t>(Get(TK_CH_HDB_STATE, TK_TYPE_I16)) == 255; }, 20s))
      << As<int16_t>(Get(TK_CH_HDB_STATE, TK_TYPE_I16));
  Put(TK_CH_HDB_USER_POS, TK_TYPE_U16, 7);
  EXPECT_EQ(As<uint32_t>(Get(TK_CH_HDB_RECORD_TIME, TK_TYPE_U32)), 850000000u + 60u * 7);
  // Channel 65415 writes the files at once; only station 1 has an image.
  PutBool(TK_CH_SAVE_HISTORY, true);
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "E2E1.hdb"), 500000u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "E2E2.hdb"));
  std::filesystem::remove(dir.path() + "E2E1.hdb");
  Stop();  // DisposeDriver writes it again

  const std::string file = tkdrv::test::ReadFile(dir.path() + "E2E1.hdb");
  ASSERT_EQ(file.size(), 500000u);
  for (uint32_t i : {0u, 7u, 99u}) {
    const uint32_t time = 850000000u + 60u * i;
    std::string record("\x01\x00", 2);
    for (int k = 0; k < 4; ++k) record.push_back(static_cast<char>(time >> (8 * k)));
    const float value = static_cast<float>(20.0 + (i % 100) / 10.0);
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int k = 0; k < 4; ++k) record.push_back(static_cast<char>(bits >> (8 * k)));
    EXPECT_EQ(ToHex(file.substr(10 * i, 10)), ToHex(record)) << "record " << i;
  }
  EXPECT_EQ(file.substr(1000, 10), std::string(10, '\0'));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "E2E2.hdb"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "E2E3.hdb"));

  // The next run loads the file: the user position shows record 7 at once.
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  Put(TK_CH_HDB_USER_POS, TK_TYPE_U16, 7);
  EXPECT_EQ(As<uint32_t>(Get(TK_CH_HDB_RECORD_TIME, TK_TYPE_U32)), 850000000u + 60u * 7);
  EXPECT_EQ(As<uint16_t>(Get(TK_CH_HDB_RECORD_WORD, TK_TYPE_U16)), 0x0001);
}

// ---------------------------------------------------------------------------
// Forcing, modem, reset

TEST_F(ChannelsE2E, ForcingWritesTheAddressedImageOnly) {
  ASSERT_TRUE(Start(kFiveFile, /*simulateStations=*/false)) << nameAndError;
  // Slot 3 (standard channels from 1001) has 96 binary inputs.
  PutDouble(TK_CH_FORCE_VALUE, 1.0);
  PutDouble(TK_CH_FORCE_ADDRESS, 1096.0);
  EXPECT_EQ(Double(TK_CH_FORCE_ADDRESS), 1096.0);
  EXPECT_EQ(Bool(1096), 0);
  PutBool(TK_CH_FORCE_ENABLE, true);
  EXPECT_EQ(Bool(1096), 1) << "BI 96 of slot 3";
  EXPECT_EQ(Bool(TK_CH_FORCE_ENABLE), 1);

  // Item 100 lies between the inputs and the analogs: nothing changes.
  PutDouble(TK_CH_FORCE_ADDRESS, 1100.0);
  PutBool(TK_CH_FORCE_ENABLE, true);
  for (int j = 1; j <= 96; ++j) EXPECT_EQ(Bool(1000 + j), j == 96 ? 1 : 0) << j;
  EXPECT_EQ(Double(1193), 0.0);
  EXPECT_EQ(Double(1194), 0.0);

  // Type 10 forces with ForceEnable as it is, and leaves it so.
  PutDouble(TK_CH_FORCE_VALUE, 0.0);
  PutDouble(TK_CH_FORCE_ADDRESS, 1096.0);
  PutDouble(TK_CH_FORCE_ENABLE, 0.0);
  EXPECT_EQ(Bool(1096), 0);
  EXPECT_EQ(Bool(TK_CH_FORCE_ENABLE), 1);
  // AI 1 of slot 3 is item 193.
  PutDouble(TK_CH_FORCE_VALUE, 12.5);
  PutDouble(TK_CH_FORCE_ADDRESS, 1193.0);
  PutDouble(TK_CH_FORCE_ENABLE, 1.0);
  EXPECT_EQ(Double(1193), 12.5);
  // Forcing off: a type-10 write forces nothing and leaves it off.
  PutBool(TK_CH_FORCE_ENABLE, false);
  PutDouble(TK_CH_FORCE_VALUE, 99.0);
  PutDouble(TK_CH_FORCE_ENABLE, 1.0);
  EXPECT_EQ(Bool(TK_CH_FORCE_ENABLE), 0);
  EXPECT_EQ(Double(1193), 12.5);
}

TEST_F(ChannelsE2E, ModemConnectAndHangUpSendOnlyACarriageReturn) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  // Slot 3 (dial-up): out_connect_modem 1476, in_connecting_modem 1477,
  // in_connected_modem 1478, in_last_com_err 1465, in_now_comm 1464.
  EXPECT_EQ(Bool(1477), 0);
  PutBool(1476, true);
  EXPECT_EQ(Bool(1477), 1);
  EXPECT_EQ(LastHostLine(), "Inicializace portu: COM1 9600Bd") << "the port was set up again";
  EXPECT_EQ(Bool(1465), 0);
  PumpFor(300ms);
  EXPECT_TRUE(sim.Frames().empty()) << "no dial command of the driver's own";

  // A read for slot 3 is waiting when the line is hung up.
  PutBool(1472, true);
  PutBool(1476, false);
  EXPECT_EQ(Double(TK_CH_QUEUED_ALL), 0.0) << "the queues are emptied";
  EXPECT_EQ(Bool(1477), 0);
  EXPECT_EQ(Bool(1478), 0);
  EXPECT_EQ(Bool(1464), 0);
  EXPECT_EQ(Bool(1465), 1) << "CommError of the connected station";
  PumpFor(600ms);  // the simulator gives up on the unframed byte
  std::vector<std::string> received;
  for (const auto& f : sim.Frames())
    if (f.direction == tksim::Direction::kReceived) received.push_back(ToHex(f.bytes));
  // The read may have gone out before the hang-up; the last thing on the line is 0Dh alone.
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), "0D");
  EXPECT_LE(received.size(), 2u);
  if (received.size() == 2) {
    EXPECT_EQ(received[0], Frame("03 4C 42 01"));
  }

  // Hanging up again with no station connecting sends nothing.
  const std::size_t frames = sim.Frames().size();
  PutBool(1476, false);
  PumpFor(400ms);
  EXPECT_EQ(sim.Frames().size(), frames);
  EXPECT_EQ(Bool(1465), 1);

  // The line still works afterwards.
  MarkFrames();
  PutBool(472, true);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 42 03")});
}

// A host that waits in its own poll loop: the wake descriptor turns readable
// when the driver thread posts its lines, and the host's pump then runs them.
TEST_F(ChannelsE2E, AHostPollingTheWakeDescriptorGetsTheEventLines) {
  ASSERT_TRUE(Start(kRingFile)) << nameAndError;
  const int fd = api.GetWakeFd(driver);
  ASSERT_GE(fd, 0);
  const std::size_t lines0 = EventLines().size();
  bool gotLine = false;
  for (int round = 0; round < 100 && !gotLine; ++round) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the descriptor never became readable";
    EXPECT_GT(api.ProcessMessages(), 0u) << "readable, but nothing waited";
    gotLine = EventLines().size() > lines0 ||
              (!EventLines().empty() && EventLines().back().find("<<<--") != std::string::npos);
  }
  EXPECT_TRUE(gotLine) << "no decoded answer reached the event list";
}

TEST_F(ChannelsE2E, InitAgainAfterDoneRunsTheLineAgain) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  PutBool(472, true);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 42 03")});
  ASSERT_TRUE(Settle());
  api.Done(driver);
  EXPECT_EQ(Status(10), "") << "no window after Done";
  sim.ReleaseExclusive();
  std::strcpy(nameAndError, "AGAIN");
  ASSERT_EQ(api.Init(driver, static_cast<int32_t>(kExample.size()), kExample.c_str(), nullptr,
                     nameAndError, 1, nullptr, 0, 0),
            1)
      << nameAndError;
  EXPECT_EQ(LastHostLine(), "Inicializace portu: COM1 9600Bd");
  PutBool(97, true);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 62 01 01")});
  ASSERT_TRUE(Settle());
  EXPECT_EQ(sim.Station(1).binaryOutputs[0], 1);
}

TEST_F(ChannelsE2E, TwoInstancesOnTwoLinesServedFromOneHostThread) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  // A second line on COM2 with a one-station file.
  std::string text = tkdrv::test::ReadFile(kRingFile);
  const std::size_t at = text.find("DRIVER       SYSTEM 1");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 21, "DRIVER       SYSTEM 2");
  const std::string parFile = dir.Write("second.par", text);
  tksim::Simulator sim2;
  const std::string path2 = sim2.OpenPty();
  ASSERT_FALSE(path2.empty());
  tksim::ParamFileInfo info;
  std::string error;
  ASSERT_TRUE(tksim::LoadParameterFile(parFile, info, error)) << error;
  for (tksim::StationConfig c : info.stations) {
    c.animate = false;
    sim2.AddStation(c);
  }
  ASSERT_TRUE(sim2.Start());
  api.SetComDevice(2, path2.c_str());
  void* second = api.MakeDriver();
  char name2[256] = "SECOND";
  ASSERT_EQ(api.Init(second, static_cast<int32_t>(parFile.size()), parFile.c_str(), nullptr, name2,
                     0, nullptr, 0, 0),
            1)
      << name2;

  PutBool(97, true);                                   // BO 1 of the first line's slot 1
  api.OutputRequest(second, 97 + 1, TK_TYPE_BOOL, 1);  // BO 2 of the second line's slot 1
  ASSERT_TRUE(PumpUntil(
      [&] {
        return sim.Station(1).binaryOutputWrites == 1 && sim2.Station(4).binaryOutputWrites == 1;
      },
      5s));
  EXPECT_EQ(sim.Received()[0].bytes, FromHex(Frame("01 4C 62 01 01")));
  bool found = false;
  for (const auto& f : sim2.Received()) found |= ToHex(f.bytes) == Frame("04 4C 62 01 02");
  EXPECT_TRUE(found);
  EXPECT_EQ(sim2.Station(4).binaryOutputs[1], 1);
  EXPECT_EQ(sim.Station(1).binaryOutputs[1], 0);
  // Each keeps its own event list and status texts.
  char caption[64];
  api.GetStatusText(second, 0, caption, sizeof caption);
  EXPECT_STREQ(caption, "SECOND: ZELMOR/ZAR485, v.5.016");
  EXPECT_EQ(Status(0), "E2E: ZELMOR/ZAR485, v.5.016");
  EXPECT_EQ(LastHostLine(), "ČS Horní - BO1=1"_cp);

  api.Done(second);
  api.DisposeDriver(second);
  api.SetComDevice(2, nullptr);
  // The first line goes on.
  MarkFrames();
  PutBool(472, true);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("01 4C 42 03")});
  sim2.Stop();
  sim2.Close();
}

TEST_F(ChannelsE2E, AStationThatCallsInIsMarkedConnectedUntilTheHangUp) {
  ASSERT_TRUE(Start(kExample)) << nameAndError;
  // Slot 3 says "H" (an active message) in its next answer.
  sim.SendActiveMessage(3);
  PutBool(1472, true);
  EXPECT_EQ(NextFrames(1), std::vector<std::string>{Frame("03 4C 42 01")});
  ASSERT_TRUE(PumpUntil([&] { return Bool(1478) == 1; }, 3s)) << "in_connected_modem";
  EXPECT_EQ(Bool(1479), 1) << "in_active_message";
  EXPECT_EQ(Bool(1477), 0) << "the host did not ask for the connection";
  ASSERT_TRUE(PumpUntil([&] { return sim.Station(3).acknowledgements == 1; }, 3s))
      << "the answer is echoed";
  // The host clears the active-message flag; a hang-up clears the connection.
  PutBool(1479, false);
  EXPECT_EQ(Bool(1479), 0);
  const std::size_t frames = sim.Frames().size();
  PutBool(1476, false);
  EXPECT_EQ(Bool(1478), 0);
  EXPECT_EQ(Bool(1465), 0) << "no station was connecting: no CommError";
  PumpFor(300ms);
  EXPECT_EQ(sim.Frames().size(), frames) << "and no carriage return";
}

}  // namespace
