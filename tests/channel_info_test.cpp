// Channel and station descriptions (DescribeChannel, GetStationInfo) checked
// against what the channel paths really do: every channel number is read in
// every type and every station channel written in every type, and the
// description must name exactly the type that has an effect.
#include "host/channel_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/win1250.h"
#include "channel_fixture.h"
#include "config/parameter_file.h"
#include "host/channel_index.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using test::ChannelFixture;

constexpr uint32_t kRead = TK_ACCESS_READ, kWrite = TK_ACCESS_WRITE;
constexpr uint32_t kReadTypes[] = {TK_TYPE_BOOL,   TK_TYPE_U8,   TK_TYPE_U16,   TK_TYPE_U32,
                                   TK_TYPE_I8,     TK_TYPE_I16,  TK_TYPE_I32,   TK_TYPE_FLOAT,
                                   TK_TYPE_DOUBLE, TK_TYPE_TEXT, TK_TYPE_BUFFER};
constexpr uint32_t kWriteTypes[] = {TK_TYPE_BOOL, TK_TYPE_U8,    TK_TYPE_U16,
                                    TK_TYPE_U32,  TK_TYPE_I8,    TK_TYPE_I16,
                                    TK_TYPE_I32,  TK_TYPE_FLOAT, TK_TYPE_DOUBLE};

// Parameter-file text around one station list.
std::string ParameterFile(const std::string& stations) {
  return "[COM]\n IRQ 4\n BASE $3F8\n BAUD 9600\n BITS 8\n PARITY NONE\n STOP 1\n OPTIONS 0\n"
         " BUFFER_SIZE 2048\n DRIVER SYSTEM 1\nEND\n"
         "[GLOBAL]\n PREFIX NONE\n SUFFIX NONE\n PRESUFFIX NONE\n ADDRESS 0\n"
         " ANSWER_TIME 1.0\n SILENCE_WAIT 20\n RTS_TIME_ON 0\n RTS_TIME_OFF 0\n"
         " DEF_ANALOG_IN_ADDR $0100\n SLEEP_TIME 60.0\n SLEEP_COUNT 10\n IDLE_TIME 5\n"
         " CUC_PATH \"C:\\\"\nEND\n" +
         stations;
}

