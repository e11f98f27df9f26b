// What stands at the parameter file's name: the reader takes a regular file,
// through a link too (a configuration kept elsewhere and linked is usual),
// and refuses at once whatever would stall it or is no parameter file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/win1250.h"
#include "host/parameter_check.h"
#include "test_support.h"

namespace tkdrv {
namespace {

std::string Example() {
  return std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par";
}

std::string CannotOpen(const std::string& path) {
  return (std::string("Nelze otevřít parametrický soubor "_cp) + path).substr(0, 80);
}

TEST(ParameterFileOpen, ALinkToAParameterFileIsFollowed) {
  test::TempDir dir;
  const std::string link = dir.path() + "linked.par";
  ASSERT_EQ(symlink(Example().c_str(), link.c_str()), 0);
  TkCheckReport report{};
  EXPECT_TRUE(CheckParameterFile(link, report)) << report.error;
}

TEST(ParameterFileOpen, WhatIsNoParameterFileIsRefused) {
  test::TempDir dir;
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"a directory", dir.path() + "dir.par"},
      {"a file of 17 MB", dir.Write("huge.par", std::string(17u << 20, ' '))},
      {"a link to a directory", dir.path() + "dirlink.par"},
  };
  ASSERT_EQ(mkdir(cases[0].path.c_str(), 0700), 0);
  ASSERT_EQ(symlink(cases[0].path.c_str(), cases[2].path.c_str()), 0);
  for (const auto& c : cases) {
    TkCheckReport report{};
    EXPECT_FALSE(CheckParameterFile(c.path, report)) << c.what;
    EXPECT_EQ(std::string(report.error), CannotOpen(c.path)) << c.what;
  }
}

// A FIFO has no end until someone writes into it: reading it as the parameter
// file would hold Init (and the host's thread) for ever.
TEST(ParameterFileOpen, AFifoIsRefusedWithoutWaitingForAWriter) {
  test::TempDir dir;
  const std::string fifo = dir.path() + "fifo.par";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::promise<TkCheckReport> done;
  std::future<TkCheckReport> result = done.get_future();
  std::thread check([&] {
    TkCheckReport report{};
    CheckParameterFile(fifo, report);
    done.set_value(report);
  });
  const bool returned = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!returned) {
    // Let the stalled reader go (a writer that closes at once), so the test ends.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  check.join();
  ASSERT_TRUE(returned) << "the check waited for a writer";
  const TkCheckReport report = result.get();
  EXPECT_EQ(report.ok, 0);
  EXPECT_EQ(std::string(report.error), CannotOpen(fifo));
}

}  // namespace
}  // namespace tkdrv
