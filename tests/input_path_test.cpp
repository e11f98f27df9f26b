// GetInput and InputRequest: every channel kind in its one value type, every
// other type leaves the host's record unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/allocation.h"
#include "channel_fixture.h"
#include "host/channel_map.h"

namespace tkdrv {
namespace {

using test::ChannelFixture;

Real48 R(double v) {
  return Real48FromDouble(v);
}

// Asserts that the channel answers exactly the given type and leaves the
// record unchanged for every other one (2 .. 12). Returns the answer.
TkValueRecord OnlyType(ChannelFixture& f, uint32_t channel, uint32_t type) {
  // Every type from 2 to 12 except the expected one is tried. The record and a 300-byte buffer are
  // filled with known bytes first, so any write the channel makes for a type it should not answer
  // shows up as a difference.
  for (uint32_t other = 2; other <= 12; ++other) {
    if (other == type) continue;
    char buffer[300];
    std::memset(buffer, 0x5A, sizeof buffer);
    TkValueRecord r = ChannelFixture::Blank(other);
    // A text record carries a pointer to the host's buffer in its value bytes. Pointing it at the
    // 0x5A-filled buffer means a stray string copy would change buffer[0].
    if (other == TK_TYPE_TEXT) {
      char* p = buffer;
      std::memcpy(r.value, &p, sizeof p);
    }
    TkValueRecord before = r;
    ChannelGetInput(f.instance, channel, &r);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "channel " << channel << " type " << other;
    EXPECT_EQ(buffer[0], 0x5A) << "channel " << channel << " type " << other;
  }
  // Only the expected type may alter the record. Unchanged is the fixture's check against the
  // blank fill, so an answer that happens to equal the blank would also fail here.
  TkValueRecord r = f.Get(channel, type);
  EXPECT_FALSE(ChannelFixture::Unchanged(r)) << "channel " << channel << " type " << type;
  return r;
}

class InputPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The single station's channel ranges come from ConfigureApartChannels. As the comments in the
    // tests show, image index k of a kind appears at that kind's base channel plus k, so channel
    // 102 is BI 3, 201 is BO 2 and 303 is AI 4.
    StationRecord& s = f.AddStation("KOTELNA");
    test::ConfigureApartChannels(s);
  }
  StationRecord& S() { return f.Station(1); }
  ChannelFixture f;
};

TEST_F(InputPathTest, StationValuesInTheirTypes) {
  StationRecord& s = S();
  s.BinarInImage[2] = 1;
  s.BinarInImage[3] = 1;
  // A binary input reads as image XOR inversion. BI 4 is 1 XOR 1 = 0 and BI 5 is 0 XOR 1 = 1, as
  // the expectations for channels 103 and 104 check.
  s.BinarInXor[3] = 1;  // inverted
  s.BinarInXor[4] = 1;
  s.BinarOutImage[1] = 1;
  s.BinarOutXor[1] = 1;  // outputs are never inverted
  s.AnalogInImage[3] = R(12.5);
  s.Counters[1].Value = R(1234.0);
  s.MemoryInDefs[2].Value = R(-7.25);
  s.MemoryOutDefs[4].Value = R(3.0);
  s.NoAnswerCount = 11;
  s.ErrorInMessCount = 12;
  s.SilenceTimer = R(13.5);
  s.SleepTimer = R(14.0);
  s.ErrCounter = 15;
  s.MessageCount = 16;

  EXPECT_EQ(OnlyType(f, 102, TK_TYPE_BOOL).value[0], 1);  // BI 3
  EXPECT_EQ(OnlyType(f, 103, TK_TYPE_BOOL).value[0], 0);  // BI 4, 1 inverted
  EXPECT_EQ(OnlyType(f, 104, TK_TYPE_BOOL).value[0], 1);  // BI 5, 0 inverted
  EXPECT_EQ(OnlyType(f, 201, TK_TYPE_BOOL).value[0], 1);  // BO 2
  EXPECT_EQ(f.As<double>(OnlyType(f, 303, TK_TYPE_DOUBLE)), 12.5);
  EXPECT_EQ(f.As<double>(OnlyType(f, 401, TK_TYPE_DOUBLE)), 1234.0);
  EXPECT_EQ(f.As<double>(OnlyType(f, 452, TK_TYPE_DOUBLE)), -7.25);
  EXPECT_EQ(f.As<double>(OnlyType(f, 474, TK_TYPE_DOUBLE)), 3.0);
  // The integer counters and the Real48 timers share one answer type: each is delivered only as a
  // double.
  EXPECT_EQ(f.As<double>(OnlyType(f, 1000, TK_TYPE_DOUBLE)), 11);
  EXPECT_EQ(f.As<double>(OnlyType(f, 1010, TK_TYPE_DOUBLE)), 12);
  EXPECT_EQ(f.As<double>(OnlyType(f, 1020, TK_TYPE_DOUBLE)), 13.5);
  EXPECT_EQ(f.As<double>(OnlyType(f, 1030, TK_TYPE_DOUBLE)), 14);
  EXPECT_EQ(f.As<double>(OnlyType(f, 1040, TK_TYPE_DOUBLE)), 15);
  EXPECT_EQ(f.As<double>(OnlyType(f, 990, TK_TYPE_DOUBLE)), 16);
}