std::string Station(int address, const std::string& name, const std::string& channels,
                    const std::string& counts = "16 8 4 2 1 5") {
  int n[6];
  std::sscanf(counts.c_str(), "%d %d %d %d %d %d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
  std::string text = "[STATION]\n ADDRESS " + std::to_string(address) +
                     "\n RETRANSLATION 0\n NAME \"" + name + "\"\n";
  const char* keys[6] = {"NUM_BINAR_IN",   "NUM_BINAR_OUT", "NUM_ANALOG_IN",
                         "NUM_COUNTER_IN", "NUM_MEMORY_IN", "NUM_MEMORY_OUT"};
  for (int k = 0; k < 6; ++k)
    text += std::string(" ") + keys[k] + " " + std::to_string(n[k]) + "\n";
  text += " BINAR_IN_XOR NONE\n BINAR_OUT_XOR NONE\n DEF_ANALOG_IN_ADDR FROM_GLOBAL\n";
  for (int k = 4; k <= 5; ++k) {
    text += k == 4 ? " DEF_MEMORY_IN" : " DEF_MEMORY_OUT";
    if (n[k] == 0) {
      text += " NONE\n";
      continue;
    }
    text += "\n";
    for (int i = 1; i <= n[k]; ++i) text += "  " + std::to_string(i) + " $0300 WORD\n";
    text += " DEF_MEMORY_END\n";
  }
  text += " DEF_COUNTER_IN NONE\n" + channels + "END\n";
  return text;
}

// Station 1 puts its channels on driver-wide numbers: BI 65390..65405 over the
// history-database channels, BO 59998..60005 over the history-table controls,
// AI 486..489 over the statistics, CT 65530..65531, MO 65413..65417 and a
// variable on 65535. Station 2 keeps the standard layout of slot 2.
std::string HidingFile() {
  return ParameterFile(
      Station(1, "HIDE",
              " CHANNEL_BI 65390\n CHANNEL_BO 59998\n CHANNEL_AI 486\n CHANNEL_CT 65530\n"
              " CHANNEL_MI 700\n CHANNEL_MO 65413\n ErrorNoAnswer 60018\n MsgCounter 60292\n"
              " out_read_BI 65532\n bi_new_BI 65398\n"
              " QQ BIDIR 65535 1 2 3 REAL\n QQ READ 65399 1 2 4 WORD\n",
              "16 8 4 2 1 5") +
      Station(2, "STD", " ORIGINAL_CHANNELS\n"));
}

class ChannelInfoTest : public ::testing::Test {
 public:
  void Load(const std::string& path) {
    for (int s = 0; s < kMaxStations; ++s) {
      f.data.Stations[s] = New<StationRecord>();
      SetStationDefaults(*f.data.Stations[s], s + 1);
    }
    f.data.ParamFileName = path;
    ASSERT_TRUE(LoadParameterFile(f.instance)) << Cp1250ToUtf8(f.data.ErrorText);
    ResetStationImages(f.data);
    ASSERT_TRUE(BuildChannelIndex(f.data));
    f.events.Clear();
  }
  void LoadExample() { Load(std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par"); }
  void TearDown() override { FreeChannelIndex(f.data); }

  TkChannelInfo Describe(uint32_t channel, bool* found = nullptr) {
    TkChannelInfo info;
    std::memset(&info, 0x5A, sizeof info);
    const bool ok = DescribeChannel(f.data, channel, info);
    if (found != nullptr) *found = ok;
    return info;
  }

  // True when GetInput of the channel in this type delivers something.
  bool Answers(uint32_t channel, uint32_t type) {
    char text[300];
    std::memset(text, 0x5A, sizeof text);
    TkValueRecord r = ChannelFixture::Blank(type);
    if (type == TK_TYPE_TEXT) {
      char* p = text;
      std::memcpy(r.value, &p, sizeof p);
      ChannelGetInput(f.instance, channel, &r);
      return static_cast<uint8_t>(text[0]) != 0x5A;
    }
    ChannelGetInput(f.instance, channel, &r);
    return !ChannelFixture::Unchanged(r);
  }

  // Every channel number in every type: GetInput answers in readType and, for
  // anything but a station variable (delivered in any type), in no other.
  void CheckReadsOfEveryChannel() {
    for (uint32_t ch = 0; ch < 65536; ++ch) {
      bool found = false;
      const TkChannelInfo info = Describe(ch, &found);
      for (uint32_t type : kReadTypes) {
        const bool answered = Answers(ch, type);
        if (type == info.readType) {
          // The record of the history database's user position (65411..65413)
          // is delivered only when there is one.
          if (ch >= 65411 && ch <= 65413 && info.kind == TK_KIND_DRIVER) continue;
          ASSERT_TRUE(answered) << "channel " << ch << " type " << type;
        } else if (info.kind != TK_KIND_VARIABLE) {
          ASSERT_FALSE(answered) << "channel " << ch << " type " << type << " described "
                                 << info.readType;
        }
      }
      ASSERT_EQ(info.access & kRead, info.readType != 0 ? kRead : 0u) << ch;
      ASSERT_EQ(info.access & kWrite, info.writeType != 0 ? kWrite : 0u) << ch;
      if (!found) {
        ASSERT_EQ(info.readType, 0u) << ch;
      }
    }
  }

  struct Observed {
    std::size_t writes, reads, events;
    std::string readback;
    bool operator==(const Observed&) const = default;
  };
  Observed Observe(uint32_t channel, uint32_t readType) {
    Observed o{ChannelFixture::Entries(f.data.WriteQueue).size(),
               ChannelFixture::Entries(f.data.ReadQueue).size(),
               static_cast<std::size_t>(f.events.size()),
               {}};
    if (readType != 0 && readType != TK_TYPE_TEXT) {
      const TkValueRecord r = f.Get(channel, readType);
      o.readback.assign(reinterpret_cast<const char*>(r.value), sizeof r.value);
    }
    return o;
  }
  uint64_t ValueFor(uint32_t channel, uint32_t type, uint32_t readType) {
    if (type == TK_TYPE_BOOL) {
      // The opposite of what the channel holds, so that a write shows.
      const bool now = readType == TK_TYPE_BOOL && f.Get(channel, TK_TYPE_BOOL).value[0] != 0;
      return now ? 0 : 1;
    }
    if (type == TK_TYPE_FLOAT) {
      const float v = 7.0f;
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      return bits;
    }
    if (type == TK_TYPE_DOUBLE) {
      const double v = 7.0;
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      return bits;
    }
    return 7;
  }

  // Every station channel (and variable) written in every type: only the
  // described writeType has an effect (a queued request, an event line or a
  // changed value). The described type goes last, so that the other types
  // meet the channel unchanged.
  void CheckWritesOfStationChannels() {
    int checked = 0;
    for (uint32_t ch = 0; ch < 65536; ++ch) {
      bool found = false;
      const TkChannelInfo info = Describe(ch, &found);
      if (!found || info.kind == TK_KIND_DRIVER) continue;
      std::vector<uint32_t> order;
      for (uint32_t type : kWriteTypes)
        if (type != info.writeType) order.push_back(type);
      if (info.writeType != 0) order.push_back(info.writeType);
      for (uint32_t type : order) {
        const Observed before = Observe(ch, info.readType);
        const std::size_t sentBefore = before.writes;
        f.Put(ch, type, ValueFor(ch, type, info.readType));
        const Observed after = Observe(ch, info.readType);
        if (info.kind == TK_KIND_VARIABLE) {
          // A variable takes every numeric type; what counts is that it is sent.
          const bool sent = after.writes > sentBefore;
          if (type == info.writeType) {
            ASSERT_TRUE(sent) << "variable " << ch;
          }
          if (info.writeType == 0) {
            ASSERT_FALSE(sent) << "variable " << ch << " type " << type;
          }
        } else if (type == info.writeType) {
          ASSERT_NE(before, after) << "channel " << ch << " type " << type << " had no effect";
        } else {
          ASSERT_EQ(before, after)
              << "channel " << ch << " type " << type << " acted; described " << info.writeType;
        }
        ClearQueue(f.data, f.data.WriteQueue);
        ClearQueue(f.data, f.data.ReadQueue);
        f.events.Clear();
      }
      ++checked;
    }
    EXPECT_GT(checked, 0);
  }

  ChannelFixture f;
};

struct Expected {
  uint32_t channel, station, kind, index, readType, writeType;
  const char* name;
};

void ExpectDescriptions(ChannelInfoTest& t, const std::vector<Expected>& table) {
  for (const Expected& e : table) {
    bool found = false;
    const TkChannelInfo info = t.Describe(e.channel, &found);
    EXPECT_TRUE(found) << e.channel;
    EXPECT_EQ(info.station, e.station) << e.channel;
    EXPECT_EQ(info.kind, e.kind) << e.channel;
    EXPECT_EQ(info.index, e.index) << e.channel;
    EXPECT_EQ(info.readType, e.readType) << e.channel;
    EXPECT_EQ(info.writeType, e.writeType) << e.channel;
    EXPECT_EQ(info.access, (e.readType ? kRead : 0u) | (e.writeType ? kWrite : 0u)) << e.channel;
    EXPECT_STREQ(info.name, e.name) << e.channel;
  }
}

TEST_F(ChannelInfoTest, ExampleChannels) {
  LoadExample();
  constexpr uint32_t B = TK_TYPE_BOOL, D = TK_TYPE_DOUBLE, T = TK_TYPE_TEXT;
  ExpectDescriptions(
      *this, {
                 // Slot 1, standard layout.
                 {0, 1, TK_KIND_NAME, 0, T, 0, "name_channel"},  // its unset name channel is 0
                 {1, 1, TK_KIND_BI, 1, B, 0, "BI"},
                 {16, 1, TK_KIND_BI, 16, B, 0, "BI"},
                 {97, 1, TK_KIND_BO, 1, B, B, "BO"},
                 {193, 1, TK_KIND_AI, 1, D, 0, "AI"},
                 {257, 1, TK_KIND_CT, 1, D, D, "CT"},
                 {305, 1, TK_KIND_MO, 1, D, D, "MO"},
                 {406, 1, TK_KIND_MI, 2, D, 0, "MI"},
                 {450, 1, TK_KIND_ERROR_NO_ANSWER, 0, D, D, "ErrorNoAnswer"},
                 {451, 1, TK_KIND_ERROR_IN_MESS, 0, D, 0, "ErrorInMess"},
                 {458, 1, TK_KIND_VIDEO, 3, T, 0, "Video"},
                 {460, 1, TK_KIND_OUT_READ_AI_MELDOR, 0, 0, B, "out_read_AImeldor"},
                 {463, 1, TK_KIND_OUT_WRITE_MO, 0, 0, 0, "out_write_MO"},
                 {464, 1, TK_KIND_IN_NOW_COMM, 0, B, 0, "in_now_comm"},
                 {466, 1, TK_KIND_BI_NEW_BI, 0, B, B, "bi_new_BI"},
                 {471, 1, TK_KIND_OUT_WRITE_RESTART, 0, 0, 0, "out_write_restart"},
                 {480, 1, TK_KIND_OUT_WRITE_ALL_BO_MO, 0, 0, B, "out_write_all_BO_MO"},
                 {481, 1, TK_KIND_MSG_COUNTER, 0, D, D, "MsgCounter"},
                 // Slot 2, own channels, variables and a memory block.
                 {2001, 2, TK_KIND_BI, 1, B, 0, "BI"},
                 {2451, 2, TK_KIND_MO, 1, D, D, "MO"},
                 {2551, 2, TK_KIND_NAME, 0, T, 0, "name_channel"},
                 {2552, 2, TK_KIND_CALL_CODE, 0, 0, 0, "CallCode"},
                 {2600, 2, TK_KIND_VARIABLE, 1, TK_TYPE_FLOAT, TK_TYPE_FLOAT, "QQ"},
                 {2601, 2, TK_KIND_VARIABLE, 2, TK_TYPE_U16, TK_TYPE_U16, "QQ"},
                 {2602, 2, TK_KIND_VARIABLE, 3, T, 0, "QQ"},
                 {2699, 2, TK_KIND_BLOCK_READ, 1, 0, B, "CHANNEL_READ"},
                 {2700, 2, TK_KIND_BLOCK_ELEMENT, 1, TK_TYPE_U16, 0, "MB"},  // WORD INPUT
                 {2701, 2, TK_KIND_BLOCK_ELEMENT, 2, D, D, "MB"},            // REAL OUTPUT
                                                                             // Slot 3 from 1001.
                 {1001, 3, TK_KIND_BI, 1, B, 0, "BI"},
                 {1490, 3, TK_KIND_CALL_CODE, 0, 0, 0, "CallCode"},
                 // Driver-wide numbers.
                 {486, 0, TK_KIND_DRIVER, 0, D, D, "driver"},
                 {487, 0, TK_KIND_DRIVER, 0, 0, B, "driver"},
                 {496, 0, TK_KIND_DRIVER, 0, TK_TYPE_I32, 0, "driver"},
                 {60000, 0, TK_KIND_DRIVER, 0, 0, TK_TYPE_U8, "driver"},
                 {60004, 0, TK_KIND_DRIVER, 0, TK_TYPE_U8, 0, "driver"},
                 {60291, 0, TK_KIND_DRIVER, 0, B, 0, "driver"},
                 {65400, 0, TK_KIND_DRIVER, 0, TK_TYPE_I16, TK_TYPE_I16, "driver"},
                 {65413, 0, TK_KIND_DRIVER, 0, TK_TYPE_FLOAT, 0, "driver"},
                 {65415, 0, TK_KIND_DRIVER, 0, 0, B, "driver"},
                 {65532, 0, TK_KIND_DRIVER, 0, TK_TYPE_BUFFER, 0, "driver"},
                 {65535, 0, TK_KIND_DRIVER, 0, B, B, "driver"},
             });

  // Nobody answers these; the info comes back zeroed.
  for (uint32_t ch : {482u, 500u, 1499u, 3000u, 60019u, 65397u}) {
    bool found = true;
    const TkChannelInfo info = Describe(ch, &found);
    EXPECT_FALSE(found) << ch;
    const TkChannelInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0) << ch;
  }
  // The paths take the low 16 bits of a number.
  EXPECT_EQ(Describe(65536 + 97).kind, static_cast<uint32_t>(TK_KIND_BO));
}

TEST_F(ChannelInfoTest, ExampleDescriptionsMatchTheReadPath) {
  LoadExample();
  CheckReadsOfEveryChannel();
}

TEST_F(ChannelInfoTest, ExampleDescriptionsMatchTheWritePath) {
  LoadExample();
  CheckWritesOfStationChannels();
}

TEST_F(ChannelInfoTest, StationChannelsOnDriverNumbers) {
  test::TempDir dir;
  Load(dir.Write("hiding.par", HidingFile()));
  constexpr uint32_t B = TK_TYPE_BOOL, D = TK_TYPE_DOUBLE;
  ExpectDescriptions(
      *this,
      {
          // Read from the station, written to the driver.
          {60000, 0, TK_KIND_DRIVER, 0, B, TK_TYPE_U8, "driver"},
          {60003, 0, TK_KIND_DRIVER, 0, B, B, "driver"},
          // Read from the driver; the station's BO takes the write.
          {60004, 0, TK_KIND_DRIVER, 0, TK_TYPE_U8, B, "driver"},
          {59999, 1, TK_KIND_BO, 2, B, B, "BO"},
          // The statistics are read from a station that claims them.
          {486, 0, TK_KIND_DRIVER, 0, D, D, "driver"},  // the counter is still written
          {487, 0, TK_KIND_DRIVER, 0, D, B, "driver"},
          {488, 1, TK_KIND_AI, 3, D, 0, "AI"},
          // History database numbers read by the driver; BI not writable anyway.
          {65399, 1, TK_KIND_VARIABLE, 2, TK_TYPE_U16, TK_TYPE_U16, "QQ"},  // a variable first
          {65400, 0, TK_KIND_DRIVER, 0, TK_TYPE_I16, TK_TYPE_I16, "driver"},
          {65397, 1, TK_KIND_BI, 8, B, 0, "BI"},
          {65531, 0, TK_KIND_DRIVER, 0, D, B, "driver"},  // CT 2 read, the reset written
          {65530, 1, TK_KIND_CT, 1, D, D, "CT"},
          {65415, 0, TK_KIND_DRIVER, 0, D, B, "driver"},  // MO 3 read
          {65416, 0, TK_KIND_DRIVER, 0, TK_TYPE_U16, D, "driver"},
          {60018, 0, TK_KIND_DRIVER, 0, B, D, "driver"},  // busy flag read, ErrorNoAnswer written
          {60292, 0, TK_KIND_DRIVER, 0, D, B, "driver"},
          {65532, 0, TK_KIND_DRIVER, 0, TK_TYPE_BUFFER, B, "driver"},
          {65398, 0, TK_KIND_DRIVER, 0, B, B, "driver"},
          {65535, 1, TK_KIND_VARIABLE, 1, TK_TYPE_FLOAT, TK_TYPE_FLOAT, "QQ"},
          {501, 2, TK_KIND_BI, 1, B, 0, "BI"},
      });
  CheckReadsOfEveryChannel();
  CheckWritesOfStationChannels();

  // Written as the description says: the driver takes 60000, the BO under it
  // is not written; 65415 (save history) passes a double on to MO 3.
  f.PutBool(60000, true);
  EXPECT_EQ(f.Get(60000, TK_TYPE_BOOL).value[0], 0);
  f.Put(60000, TK_TYPE_U8, 2);
  EXPECT_EQ(f.data.HistoryRequestStation, 2);
  f.PutDouble(65415, 4.5);
  EXPECT_EQ(ChannelFixture::As<double>(f.Get(65415, TK_TYPE_DOUBLE)), 4.5);
}

TEST_F(ChannelInfoTest, DriverChannelWritesReadBack) {
  LoadExample();
  // Driver-wide channels whose write shows in their own reading: the
  // described writeType changes the value, every other type leaves it.
  for (uint32_t ch : {486u, 60022u, 65400u, 65401u, 65406u, 65410u, 65533u, 65534u, 65535u}) {
    const TkChannelInfo info = Describe(ch);
    ASSERT_EQ(info.kind, static_cast<uint32_t>(TK_KIND_DRIVER)) << ch;
    ASSERT_NE(info.writeType, 0u) << ch;
    for (uint32_t type : kWriteTypes) {
      if (type == info.writeType) continue;
      const TkValueRecord before = f.Get(ch, info.readType);
      f.Put(ch, type, type == TK_TYPE_DOUBLE ? 0x4000000000000000ull : 2);
      const TkValueRecord after = f.Get(ch, info.readType);
      EXPECT_EQ(std::memcmp(before.value, after.value, sizeof before.value), 0)
          << ch << " type " << type;
    }
    const TkValueRecord before = f.Get(ch, info.readType);
    // 2 (2.0 for a double): a station slot, a history kind and a true flag alike.
    f.Put(ch, info.writeType, info.writeType == TK_TYPE_DOUBLE ? 0x4000000000000000ull : 2);
    const TkValueRecord after = f.Get(ch, info.readType);
    EXPECT_NE(std::memcmp(before.value, after.value, sizeof before.value), 0) << ch;
  }
}

TEST_F(ChannelInfoTest, NothingWithoutAConfiguration) {
  // Stations in the block but no loaded file (no index): no description.
  StationRecord& s = f.AddStation("X");
  s.ChannelBI = 1, s.NumBinarIn = 4;
  TkChannelInfo info;
  EXPECT_FALSE(DescribeChannel(f.data, 1, info));
  EXPECT_FALSE(DescribeChannel(f.data, 65535, info));
  EXPECT_EQ(StationCount(f.data), 0u);
  TkStationInfo station;
  EXPECT_FALSE(DescribeStation(f.data, 1, station));
}

TEST_F(ChannelInfoTest, StationsOfTheExample) {
  LoadExample();
  ASSERT_EQ(StationCount(f.data), 3u);
  struct Row {
    uint32_t address, dialUp, count[6], first[6];
    std::string name;
  };
  const Row rows[] = {
      {1, 0, {16, 8, 8, 4, 2, 2}, {1, 97, 193, 257, 405, 305}, std::string("ČS Horní"_cp)},
      {2, 0, {8, 4, 4, 2, 3, 1}, {2001, 2101, 2201, 2301, 2401, 2451}, "VDJ Kopec"},
      {3, 1, {8, 2, 2, 1, 1, 1}, {1001, 1097, 1193, 1257, 1405, 1305}, std::string("ČOV Dolní"_cp)},
  };
  for (uint32_t slot = 1; slot <= 3; ++slot) {
    TkStationInfo info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_TRUE(DescribeStation(f.data, slot, info));
    const Row& r = rows[slot - 1];
    EXPECT_EQ(info.slot, slot);
    EXPECT_EQ(info.address, r.address);
    EXPECT_EQ(info.dialUp, r.dialUp);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(info.count[k], r.count[k]) << slot << " " << k;
      EXPECT_EQ(info.first[k], r.first[k]) << slot << " " << k;
    }
    EXPECT_EQ(std::string(info.name), r.name);
    EXPECT_EQ(info.name[255], '\0');
  }
  TkStationInfo info;
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_FALSE(DescribeStation(f.data, 0, info));
  EXPECT_FALSE(DescribeStation(f.data, 4, info));
  const TkStationInfo zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
}

TEST_F(ChannelInfoTest, EmptyRangeHasNoFirstChannel) {
  test::TempDir dir;
  Load(dir.Write("empty.par", ParameterFile(Station(5, "E", " CHANNEL_CT 3000\n", "1 0 0 0 0 0"))));
  TkStationInfo info;
  ASSERT_TRUE(DescribeStation(f.data, 1, info));
  EXPECT_EQ(info.count[3], 0u);
  EXPECT_EQ(info.first[3], 0u);  // CHANNEL_CT is set, but there are no counters
  EXPECT_EQ(info.count[0], 1u);
}

}  // namespace
}  // namespace tkdrv
