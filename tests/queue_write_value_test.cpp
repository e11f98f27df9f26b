// Writes that carry their value in the queue entry (station variables and
// memory-block elements): the value the host wrote last is the one that is
// sent last, however the writes meet in the queue.
#include <gtest/gtest.h>

#include <cstdio>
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

// A write of value v to the target: a station variable (type 15, address
// 01.00.14 and four value bytes) or a memory-block element (type 18, three bytes).
struct ValueTarget {
  int32_t type;
  uint16_t param;
  std::string (*hex)(int v);
};

std::string VariableValue(int v) {
  char text[32];
  std::snprintf(text, sizeof text, "01 00 14 %02X 00 00 00", v);
  return text;
}

std::string BlockValue(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X 00 00", v);
  return text;
}

const ValueTarget kValueTargets[] = {{15, 0, VariableValue}, {18, 2, BlockValue}};

TEST_F(QueueWriteValueTest, PastTheBoundTheNewestValueReplacesTheLastWaitingOne) {
  for (const ValueTarget& t : kValueTargets) {
    SCOPED_TRACE(t.type);
    MemoryBlock block;
    MemoryBlock* b = t.type == 18 ? &block : nullptr;
    auto write = [&](uint8_t station, int v, WriteReplacement* r = nullptr) {
      return InsertRequest(*data_, data_->WriteQueue, station, b, FromHex(t.hex(v)), t.param,
                           t.type, r);
    };
    const uint64_t totalBefore = data_->ReplacedWrites;
    write(2, 100);  // the head, whose answer is under way: not a waiting value
    Strings expected;
    for (int v = 1; v <= kMaxWaitingValues; ++v) {
      WriteReplacement r;
      ASSERT_TRUE(write(2, v, &r));
      EXPECT_FALSE(r.Replaced);
      write(3, v);  // another station: its own bound
      expected.push_back(std::to_string(t.type) + "/" + std::to_string(t.param) + "/" + t.hex(v));
    }
    WriteReplacement r17, r18, again;
    ASSERT_TRUE(write(2, 17, &r17));
    ASSERT_TRUE(write(2, 18, &r18));
    EXPECT_TRUE(r17.Replaced && r17.BurstStarted);
    EXPECT_TRUE(r18.Replaced && !r18.BurstStarted);
    EXPECT_EQ(r18.InEntry, 2u);
    EXPECT_EQ(r18.Total, totalBefore + 2);
    ASSERT_TRUE(write(2, 18, &again));  // the same as the last one waiting: nothing
    EXPECT_FALSE(again.Replaced);

    // Station 2's values in order, the last one the newest; station 3's untouched.
    Strings station2, station3;
    for (const RequestEntry* e = data_->WriteQueue->Next; e; e = e->Next)
      (e->StationIndex == 2 ? station2 : station3)
          .push_back(std::to_string(e->RequestType) + "/" + std::to_string(e->Param) + "/" +
                     ToHex(e->Data.view()));
    expected.back() = std::to_string(t.type) + "/" + std::to_string(t.param) + "/" + t.hex(18);
    EXPECT_EQ(station2, expected);
    EXPECT_EQ(station3.size(), static_cast<std::size_t>(kMaxWaitingValues));
    EXPECT_EQ(CountQueue(*data_, data_->WriteQueue), 1 + 2 * kMaxWaitingValues);
    ClearQueue(*data_, data_->WriteQueue);
  }
}

TEST_F(QueueWriteValueTest, ShortSequencesKeepEveryValue) {
  Insert(1, 4, 1, "");
  for (const char* v : {"01 00 14 01 00 00 00", "01 00 14 00 00 00 00", "01 00 14 01 00 00 00",
                        "01 00 14 00 00 00 00"})
    Insert(2, 15, 0, v);
  EXPECT_EQ(Waiting(), (Strings{"15/0/01 00 14 01 00 00 00", "15/0/01 00 14 00 00 00 00",
                                "15/0/01 00 14 01 00 00 00", "15/0/01 00 14 00 00 00 00"}));
  EXPECT_EQ(data_->ReplacedWrites, 0u);
}

// A burst of one target lasts while an entry that took a replaced value is
// queued (sent or not); once it has gone, the next replacement starts a new one.
TEST_F(QueueWriteValueTest, BurstEndsWhenTheEntryThatTookReplacedValuesHasGone) {
  auto write = [&](int v) {
    WriteReplacement r;
    InsertRequest(*data_, data_->WriteQueue, 2, nullptr, FromHex(VariableValue(v)), 0, 15, &r);
    return r;
  };
  Insert(1, 4, 1, "");
  for (int v = 1; v <= kMaxWaitingValues; ++v) write(v);
  EXPECT_TRUE(write(50).BurstStarted);
  // The write of station 1 went out; value 1 is the head now, under way, and
  // 15 values wait, the last of them with replaced values.
  RemoveHead(*data_, data_->WriteQueue);
  EXPECT_FALSE(write(51).Replaced);  // a place again: appended
  WriteReplacement r = write(52);
  EXPECT_TRUE(r.Replaced);
  EXPECT_FALSE(r.BurstStarted);                                     // the entry of 50 still waits
  while (data_->WriteQueue) RemoveHead(*data_, data_->WriteQueue);  // all sent
  for (int v = 1; v <= kMaxWaitingValues + 1; ++v) write(v);        // the head and 16 waiting
  r = write(60);
  EXPECT_TRUE(r.Replaced && r.BurstStarted);
  EXPECT_EQ(r.Total, 3u);
}

}  // namespace
}  // namespace tkdrv