TEST_F(InputPathTest, StationFlagsAsBooleans) {
  StationRecord& s = S();
  // Each entry pairs a station flag byte with its channel. The flag is checked at 0 against every
  // type, then at 1 with the bool type only, so a channel stuck at a constant fails one of the
  // two.
  struct Flag {
    uint8_t* field;
    uint16_t channel;
  } flags[] = {
      {&s.NowComm, 1100},       {&s.CommError, 1110},       {&s.NewBinarIn, 1120},
      {&s.NewAnalogIn, 1130},   {&s.NewCounterIn, 1140},    {&s.NewMemoryIn, 1150},
      {&s.NewErrControl, 1160}, {&s.ModemConnecting, 1230}, {&s.ModemConnected, 1240},
      {&s.ActiveMessage, 1250},
  };
  for (const Flag& flag : flags) {
    *flag.field = 0;
    EXPECT_EQ(OnlyType(f, flag.channel, TK_TYPE_BOOL).value[0], 0) << flag.channel;
    *flag.field = 1;
    EXPECT_EQ(f.Get(flag.channel, TK_TYPE_BOOL).value[0], 1) << flag.channel;
  }
}

TEST_F(InputPathTest, OutputChannelsReadNothing) {
  // These channels are outputs only and must answer no type.
  for (uint16_t channel :
       {1060, 1070, 1080, 1090, 1170, 1180, 1190, 1200, 1210, 1220, 1260, 1510}) {
    for (uint32_t type = 2; type <= 12; ++type) {
      // Text and buffer are skipped here because the blank record carries no host pointer for
      // them.
      if (type == TK_TYPE_TEXT || type == TK_TYPE_BUFFER) continue;
      EXPECT_TRUE(ChannelFixture::Unchanged(f.Get(channel, type))) << channel << " " << type;
    }
  }
}

