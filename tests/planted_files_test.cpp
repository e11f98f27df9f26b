// Files the driver writes and reads back, against what someone planted at
// their names: links, FIFOs, directories, files it may not read. Nothing here
// may block: every open the driver makes is non-blocking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/allocation.h"
#include "channel_fixture.h"
#include "history/history_store.h"
#include "history_files.h"
#include "host/lifecycle.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "test_support.h"
#include "ui/event_list.h"
#include "ui/file_problems.h"

namespace tkdrv {
namespace {

using test::Pattern;

class HistoryFileSafety : public test::HistoryFilesTest {
 protected:
  HistoryFileSafety() : HistoryFilesTest({"A"}) {}
};

TEST_F(HistoryFileSafety, ThingsPlantedAtTheOldTemporaryNameAreLeftAlone) {
  const std::string old = Pattern(kHistoryImageBytes);
  const std::string temp = dir.path() + "LINE1.hdb.tmp";
  dir.Write("victim", "someone else's");
  // Whatever stands at "<file>.tmp" (a link to someone else's file, a FIFO
  // that would block an open for writing) plays no part: the temporary file
  // gets a new, unique name. The save at the end (DisposeDriver's) neither
  // blocks nor writes through the link.
  const struct {
    const char* name;
    std::function<int()> plant;
    std::filesystem::file_type type;
  } cases[] = {
      {"a link", [&] { return symlink((dir.path() + "victim").c_str(), temp.c_str()); },
       std::filesystem::file_type::symlink},
      {"a FIFO", [&] { return mkfifo(temp.c_str(), 0600); }, std::filesystem::file_type::fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(temp);
    dir.Write("LINE1.hdb", old);
    ASSERT_EQ(c.plant(), 0);
    ASSERT_TRUE(LoadHistoryFile(f.data, 1));
    EXPECT_EQ(Image(1), old);
    ClearHistoryImage(f.Station(1).HistoryBuffer);
    SaveAndFreeHistory(f.data, 1);
    EXPECT_EQ(f.Station(1).HistoryBuffer, nullptr);
    EXPECT_EQ(test::ReadFile(dir.path() + "LINE1.hdb"), std::string(kHistoryImageBytes, '\0'));
    EXPECT_EQ(test::ReadFile(dir.path() + "victim"), "someone else's");
    EXPECT_EQ(std::filesystem::symlink_status(temp).type(), c.type);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 3) << "no temporary file remains";
  }
}

// A history file that is there but cannot be read at Init is left as it is:
// the event list and the log say so, and saves do not replace it until an
// Init has read it (the station's history so far is not lost).
TEST_F(HistoryFileSafety, AnUnreadableHistoryFileIsNeitherLoadedNorOverwritten) {
  f.data.LogEnabled = 1;
  f.data.LogFileName = dir.path() + "hdb.log";
  const std::string old = Pattern(kHistoryImageBytes);
  dir.Write("victim", "someone else's");
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> plant;  // false: cannot be produced here
    std::function<void(const std::string&)> check;  // the planted thing is unchanged
  };
  const std::string victim = dir.path() + "victim";
  const std::vector<Case> cases = {
      {"no read permission",
       [&](const std::string& path) {
         dir.Write("LINE1.hdb", old);
         chmod(path.c_str(), 0);
         // Root reads it all the same: that case cannot be produced then.
         return access(path.c_str(), R_OK) != 0;
       },
       [&](const std::string& path) {
         chmod(path.c_str(), 0644);
         EXPECT_EQ(test::ReadFile(path), old);
       }},
      {"a failing open (the host directory is a file: ENOTDIR, also for root)",
       [&](const std::string&) {
         dir.Write("notadir", "a file");
         platform::SetHostDirectory((dir.path() + "notadir").c_str());
         return true;
       },
       [&](const std::string&) {
         platform::SetHostDirectory(dir.path().c_str());
         EXPECT_EQ(test::ReadFile(dir.path() + "notadir"), "a file");
       }},
      {"a directory", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; },
       [](const std::string& path) { EXPECT_TRUE(std::filesystem::is_directory(path)); }},
      {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; },
       [](const std::string& path) {
         struct stat st {};
         ASSERT_EQ(lstat(path.c_str(), &st), 0);
         EXPECT_TRUE(S_ISFIFO(st.st_mode));
       }},
      {"a link to someone else's file",
       [&](const std::string& path) { return symlink(victim.c_str(), path.c_str()) == 0; },
       [&](const std::string& path) {
         EXPECT_TRUE(std::filesystem::is_symlink(path));
         EXPECT_EQ(test::ReadFile(victim), "someone else's");
       }},
  };
  const std::string path = dir.path() + "LINE1.hdb";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    if (!c.plant(path)) {
      std::printf("  (%s: cannot be produced here, skipped)\n", c.name);
      continue;
    }
    f.events.Clear();
    OpenHistoryStores(f.instance);
    EXPECT_EQ(f.Lines(),
              (std::vector<std::string>{"HDB...", HistoryFileUnreadLine(HistoryFileName(f.data, 1)),
                                        "HDB Ok."}));
    EXPECT_EQ(f.Station(1).HistoryBuffer, nullptr);
    // History data arrives meanwhile; neither the save command nor the save
    // at the end touches the file.
    EnsureHistoryImage(f.Station(1))[0] = 9;
    EXPECT_FALSE(SaveHistoryFile(f.data, 1));
    f.PutBool(65415, true);
    SaveAndFreeHistory(f.data, 1);
    c.check(path);
  }
  EXPECT_NE(test::ReadFile(std::string(f.data.LogFileName.view()))
                .find("not read at Init, not overwritten"),
            std::string::npos);

  // Once an Init has read the file, saves write it again.
  std::filesystem::remove_all(path);
  dir.Write("LINE1.hdb", old);
  ASSERT_TRUE(LoadHistoryFile(f.data, 1));
  f.Station(1).HistoryBuffer[0] = 9;
  EXPECT_TRUE(SaveHistoryFile(f.data, 1));
  EXPECT_EQ(test::ReadFile(path)[0], 9);
}

