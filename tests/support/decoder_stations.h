// The data block the tests of the answer decoding work on: two stations,
// slot 1 at address 05h named "ST5" and slot 2 at address 07h named "ST7".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/allocation.h"
#include "base/short_string.h"
#include "core/request_queues.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "host/data_block.h"
#include "test_support.h"

namespace tkdrv::test {

// LEN, payload, XOR check byte: the whole frame for a payload in hex.
inline ShortString<255> Frame(std::string_view payloadHex) {
  return ShortString<255>(FrameBytes(payloadHex));
}

// How the event line of an answer of ST5 starts.
inline const std::string kMemoStart = std::string(60, ' ') + "<<<-- ST5 - ";

class DecoderStations : public ::testing::Test {
 protected:
  void SetUp() override {
    data_->StationCount = 2;
    for (int i = 0; i < 2; ++i) {
      data_->Stations[i] = New<StationRecord>();
      ASSERT_NE(data_->Stations[i], nullptr);
    }
    st().Address = 0x05;
    st().Name = "ST5";
    data_->Stations[1]->Address = 0x07;
    data_->Stations[1]->Name = "ST7";
  }
  // Frees what the answers left in the queues and the stations.
  void TearDown() override {
    ClearQueue(*data_, data_->ReadQueue);
    ClearQueue(*data_, data_->WriteQueue);
    for (int i = 0; i < 2; ++i) {
      StationRecord*& s = data_->Stations[i];
      if (s == nullptr) continue;
      FreeTarvikVarList(s->TarvikVarList);
      FreeMemoryBlockList(s->MemoryBlockList);
      FreeBytes(s->HistoryBuffer, kHistoryImageBytes);
      Delete(s);
    }
  }

  StationRecord& st() { return *data_->Stations[0]; }

  std::unique_ptr<DataBlock> data_ = std::make_unique<DataBlock>();
};

}  // namespace tkdrv::test
