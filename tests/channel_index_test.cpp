// The channel index against the linear channel map: for every one of the
// 65536 channel numbers the index must give what MapChannel and FindVariable
// give, over random configurations built to collide (overlapping ranges,
// unset named channels holding 0, zero counts, ranges running into 65535,
// variables and memory blocks sharing channels) and over the example file.
#include "host/channel_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "base/allocation.h"
#include "channel_fixture.h"
#include "config/parameter_file.h"
#include "host/channel_map.h"
#include "host/lifecycle.h"
#include "platform/platform.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using test::ChannelFixture;

// Frees the fixture's index at the end of a test.
struct IndexGuard {
  DataBlock& data;
  ~IndexGuard() { FreeChannelIndex(data); }
};

// Compares the index with the linear search on all channels; stops at the first
// difference and names it.
::testing::AssertionResult MatchesLinearSearch(const DataBlock& data) {
  if (data.ChannelMapIndex == nullptr) return ::testing::AssertionFailure() << "no index";
  const ChannelIndex& index = *data.ChannelMapIndex;
  for (uint32_t c = 0; c < kChannelCount; ++c) {
    const auto ch = static_cast<uint16_t>(c);
    ChannelMatch linear, indexed, viaLookup;
    const bool l = MapChannel(data, ch, linear);
    const bool i = IndexedMapChannel(index, ch, indexed);
    const bool k = LookupChannel(data, ch, viaLookup);
    if (l != i || l != k || linear.Station != indexed.Station || linear.Kind != indexed.Kind ||
        linear.Index != indexed.Index || linear.Block != indexed.Block ||
        viaLookup.Kind != indexed.Kind || viaLookup.Station != indexed.Station)
      return ::testing::AssertionFailure()
             << "channel " << c << ": linear " << l << " st " << linear.Station << " kind "
             << linear.Kind << " idx " << linear.Index << " block " << linear.Block << "; index "
             << i << " st " << indexed.Station << " kind " << indexed.Kind << " idx "
             << indexed.Index << " block " << indexed.Block;
    VariableMatch lv, iv;
    const bool lf = FindVariable(data, ch, lv);
    const bool ifound = IndexedFindVariable(index, ch, iv);
    if (lf != ifound || lv.Station != iv.Station || lv.Var != iv.Var)
      return ::testing::AssertionFailure()
             << "variable channel " << c << ": linear " << lf << " st " << lv.Station << " var "
             << lv.Var << "; index " << ifound << " st " << iv.Station << " var " << iv.Var;
  }
  return ::testing::AssertionSuccess();
}

// A random station: every channel either unset (0), drawn from a narrow window
// shared by all stations (so that stations overlap), or from the whole range.
class RandomConfig {
 public:
  explicit RandomConfig(uint32_t seed) : rng_(seed) {}

  void Fill(ChannelFixture& f, int stations) {
    for (int s = 0; s < stations; ++s) {
      StationRecord& st = f.AddStation();
      st.NumBinarIn = Count();
      st.NumBinarOut = Count();
      st.NumAnalogIn = Count();
      st.NumCounterIn = Count();
      st.NumMemoryIn = Count();
      st.NumMemoryOut = Count();
      st.ChannelBI = Channel();
      st.ChannelBO = Channel();
      st.ChannelAI = Channel();
      st.ChannelCT = Channel();
      st.ChannelMI = Channel();
      st.ChannelMO = Channel();
      st.ChannelMsgCounter = Channel();
      for (uint16_t& c : st.StatusChannels) c = Channel();
      st.ChannelName = Channel();
      st.ChannelCallCode = Channel();
      const int blocks = Pick(0, 3);
      for (int b = 0; b < blocks; ++b) {
        std::vector<std::pair<uint8_t, uint8_t>> items(Pick(0, 4) == 0 ? 0 : Pick(1, 255), {1, 1});
        f.AddBlock(st, 0x700, Channel(), Channel(), items);
      }
      const int variables = Pick(0, 5);
      for (int v = 0; v < variables; ++v) f.AddVariable(st, Channel(), 1);
    }
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  uint8_t Count() {
    switch (Pick(0, 3)) {
      case 0:
        return 0;
      case 1:
        return static_cast<uint8_t>(Pick(1, 8));
      default:
        return static_cast<uint8_t>(Pick(1, 255));
    }
  }
  uint16_t Channel() {
    switch (Pick(0, 5)) {
      case 0:
      case 1:
        return 0;
      case 2:
        return static_cast<uint16_t>(Pick(65280, 65535));  // ranges cut at 65535
      case 3:
        return static_cast<uint16_t>(Pick(0, 65535));
      default:
        return static_cast<uint16_t>(Pick(0, 600));
    }
  }
  std::mt19937 rng_;
};

TEST(ChannelIndex, RandomConfigurationsAnswerLikeTheLinearSearch) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    ChannelFixture f;
    IndexGuard guard{f.data};
    RandomConfig config(seed);
    // Mostly a few stations (dense collisions), sometimes the full hundred.
    config.Fill(f, seed % 10 == 0 ? kMaxStations : static_cast<int>(1 + seed % 9));
    ASSERT_TRUE(BuildChannelIndex(f.data));
    ASSERT_TRUE(MatchesLinearSearch(f.data)) << "seed " << seed;
  }
}

