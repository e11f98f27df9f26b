// The read loops under the safe file functions, with a file played by a
// string handed out in pieces: a file that is longer than its size said (it
// grew while it was read), one at or over the limit, a read that fails.
#include "platform/read_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace tkdrv::platform {
namespace {

// Hands out `contents` at most `piece` bytes a call; fails at `failAt`.
struct FakeFile {
  std::string contents;
  std::size_t piece = 7;
  std::size_t failAt = std::string::npos;
  std::size_t at = 0;
  long long operator()(char* p, std::size_t n) {
    if (at >= failAt) return -1;
    const std::size_t k = std::min({n, piece, contents.size() - at});
    std::memcpy(p, contents.data() + at, k);
    at += k;
    return static_cast<long long>(k);
  }
};

TEST(ReadLoop, ReadToEndTakesTheWholeFileUpToTheLimit) {
  const std::string ten(10, 'x');
  const struct {
    const char* what;
    std::string contents;
    std::size_t expected;  // the size the file had when it was opened
    std::size_t maxBytes;
    FileResult result;
  } cases[] = {
      {"as large as it said", ten, 10, 100, FileResult::kDone},
      {"grew while it was read", ten + "more", 10, 100, FileResult::kDone},
      {"shrank while it was read", ten, 50, 100, FileResult::kDone},
      {"exactly at the limit", ten, 10, 10, FileResult::kDone},
      {"grew past the limit", ten + "!", 10, 10, FileResult::kRefused},
      {"empty", "", 0, 10, FileResult::kDone},
  };
  for (const auto& c : cases) {
    FakeFile file{c.contents};
    std::string text = "old";
    EXPECT_EQ(ReadToEnd(text, c.expected, c.maxBytes, std::ref(file)), c.result) << c.what;
    EXPECT_EQ(text, c.result == FileResult::kDone ? c.contents : "") << c.what;
  }
}

TEST(ReadLoop, AFailedReadFailsAndKeepsNothing) {
  FakeFile file{std::string(100, 'y')};
  file.failAt = 30;
  std::string text;
  EXPECT_EQ(ReadToEnd(text, 100, 1000, std::ref(file)), FileResult::kFailed);
  EXPECT_EQ(text, "");

  FakeFile again{std::string(100, 'y')};
  again.failAt = 30;
  char buffer[100];
  std::size_t got = 0;
  EXPECT_EQ(ReadInto(buffer, sizeof buffer, got, std::ref(again)), FileResult::kFailed);
  EXPECT_EQ(got, 35u) << "what came before the failure is counted";
}

TEST(ReadLoop, ReadIntoStopsAtTheBufferOrTheEnd) {
  FakeFile longer{std::string(100, 'z')};
  char buffer[40];
  std::size_t got = 0;
  EXPECT_EQ(ReadInto(buffer, sizeof buffer, got, std::ref(longer)), FileResult::kDone);
  EXPECT_EQ(got, 40u);
  FakeFile shorter{"abc"};
  EXPECT_EQ(ReadInto(buffer, sizeof buffer, got, std::ref(shorter)), FileResult::kDone);
  EXPECT_EQ(std::string(buffer, got), "abc");
}

}  // namespace
}  // namespace tkdrv::platform