TEST_F(InputPathTest, TextsGoToTheHostsBuffer) {
  StationRecord& s = S();
  std::strcpy(s.VideoLines[2], "LINE THREE");
  char buffer[300];
  std::memset(buffer, 0x5A, sizeof buffer);
  char* p = buffer;
  TkValueRecord r = ChannelFixture::Blank(TK_TYPE_TEXT);
  std::memcpy(r.value, &p, sizeof p);
  ChannelGetInput(f.instance, 1052, &r);
  EXPECT_STREQ(buffer, "LINE THREE");
  EXPECT_EQ(buffer[255], 0);
  EXPECT_EQ(buffer[256], 0x5A);  // 256 bytes, no more

  std::memset(buffer, 0x5A, sizeof buffer);
  // Channel 1500 gives the station name, capped at 81 bytes: byte 80 is the terminator.
  ChannelGetInput(f.instance, 1500, &r);
  EXPECT_STREQ(buffer, "KOTELNA");
  EXPECT_EQ(buffer[80], 0);
  EXPECT_EQ(buffer[81], 0x5A);  // 81 bytes

  // A nil pointer is left alone.
  TkValueRecord nil = ChannelFixture::Blank(TK_TYPE_TEXT);
  // Zeroed value bytes make the text pointer null. Both calls must skip the copy, so this part
  // passes simply by not crashing.
  std::memset(nil.value, 0, sizeof nil.value);
  ChannelGetInput(f.instance, 1500, &nil);
  ChannelGetInput(f.instance, 1052, &nil);
}

TEST_F(InputPathTest, VariableAnswersBeforeTheStationMapInEveryType) {
  // The variable on channel 105 overlaps BI 6, and the variable's answer must win.
  TarvikVar& var = f.AddVariable(S(), 105, 1);  // inside the BI range
  S().BinarInImage[5] = 1;
  var.Value = -300.75f;
  struct Case {
    uint32_t type;
    uint64_t expected;
    int bytes;
  } cases[] = {
      {TK_TYPE_U8, static_cast<uint8_t>(-300), 1},   {TK_TYPE_I8, static_cast<uint8_t>(-300), 1},
      {TK_TYPE_U16, static_cast<uint16_t>(-300), 2}, {TK_TYPE_I16, static_cast<uint16_t>(-300), 2},
      {TK_TYPE_U32, static_cast<uint32_t>(-300), 4}, {TK_TYPE_I32, static_cast<uint32_t>(-300), 4},
  };
  for (const Case& c : cases) {
    TkValueRecord r = f.Get(105, c.type);
    uint64_t got = 0;
    std::memcpy(&got, r.value, c.bytes);
    EXPECT_EQ(got, c.expected) << c.type;
    // Bytes past the value's width keep the fixture's 0xA5 fill, so a wider store than the type
    // allows is caught.
    EXPECT_EQ(r.value[c.bytes], 0xA5) << c.type;  // nothing beyond the value
  }
  EXPECT_EQ(f.As<float>(f.Get(105, TK_TYPE_FLOAT)), -300.75f);
  EXPECT_EQ(f.As<double>(f.Get(105, TK_TYPE_DOUBLE)), -300.75);
  // The bool answer follows the variable, not the BI at the same channel: 0 for -300.75 and 1 for
  // 1.0.
  EXPECT_EQ(f.Get(105, TK_TYPE_BOOL).value[0], 0);  // the BI would say 1
  var.Value = 1.0f;
  EXPECT_EQ(f.Get(105, TK_TYPE_BOOL).value[0], 1);
  EXPECT_TRUE(ChannelFixture::Unchanged(f.Get(105, TK_TYPE_BUFFER)));

  var.Text = std::string("0123456789012345678901234567890123456789");
  char buffer[64];
  std::memset(buffer, 0x5A, sizeof buffer);
  char* p = buffer;
  TkValueRecord r = ChannelFixture::Blank(TK_TYPE_TEXT);
  std::memcpy(r.value, &p, sizeof p);
  // The 40-character text arrives as its first 33 characters plus the terminator.
  ChannelGetInput(f.instance, 105, &r);
  EXPECT_EQ(std::string(buffer), "012345678901234567890123456789012");  // 33 characters
}

