// History images and their files.
#include "history/history_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/allocation.h"
#include "channel_fixture.h"
#include "history_files.h"
#include "host/lifecycle.h"
#include "platform/platform.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using test::Pattern;

class HistoryStoreTest : public test::HistoryFilesTest {
 protected:
  HistoryStoreTest() : HistoryFilesTest({"A", "B", "C"}) {}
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

// The history database is read in pieces of 192 bytes, which end in the middle
// of a record; a save (or a host's record read) between two pieces must not
// find a record half old and half new.
TEST_F(HistoryStoreTest, PiecesEndingInsideARecordLandWhole) {
  StationRecord& s = f.Station(1);
  const std::string first(192, '\x11');
  ASSERT_TRUE(WriteHistoryBytes(s, 0, first));
  EXPECT_EQ(ReadHistoryRecord(s.HistoryBuffer, 18).Word0, 0x1111);
  EXPECT_EQ(ReadHistoryRecord(s.HistoryBuffer, 19).Word0, 0) << "2 of its 10 bytes came";
  ASSERT_TRUE(WriteHistoryBytes(s, 192, std::string(8, '\x22')));
  const std::string record(reinterpret_cast<const char*>(s.HistoryBuffer) + 190, 10);
  EXPECT_EQ(record, std::string("\x11\x11\x22\x22\x22\x22\x22\x22\x22\x22"));
  // A piece that does not continue the held start drops it: the record keeps
  // its old bytes rather than a mix.
  ASSERT_TRUE(WriteHistoryBytes(s, 300, std::string(5, '\x33')));
  ASSERT_TRUE(WriteHistoryBytes(s, 400, std::string(10, '\x44')));
  ASSERT_TRUE(WriteHistoryBytes(s, 305, std::string(5, '\x55')));
  EXPECT_EQ(ReadHistoryRecord(s.HistoryBuffer, 30).Word0, 0);
  EXPECT_EQ(ReadHistoryRecord(s.HistoryBuffer, 40).Word0, 0x4444);
}

// The host's save while the driver thread writes the history database into
// the image (run under ThreadSanitizer too): every saved record is whole.
TEST_F(HistoryStoreTest, ASaveDuringAHistoryDatabaseReadStoresWholeRecords) {
  StationRecord& s = f.Station(1);
  ASSERT_NE(EnsureHistoryImage(s), nullptr);
  constexpr std::size_t kRecords = 192, kPiece = 192;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    // Every record of pass g holds ten bytes of (g + record) & 0xFF.
    for (unsigned g = 1; !stop; ++g) {
      std::string bytes(kRecords * kHistoryRecordBytes, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((g + i / kHistoryRecordBytes) & 0xFF);
      for (std::size_t at = 0; at < bytes.size() && !stop; at += kPiece)
        WriteHistoryBytes(s, at, std::string_view(bytes).substr(at, kPiece));
    }
  });
  int mixed = 0;
  for (int save = 0; save < 40; ++save) {
    ASSERT_TRUE(SaveHistoryFile(f.data, 1));
    const std::string file = test::ReadFile(dir.path() + "LINE1.hdb");
    ASSERT_EQ(file.size(), kHistoryImageBytes);
    for (std::size_t r = 0; r < kRecords; ++r)
      mixed += file.substr(r * kHistoryRecordBytes, kHistoryRecordBytes) !=
               std::string(kHistoryRecordBytes, file[r * kHistoryRecordBytes]);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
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
