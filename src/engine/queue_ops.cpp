// The write queue, the read queue and the answer list.
//
// Locking: every operation holds DataBlock::QueueLock (a recursive mutex, so an
// operation may call another one, as the merge calls RemoveRequest). QueueBusy
// mirrors the lock for the parts of the driver that test it: it reads 1 while a
// removal, rotation, clearing or merge is under way. An insertion waits while
// QueueBusy is 1, unless the driver is stopping or this thread is itself inside
// a queue operation of the same driver; it then takes the lock, which is never
// held for more than one short list walk.
#include "engine/queue_ops.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "base/allocation.h"
#include "config/station_definitions.h"
#include "host/data_block.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

// The driver data blocks whose queue lock this thread holds through the
// operations below (nesting depth per block; at most a few entries).
struct HeldLock {
  const DataBlock* data;
  int depth;
};
thread_local HeldLock t_held[4] = {};

bool ThisThreadHolds(const DataBlock& data) {
  for (const HeldLock& h : t_held)
    if (h.data == &data && h.depth > 0) return true;
  return false;
}

// Holds the queue lock for one operation and records it for this thread.
class QueueGuard {
 public:
  explicit QueueGuard(DataBlock& data) : data_(data), lock_(data.QueueLock) {
    for (HeldLock& h : t_held) {
      if (h.data == &data_ || h.depth == 0) {
        if (h.depth == 0) h.data = &data_;
        ++h.depth;
        slot_ = &h;
        break;
      }
    }
  }
  ~QueueGuard() {
    if (slot_ && --slot_->depth == 0) slot_->data = nullptr;
  }
  QueueGuard(const QueueGuard&) = delete;
  QueueGuard& operator=(const QueueGuard&) = delete;

 private:
  DataBlock& data_;
  std::lock_guard<std::recursive_mutex> lock_;
  HeldLock* slot_ = nullptr;
};

// QueueBusy := 1 for the lifetime of the object; the previous value comes back
// afterwards, so a nested operation does not clear the flag of its caller.
class BusyFlag {
 public:
  explicit BusyFlag(DataBlock& data) : data_(data), previous_(data.QueueBusy.exchange(1)) {}
  ~BusyFlag() { data_.QueueBusy.store(previous_); }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

 private:
  DataBlock& data_;
  uint8_t previous_;
};

// The wait before an insertion: while a removal, rotation, clearing or merge is
// under way, unless the driver is stopping (no removal will follow then) or this
// thread is itself inside a queue operation.
void WaitWhileBusy(const DataBlock& data) {
  if (ThisThreadHolds(data)) return;
  while (data.QueueBusy.load() == 1 && data.StopRequest.load() == 0) std::this_thread::yield();
}

bool DataCounts(int32_t type) {
  return type == 15 || type == 16;  // TarvikWrite, TarvikRead
}

bool SameRequest(const RequestEntry& e, uint8_t station, MemoryBlock* block,
                 std::string_view requestData, uint16_t param, int32_t type) {
  if (e.StationIndex != station || e.RequestType != type || e.Param != param || e.Block != block)
    return false;
  return !DataCounts(type) || e.Data.view() == requestData;
}

// Writes whose value travels in Data (station variables, memory-block
// elements) rather than being read from the station record when the frame is
// built.
bool CarriesValue(int32_t type) {
  return type == 15 || type == 18;  // TarvikWrite, WriteMemoryBlockItem
}

// Both write the same target, whatever the values: the same element, or (type
// 15, groups of three address bytes and four value bytes) the same variables
// in the same order.
bool SameTarget(const RequestEntry& e, uint8_t station, MemoryBlock* block,
                std::string_view requestData, uint16_t param, int32_t type) {
  if (e.StationIndex != station || e.RequestType != type || e.Param != param || e.Block != block)
    return false;
  if (type != 15) return true;
  const std::string_view old = e.Data.view();
  if (old.size() != requestData.size()) return false;
  for (std::size_t p = 0; p < old.size(); p += 7)
    if (old.substr(p, 3) != requestData.substr(p, 3)) return false;
  return true;
}