TEST_F(InputPathTest, MemoryBlockElementsByTheirType) {
  // A block at address 100 maps its six items to channels 5000 to 5005 and keeps 5100 as its read
  // channel. Item type n from 1 to 6 answers U8, U16, I16, U32, I32 and double, in that order.
  MemoryBlock& b =
      f.AddBlock(S(), 100, 5000, 5100, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}});
  b.ItemValues[0].assign(std::string_view("\xFE\0\0\0", 4));
  b.ItemValues[1].assign(std::string_view("\x34\x12\0\0", 4));
  // Worked examples: FF FF read as I16 is -1, and FE FF FF FF read as I32 is -2. Both check sign
  // extension from little-endian bytes.
  b.ItemValues[2].assign(std::string_view("\xFF\xFF\0\0", 4));
  b.ItemValues[3].assign(std::string_view("\x78\x56\x34\x12", 4));
  b.ItemValues[4].assign(std::string_view("\xFE\xFF\xFF\xFF", 4));
  b.ItemValues[5].assign(std::string_view("\x43\x40\x00", 3));  // 10.0
  EXPECT_EQ(f.As<uint8_t>(OnlyType(f, 5000, TK_TYPE_U8)), 0xFE);
  EXPECT_EQ(f.As<uint16_t>(OnlyType(f, 5001, TK_TYPE_U16)), 0x1234);
  EXPECT_EQ(f.As<int16_t>(OnlyType(f, 5002, TK_TYPE_I16)), -1);
  EXPECT_EQ(f.As<uint32_t>(OnlyType(f, 5003, TK_TYPE_U32)), 0x12345678u);
  EXPECT_EQ(f.As<int32_t>(OnlyType(f, 5004, TK_TYPE_I32)), -2);
  EXPECT_EQ(f.As<double>(OnlyType(f, 5005, TK_TYPE_DOUBLE)), 10.0);
  // The block's read channel must stay silent for every type, even though it lies inside the
  // block's range.
  for (uint32_t type = 2; type <= 12; ++type)
    EXPECT_TRUE(ChannelFixture::Unchanged(f.Get(5100, type))) << type;  // the block's read channel
}

TEST_F(InputPathTest, HistoryRowsAndBits) {
  // HistoryRowIndex counts from 1, so index 5 selects HistoryRows[4].
  HistoryRow& row = f.data.HistoryRows[4];
  const uint8_t date[7] = {12, 5, 24, 13, 45, 30, 7};
  std::memcpy(row.DateTime, date, 7);
  row.Values[0].assign(std::string_view("\x43\x40\x00", 3));  // 10.0
  row.Values[7].assign(std::string_view("\xC0\x00\x00", 3));  // -1.0
  row.Values[1].assign(std::string_view("\x01\x80\x00", 3));
  f.data.HistoryRowIndex = 5;
  // The six date channels give the first six DateTime bytes. The seventh byte is not read through
  // them.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(OnlyType(f, TK_CH_HISTORY_ROW_DATE + i, TK_TYPE_U8).value[0], date[i]) << i;
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_HISTORY_ROW_VALUE, TK_TYPE_DOUBLE)), 10.0);
  EXPECT_EQ(f.As<double>(f.Get(TK_CH_HISTORY_ROW_VALUE + 7, TK_TYPE_DOUBLE)), -1.0);
  // Bits of value 2 (w = 24 ..47): byte 0 bit 0 is 1, byte 1 bit 7 is 1.
  EXPECT_EQ(OnlyType(f, TK_CH_HISTORY_ROW_BIT + 24, TK_TYPE_BOOL).value[0], 1);
  EXPECT_EQ(f.Get(TK_CH_HISTORY_ROW_BIT + 25, TK_TYPE_BOOL).value[0], 0);
  EXPECT_EQ(f.Get(TK_CH_HISTORY_ROW_BIT + 24 + 15, TK_TYPE_BOOL).value[0], 1);
  EXPECT_EQ(f.Get(TK_CH_HISTORY_ROW_BIT + 24 + 14, TK_TYPE_BOOL).value[0], 0);
  // Value 8 is C0 00 00: w = 7 * 24 + 7 is the sign bit.
  EXPECT_EQ(f.Get(TK_CH_HISTORY_ROW_BIT + 7 * 24 + 7, TK_TYPE_BOOL).value[0], 1);
  // w = 191 is value 8, byte 2, bit 7. That byte is 00, so the answer is 0.
  EXPECT_EQ(f.Get(TK_CH_HISTORY_ROW_BIT + 191, TK_TYPE_BOOL).value[0], 0);
}

