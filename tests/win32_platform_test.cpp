// The Windows platform layer under Wine: native paths and files, the host
// directory, COM device names, and the synchronised calls through the
// library's hidden message window.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/com_devices.h"
#include "platform/platform.h"
#include "platform/serial_device.h"
#include "platform/ui_dispatch.h"
#include "test_support.h"

namespace tkdrv {
namespace {

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

TEST(Win32Paths, DriverPathsAreNativeAsTheyAre) {
  EXPECT_EQ(platform::NativePath("C:\\TKDDIR_X.LOG"), "C:\\TKDDIR_X.LOG");
  EXPECT_EQ(platform::NativePath("C:/data/1.hdb"), "C:\\data\\1.hdb");
  EXPECT_EQ(platform::NativePath("\\\\server\\share\\a.cuc"), "\\\\server\\share\\a.cuc");
  EXPECT_EQ(platform::NativePath("\\ZELMOR.LOG"), "\\ZELMOR.LOG");  // the root of the drive
  // A relative path starts at the host directory, not at the working directory.
  platform::SetHostDirectory("D:\\host");
  EXPECT_EQ(platform::NativePath("rel\\x.par"), "D:\\host\\rel\\x.par");
  EXPECT_EQ(platform::NativePath("x.par"), "D:\\host\\x.par");
  platform::SetHostDirectory(nullptr);
}

TEST(Win32Paths, HostDirectoryIsTheProgramsDirectory) {
  platform::SetHostDirectory(nullptr);
  char module[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::string expected(module, n);
  expected.erase(expected.find_last_of("\\/") + 1);
  EXPECT_EQ(platform::HostDirectory(), expected);
  EXPECT_EQ(platform::HostDirectory().back(), '\\');
  platform::SetHostDirectory("D:\\host");
  EXPECT_EQ(platform::HostDirectory(), "D:\\host\\");
  platform::SetHostDirectory(nullptr);
  EXPECT_EQ(platform::HostDirectory(), expected);
}

TEST(Win32Paths, FilesIgnoreCaseAndReplaceAtomically) {
  test::TempDir dir;
  const std::string base = Backslashed(dir.path());
  ASSERT_TRUE(platform::WriteFileAtomically(base + "Station1.HDB", "first", 5));
  EXPECT_EQ(test::ReadFile(dir.path() + "Station1.HDB"), "first");
  // The parameter-file reader upper-cases names; the file system ignores case.
  EXPECT_TRUE(platform::FileExists(base + "STATION1.HDB"));
  EXPECT_FALSE(platform::DirectoryExists(base + "STATION1.HDB"));
  EXPECT_TRUE(platform::DirectoryExists(base));
  ASSERT_TRUE(platform::WriteFileAtomically(base + "STATION1.hdb", "second!", 7));
  EXPECT_EQ(test::ReadFile(dir.path() + "Station1.HDB"), "second!");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // no temporary file remains
  // A directory at the name is refused and left alone.
  std::filesystem::create_directories(dir.path() + "dir.hdb");
  EXPECT_FALSE(platform::WriteFileAtomically(base + "dir.hdb", "new", 3));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "dir.hdb"));
  EXPECT_FALSE(platform::AppendToFile(base + "dir.hdb", "x"));
  // Whatever stands at "<name>.tmp" plays no part: the temporary file's name is unique.
  std::filesystem::create_directories(dir.path() + "blocked.hdb.tmp");
  dir.Write("blocked.hdb", "old");
  EXPECT_TRUE(platform::WriteFileAtomically(base + "blocked.hdb", "new", 3));
  EXPECT_EQ(test::ReadFile(dir.path() + "blocked.hdb"), "new");
  EXPECT_FALSE(platform::WriteFileAtomically(base + "missing\\1.hdb", "x", 1));

