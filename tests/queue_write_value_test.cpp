// Writes that carry their value in the queue entry (station variables and
// memory-block elements): the value the host wrote last is the one that is
// sent last, however the writes meet in the queue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/allocation.h"
#include "core/station_definitions.h"
#include "history/history_read.h"
#include "host/data_block.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using test::FromHex;
using test::ToHex;

class QueueWriteValueTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearQueue(*data_, data_->WriteQueue); }
  void Insert(uint8_t station, int32_t type, uint16_t param, const std::string& hex,
              MemoryBlock* block = nullptr) {
    InsertRequest(*data_, data_->WriteQueue, station, block, FromHex(hex), param, type);
  }
  // "type/param/data" of each entry behind the head.
  std::vector<std::string> Waiting() {
    std::vector<std::string> out;
    for (const RequestEntry* e = data_->WriteQueue->Next; e; e = e->Next)
      out.push_back(std::to_string(e->RequestType) + "/" + std::to_string(e->Param) + "/" +
                    ToHex(e->Data.view()));
    return out;
  }
  std::unique_ptr<DataBlock> data_ = std::make_unique<DataBlock>();
};

using Strings = std::vector<std::string>;

TEST_F(QueueWriteValueTest, BlockElementWrittenBackToAnEarlierValueIsQueuedAgain) {
  MemoryBlock block;
  Insert(1, 4, 1, "");  // the head, whose answer is under way
  Insert(2, 18, 2, "40 00 00", &block);
  Insert(2, 18, 2, "41 80 00", &block);  // another value: it must follow
  Insert(2, 18, 2, "41 80 00", &block);  // the same as the last one waiting: nothing
  Insert(2, 18, 2, "40 00 00", &block);  // back to the first value: sent last
  EXPECT_EQ(Waiting(), (Strings{"18/2/40 00 00", "18/2/41 80 00", "18/2/40 00 00"}));
  Insert(2, 18, 3, "40 00 00", &block);  // another element
  EXPECT_EQ(Waiting().size(), 4u);
}

TEST_F(QueueWriteValueTest, VariableWrittenBackToAnEarlierValueIsQueuedAgain) {
  Insert(1, 4, 1, "");
  Insert(2, 15, 0, "01 00 14 01 00 00 00");
  Insert(2, 15, 0, "01 00 14 02 00 00 00");
  Insert(2, 15, 0, "01 00 14 01 00 00 00");
  Insert(2, 15, 0, "01 00 14 01 00 00 00");  // already the last one waiting
  Insert(2, 15, 0, "01 00 15 01 00 00 00");  // another variable
  EXPECT_EQ(Waiting(), (Strings{"15/0/01 00 14 01 00 00 00", "15/0/01 00 14 02 00 00 00",
                                "15/0/01 00 14 01 00 00 00", "15/0/01 00 15 01 00 00 00"}));
  // The same value behind a write of another variable is still the last of its own.
  Insert(2, 15, 0, "01 00 14 01 00 00 00");
  EXPECT_EQ(Waiting().size(), 4u);
}

}  // namespace
}  // namespace tkdrv