TEST_F(InputPathTest, DriverWideValues) {
  DataBlock& d = f.data;
  d.CycleTime = 0.125;
  d.HdbStation = 1;
  d.HdbKind = 3;
  d.HdbStationUserPos = 4000;
  d.HdbTop = 4100;
  d.HdbVar13 = -5;
  d.HdbCapacity = 6500;
  d.HdbState = 255;
  d.HdbElapsed = R(2.5);
  d.HdbTimeout = R(600);
  d.HdbUserPos = 77;
  d.ForceValue = R(4.5);
  d.ForceAddress = 1096;
  d.ForceEnable = 1;
  d.HistoryBusy = 1;
  d.HistoryFileSaved = 1;
  for (int i = 0; i < 6; ++i) d.HdbPosDateTime[i] = static_cast<uint16_t>(10 + i);

  // Each driver-wide field answers in one fixed type. The Real48 fields (elapsed time, time-out,
  // force value) come out as doubles, and the position fields come out as unsigned words.
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_CYCLE_TIME, TK_TYPE_DOUBLE)), 0.125);
  EXPECT_EQ(f.As<int16_t>(OnlyType(f, TK_CH_HDB_STATION, TK_TYPE_I16)), 1);
  EXPECT_EQ(f.As<int16_t>(OnlyType(f, TK_CH_HDB_KIND, TK_TYPE_I16)), 3);
  EXPECT_EQ(f.As<uint32_t>(OnlyType(f, TK_CH_HDB_STATION_USER_POS, TK_TYPE_U32)), 4000u);
  EXPECT_EQ(f.As<uint32_t>(OnlyType(f, TK_CH_HDB_TOP, TK_TYPE_U32)), 4100u);
  EXPECT_EQ(f.As<int16_t>(OnlyType(f, TK_CH_HDB_STATE, TK_TYPE_I16)), 255);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_HDB_ELAPSED, TK_TYPE_DOUBLE)), 2.5);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_HDB_TIMEOUT, TK_TYPE_DOUBLE)), 600);
  EXPECT_EQ(f.As<int32_t>(OnlyType(f, TK_CH_HDB_VAR13, TK_TYPE_I32)), -5);
  EXPECT_EQ(f.As<uint16_t>(OnlyType(f, TK_CH_HDB_USER_POS, TK_TYPE_U16)), 77);
  EXPECT_EQ(f.As<int32_t>(OnlyType(f, TK_CH_HDB_CAPACITY, TK_TYPE_I32)), 6500);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(f.As<uint16_t>(OnlyType(f, TK_CH_HDB_POS_DATE + i, TK_TYPE_U16)), 10 + i);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_FORCE_VALUE, TK_TYPE_DOUBLE)), 4.5);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_FORCE_ADDRESS, TK_TYPE_DOUBLE)), 1096);
  EXPECT_EQ(OnlyType(f, TK_CH_FORCE_ENABLE, TK_TYPE_BOOL).value[0], 1);
  EXPECT_EQ(OnlyType(f, TK_CH_HISTORY_BUSY, TK_TYPE_BOOL).value[0], 1);
  EXPECT_EQ(OnlyType(f, TK_CH_HISTORY_SAVED, TK_TYPE_BOOL).value[0], 1);

  // 65532: type byte 9 at offset 4, word 66 at 5, the pointer at 7 (unaligned).
  uint8_t hostBuffer[16];
  d.HostBuffer = hostBuffer;
  TkValueRecord r = OnlyType(f, TK_CH_HOST_BUFFER, TK_TYPE_BUFFER);
  EXPECT_EQ(r.value[0], 9);
  uint16_t word;
  std::memcpy(&word, r.value + 1, 2);
  EXPECT_EQ(word, 66);
  uint8_t* pointer;
  // memcpy is used because the pointer sits at an unaligned offset in the answer.
  std::memcpy(&pointer, r.value + 3, sizeof pointer);
  EXPECT_EQ(pointer, hostBuffer);
}

