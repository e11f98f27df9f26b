// The channel map: every test in its order, ranges, the first station wins.
#include "host/channel_map.h"

#include <gtest/gtest.h>

#include "channel_fixture.h"

namespace tkdrv {
namespace {

using test::ChannelFixture;

using test::ConfigureApartChannels;

// Each case gives a channel and the kind that MapChannel must report for the one station set up by
// ConfigureApartChannels. An index of 0 means the index is not checked, so status channels, Name
// and CallCode are matched on kind alone.
TEST(ChannelMapTest, EveryTestGivesItsKindAndIndex) {
  ChannelFixture f;
  ConfigureApartChannels(f.AddStation());
  struct Case {
    uint16_t channel;
    int kind, index;
  } cases[] = {
      {100, kKindBI, 1},
      {115, kKindBI, 16},
      {200, kKindBO, 1},
      {207, kKindBO, 8},
      {302, kKindAI, 3},
      {401, kKindCT, 2},
      {452, kKindMI, 3},
      {474, kKindMO, 5},
      {1000, kKindErrorNoAnswer, 0},
      {990, kKindMsgCounter, 0},
      {1010, kKindErrorInMess, 0},
      {1020, kKindSilenceTime, 0},
      {1030, kKindSleepTime, 0},
      {1040, kKindErrCount, 0},
      {1050, kKindVideo, 1},
      {1053, kKindVideo, 4},
      {1060, kKindOutReadAImeldor, 0},
      {1070, kKindOutReadCT, 0},
      {1080, kKindOutWriteBO, 0},
      {1090, kKindOutWriteMO, 0},
      {1100, kKindInNowComm, 0},
      {1110, kKindInLastComErr, 0},
      {1120, kKindBiNewBI, 0},
      {1130, kKindBiNewAI, 0},
      {1140, kKindBiNewCT, 0},
      {1150, kKindBiNewMI, 0},
      {1160, kKindBiNewErrControl, 0},
      {1170, kKindOutWriteRestart, 0},
      {1180, kKindOutReadBI, 0},
      {1190, kKindOutReadKI, 0},
      {1200, kKindOutWriteKO, 0},
      {1210, kKindOutReadAI, 0},
      {1220, kKindOutConnectModem, 0},
      {1230, kKindInConnectingModem, 0},
      {1240, kKindInConnectedModem, 0},
      {1250, kKindInActiveMessage, 0},
      {1260, kKindOutWriteAllBoMo, 0},
      {1500, kKindName, 0},
      {1510, kKindCallCode, 0},
  };
  for (const Case& c : cases) {
    ChannelMatch m;
    ASSERT_TRUE(MapChannel(f.data, c.channel, m)) << c.channel;
    // The only station is reported as 1, so Station counts from one.
    EXPECT_EQ(m.Station, 1) << c.channel;
    EXPECT_EQ(m.Kind, c.kind) << c.channel;
    if (c.index) {
      EXPECT_EQ(m.Index, c.index) << c.channel;
    }
  }
  // Just outside the ranges, and beyond the fourth Video line.
  for (uint16_t channel : {99, 116, 208, 304, 402, 453, 475, 1054, 65000}) {
    ChannelMatch m;
    EXPECT_FALSE(MapChannel(f.data, channel, m)) << channel;
  }
}

TEST(ChannelMapTest, OverlappingRangesAnswerInTheFixedOrder) {
  ChannelFixture f;
  StationRecord& s = f.AddStation();
  ConfigureApartChannels(s);
  s.ChannelBO = 110;                     // BO 1..6 share 110..115 with BI 11..16
  s.ChannelMI = 470;                     // MI over MO: MO is tested first
  s.StatusChannels[kErrorInMess] = 990;  // MsgCounter is tested before ErrorInMess
  ChannelMatch m;
  // Channel 112 lies in both BI and BO. BI is tested first, so it wins with index 13 (112 − 100 +
  // 1). Channel 116, past BI's last line at 115, is BO index 7 (116 − 110 + 1).
  ASSERT_TRUE(MapChannel(f.data, 112, m));
  EXPECT_EQ(m.Kind, kKindBI);
  EXPECT_EQ(m.Index, 13);
  ASSERT_TRUE(MapChannel(f.data, 116, m));
  EXPECT_EQ(m.Kind, kKindBO);
  EXPECT_EQ(m.Index, 7);
  // Channel 471 lies in both the MO and the moved MI range, and MO answers.
  ASSERT_TRUE(MapChannel(f.data, 471, m));
  EXPECT_EQ(m.Kind, kKindMO);
  ASSERT_TRUE(MapChannel(f.data, 990, m));
  EXPECT_EQ(m.Kind, kKindMsgCounter);
}

TEST(ChannelMapTest, ACountOfZeroHasNoChannels) {
  ChannelFixture f;
  StationRecord& s = f.AddStation();
  ConfigureApartChannels(s);
  s.NumBinarIn = 0;
  ChannelMatch m;
  // With NumBinarIn at 0 the BI range is empty, although ChannelBI still names 100, so channel 100
  // maps to nothing.
  EXPECT_FALSE(MapChannel(f.data, 100, m));
}

TEST(ChannelMapTest, ChannelZeroIsErrorNoAnswerOfTheFirstStationNotCoveringIt) {
  ChannelFixture f;
  StationRecord& s1 = f.AddStation();
  s1.ChannelBI = 0, s1.NumBinarIn = 8;  // covers 0
  StationRecord& s2 = f.AddStation();   // every channel unset
  (void)s2;
  ChannelMatch m;
  // While BI covers 0 to 7, channel 0 is BI. Once the count is 0, slot 1's unset ErrorNoAnswer
  // channel answers instead, so slot 1 still wins over slot 2, whose channels are also all unset.
  ASSERT_TRUE(MapChannel(f.data, 0, m));
  EXPECT_EQ(m.Station, 1);
  EXPECT_EQ(m.Kind, kKindBI);
  s1.NumBinarIn = 0;
  ASSERT_TRUE(MapChannel(f.data, 0, m));
  EXPECT_EQ(m.Station, 1);
  EXPECT_EQ(m.Kind, kKindErrorNoAnswer);
  // Unset Video spans 0..3: channel 2 is Video line 3 of an unconfigured station.
  ASSERT_TRUE(MapChannel(f.data, 2, m));
  EXPECT_EQ(m.Kind, kKindVideo);
  EXPECT_EQ(m.Index, 3);
}

TEST(ChannelMapTest, TheLowerSlotWinsASharedChannel) {
  ChannelFixture f;
  ConfigureApartChannels(f.AddStation());
  ConfigureApartChannels(f.AddStation());
  ConfigureApartChannels(f.AddStation());
  f.Station(1).NumBinarIn = 0;  // slot 1 no longer claims 100
  ChannelMatch m;
  ASSERT_TRUE(MapChannel(f.data, 100, m));
  // Slot 1 no longer claims 100, so slot 2, which has the same ranges, answers before slot 3.
  EXPECT_EQ(m.Station, 2);
  // Slots beyond StationCount are not searched.
  f.data.StationCount = 1;
  // Only slot 1 is searched now, and its empty BI range leaves 100 unmapped.
  EXPECT_FALSE(MapChannel(f.data, 100, m));
}

TEST(ChannelMapTest, MemoryBlocksInListOrder) {
  ChannelFixture f;
  StationRecord& s = f.AddStation();
  ConfigureApartChannels(s);
  // As the lookups below show, the third argument is the first element channel and the fourth is
  // the block's read channel. b1's two elements are on 5000 and 5001, and b2's three are on 5001
  // to 5003.
  MemoryBlock& b1 = f.AddBlock(s, 100, 5000, 5100, {{2, 1}, {6, 2}});
  MemoryBlock& b2 = f.AddBlock(s, 200, 5001, 5200, {{1, 3}, {1, 3}, {1, 3}});
  ChannelMatch m;
  ASSERT_TRUE(MapChannel(f.data, 5100, m));
  EXPECT_EQ(m.Kind, kKindBlockRead);
  EXPECT_EQ(m.Block, &b1);
  ASSERT_TRUE(MapChannel(f.data, 5001, m));  // b1 element 2 hides b2 element 1
  EXPECT_EQ(m.Kind, kKindBlockElement);
  EXPECT_EQ(m.Block, &b1);
  EXPECT_EQ(m.Index, 2);
  // 5003 is b2's third element, past b1's last one, and 5004 is past both blocks.
  ASSERT_TRUE(MapChannel(f.data, 5003, m));
  EXPECT_EQ(m.Block, &b2);
  EXPECT_EQ(m.Index, 3);
  EXPECT_FALSE(MapChannel(f.data, 5004, m));
  ASSERT_TRUE(MapChannel(f.data, 5200, m));
  EXPECT_EQ(m.Kind, kKindBlockRead);
  EXPECT_EQ(m.Block, &b2);
}

TEST(ChannelMapTest, VariableLookupLowestStationThenListOrder) {
  ChannelFixture f;
  StationRecord& s1 = f.AddStation();
  StationRecord& s2 = f.AddStation();
  TarvikVar& a = f.AddVariable(s2, 700, 1);
  TarvikVar& b = f.AddVariable(s1, 701, 1);
  TarvikVar& c = f.AddVariable(s1, 700, 1, 9, 9, 9);
  f.AddVariable(s1, 700, 3);  // a second variable of slot 1 on 700
  VariableMatch m;
  // Slots are searched from the lowest, then each slot's variables in the order they were added.
  // On 700, c of slot 1 wins over a of slot 2, although a was added first, and over slot 1's later
  // variable on 700.
  ASSERT_TRUE(FindVariable(f.data, 700, m));
  EXPECT_EQ(m.Station, 1);
  EXPECT_EQ(m.Var, &c);
  ASSERT_TRUE(FindVariable(f.data, 701, m));
  EXPECT_EQ(m.Var, &b);
  EXPECT_FALSE(FindVariable(f.data, 702, m));
  (void)a;
}

}  // namespace
}  // namespace tkdrv