// The platform's own writes, against a link and a FIFO at the names they use.
class PlantedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetHostDirectory(dir.path().c_str());
    dir.Write("victim", "someone else's");
  }
  void TearDown() override { platform::SetHostDirectory(nullptr); }
  std::string victim() const { return dir.path() + "victim"; }
  test::TempDir dir;
};

TEST_F(PlantedNames, ReplacingAFileNeverWritesThroughWhatIsPlanted) {
  const std::string target = dir.path() + "01100101.CUC";
  // At the old fixed temporary name: a link to someone else's file. The new
  // temporary name is unique, so it is not opened; the write succeeds.
  ASSERT_EQ(symlink(victim().c_str(), (target + ".tmp").c_str()), 0);
  ASSERT_TRUE(platform::WriteFileAtomically(target, "export", 6));
  EXPECT_EQ(test::ReadFile(target), "export");
  EXPECT_EQ(test::ReadFile(victim()), "someone else's");
  // At the target itself: a link or a FIFO is refused and stays as it was.
  std::filesystem::remove(target);
  ASSERT_EQ(symlink(victim().c_str(), target.c_str()), 0);
  EXPECT_EQ(platform::ReplaceRegularFile(target, "export", 6), platform::FileResult::kRefused);
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(test::ReadFile(victim()), "someone else's");
  std::filesystem::remove(target);
  ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
  EXPECT_EQ(platform::ReplaceRegularFile(target, "export", 6), platform::FileResult::kRefused);
  EXPECT_EQ(std::filesystem::status(target).type(), std::filesystem::file_type::fifo);
}

