/*
 * Tests the request queues and answer list kept in a DataBlock. ReadQueue and WriteQueue are
 * doubly linked RequestEntry lists: InsertRequest appends entries and drops one equal to an entry
 * already waiting behind the head, and RemoveRequest, RotateQueue, CountQueue and ClearQueue work
 * on either list. CompressReadQueue joins runs of type-16 single-item reads under a MergeLimit
 * that steps 60, 61, 59. QueueVariableRequest and QueueHistoryRead turn a station variable or a
 * history request into entries, and AddAnswer and RemoveAnswer keep the answers in arrival order.
 * Every test must end with the allocation count back at its baseline, and the last two tests drive
 * the queues from two threads under QueueLock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

// Each test gets a fresh DataBlock, and TearDown's allocation check catches an entry or answer
// that is leaked or freed twice.
class QueueTest : public ::testing::Test {
 protected:
  // data_ is built by its member initializer before SetUp runs, so the block's own allocations are
  // part of the baseline.
  void SetUp() override { baseline_ = AllocatedBytes(); }
  void TearDown() override {
    // Tests leave entries behind, so both queues and the answers must be emptied before the byte
    // count can match the baseline.
    ClearQueue(*data_, data_->ReadQueue);
    ClearQueue(*data_, data_->WriteQueue);
    ClearAnswers(*data_);
    EXPECT_EQ(AllocatedBytes(), baseline_) << "every entry and record is freed";
  }

  // The helper takes station, type, param, bytes, block, while InsertRequest takes them as
  // station, block, bytes, param, type; the defaults make an entry with no param, data or block.
  void Insert(RequestEntry*& queue, uint8_t station, int32_t type, uint16_t param = 0,
              std::string_view bytes = {}, MemoryBlock* block = nullptr) {
    InsertRequest(*data_, queue, station, block, bytes, param, type);
  }

  // "station/type/param/data-hex" of each entry, head first; also checks
  // that the Prev links mirror the Next links.
  std::vector<std::string> Entries(RequestEntry* queue) {
    std::vector<std::string> out;
    const RequestEntry* prev = nullptr;
    for (const RequestEntry* e = queue; e; e = e->Next) {
      // The head's Prev must be null and every later Prev must be the entry just visited, so a
      // broken back link fails the test even when the forward order is right.
      EXPECT_EQ(e->Prev, prev);
      std::string s = std::to_string(e->StationIndex) + "/" + std::to_string(e->RequestType) + "/" +
                      std::to_string(e->Param);
      // Empty data adds nothing, so "1/0/0" means an entry without data bytes.
      if (!e->Data.empty()) s += "/" + ToHex(e->Data.view());
      out.push_back(s);
      prev = e;
    }
    return out;
  }

  std::unique_ptr<DataBlock> data_ = std::make_unique<DataBlock>();
  int64_t baseline_ = 0;
};

using Strings = std::vector<std::string>;

// The head is not checked for duplicates, since its answer may already be on its way. Once a
// second 1/0 entry waits behind the head, the fourth insert is dropped and the count stays 3.
TEST_F(QueueTest, DuplicateBehindTheHeadIsSuppressedButNotAtTheHead) {
  Insert(data_->ReadQueue, 1, 0);  // head
  Insert(data_->ReadQueue, 2, 16, 0, FromHex("01 02 03"));
  Insert(data_->ReadQueue, 2, 16, 0, FromHex("01 02 03"));  // waits already
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"1/0/0", "2/16/0/01 02 03"}));
  Insert(data_->ReadQueue, 1, 0);  // equal only to the head: its answer may be under way
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"1/0/0", "2/16/0/01 02 03", "1/0/0"}));
  Insert(data_->ReadQueue, 1, 0);  // now an equal entry waits behind the head
  EXPECT_EQ(CountQueue(*data_, data_->ReadQueue), 3.0);
}

// Station and param always count toward equality. Types 15 and 16 also compare every data byte,
// including a type-15 value, while type 4 ignores its data and type 18 compares the block pointer.
TEST_F(QueueTest, EqualityComparesDataOnlyForTarvikTypes) {
  MemoryBlock blockA, blockB;
  Insert(data_->WriteQueue, 9, 1);  // head
  struct Case {
    uint8_t station;
    int32_t type;
    uint16_t param;
    const char* hex;
    MemoryBlock* block;
    bool queued;
  };
  const Case cases[] = {
      {3, 16, 0, "01 02 03", nullptr, true},
      {3, 16, 0, "01 02 03", nullptr, false},  // same item
      {3, 16, 0, "01 02 04", nullptr, true},   // another item
      {3, 15, 0, "01 02 03 00 00 00 01", nullptr, true},
      {3, 15, 0, "01 02 03 00 00 00 02", nullptr, true},  // another value
      {3, 4, 0, "01", nullptr, true},
      {3, 4, 0, "FF", nullptr, false},  // data of type 4 is not compared
      {4, 4, 0, "01", nullptr, true},   // another station
      {3, 5, 1, "", nullptr, true},
      {3, 5, 2, "", nullptr, true},  // another param
      {3, 18, 1, "", &blockA, true},
      {3, 18, 1, "", &blockB, true},  // another block
      {3, 18, 1, "", &blockA, false},
  };
  // Starts at 1 for the head entry (station 9, type 1), which none of the cases equals.
  double expected = 1;
  for (const Case& c : cases) {
    Insert(data_->WriteQueue, c.station, c.type, c.param, FromHex(c.hex), c.block);
    if (c.queued) expected += 1;
    EXPECT_EQ(CountQueue(*data_, data_->WriteQueue), expected)
        << int(c.station) << " type " << c.type << " " << c.hex;
  }
  // The result is ignored; the call only runs the Prev/Next checks inside Entries.
  Entries(data_->WriteQueue);  // links intact
}

// RemoveRequest takes the entry reference by reference; after the removal the caller's variable
// points at the queue head.
TEST_F(QueueTest, RemoveUnlinksHeadMiddleAndTail) {
  for (uint16_t p = 1; p <= 5; ++p) Insert(data_->ReadQueue, 1, 6, p);
  RequestEntry* middle = data_->ReadQueue->Next->Next;
  RemoveRequest(*data_, data_->ReadQueue, middle);
  EXPECT_EQ(middle, data_->ReadQueue) << "the reference points at the head afterwards";
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"1/6/1", "1/6/2", "1/6/4", "1/6/5"}));

  RequestEntry* tail = data_->ReadQueue->Next->Next->Next;
  RemoveRequest(*data_, data_->ReadQueue, tail);
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"1/6/1", "1/6/2", "1/6/4"}));

  // Passing the head field as both queue and entry removes the head, and the queue then starts at
  // the next entry.
  RemoveRequest(*data_, data_->ReadQueue, data_->ReadQueue);  // the head field itself
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"1/6/2", "1/6/4"}));

  // An entry of another queue is not unlinked from this one.
  Insert(data_->WriteQueue, 7, 4);
  RequestEntry* foreign = data_->WriteQueue;
  // Only entries found in the given queue are unlinked; the WriteQueue entry stays linked, and
  // TearDown frees it.
  RemoveRequest(*data_, data_->ReadQueue, foreign);
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"1/6/2", "1/6/4"}));
  EXPECT_EQ(Entries(data_->WriteQueue), (Strings{"7/4/0"}));

  RequestEntry* none = nullptr;
  RequestEntry* empty = nullptr;
  RemoveRequest(*data_, empty, none);  // empty queue: nothing happens
  EXPECT_EQ(empty, nullptr);
}

// An empty or one-entry queue is left as it is; otherwise the head moves behind the tail.
TEST_F(QueueTest, RotateMovesTheHeadToTheTail) {
  RotateQueue(*data_, data_->ReadQueue);  // empty
  EXPECT_EQ(data_->ReadQueue, nullptr);
  Insert(data_->ReadQueue, 1, 0);
  RotateQueue(*data_, data_->ReadQueue);
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"1/0/0"}));
  Insert(data_->ReadQueue, 2, 0);
  Insert(data_->ReadQueue, 3, 0);
  RotateQueue(*data_, data_->ReadQueue);
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"2/0/0", "3/0/0", "1/0/0"}));
  RotateQueue(*data_, data_->ReadQueue);
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"3/0/0", "1/0/0", "2/0/0"}));
}

TEST_F(QueueTest, ClearAndCount) {
  EXPECT_EQ(CountQueue(*data_, data_->WriteQueue), 0.0);
  for (uint16_t p = 0; p < 7; ++p) Insert(data_->WriteQueue, 1, 5, p);
  EXPECT_EQ(CountQueue(*data_, data_->WriteQueue), 7.0);
  ClearQueue(*data_, data_->WriteQueue);
  EXPECT_EQ(data_->WriteQueue, nullptr);
  EXPECT_EQ(CountQueue(*data_, data_->WriteQueue), 0.0);
}

// A three-byte item address 01 02 i, the data of a single type-16 read in these tests; distinct
// values of i avoid duplicate suppression.
std::string Item(int i) {
  const char bytes[3] = {1, 2, static_cast<char>(i)};
  return std::string(bytes, 3);
}

// The station-4 type-0 head stays first. The ten reads join in insertion order into the entry of
// the first one, so 10 items × 3 bytes = 30.
TEST_F(QueueTest, TenSingleItemReadsMergeIntoOneEntry) {
  Insert(data_->ReadQueue, 4, 0);  // a non-Tarvik head is stepped over
  for (int i = 1; i <= 10; ++i) Insert(data_->ReadQueue, 2, 16, 0, Item(i));
  CompressReadQueue(*data_);
  EXPECT_EQ(Entries(data_->ReadQueue),
            (Strings{"4/0/0",
                     "2/16/0/01 02 01 01 02 02 01 02 03 01 02 04 01 02 05 01 02 06 "
                     "01 02 07 01 02 08 01 02 09 01 02 0A"}));
  EXPECT_EQ(data_->ReadQueue->Next->Data.size(), 30u);
}

// Only neighbouring type-16 entries of one station merge. A type-6 entry breaks the run, and an
// item 00 00 00 neither joins the entry before it nor takes in the ones after it.
TEST_F(QueueTest, MergeStopsAtOtherStationsTypesAndZeroItems) {
  Insert(data_->ReadQueue, 2, 16, 0, Item(1));
  Insert(data_->ReadQueue, 2, 16, 0, Item(2));
  Insert(data_->ReadQueue, 3, 16, 0, Item(3));  // another station
  Insert(data_->ReadQueue, 3, 16, 0, Item(4));
  Insert(data_->ReadQueue, 3, 6, 1);  // another type
  Insert(data_->ReadQueue, 3, 16, 0, Item(5));
  Insert(data_->ReadQueue, 3, 16, 0, FromHex("00 00 00"));  // never merged
  Insert(data_->ReadQueue, 3, 16, 0, Item(6));
  CompressReadQueue(*data_);
  EXPECT_EQ(Entries(data_->ReadQueue),
            (Strings{"2/16/0/01 02 01 01 02 02", "3/16/0/01 02 03 01 02 04", "3/6/1",
                     "3/16/0/01 02 05", "3/16/0/00 00 00", "3/16/0/01 02 06"}));

  // An entry whose first item is 00 00 00 takes nothing in either.
  ClearQueue(*data_, data_->ReadQueue);
  Insert(data_->ReadQueue, 3, 16, 0, FromHex("00 00 00"));
  Insert(data_->ReadQueue, 3, 16, 0, Item(7));
  Insert(data_->ReadQueue, 3, 16, 0, Item(8));
  CompressReadQueue(*data_);
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"3/16/0/00 00 00", "3/16/0/01 02 07 01 02 08"}));
}

// The first two bytes i/100 and 1+i%100 keep all 130 items distinct. Limit 60 gives 60 items (180
// bytes), then the limit becomes 61 (183 bytes), then 59, of which only 9 items (27 bytes) remain,
// and after that the limit steps back to 60.
TEST_F(QueueTest, MergeLimitTakes59To61InTurn) {
  for (int i = 0; i < 130; ++i) {
    const char bytes[3] = {static_cast<char>(i / 100), static_cast<char>(1 + i % 100), 7};
    Insert(data_->ReadQueue, 1, 16, 0, std::string_view(bytes, 3));
  }
  data_->MergeLimit = 60;
  CompressReadQueue(*data_);
  std::vector<std::size_t> sizes;
  for (const RequestEntry* e = data_->ReadQueue; e; e = e->Next) sizes.push_back(e->Data.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{180, 183, 27}));  // 60, 61, then the last 9 items
  EXPECT_EQ(data_->MergeLimit, 60);                            // 60 → 61 → 59 → 60

  // A limit of 1000 restarts at 60, so 62 items give 60 (180 bytes) and 2 (6 bytes), and the limit
  // ends at 59 after two steps.
  data_->MergeLimit = 1000;  // out of range: starts again at 60
  ClearQueue(*data_, data_->ReadQueue);
  for (int i = 1; i <= 62; ++i) Insert(data_->ReadQueue, 1, 16, 0, Item(i));
  CompressReadQueue(*data_);
  EXPECT_EQ(data_->ReadQueue->Data.size(), 180u);
  EXPECT_EQ(data_->ReadQueue->Next->Data.size(), 6u);
  EXPECT_EQ(data_->MergeLimit, 59);  // 60 → 61 → 59
}

// Builds a station variable from three address bytes, a type code and a value.
TarvikVar Variable(uint8_t a1, uint8_t a2, uint8_t a3, uint8_t type, float value = 0) {
  TarvikVar v;
  v.Addr1 = a1;
  v.Addr2 = a2;
  v.Addr3 = a3;
  v.VarType = type;
  v.Value = value;
  return v;
}

// Type 7 reads eight parts. Only the third address byte counts up, wrapping modulo 256: FD, FE,
// FF, then 00 to 04.
TEST_F(QueueTest, StringVariableReadQueuesEightParts) {
  QueueVariableRequest(*data_, Variable(0x10, 0x20, 0xFD, 7), 5, 1);
  EXPECT_EQ(Entries(data_->ReadQueue),
            (Strings{"5/16/0/10 20 FD", "5/16/0/10 20 FE", "5/16/0/10 20 FF", "5/16/0/10 20 00",
                     "5/16/0/10 20 01", "5/16/0/10 20 02", "5/16/0/10 20 03", "5/16/0/10 20 04"}));
  // With a value and last argument 2, a type-7 variable still leaves WriteQueue empty.
  QueueVariableRequest(*data_, Variable(0x10, 0x20, 0xFD, 7, 3), 5, 2);
  EXPECT_EQ(data_->WriteQueue, nullptr) << "a STRING is never written";
}

// Type 2 with last argument 1 queues one type-16 read of the address. Last argument 3 queues a
// type-15 write: the address followed by four little-endian bytes.
TEST_F(QueueTest, VariableRequestsByType) {
  QueueVariableRequest(*data_, Variable(1, 2, 3, 2), 4, 1);
  EXPECT_EQ(Entries(data_->ReadQueue), (Strings{"4/16/0/01 02 03"}));

  struct Case {
    uint8_t type;
    float value;
    const char* bytes;
  };
  // Types 1 and 3 cut toward zero (300.9→0x12C, −5.7→−5), type 5 caps 1e10 at 0x7FFFFFFF, type 6
  // stores the float's bits (1.5f = 0x3FC00000), and types 0 and 9 write zeros.
  const Case cases[] = {
      {1, 300.9f, "01 02 03 2C 01 00 00"}, {3, -5.7f, "01 02 03 FB FF FF FF"},
      {5, 1e10f, "01 02 03 FF FF FF 7F"},  {6, 1.5f, "01 02 03 00 00 C0 3F"},
      {0, 12.0f, "01 02 03 00 00 00 00"},  {9, 12.0f, "01 02 03 00 00 00 00"},
  };
  for (const Case& c : cases) {
    QueueVariableRequest(*data_, Variable(1, 2, 3, c.type, c.value), 4, 3);
    ASSERT_NE(data_->WriteQueue, nullptr);
    const RequestEntry* last = data_->WriteQueue;
    while (last->Next) last = last->Next;
    EXPECT_EQ(last->RequestType, 15);
    EXPECT_EQ(ToHex(last->Data.view()), c.bytes) << "type " << int(c.type);
    // Cleared after each case, so every case checks only its own entry.
    ClearQueue(*data_, data_->WriteQueue);
  }
}

// Station 3 is within StationCount 3. The request is copied to HistoryStation, HistoryBusy becomes
// 1, and 88 type-76 reads are queued with params starting at 0x8000 and stepping by 186.
TEST_F(QueueTest, HistoryReadQueues88Blocks) {
  data_->StationCount = 3;
  data_->HistoryRequestStation = 3;
  data_->HistoryKind = 2;
  std::vector<uint8_t> host(kHostBufferSize, 0xEE);
  data_->HostBuffer = host.data();
  QueueHistoryRead(*data_);
  EXPECT_EQ(data_->HistoryStation, 3);
  EXPECT_EQ(data_->HistoryBusy.load(), 1);
  EXPECT_EQ(CountQueue(*data_, data_->ReadQueue), 88.0);
  std::vector<std::string> entries = Entries(data_->ReadQueue);
  EXPECT_EQ(entries.front(), "3/76/32768");
  EXPECT_EQ(entries[1], "3/76/32954");
  EXPECT_EQ(entries.back(), "3/76/" + std::to_string(0x8000 + 186 * 87));
  // Only the dwords at offsets 8 (set to 0) and 24 (set to 1) of the host buffer are written; the
  // byte at offset 12 keeps its 0xEE fill.
  uint32_t rows, state;
  std::memcpy(&rows, host.data() + 8, 4);
  std::memcpy(&state, host.data() + 24, 4);
  EXPECT_EQ(rows, 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(host[12], 0xEE) << "nothing else of the buffer changes";

  ClearQueue(*data_, data_->ReadQueue);
  // With AltBlockCodes 1 and HistoryKind 3, the entries get type 144 instead of 76.
  data_->AltBlockCodes = 1;
  data_->HistoryKind = 3;
  QueueHistoryRead(*data_);
  EXPECT_EQ(data_->ReadQueue->RequestType, 144);
}

TEST_F(QueueTest, HistoryReadOfStationOutOfRangeQueuesNothing) {
  data_->StationCount = 3;
  data_->HistoryStation = 2;
  // Station 0 and stations above StationCount are refused: nothing is queued, HistoryBusy stays 0
  // and HistoryStation keeps 2.
  for (uint8_t station : {0, 4}) {
    data_->HistoryRequestStation = station;
    QueueHistoryRead(*data_);
    EXPECT_EQ(data_->ReadQueue, nullptr);
    EXPECT_EQ(data_->HistoryBusy.load(), 0);
    EXPECT_EQ(data_->HistoryStation, 2);
  }
}

// AddAnswer appends the pair at the tail and takes the request, leaving the caller's string empty.
// RemoveAnswer drops the head and does nothing on an empty list.
TEST_F(QueueTest, AnswersKeepTheirOrderAndEmptyTheRequest) {
  ShortString<255> request(FromHex("04 05 4C 42 03 0C"));
  AddAnswer(*data_, ShortString<255>(FromHex("03 05 42 00 46")), request);
  EXPECT_TRUE(request.empty());
  request = FromHex("02 05 4C 4B");
  AddAnswer(*data_, ShortString<255>(FromHex("02 05 45 42")), request);
  ASSERT_NE(data_->AnswerList, nullptr);
  EXPECT_EQ(ToHex(data_->AnswerList->Request.view()), "04 05 4C 42 03 0C");
  EXPECT_EQ(ToHex(data_->AnswerList->Answer.view()), "03 05 42 00 46");
  ASSERT_NE(data_->AnswerList->Next, nullptr);
  EXPECT_EQ(ToHex(data_->AnswerList->Next->Answer.view()), "02 05 45 42");
  RemoveAnswer(*data_);
  EXPECT_EQ(ToHex(data_->AnswerList->Request.view()), "02 05 4C 4B");
  EXPECT_EQ(data_->AnswerList->Next, nullptr);
  RemoveAnswer(*data_);
  RemoveAnswer(*data_);  // empty list: nothing happens
  EXPECT_EQ(data_->AnswerList, nullptr);
  for (int i = 0; i < 3; ++i) AddAnswer(*data_, ShortString<255>("x"), request);
  ClearAnswers(*data_);
  EXPECT_EQ(data_->AnswerList, nullptr);
}

// The entries of one station variable go in as one batch under the queues'
// lock: another thread's insertions never land between them.
TEST_F(QueueTest, AVariableBatchIsNeverSplitByAnotherThread) {
  // The other thread inserts station-5 entries with params cycling 0..199. Equal ones waiting are
  // dropped, so its entries stay at about 200 however long it runs.
  TarvikVar text;  // a STRING: eight reads of consecutive addresses
  text.VarType = 7;
  text.Addr1 = 1;
  text.Addr2 = 2;
  text.Addr3 = 0x10;
  std::atomic<bool> stop{false};
  std::thread other([&] {
    for (int i = 0; !stop.load(); i = (i + 1) % 200)
      Insert(data_->ReadQueue, 5, 0, static_cast<uint16_t>(i));
  });
  for (int round = 0; round < 200; ++round) {
    ClearQueue(*data_, data_->ReadQueue);
    ASSERT_TRUE(QueueVariableRequest(*data_, text, 3, 1));
    // The lock keeps the other thread from changing links during the walk. A split batch would
    // show a longest station-3 run shorter than 8.
    std::lock_guard lock(data_->QueueLock);
    int run = 0, longest = 0;
    for (const RequestEntry* e = data_->ReadQueue; e; e = e->Next) {
      run = e->StationIndex == 3 ? run + 1 : 0;
      if (run > longest) longest = run;
    }
    ASSERT_EQ(longest, 8) << "the eight reads of the variable stand together";
  }
  stop = true;
  other.join();
}

// Walks a queue without the lock (the threads have ended): returns the number of
// entries, failing when a Prev link does not mirror its Next link or the walk
// does not end.
int CheckLinks(RequestEntry* queue) {
  // Stops at 100000 steps, so a looping list fails instead of hanging the test.
  int n = 0;
  const RequestEntry* prev = nullptr;
  for (const RequestEntry* e = queue; e; e = e->Next) {
    EXPECT_EQ(e->Prev, prev);
    EXPECT_LT(++n, 100000) << "the list loops";
    if (n >= 100000) break;
    prev = e;
  }
  return n;
}

TEST_F(QueueTest, TwoThreadsInsertingAndRemovingKeepQueuesConsistent) {
  std::atomic<bool> stop{false};
  std::atomic<int> checks{0}, mismatches{0};
  // Each step picks a queue and an action: three in eight steps insert a type-16 read, one inserts
  // another type, one removes the head, one removes an entry further in, one rotates or
  // compresses, and one checks the links.
  auto worker = [&](int seed) {
    std::mt19937 rng(seed);
    while (!stop.load()) {
      RequestEntry*& queue = rng() % 2 ? data_->ReadQueue : data_->WriteQueue;
      const auto station = static_cast<uint8_t>(1 + rng() % 4);
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
          Insert(queue, station, 16, 0, Item(static_cast<int>(rng() % 40)));
          break;
        case 3:
          Insert(queue, station, static_cast<int32_t>(rng() % 8), static_cast<uint16_t>(rng()));
          break;
        case 4:
          RemoveRequest(*data_, queue, queue);
          break;
        case 5: {
          // Remove some entry in the middle, found under the lock; by the time
          // it is removed the other thread may have removed it already, and a
          // stale reference must free nothing.
          RequestEntry* e;
          {
            std::lock_guard lock(data_->QueueLock);
            e = queue;
            // Walks up to k steps but stops on the tail, so e is null only when the queue was
            // empty.
            for (unsigned k = rng() % 5; e && e->Next && k > 0; --k) e = e->Next;
          }
          RemoveRequest(*data_, queue, e);
          break;
        }
        case 6:
          if (rng() % 2)
            RotateQueue(*data_, queue);
          else
            CompressReadQueue(*data_);
          break;
        default: {
          // Under the lock the Prev links mirror the Next links.
          std::lock_guard lock(data_->QueueLock);
          const RequestEntry* prev = nullptr;
          for (const RequestEntry* e = queue; e; e = e->Next) {
            if (e->Prev != prev) ++mismatches;
            prev = e;
          }
          ++checks;
          break;
        }
      }
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  a.join();
  b.join();
  EXPECT_GT(checks.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  // CheckLinks returns an int and CountQueue a double; the count of entries walked forward must
  // equal the count kept by the queue code.
  EXPECT_EQ(CheckLinks(data_->ReadQueue), CountQueue(*data_, data_->ReadQueue));
  EXPECT_EQ(CheckLinks(data_->WriteQueue), CountQueue(*data_, data_->WriteQueue));
  // TearDown clears both queues and checks that every entry was freed exactly once.
}

}  // namespace
}  // namespace tkdrv
