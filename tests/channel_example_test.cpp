// The channel paths over the example parameter file: standard and own channel
// layouts, station variables, a memory block and a dial-up station.
#include <gtest/gtest.h>

#include <cstring>

#include "base/win1250.h"
#include "channel_fixture.h"
#include "config/parameter_file.h"
#include "host/lifecycle.h"

namespace tkdrv {
namespace {

using test::ChannelFixture;
using test::QueuedRequest;

class ChannelExampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int s = 0; s < kMaxStations; ++s) {
      f.data.Stations[s] = New<StationRecord>();
      SetStationDefaults(*f.data.Stations[s], s + 1);
    }
    // A named string: assigning the temporary straight to the short string
    // makes GCC 12 at -O2 report a false out-of-bounds copy (-Warray-bounds)
    // once the source path is longer than a short std::string holds.
    const std::string path = std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par";
    f.data.ParamFileName = path;
    ASSERT_TRUE(LoadParameterFile(f.instance)) << f.data.ErrorText;
    ResetStationImages(f.data);
    ASSERT_EQ(f.data.StationCount, 3);
    f.events.Clear();
  }
  std::string Text(uint16_t channel) {
    char buffer[300] = {};
    char* p = buffer;
    TkValueRecord r = ChannelFixture::Blank(TK_TYPE_TEXT);
    std::memcpy(r.value, &p, sizeof p);
    ChannelGetInput(f.instance, channel, &r);
    return buffer;
  }
  ChannelFixture f;
};

TEST_F(ChannelExampleTest, StandardLayoutOfSlotOne) {
  StationRecord& s1 = f.Station(1);
  s1.BinarInImage[2] = 1;  // BI 3 is inverted by BINAR_IN_XOR 3 4
  s1.BinarInImage[4] = 1;
  EXPECT_EQ(f.Get(3, TK_TYPE_BOOL).value[0], 0);
  EXPECT_EQ(f.Get(4, TK_TYPE_BOOL).value[0], 1);
  EXPECT_EQ(f.Get(5, TK_TYPE_BOOL).value[0], 1);
  EXPECT_TRUE(ChannelFixture::Unchanged(f.Get(17, TK_TYPE_BOOL)));  // beyond 16 inputs
  s1.AnalogInImage[7] = Real48FromDouble(3.25);
  EXPECT_EQ(f.As<double>(f.Get(200, TK_TYPE_DOUBLE)), 3.25);

  f.PutBool(97, true);   // BO 1 of slot 1
  f.PutBool(460, true);  // out_read_AImeldor (b + 460)
  EXPECT_EQ(f.Writes(), (std::vector<QueuedRequest>{{1, 4, 1, "", nullptr}}));
  EXPECT_EQ(f.Reads(), (std::vector<QueuedRequest>{{1, 7, 1, "", nullptr}}));

  // Channel 0: slot 1's name channel is unset (0) and is the first test to hold it.
  EXPECT_EQ(Text(0), "ČS Horní"_cp);
}

TEST_F(ChannelExampleTest, OwnChannelsVariablesAndBlock) {
  f.Station(2).BinarInImage[0] = 1;
  EXPECT_EQ(f.Get(2001, TK_TYPE_BOOL).value[0], 1);
  EXPECT_EQ(Text(2551), "VDJ Kopec");

  f.PutBool(2520, true);
  EXPECT_EQ(f.Reads(), (std::vector<QueuedRequest>{{2, 0, 1, "", nullptr}}));
  EXPECT_EQ(f.Lines().back(), "VDJ Kopec - BI");
  ClearQueue(f.data, f.data.ReadQueue);

  // The rest of the inputs, as the host asks for them while the ring is off:
  // analog inputs from the station's memory, counters, and the memory inputs
  // in one block read.
  f.PutBool(2522, true);
  EXPECT_EQ(f.Lines().back(), "VDJ Kopec - AI tarvik");
  f.PutBool(2523, true);
  f.PutBool(2524, true);
  EXPECT_EQ(f.Lines().back(), "VDJ Kopec -  3 x MI");
  EXPECT_EQ(f.Reads(),
            (std::vector<QueuedRequest>{
                {2, 1, 1, "", nullptr}, {2, 2, 1, "", nullptr}, {2, 6, 1, "", nullptr}}));
  ClearQueue(f.data, f.data.ReadQueue);

  ChannelInputRequest(f.instance, 2600);  // READ REAL at 01 00 10
  ChannelInputRequest(f.instance, 2601);  // WRITE: nothing to read
  EXPECT_EQ(f.Reads(),
            (std::vector<QueuedRequest>{{2, 16, 0, std::string("\x01\x00\x10", 3), nullptr}}));
  ClearQueue(f.data, f.data.ReadQueue);

  f.Put(2601, TK_TYPE_U16, 1234);
  EXPECT_EQ(f.Lines().back(), "VDJ Kopec - QQ[01.00.14]=1234.00");
  EXPECT_EQ(f.Writes(), (std::vector<QueuedRequest>{
                            {2, 15, 0, std::string("\x01\x00\x14\xD2\x04\x00\x00", 7), nullptr}}));
  ClearQueue(f.data, f.data.WriteQueue);

  f.Put(2700, TK_TYPE_U16, 5);  // WORD INPUT: never written
  f.PutDouble(2701, -1.0);      // REAL OUTPUT
  ASSERT_EQ(f.Writes().size(), 1u);
  EXPECT_EQ(f.Writes()[0].Type, 18);
  EXPECT_EQ(f.Writes()[0].Param, 2);
  EXPECT_EQ(f.Writes()[0].Data, std::string("\xC0\x00\x00", 3));
  f.PutBool(2699, true);
  EXPECT_EQ(f.Reads().back().Type, 17);
}

TEST_F(ChannelExampleTest, DialUpStationKeepsItsOutputs) {
  f.PutBool(1000 + 97, true);  // BO 1 of slot 3, which has a telephone number
  EXPECT_EQ(f.Station(3).BinarOutImage[0], 1);
  EXPECT_TRUE(f.Writes().empty());
  EXPECT_EQ(f.Lines().back(), "ČOV Dolní - BO1=1"_cp);
  // Forcing: 1001 + 95 is BI 96 of slot 3.
  f.PutDouble(TK_CH_FORCE_VALUE, 1);
  f.PutDouble(TK_CH_FORCE_ADDRESS, 1096);
  f.PutBool(TK_CH_FORCE_ENABLE, true);
  EXPECT_EQ(f.Station(3).BinarInImage[95], 1);
}

}  // namespace
}  // namespace tkdrv
