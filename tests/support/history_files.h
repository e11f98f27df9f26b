// The setting of the tests of the history files: a hand-built instance named
// "LINE" whose host directory is a fresh temporary one, so that the file of
// station slot n is <dir>/LINEn.hdb.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "history/history_store.h"
#include "platform/platform.h"
#include "test_support.h"

namespace tkdrv::test {

// n bytes of a fixed pattern in which neighbouring bytes differ, so that a
// shifted or partial copy shows.
inline std::string Pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

class HistoryFilesTest : public ::testing::Test {
 protected:
  // The stations, in slot order, by name.
  explicit HistoryFilesTest(std::initializer_list<const char*> stations) : stations_(stations) {}

  void SetUp() override {
    platform::SetHostDirectory(dir.path().c_str());
    f.data.AppDriverName = "LINE";
    for (const char* name : stations_) f.AddStation(name);
  }
  void TearDown() override { platform::SetHostDirectory(nullptr); }

  // The station's history image; empty while it has none.
  std::string Image(int slot) const {
    const uint8_t* p = f.data.Stations[slot - 1]->HistoryBuffer;
    return p ? std::string(reinterpret_cast<const char*>(p), kHistoryImageBytes) : std::string();
  }

  TempDir dir;
  ChannelFixture f;

 private:
  std::vector<const char*> stations_;
};

}  // namespace tkdrv::test
