// The platform layer: synchronised calls, design paths on POSIX and file writes.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui_dispatch.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using namespace std::chrono_literals;

struct Counter {
  std::atomic<int> calls{0};
  std::thread::id lastThread;
};

void Count(void* c) {
  auto* counter = static_cast<Counter*>(c);
  counter->lastThread = std::this_thread::get_id();
  ++counter->calls;
}

TEST(UiDispatch, CallFromAnotherThreadRunsOnlyWhenTheUiThreadPumps) {
  platform::UiDispatcher ui;
  ui.BindToCurrentThread();
  Counter counter;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_TRUE(ui.Synchronize(Count, &counter));
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(counter.calls.load(), 0);
  EXPECT_FALSE(returned.load());
  uint32_t ran = 0;
  while (ran == 0) ran = platform::ProcessMessages();
  EXPECT_EQ(ran, 1u);
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(counter.calls.load(), 1);
  EXPECT_EQ(counter.lastThread, std::this_thread::get_id());
}

TEST(UiDispatch, OnTheUiThreadACallRunsAtOnce) {
  platform::UiDispatcher ui;
  ui.BindToCurrentThread();
  Counter counter;
  EXPECT_TRUE(ui.Synchronize(Count, &counter));
  EXPECT_EQ(counter.calls.load(), 1);
  EXPECT_EQ(ui.RunPending(), 0u);
}

TEST(UiDispatch, PumpingFromAnotherThreadRunsNothing) {
  platform::UiDispatcher ui;
  ui.BindToCurrentThread();
  Counter counter;
  std::thread worker([&] { ui.Synchronize(Count, &counter); });
  std::this_thread::sleep_for(20ms);
  std::thread other([&] {
    EXPECT_EQ(ui.RunPending(), 0u);
    EXPECT_EQ(platform::ProcessMessages(), 0u);
  });
  other.join();
  EXPECT_EQ(counter.calls.load(), 0);
  while (ui.RunPending() == 0) std::this_thread::sleep_for(1ms);
  worker.join();
  EXPECT_EQ(counter.calls.load(), 1);
}

// Two threads post at once: each Synchronize returns only after its own call
// has run (the second call's context lives on its caller's stack).
TEST(UiDispatch, EveryCallerWaitsForItsOwnCall) {
  platform::UiDispatcher ui;
  ui.BindToCurrentThread();
  constexpr int kThreads = 3;
  constexpr int kRounds = 200;
  std::atomic<int> early{0};
  std::atomic<int> done{0};
  struct Slot {
    std::atomic<bool> ran{false};
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        Slot slot;
        ui.Synchronize(
            [](void* s) {
              std::this_thread::sleep_for(std::chrono::microseconds(50));
              static_cast<Slot*>(s)->ran = true;
            },
            &slot);
        if (!slot.ran.load()) ++early;
      }
      ++done;
    });
  }
  while (done.load() < kThreads) {
    if (ui.RunPending() == 0) std::this_thread::yield();
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(early.load(), 0);
}

TEST(UiDispatch, ShutdownReleasesAWaitingCaller) {
  platform::UiDispatcher ui;
  ui.BindToCurrentThread();
  Counter counter;
  std::atomic<int> result{-1};
  std::thread worker([&] { result = ui.Synchronize(Count, &counter) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  ui.Shutdown();
  worker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(ui.RunPending(), 0u);
  EXPECT_EQ(counter.calls.load(), 0);
  EXPECT_FALSE(ui.Synchronize(Count, &counter));
}

// The design's Windows paths on POSIX: a drive prefix is the host directory,
// and names resolve ignoring case. (Windows takes the paths as they are:
// win32_platform_test.cpp.)
#if !defined(_WIN32)
class Paths : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetHostDirectory(dir.path().c_str()); }
  void TearDown() override { platform::SetHostDirectory(nullptr); }
  test::TempDir dir;
};