TEST(ChannelIndex, HandPickedCollisions) {
  ChannelFixture f;
  IndexGuard guard{f.data};
  StationRecord& a = f.AddStation("A");
  a.ChannelBI = 10;
  a.NumBinarIn = 0;  // no BI channels, whatever ChannelBI says
  a.ChannelAI = 10;
  a.NumAnalogIn = 5;
  a.ChannelMO = 12;  // MO is tested before MI and after AI
  a.NumMemoryOut = 10;
  a.ChannelMI = 20;
  a.NumMemoryIn = 10;
  StationRecord& b = f.AddStation("B");
  b.ChannelBI = 5;
  b.NumBinarIn = 20;
  b.StatusChannels[kVideo] = 65534;  // two of its four channels exist
  MemoryBlock& first = f.AddBlock(b, 0x700, 40, 41, {{1, 1}, {2, 1}, {3, 1}});  // 40..42
  MemoryBlock& second = f.AddBlock(b, 0x800, 41, 40, {{1, 1}});
  f.AddVariable(b, 11, 1);
  TarvikVar& wins = f.AddVariable(a, 11, 1);
  ASSERT_TRUE(BuildChannelIndex(f.data));
  ASSERT_TRUE(MatchesLinearSearch(f.data));

  const ChannelIndex& index = *f.data.ChannelMapIndex;
  ChannelMatch m;
  ASSERT_TRUE(IndexedMapChannel(index, 10, m));
  EXPECT_EQ(m.Station, 1);
  EXPECT_EQ(m.Kind, kKindAI);
  ASSERT_TRUE(IndexedMapChannel(index, 9, m));  // B's BI, A's empty BI range
  EXPECT_EQ(m.Station, 2);
  EXPECT_EQ(m.Index, 5);
  ASSERT_TRUE(IndexedMapChannel(index, 0, m));  // A's unset ErrorNoAnswer
  EXPECT_EQ(m.Station, 1);
  EXPECT_EQ(m.Kind, kKindErrorNoAnswer);
  ASSERT_TRUE(IndexedMapChannel(index, 65535, m));
  EXPECT_EQ(m.Kind, kKindVideo);
  EXPECT_EQ(m.Index, 2);
  // The first block's own channel 41 wins over its range and the second block.
  ASSERT_TRUE(IndexedMapChannel(index, 41, m));
  EXPECT_EQ(m.Kind, kKindBlockRead);
  EXPECT_EQ(m.Block, &first);
  ASSERT_TRUE(IndexedMapChannel(index, 40, m));  // element 1 before the second block's read
  EXPECT_EQ(m.Kind, kKindBlockElement);
  EXPECT_EQ(m.Index, 1);
  EXPECT_EQ(m.Block, &first);
  EXPECT_NE(m.Block, &second);
  VariableMatch v;
  ASSERT_TRUE(IndexedFindVariable(index, 11, v));
  EXPECT_EQ(v.Station, 1);
  EXPECT_EQ(v.Var, &wins);
}

TEST(ChannelIndex, ExampleFileAndStaleIndexFallsBack) {
  ChannelFixture f;
  IndexGuard guard{f.data};
  for (int s = 0; s < kMaxStations; ++s) {
    f.data.Stations[s] = New<StationRecord>();
    SetStationDefaults(*f.data.Stations[s], s + 1);
  }
  f.data.ParamFileName = std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par";
  ASSERT_TRUE(LoadParameterFile(f.instance)) << f.data.ErrorText;
  ASSERT_TRUE(BuildChannelIndex(f.data));
  EXPECT_TRUE(MatchesLinearSearch(f.data));

  // An index built for another configuration is not consulted.
  f.data.StationCount = 1;
  ChannelMatch m;
  EXPECT_FALSE(LookupChannel(f.data, 2001, m));
  f.data.StationCount = 3;
  EXPECT_TRUE(LookupChannel(f.data, 2001, m));
}

// Init builds the index after the load; a new Init (InitProms) drops it before
// reading the next file, and DisposeDriver frees it with the stations.
TEST(ChannelIndex, InitBuildsAndDisposeFreesTheIndex) {
  test::TempDir dir;
  platform::SetHostDirectory(dir.path().c_str());
  const int64_t baseline = AllocatedBytes();
  DriverInstance* instance = MakeDriver();
  ASSERT_NE(instance, nullptr);
  char nameAndError[256] = "TKHOST";
  const std::string file = std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par";
  Init(*instance, static_cast<int32_t>(file.size()), file.c_str(), nameAndError, 0, 0, 0);
  ASSERT_NE(instance->Data->ChannelMapIndex, nullptr);
  EXPECT_TRUE(MatchesLinearSearch(*instance->Data));
  Done(*instance);

  const std::string missing = dir.path() + "none.par";
  std::strcpy(nameAndError, "TKHOST");
  EXPECT_FALSE(Init(*instance, static_cast<int32_t>(missing.size()), missing.c_str(), nameAndError,
                    0, 0, 0));
  EXPECT_EQ(instance->Data->ChannelMapIndex, nullptr);
  Done(*instance);

  Init(*instance, static_cast<int32_t>(file.size()), file.c_str(), nameAndError, 0, 0, 0);
  EXPECT_NE(instance->Data->ChannelMapIndex, nullptr);
  DisposeDriver(instance);
  EXPECT_EQ(AllocatedBytes(), baseline);
  platform::SetHostDirectory(nullptr);
}

}  // namespace
}  // namespace tkdrv