TEST_F(InputPathTest, DriverWideChannelsStopEvenWhenAStationClaimsThem) {
  // The station's AI range 65399 to 65402 overlaps driver-wide channels. The driver-wide map is
  // consulted first, so AI 1's 99 never answers there.
  S().ChannelAI = 65399;  // AI 1..4 on 65399..65402
  S().AnalogInImage[0] = R(99);
  f.data.CycleTime = 0.5;
  EXPECT_EQ(f.As<double>(f.Get(TK_CH_CYCLE_TIME, TK_TYPE_DOUBLE)), 0.5);
  EXPECT_TRUE(
      ChannelFixture::Unchanged(f.Get(TK_CH_HDB_STATION, TK_TYPE_DOUBLE)));  // 65400 is I16 only
}

TEST_F(InputPathTest, UserPositionRecordOnlyUnderItsConditions) {
  DataBlock& d = f.data;
  StationRecord& s = S();
  // The image holds 50000 records of 10 bytes each. Record 49999, the last one, starts at byte
  // 499990.
  s.HistoryBuffer = AllocateBytes(kHistoryImageBytes);
  // Record 49999: word 0 = 0x1234, time 0x01020304, sample 2.5f.
  uint8_t* rec = s.HistoryBuffer + 49999 * 10;
  const float sample = 2.5f;
  const uint8_t bytes[6] = {0x34, 0x12, 0x04, 0x03, 0x02, 0x01};
  std::memcpy(rec, bytes, 6);
  std::memcpy(rec + 6, &sample, 4);
  d.HdbStation = 1;
  d.HdbUserPos = 49999;
  // The three record channels read the word, time and sample of record HdbUserPos straight from
  // the station's image.
  EXPECT_EQ(f.As<uint16_t>(OnlyType(f, TK_CH_HDB_RECORD_WORD, TK_TYPE_U16)), 0x1234);
  EXPECT_EQ(f.As<uint32_t>(OnlyType(f, TK_CH_HDB_RECORD_TIME, TK_TYPE_U32)), 0x01020304u);
  EXPECT_EQ(f.As<float>(OnlyType(f, TK_CH_HDB_RECORD_VALUE, TK_TYPE_FLOAT)), 2.5f);
  // An infinity is no number: -1.0.
  const uint32_t infinity = 0x7F800000;
  // A non-finite sample is reported as -1.0 instead of being passed on.
  std::memcpy(rec + 6, &infinity, 4);
  EXPECT_EQ(f.As<float>(f.Get(TK_CH_HDB_RECORD_VALUE, TK_TYPE_FLOAT)), -1.0f);

  // Each case below breaks exactly one precondition, and all three record channels must then
  // answer nothing. The preconditions are: a position under 50000, no write of the image in
  // progress, a station number from 1 to StationCount, and an existing image.
  auto silent = [&](const char* why) {
    EXPECT_TRUE(ChannelFixture::Unchanged(f.Get(TK_CH_HDB_RECORD_WORD, TK_TYPE_U16))) << why;
    EXPECT_TRUE(ChannelFixture::Unchanged(f.Get(TK_CH_HDB_RECORD_TIME, TK_TYPE_U32))) << why;
    EXPECT_TRUE(ChannelFixture::Unchanged(f.Get(TK_CH_HDB_RECORD_VALUE, TK_TYPE_FLOAT))) << why;
  };
  d.HdbUserPos = 50000;
  silent("HdbUserPos 50000");
  d.HdbUserPos = 49999;
  d.HdbWriting = 1;
  silent("HdbWriting");
  d.HdbWriting = 0;
  d.HdbStation = 2;
  silent("HdbStation beyond StationCount");
  d.HdbStation = 0;
  silent("HdbStation 0");
  d.HdbStation = 1;
  // After the image is freed, the record channels must not read it.
  FreeBytes(s.HistoryBuffer, kHistoryImageBytes);
  silent("no history image");
}