  EXPECT_TRUE(platform::AppendToFile(base + "a.log", "one\r\n"));
  EXPECT_TRUE(platform::AppendToFile(base + "A.LOG", "two\r\n"));
  EXPECT_EQ(test::ReadFile(dir.path() + "a.log"), "one\r\ntwo\r\n");
  EXPECT_FALSE(platform::AppendToFile(base + "none\\a.log", "x"));
}

TEST(Win32Serial, ComNamesAndAMissingPort) {
  EXPECT_EQ(platform::ComDevicePath(3), "\\\\.\\COM3");
  EXPECT_EQ(platform::ComDevicePath(12), "\\\\.\\COM12");
  platform::SetComDevicePath(3, "\\\\.\\COM9");
  EXPECT_EQ(platform::ComDevicePath(3), "\\\\.\\COM9");
  platform::SetComDevicePath(3, nullptr);
  EXPECT_EQ(platform::ComDevicePath(3), "\\\\.\\COM3");

  platform::SerialDevice device;
  EXPECT_NE(device.Open("\\\\.\\COM199"), 0);
  EXPECT_FALSE(device.IsOpen());
  uint8_t byte = 0;
  std::size_t count = 1;
  EXPECT_NE(device.Read(&byte, 1, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(device.RxWaiting(), 0);
  EXPECT_EQ(device.TxWaiting(), 0);
  // A closed device's event wait only sleeps (or wakes).
  device.Wake();
  EXPECT_TRUE(device.WaitForEvent(-1, false, 1000).Woken);
  EXPECT_FALSE(device.WaitForEvent(-1, false, 10).Woken);
}

struct Counter {
  std::atomic<int> runs{0};
  std::atomic<DWORD> thread{0};
};
void Count(void* c) {
  auto* counter = static_cast<Counter*>(c);
  counter->thread = GetCurrentThreadId();
  ++counter->runs;
}

TEST(Win32UiDispatch, TheHostsOwnMessageLoopRunsTheCall) {
  platform::UiDispatcher ui;
  ui.BindToCurrentThread();
  Counter counter;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_TRUE(ui.Synchronize(Count, &counter));
    done = true;
  });
  // A plain message loop, as a host has one: no call into the library.
  const uint64_t start = platform::MonotonicMs();
  while (!done && platform::MonotonicMs() - start < 5000) {
    MSG msg;
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  worker.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(counter.runs.load(), 1);
  EXPECT_EQ(counter.thread.load(), GetCurrentThreadId());
}

TEST(Win32UiDispatch, ProcessMessagesPumpsTheMessageWindow) {
  platform::UiDispatcher ui;
  ui.BindToCurrentThread();
  Counter counter;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ui.Synchronize(Count, &counter);
    done = true;
  });
  uint32_t ran = 0;
  const uint64_t start = platform::MonotonicMs();
  while (!done && platform::MonotonicMs() - start < 5000) {
    ran += platform::ProcessMessages();
    Sleep(1);
  }
  worker.join();
  EXPECT_EQ(counter.runs.load(), 1);
  EXPECT_EQ(ran, 1u);
  EXPECT_EQ(counter.thread.load(), GetCurrentThreadId());
  // Nothing more is pending: the posted message is gone as well.
  EXPECT_EQ(platform::ProcessMessages(), 0u);
}

TEST(Win32UiDispatch, AnotherThreadsLoopRunsNothing) {
  platform::UiDispatcher ui;
  ui.BindToCurrentThread();
  Counter counter;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ui.Synchronize(Count, &counter);
    done = true;
  });
  // A second thread pumps its own messages: the call waits for the UI thread.
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) {
      platform::ProcessMessages();
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(5);
    }
  });
  other.join();
  EXPECT_EQ(counter.runs.load(), 0);
  EXPECT_FALSE(done.load());
  while (!done) {
    platform::ProcessMessages();
    Sleep(1);
  }
  worker.join();
  EXPECT_EQ(counter.runs.load(), 1);
}

}  // namespace
}  // namespace tkdrv
