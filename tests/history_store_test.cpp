// History images and their files.
#include "history/history_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/allocation.h"
#include "channel_fixture.h"
#include "host/lifecycle.h"
#include "platform/platform.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using test::ChannelFixture;

std::string Pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetHostDirectory(dir.path().c_str());
    f.data.AppDriverName = "LINE";
    f.AddStation("A");
    f.AddStation("B");
    f.AddStation("C");
  }
  void TearDown() override { platform::SetHostDirectory(nullptr); }
  std::string Image(int slot) const {
    const uint8_t* p = f.data.Stations[slot - 1]->HistoryBuffer;
    return p ? std::string(reinterpret_cast<const char*>(p), kHistoryImageBytes) : std::string();
  }
  test::TempDir dir;
  ChannelFixture f;
};

TEST_F(HistoryStoreTest, FileNameIsHostDirectoryNameSlot) {
  EXPECT_EQ(HistoryFileName(f.data, 3), dir.path() + "LINE3.hdb");
}

TEST_F(HistoryStoreTest, LoadByFileSize) {
  const std::string full = Pattern(kHistoryImageBytes + 1);
  dir.Write("LINE1.hdb", Pattern(kHistoryImageBytes - 1));  // short
  dir.Write("LINE2.hdb", full);                             // one byte too long
  // no LINE3.hdb
  const int64_t before = AllocatedBytes();
  for (int slot = 1; slot <= 3; ++slot) LoadHistoryFile(f.data, slot);
  EXPECT_EQ(AllocatedBytes() - before, static_cast<int64_t>(2 * kHistoryImageBytes));

  ASSERT_NE(f.Station(1).HistoryBuffer, nullptr);
  EXPECT_EQ(Image(1), std::string(kHistoryImageBytes, '\0'));
  ASSERT_NE(f.Station(2).HistoryBuffer, nullptr);
  EXPECT_EQ(Image(2), full.substr(0, kHistoryImageBytes));
  EXPECT_EQ(f.Station(3).HistoryBuffer, nullptr);

  // Data arrives for the short one; the saves write whole images.
  f.Station(1).HistoryBuffer[499999] = 0x77;
  for (int slot = 1; slot <= 3; ++slot) SaveAndFreeHistory(f.data, slot);
  EXPECT_EQ(AllocatedBytes(), before);
  const std::string saved1 = test::ReadFile(dir.path() + "LINE1.hdb");
  ASSERT_EQ(saved1.size(), kHistoryImageBytes);
  EXPECT_EQ(static_cast<uint8_t>(saved1.back()), 0x77);
  EXPECT_EQ(test::ReadFile(dir.path() + "LINE2.hdb"), full.substr(0, kHistoryImageBytes));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "LINE3.hdb"));
  for (int slot = 1; slot <= 3; ++slot) EXPECT_EQ(f.Station(slot).HistoryBuffer, nullptr);
}

TEST_F(HistoryStoreTest, FirstDataCreatesAClearedImageThatIsSaved) {
  StationRecord& s = f.Station(2);
  uint8_t* image = EnsureHistoryImage(s);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Image(2), std::string(kHistoryImageBytes, '\0'));
  EXPECT_EQ(EnsureHistoryImage(s), image);  // created once
  image[10] = 1;
  SaveAndFreeHistory(f.data, 2);
  const std::string saved = test::ReadFile(dir.path() + "LINE2.hdb");
  ASSERT_EQ(saved.size(), kHistoryImageBytes);
  EXPECT_EQ(saved[10], 1);
}

TEST_F(HistoryStoreTest, AFailedSaveKeepsTheOldFile) {
  const std::string old = Pattern(kHistoryImageBytes);
  dir.Write("LINE1.hdb", old);
  // A crash in the middle of an earlier save left a partial temporary file.
  dir.Write("LINE1.hdb.tmp", "partial");
  LoadHistoryFile(f.data, 1);
  EXPECT_EQ(Image(1), old);

  // The temporary file cannot be created (a directory stands in its way): the
  // save fails and the old file is untouched.
  std::filesystem::remove(dir.path() + "LINE1.hdb.tmp");
  std::filesystem::create_directory(dir.path() + "LINE1.hdb.tmp");
  ClearHistoryImage(f.Station(1).HistoryBuffer);
  EXPECT_FALSE(SaveHistoryFile(f.data, 1));
  EXPECT_EQ(test::ReadFile(dir.path() + "LINE1.hdb"), old);

  std::filesystem::remove(dir.path() + "LINE1.hdb.tmp");
  EXPECT_TRUE(SaveHistoryFile(f.data, 1));
  EXPECT_EQ(test::ReadFile(dir.path() + "LINE1.hdb"), std::string(kHistoryImageBytes, '\0'));
}

TEST_F(HistoryStoreTest, SaveCommandWritesEveryImage) {
  EnsureHistoryImage(f.Station(1))[0] = 1;
  EnsureHistoryImage(f.Station(3))[0] = 3;
  f.PutBool(TK_CH_SAVE_HISTORY, true);
  EXPECT_EQ(test::ReadFile(dir.path() + "LINE1.hdb")[0], 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "LINE2.hdb"));
  EXPECT_EQ(test::ReadFile(dir.path() + "LINE3.hdb")[0], 3);
  // The images stay while the driver runs.
  EXPECT_NE(f.Station(1).HistoryBuffer, nullptr);
}

TEST_F(HistoryStoreTest, OpenHistoryStoresAtInit) {
  std::string image(kHistoryImageBytes, '\0');
  const uint32_t time = 86400u * 366 + 3600 * 23 + 60 * 59 + 58;  // 1 Jan 2001 23:59:58
  std::memcpy(image.data() + 49999 * 10 + 2, &time, 4);
  dir.Write("LINE2.hdb", image);
  f.data.HdbStation = 2;
  f.data.HdbUserPos = 49999;
  OpenHistoryStores(f.instance);
  EXPECT_EQ(f.Lines(), (std::vector<std::string>{"HDB...", "HDB Ok."}));
  EXPECT_EQ(f.Station(1).HistoryBuffer, nullptr);
  ASSERT_NE(f.Station(2).HistoryBuffer, nullptr);
  const uint16_t expected[6] = {1, 1, 2001, 23, 59, 58};
  EXPECT_EQ(std::memcmp(f.data.HdbPosDateTime, expected, sizeof expected), 0);
}

TEST_F(HistoryStoreTest, RecordsAreLittleEndianTenBytes) {
  uint8_t* image = EnsureHistoryImage(f.Station(1));
  const uint8_t bytes[10] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  std::memcpy(image + 49999 * 10, bytes, 10);
  HistoryRecord r = ReadHistoryRecord(image, 49999);
  EXPECT_EQ(r.Word0, 0x0201);
  EXPECT_EQ(r.Time, 0x06050403u);
  EXPECT_EQ(r.Sample, 0x0A090807u);
  r = ReadHistoryRecord(image, 50000);  // no such record
  EXPECT_EQ(r.Time, 0u);
}

}  // namespace
}  // namespace tkdrv