TEST_F(InputPathTest, StatisticsOnlyWhenNoStationClaimsTheChannel) {
  DataBlock& d = f.data;
  d.FramesSent = R(42);
  d.FramesReceived = R(41);
  d.FramesValid = R(40);
  d.SinceLastAnswer = R(1.5);
  d.AnswerTimer = R(0.25);
  d.GlobalSleep = R(3);
  d.CurrentType = 7;
  d.CurrentStation = 9;
  d.CommState = 2;
  // One write and two reads are queued, so the all-queued count is 3 and the write count is 1.
  InsertRequest(d, d.WriteQueue, 1, nullptr, {}, 1, 4);
  InsertRequest(d, d.ReadQueue, 1, nullptr, {}, 1, 0);
  InsertRequest(d, d.ReadQueue, 1, nullptr, {}, 1, 2);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_FRAMES_SENT, TK_TYPE_DOUBLE)), 42);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_RESERVED_488, TK_TYPE_DOUBLE)), 0);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_SINCE_LAST_ANSWER, TK_TYPE_DOUBLE)), 1.5);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_QUEUED_ALL, TK_TYPE_DOUBLE)), 3);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_CURRENT_TYPE, TK_TYPE_DOUBLE)), 7);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_GLOBAL_SLEEP, TK_TYPE_DOUBLE)), 3);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_FRAMES_RECEIVED, TK_TYPE_DOUBLE)), 41);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_CURRENT_STATION, TK_TYPE_DOUBLE)), 9);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_COMM_STATE, TK_TYPE_DOUBLE)), 2);
  // The memory channel reports the allocator's byte count, narrowed to I32.
  EXPECT_EQ(f.As<int32_t>(OnlyType(f, TK_CH_MEMORY, TK_TYPE_I32)),
            static_cast<int32_t>(AllocatedBytes()));
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_QUEUED_WRITES, TK_TYPE_DOUBLE)), 1);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_FRAMES_VALID, TK_TYPE_DOUBLE)), 40);
  EXPECT_EQ(f.As<double>(OnlyType(f, TK_CH_ANSWER_TIMER, TK_TYPE_DOUBLE)), 0.25);
  // The blocked-inputs channel answers no double, unlike the statistics around it.
  EXPECT_TRUE(ChannelFixture::Unchanged(f.Get(TK_CH_INPUTS_BLOCKED, TK_TYPE_DOUBLE)));

  // Once a station's AI range starts at 486, that channel belongs to the station. It answers the
  // station's AI 1 (5) instead of the frames-sent count.
  S().ChannelAI = 486;
  S().AnalogInImage[0] = R(5);
  EXPECT_EQ(f.As<double>(f.Get(TK_CH_FRAMES_SENT, TK_TYPE_DOUBLE)), 5);  // the station's AI 1
}

TEST_F(InputPathTest, UnknownChannelLeavesTheRecord) {
  // The list probes values just past the ends of mapped ranges, as well as points between them.
  for (uint16_t channel :
       {500, 59999, 60019, 60020, 60023, 60099, 60292, 65407, 65408, 65415, 65531}) {
    for (uint32_t type = 2; type <= 10; ++type)
      EXPECT_TRUE(ChannelFixture::Unchanged(f.Get(channel, type))) << channel << " " << type;
  }
}