// Unlinks and frees e, which must be an entry of queue.
void Unlink(RequestEntry*& queue, RequestEntry* e) {
  if (e == queue) {
    queue = e->Next;
    if (queue) queue->Prev = nullptr;
  } else if (e->Next) {
    e->Prev->Next = e->Next;
    e->Next->Prev = e->Prev;
  } else {
    e->Prev->Next = nullptr;
  }
  Delete(e);
}

constexpr std::string_view kZeroItem("\0\0\0", 3);

// Four bytes, least significant first.
void AppendLe32(ShortString<255>& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_byte(static_cast<uint8_t>(v >> (8 * i)));
}

// The value truncated towards zero to a 32-bit integer; values beyond the range
// give its nearest end, NaN gives 0.
int32_t TruncateToInt32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

void InsertRequest(DataBlock& data, RequestEntry*& queue, uint8_t station, MemoryBlock* block,
                   std::string_view requestData, uint16_t param, int32_t type) {
  WaitWhileBusy(data);
  QueueGuard guard(data);

  const RequestEntry* lastEqual = nullptr;
  RequestEntry* tail = nullptr;
  const bool carriesValue = CarriesValue(type);
  for (RequestEntry* e = queue; e; e = e->Next) {
    if (carriesValue ? SameTarget(*e, station, block, requestData, param, type)
                     : SameRequest(*e, station, block, requestData, param, type))
      lastEqual = e;
    tail = e;
  }
  // A write whose value travels with it is only the same request as the last
  // waiting write of its target: an equal value further ahead would leave a
  // different one to be sent after it.
  if (carriesValue && lastEqual && lastEqual->Data.view() != requestData) lastEqual = nullptr;
  // An equal entry behind the head already waits; an equal head may be the
  // request whose answer is under way, so a new copy is appended.
  if (lastEqual && lastEqual != queue) return;

  RequestEntry* entry = New<RequestEntry>();
  if (!entry) {
    Log(data, "InsertRequest", "out of memory, request dropped");
    return;
  }
  entry->StationIndex = station;
  entry->RequestType = type;
  entry->Param = param;
  entry->Data = requestData;
  entry->Block = block;
  entry->Prev = tail;
  if (tail)
    tail->Next = entry;
  else
    queue = entry;
}

void RemoveRequest(DataBlock& data, RequestEntry*& queue, RequestEntry*& entryRef) {
  QueueGuard guard(data);
  BusyFlag busy(data);
  RequestEntry* target = entryRef;
  // Only an entry of this queue is unlinked; a stale reference frees nothing.
  for (RequestEntry* e = queue; e && target; e = e->Next) {
    if (e == target) {
      Unlink(queue, target);
      break;
    }
  }
  entryRef = queue;
}

void ClearQueue(DataBlock& data, RequestEntry*& queue) {
  QueueGuard guard(data);
  BusyFlag busy(data);
  while (queue) Unlink(queue, queue);
}

double CountQueue(DataBlock& data, RequestEntry* const& queue) {
  QueueGuard guard(data);
  double count = 0;
  for (const RequestEntry* e = queue; e; e = e->Next) count += 1;
  return count;
}

void RotateQueue(DataBlock& data, RequestEntry*& queue) {
  QueueGuard guard(data);
  BusyFlag busy(data);
  RequestEntry* head = queue;
  if (!head || !head->Next) return;
  queue = head->Next;
  queue->Prev = nullptr;
  RequestEntry* tail = queue;
  while (tail->Next) tail = tail->Next;
  tail->Next = head;
  head->Next = nullptr;
  head->Prev = tail;
}

void CompressReadQueue(DataBlock& data) {
  QueueGuard guard(data);
  if (!data.ReadQueue) return;
  if (data.MergeLimit < 59 || data.MergeLimit > 61) data.MergeLimit = 60;
  BusyFlag busy(data);

  RequestEntry* e = data.ReadQueue;
  for (;;) {
    while (e->RequestType != 16 && e->Next) e = e->Next;
    int n = static_cast<int>(e->Data.size() / 3);
    if (n < data.MergeLimit) {
      for (;;) {
        RequestEntry* next = e->Next;
        const bool merge = e->RequestType == 16 && next && next->StationIndex == e->StationIndex &&
                           next->RequestType == 16 && next->Data.size() == 3 &&
                           e->Data.view().substr(0, 3) != kZeroItem &&
                           next->Data.view() != kZeroItem;
        if (!merge) break;
        e->Data += next->Data.view();
        RemoveRequest(data, data.ReadQueue, next);
        ++n;
        if (!e->Next || n >= data.MergeLimit) break;
      }
    }
    data.MergeLimit = data.MergeLimit + 1 > 61 ? 59 : data.MergeLimit + 1;
    if (e->Next) e = e->Next;
    if (!e->Next) break;
  }
}