TEST_F(PlantedNames, AppendingRefusesALinkOrAFifoWithoutBlocking) {
  const std::string log = dir.path() + "ZELMOR.LOG";
  ASSERT_EQ(symlink(victim().c_str(), log.c_str()), 0);
  EXPECT_EQ(platform::AppendToRegularFile(log, "line\r\n"), platform::FileResult::kRefused);
  EXPECT_EQ(test::ReadFile(victim()), "someone else's");
  std::filesystem::remove(log);
  // A FIFO without a reader, and one with a reader (an open that does not
  // block would then succeed): both refused.
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  EXPECT_EQ(platform::AppendToRegularFile(log, "line\r\n"), platform::FileResult::kRefused);
  const int reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(platform::AppendToRegularFile(log, "line\r\n"), platform::FileResult::kRefused);
  char buf[16];
  EXPECT_LE(read(reader, buf, sizeof buf), 0) << "nothing was written into the FIFO";
  close(reader);
  // Reading back (a history file) refuses them too.
  std::size_t got = 99;
  EXPECT_EQ(platform::ReadRegularFile(log, buf, sizeof buf, got), platform::FileResult::kRefused);
  EXPECT_EQ(got, 0u);
}

TEST_F(PlantedNames, AppendingRotatesPastTheSize) {
  const std::string log = dir.path() + "ZELMOR.LOG";
  dir.Write("ZELMOR.LOG", "0123456789");
  dir.Write("ZELMOR.LOG.old", "older still");
  EXPECT_EQ(platform::AppendToRegularFile(log, "abcde", 16), platform::FileResult::kDone);
  EXPECT_EQ(test::ReadFile(log), "0123456789abcde");
  // This line would pass 16 bytes: the file becomes the older one (the one
  // before it goes) and the line starts a new file.
  EXPECT_EQ(platform::AppendToRegularFile(log, "fg", 16), platform::FileResult::kDone);
  EXPECT_EQ(test::ReadFile(log), "fg");
  EXPECT_EQ(test::ReadFile(log + ".old"), "0123456789abcde");
  // A line longer than the size still gets written, into a file of its own.
  EXPECT_EQ(platform::AppendToRegularFile(log, std::string(20, 'x'), 16),
            platform::FileResult::kDone);
  EXPECT_EQ(test::ReadFile(log), std::string(20, 'x'));
  EXPECT_EQ(test::ReadFile(log + ".old"), "fg");
}

// $DIAGS with a FIFO at the log's name (nobody reading it): Init neither
// blocks nor writes into it; the event list says once that the log cannot
// be written.
TEST(LogAtInit, AFifoAtTheLogNameNeitherBlocksNorIsWritten) {
  test::TempDir dir;
  platform::SetHostDirectory(dir.path().c_str());
  const std::string fifo = dir.path() + "TKDDIR_TKHOST.LOG";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string par = dir.Write("diags.par", "{ $DIAGS }\r\n[GLOBAL]\r\n");
  DriverInstance* instance = MakeDriver();
  ASSERT_NE(instance, nullptr);
  char nameAndError[256] = "TKHOST";
  auto init = std::async(std::launch::async, [&] {
    return Init(*instance, static_cast<int32_t>(par.size()), par.c_str(), nameAndError, 3, 0, 0);
  });
  if (init.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Release the blocked open so that the test can end, then fail.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    init.wait();
    close(reader);
    ADD_FAILURE() << "Init blocked on the FIFO";
  } else {
    EXPECT_FALSE(init.get()) << "the parameter file is incomplete";
  }
  const std::string expected = LogFileFailedLine("C:\\TKDDIR_TKHOST.LOG");
  int lines = 0;
  for (int i = 0; i < instance->EventList->size(); ++i)
    lines += instance->EventList->Line(i) == expected;
  EXPECT_EQ(lines, 1);
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  Done(*instance);
  DisposeDriver(instance);
  platform::SetHostDirectory(nullptr);
}

}  // namespace
}  // namespace tkdrv