TEST_F(InputPathTest, InputRequestQueuesOneReadPerVariable) {
  StationRecord& s = S();
  TarvikVar& read = f.AddVariable(s, 700, 1, 0x10, 0x20, 0x30);
  f.AddVariable(s, 701, 2, 0x10, 0x20, 0x31);     // WRITE: ignored
  f.AddVariable(s, 702, 3, 0x10, 0x20, 0x32, 7);  // BIDIR STRING: eight reads
  (void)read;
  // A queued entry for some other request keeps the queue non-empty, so the tests below exercise
  // the duplicate search instead of an empty queue.
  InsertRequest(f.data, f.data.ReadQueue, 1, nullptr, {}, 1, 0);  // something at the head
  ChannelInputRequest(f.instance, 700);
  // A second request for the same variable finds its read already waiting and adds nothing. The
  // write-only variable on 701 queues nothing at all.
  ChannelInputRequest(f.instance, 700);
  ChannelInputRequest(f.instance, 701);
  auto reads = f.Reads();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1], (test::QueuedRequest{1, 16, 0, "\x10\x20\x30", nullptr}));

  // The bidirectional string variable queues eight reads, which takes the count from 2 to 10.
  ChannelInputRequest(f.instance, 702);
  EXPECT_EQ(f.Reads().size(), 10u);
  ChannelInputRequest(f.instance, 702);  // the first item is already waiting
  EXPECT_EQ(f.Reads().size(), 10u);

  // A merged entry also counts, but only at a group boundary.
  ClearQueue(f.data, f.data.ReadQueue);
  // The address 10 20 30 starts at offset 1 of the merged bytes, not at a multiple of three, so it
  // does not count as waiting. The first request queues a read, and the second finds that one.
  InsertRequest(f.data, f.data.ReadQueue, 1, nullptr, std::string("\x00\x10\x20\x30\x40\x50", 6), 0,
                16);
  ChannelInputRequest(f.instance, 700);
  EXPECT_EQ(f.Reads().size(), 2u);
  ChannelInputRequest(f.instance, 700);
  EXPECT_EQ(f.Reads().size(), 2u);
}

TEST_F(InputPathTest, InputRequestHonoursBlockAndSleep) {
  f.AddVariable(S(), 700, 1);
  // A request is dropped while inputs are blocked or while the station's sleep timer runs. Once
  // both are cleared, one read is queued.
  f.data.InputsBlocked = 1;
  ChannelInputRequest(f.instance, 700);
  EXPECT_TRUE(f.Reads().empty());
  f.data.InputsBlocked = 0;
  S().SleepTimer = R(10);
  ChannelInputRequest(f.instance, 700);
  EXPECT_TRUE(f.Reads().empty());
  S().SleepTimer = R(0);
  ChannelInputRequest(f.instance, 700);
  EXPECT_EQ(f.Reads().size(), 1u);
  // Channel 100 is a BI, not a variable, so nothing is queued.
  ChannelInputRequest(f.instance, 100);  // not a variable
  EXPECT_EQ(f.Reads().size(), 1u);
}

// The driver thread changes an analog value while the host reads it: the host
// sees either the old or the new value, never a mixture of both.
TEST_F(InputPathTest, ValuesAreDeliveredWhole) {
  StationRecord& s = S();
  const Real48 a = R(1.0 / 3.0), b = R(-123456.789);
  s.AnalogInImage[0] = a;
  std::atomic<bool> stop{false};
  // The writer changes the six bytes one at a time under ImageLock, yielding between them to widen
  // the window. A reader that did not take the same lock would often see half of each value.
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      const Real48& v = (i & 1) ? a : b;
      std::lock_guard lock(s.ImageLock);
      for (int k = 0; k < 6; ++k) {
        s.AnalogInImage[0].bytes[k] = v.bytes[k];
        std::this_thread::yield();
      }
    }
  });
  int mixed = 0;
  for (int i = 0; i < 20000; ++i) {
    const double v = f.As<double>(f.Get(300, TK_TYPE_DOUBLE));
    // A mixture decodes to neither value, so it is counted. Any count above 0 fails the test.
    if (v != Real48ToDouble(a) && v != Real48ToDouble(b)) ++mixed;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace tkdrv