TEST_F(Paths, DrivePrefixAndBackslashes) {
  EXPECT_EQ(platform::HostDirectory(), dir.path());
  EXPECT_EQ(platform::NativePath("C:\\TKDDIR_X.LOG"), dir.path() + "TKDDIR_X.LOG");
  EXPECT_EQ(platform::NativePath("c:\\"), dir.path());
  EXPECT_EQ(platform::NativePath("D:\\sub\\a.hdb"), dir.path() + "sub/a.hdb");
  EXPECT_EQ(platform::NativePath("/var/lib/tk/file.cuc"), "/var/lib/tk/file.cuc");
  // A leading '\' without a drive (the root of the host's drive) and every
  // relative path start at the host directory, not at the working directory.
  EXPECT_EQ(platform::NativePath("rel\\x.par"), dir.path() + "rel/x.par");
  EXPECT_EQ(platform::NativePath("x.par"), dir.path() + "x.par");
  EXPECT_EQ(platform::NativePath("\\ZELMOR.LOG"), dir.path() + "ZELMOR.LOG");
  EXPECT_EQ(platform::NativePath("\\"), dir.path());
  EXPECT_EQ(platform::NativePath("\\\\01100101.CUC"), dir.path() + "01100101.CUC");
  EXPECT_TRUE(platform::DirectoryExists("\\"));
  // Without a trailing slash the host directory gets one.
  platform::SetHostDirectory(dir.path().substr(0, dir.path().size() - 1).c_str());
  EXPECT_EQ(platform::HostDirectory(), dir.path());
}

TEST_F(Paths, ResolvesComponentsIgnoringCase) {
  std::filesystem::create_directories(dir.path() + "Data/Hist");
  dir.Write("Data/Hist/Station1.HDB", "x");
  // The parameter-file reader upper-cases values: /TMP/... arrives in capitals.
  EXPECT_EQ(platform::NativePath(dir.path() + "DATA/hist/STATION1.hdb"),
            dir.path() + "Data/Hist/Station1.HDB");
  EXPECT_TRUE(platform::FileExists("C:\\DATA\\HIST\\station1.hdb"));
  EXPECT_TRUE(platform::DirectoryExists("C:\\data\\HIST\\"));
  EXPECT_FALSE(platform::DirectoryExists("C:\\data\\HIST\\station1.hdb"));
  // A new file keeps its case; only the existing directories are resolved.
  EXPECT_EQ(platform::NativePath("C:\\DATA\\NEW.cuc"), dir.path() + "Data/NEW.cuc");
  // Two entries that differ only in case: the name stays as written.
  dir.Write("Data/dup.txt", "1");
  dir.Write("Data/DUP.txt", "2");
  EXPECT_EQ(platform::NativePath(dir.path() + "Data/Dup.txt"), dir.path() + "Data/Dup.txt");
  EXPECT_EQ(platform::NativePath(dir.path() + "Data/DUP.txt"), dir.path() + "Data/DUP.txt");
}

TEST_F(Paths, WriteFileAtomicallyReplacesOrKeepsTheOldFile) {
  const std::string target = dir.path() + "1.hdb";
  ASSERT_TRUE(platform::WriteFileAtomically("C:\\1.hdb", "first", 5));
  EXPECT_EQ(test::ReadFile(target), "first");
  ASSERT_TRUE(platform::WriteFileAtomically(target, "second!", 7));
  EXPECT_EQ(test::ReadFile(target), "second!");
  // No temporary file remains.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A failing write leaves the old file as it was.
  EXPECT_FALSE(platform::WriteFileAtomically(dir.path() + "missing/1.hdb", "x", 1));
  std::filesystem::create_directories(dir.path() + "dir.hdb");  // not a file: refused
  EXPECT_FALSE(platform::WriteFileAtomically(dir.path() + "dir.hdb", "new", 3));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "dir.hdb"));
  std::filesystem::remove(dir.path() + "dir.hdb");
  // An empty file is a valid content.
  ASSERT_TRUE(platform::WriteFileAtomically(target, "", 0));
  EXPECT_EQ(test::ReadFile(target), "");
}

TEST_F(Paths, AppendToFileAddsLines) {
  EXPECT_TRUE(platform::AppendToFile("C:\\a.log", "one\r\n"));
  EXPECT_TRUE(platform::AppendToFile("C:\\A.LOG", "two\r\n"));  // resolves to a.log
  EXPECT_EQ(test::ReadFile(dir.path() + "a.log"), "one\r\ntwo\r\n");
  EXPECT_FALSE(platform::AppendToFile(dir.path() + "none/a.log", "x"));
}

#endif  // !_WIN32

TEST(Clock, NowAndMonotonic) {
  const CivilTime now = platform::Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LT(now.millisecond, 1000);
  const uint64_t t0 = platform::MonotonicMs();
  platform::SleepMs(20);
  EXPECT_GE(platform::MonotonicMs() - t0, 19u);
  const uint64_t beeps = platform::BeepCount();
  platform::Beep(1000, 10);
  EXPECT_EQ(platform::BeepCount(), beeps + 1);
}

}  // namespace
}  // namespace tkdrv