void QueueVariableRequest(DataBlock& data, const TarvikVar& variable, uint8_t station,
                          int direction) {
  WaitWhileBusy(data);
  QueueGuard guard(data);  // all entries of one variable go in together
  ShortString<255> item;
  item.push_byte(variable.Addr1).push_byte(variable.Addr2).push_byte(variable.Addr3);

  if (direction == 1) {
    if (variable.VarType == 7) {
      for (int k = 0; k < 8; ++k) {
        item[2] = static_cast<char>(static_cast<uint8_t>(variable.Addr3 + k));
        InsertRequest(data, data.ReadQueue, station, nullptr, item.view(), 0, 16);
      }
    } else {
      InsertRequest(data, data.ReadQueue, station, nullptr, item.view(), 0, 16);
    }
    return;
  }

  if (variable.VarType == 7) return;  // a STRING is not written
  if (variable.VarType >= 1 && variable.VarType <= 5) {
    AppendLe32(item, static_cast<uint32_t>(TruncateToInt32(variable.Value)));
  } else if (variable.VarType == 6) {
    uint32_t bits;
    std::memcpy(&bits, &variable.Value, 4);
    AppendLe32(item, bits);
  } else {
    AppendLe32(item, 0);
  }
  InsertRequest(data, data.WriteQueue, station, nullptr, item.view(), 0, 15);
}

void QueueHistoryRead(DataBlock& data) {
  if (data.HistoryRequestStation < 1 || data.HistoryRequestStation > data.StationCount) return;
  static constexpr int32_t kCodes[2][3] = {{72, 76, 80}, {136, 140, 144}};
  // The output path keeps HistoryKind at 1..3; anything else reads kind 1.
  const int kind = data.HistoryKind >= 1 && data.HistoryKind <= 3 ? data.HistoryKind : 1;
  const int32_t type = kCodes[data.AltBlockCodes == 1 ? 1 : 0][kind - 1];

  WaitWhileBusy(data);
  QueueGuard guard(data);  // the 88 reads go in as one batch
  data.HistoryStation = data.HistoryRequestStation;
  data.HistoryBusy.store(1);
  for (int b = 1; b <= 88; ++b) {
    const auto param = static_cast<uint16_t>(0x8000 + 186 * (b - 1));
    InsertRequest(data, data.ReadQueue, data.HistoryStation, nullptr, {}, param, type);
  }
  if (data.HostBuffer) {
    const uint32_t rows = 0, state = 1;
    std::memcpy(data.HostBuffer + 8, &rows, 4);
    std::memcpy(data.HostBuffer + 24, &state, 4);
  }
}

void AddAnswer(DataBlock& data, const ShortString<255>& answer, ShortString<255>& request) {
  QueueGuard guard(data);
  AnswerRecord* record = New<AnswerRecord>();
  if (!record) {
    Log(data, "AddAnswer", "out of memory, answer dropped");
    request.clear();
    return;
  }
  record->Answer = answer;
  record->Request = request;
  if (!data.AnswerList) {
    data.AnswerList = record;
  } else {
    AnswerRecord* last = data.AnswerList;
    while (last->Next) last = last->Next;
    last->Next = record;
  }
  Log(data, "insert REC", "");
  request.clear();
}

void RemoveAnswer(DataBlock& data) {
  QueueGuard guard(data);
  AnswerRecord* head = data.AnswerList;
  if (!head) return;
  data.AnswerList = head->Next;
  Delete(head);
}

void ClearAnswers(DataBlock& data) {
  QueueGuard guard(data);
  while (data.AnswerList) RemoveAnswer(data);
}

}  // namespace tkdrv
