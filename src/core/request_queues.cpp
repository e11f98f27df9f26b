// The write queue, the read queue and the answer list (see request_queues.h
// for the locking).
#include "core/request_queues.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/allocation.h"
#include "core/request_type.h"
#include "core/station_definitions.h"

namespace tkdrv {

namespace {

using Guard = std::lock_guard<std::mutex>;

bool DataCounts(int32_t type) {
  return type == kTarvikWrite || type == kTarvikRead;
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
  return type == kTarvikWrite || type == kWriteMemoryBlockItem;
}

// Both write the same target, whatever the values: the same element, or (type
// 15, groups of three address bytes and four value bytes) the same variables
// in the same order.
bool SameTarget(const RequestEntry& e, uint8_t station, MemoryBlock* block,
                std::string_view requestData, uint16_t param, int32_t type) {
  if (e.StationIndex != station || e.RequestType != type || e.Param != param || e.Block != block)
    return false;
  if (type != kTarvikWrite) return true;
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

void RotateLocked(RequestEntry*& queue) {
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

}  // namespace

bool InsertRequestLocked(RequestEntry*& queue, uint8_t station, MemoryBlock* block,
                         std::string_view requestData, uint16_t param, int32_t type,
                         WriteReplacement* replaced) {
  RequestEntry* lastEqual = nullptr;
  RequestEntry* tail = nullptr;
  const bool carriesValue = CarriesValue(type);
  int waitingValues = 0;   // of this target, behind the head
  bool burstOpen = false;  // an entry of this target took a replaced value
  for (RequestEntry* e = queue; e; e = e->Next) {
    if (carriesValue ? SameTarget(*e, station, block, requestData, param, type)
                     : SameRequest(*e, station, block, requestData, param, type)) {
      lastEqual = e;
      if (e != queue) ++waitingValues;
      if (e->Replaced) burstOpen = true;
    }
    tail = e;
  }
  // A write whose value travels with it is only the same request as the last
  // waiting write of its target: an equal value further ahead would leave a
  // different one to be sent after it.
  if (carriesValue && lastEqual && lastEqual->Data.view() == requestData && lastEqual != queue)
    return true;
  if (carriesValue && waitingValues >= kMaxWaitingValues) {
    // lastEqual is behind the head here. Its value has not gone out yet: the
    // newest value takes its place, the older ones keep theirs and their order.
    lastEqual->Data = requestData;
    ++lastEqual->Replaced;
    if (replaced) {
      replaced->Replaced = true;
      replaced->BurstStarted = !burstOpen;
      replaced->InEntry = lastEqual->Replaced;
    }
    return true;
  }
  if (!carriesValue && lastEqual && lastEqual != queue) return true;
  // Otherwise (no equal entry, or only the head is equal, whose answer may be
  // under way) a new entry is appended.

  RequestEntry* entry = New<RequestEntry>();
  if (!entry) return false;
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
  return true;
}

namespace {

bool Counted(RequestQueues& queues, bool ok, const WriteReplacement& r, WriteReplacement* out) {
  if (r.Replaced) ++queues.ReplacedWrites;
  if (out) {
    *out = r;
    out->Total = queues.ReplacedWrites;
  }
  return ok;
}

}  // namespace

void NotifyInserted(const RequestQueues& queues) {
  if (queues.OnInsert != nullptr) queues.OnInsert(queues.OnInsertContext);
}

bool InsertRequest(RequestQueues& queues, RequestEntry*& queue, uint8_t station, MemoryBlock* block,
                   std::string_view requestData, uint16_t param, int32_t type,
                   WriteReplacement* replaced) {
  bool ok;
  {
    Guard guard(queues.QueueLock);
    WriteReplacement r;
    ok = Counted(queues, InsertRequestLocked(queue, station, block, requestData, param, type, &r),
                 r, replaced);
  }
  NotifyInserted(queues);
  return ok;
}

void RemoveRequest(RequestQueues& queues, RequestEntry*& queue, RequestEntry*& entryRef) {
  Guard guard(queues.QueueLock);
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

void RemoveHead(RequestQueues& queues, RequestEntry*& queue) {
  Guard guard(queues.QueueLock);
  if (queue) Unlink(queue, queue);
}

void ClearQueueLocked(RequestEntry*& queue) {
  while (queue) Unlink(queue, queue);
}

void ClearQueue(RequestQueues& queues, RequestEntry*& queue) {
  Guard guard(queues.QueueLock);
  ClearQueueLocked(queue);
}

double CountQueue(const RequestQueues& queues, RequestEntry* const& queue) {
  Guard guard(queues.QueueLock);
  double count = 0;
  for (const RequestEntry* e = queue; e; e = e->Next) count += 1;
  return count;
}

void RotateQueue(RequestQueues& queues, RequestEntry*& queue) {
  Guard guard(queues.QueueLock);
  RotateLocked(queue);
}

void CompressReadQueue(RequestQueues& queues) {
  Guard guard(queues.QueueLock);
  if (!queues.ReadQueue) return;
  int32_t& limit = queues.MergeLimit;
  if (limit < 59 || limit > 61) limit = 60;

  RequestEntry* e = queues.ReadQueue;
  for (;;) {
    while (e->RequestType != kTarvikRead && e->Next) e = e->Next;
    int n = static_cast<int>(e->Data.size() / 3);
    if (n < limit) {
      for (;;) {
        RequestEntry* next = e->Next;
        const bool merge =
            e->RequestType == kTarvikRead && next && next->StationIndex == e->StationIndex &&
            next->RequestType == kTarvikRead && next->Data.size() == 3 &&
            e->Data.view().substr(0, 3) != kZeroItem && next->Data.view() != kZeroItem;
        if (!merge) break;
        e->Data += next->Data.view();
        Unlink(queues.ReadQueue, next);
        ++n;
        if (!e->Next || n >= limit) break;
      }
    }
    limit = limit + 1 > 61 ? 59 : limit + 1;
    if (e->Next) e = e->Next;
    if (!e->Next) break;
  }
}

namespace {

bool QueueVariableRequestLocked(RequestQueues& queues, const TarvikVar& variable, uint8_t station,
                                int direction, WriteReplacement* replaced) {
  ShortString<255> item;
  item.push_byte(variable.Addr1).push_byte(variable.Addr2).push_byte(variable.Addr3);

  if (direction == 1) {
    bool ok = true;
    if (variable.VarType == 7) {
      for (int k = 0; k < 8; ++k) {
        item[2] = static_cast<char>(static_cast<uint8_t>(variable.Addr3 + k));
        ok = InsertRequestLocked(queues.ReadQueue, station, nullptr, item.view(), 0, kTarvikRead) &&
             ok;
      }
    } else {
      ok = InsertRequestLocked(queues.ReadQueue, station, nullptr, item.view(), 0, kTarvikRead);
    }
    return ok;
  }

  if (variable.VarType == 7) return true;  // a STRING is not written
  if (variable.VarType >= 1 && variable.VarType <= 5) {
    AppendLe32(item, static_cast<uint32_t>(TruncateToInt32(variable.Value)));
  } else if (variable.VarType == 6) {
    uint32_t bits;
    std::memcpy(&bits, &variable.Value, 4);
    AppendLe32(item, bits);
  } else {
    AppendLe32(item, 0);
  }
  WriteReplacement r;
  const bool ok =
      InsertRequestLocked(queues.WriteQueue, station, nullptr, item.view(), 0, kTarvikWrite, &r);
  return Counted(queues, ok, r, replaced);
}

}  // namespace

bool QueueVariableRequest(RequestQueues& queues, const TarvikVar& variable, uint8_t station,
                          int direction, WriteReplacement* replaced) {
  bool ok;
  {
    Guard guard(queues.QueueLock);  // all entries of one variable go in together
    ok = QueueVariableRequestLocked(queues, variable, station, direction, replaced);
  }
  NotifyInserted(queues);
  return ok;
}

bool AddAnswer(RequestQueues& queues, const ShortString<255>& answer, ShortString<255>& request) {
  AnswerRecord* record = New<AnswerRecord>();
  if (!record) {
    request.clear();
    return false;
  }
  record->Answer = answer;
  record->Request = request;
  request.clear();
  Guard guard(queues.QueueLock);
  AnswerRecord** last = &queues.AnswerList;
  while (*last) last = &(*last)->Next;
  *last = record;
  return true;
}

bool TakeAnswer(RequestQueues& queues, AnswerRecord& answer) {
  AnswerRecord* head;
  {
    Guard guard(queues.QueueLock);
    head = queues.AnswerList;
    if (!head) return false;
    queues.AnswerList = head->Next;
  }
  answer.Request = head->Request;
  answer.Answer = head->Answer;
  answer.Next = nullptr;
  Delete(head);
  return true;
}

void RemoveAnswer(RequestQueues& queues) {
  AnswerRecord* head;
  {
    Guard guard(queues.QueueLock);
    head = queues.AnswerList;
    if (!head) return;
    queues.AnswerList = head->Next;
  }
  Delete(head);
}

void ClearAnswers(RequestQueues& queues) {
  Guard guard(queues.QueueLock);
  while (AnswerRecord* head = queues.AnswerList) {
    queues.AnswerList = head->Next;
    Delete(head);
  }
}

}  // namespace tkdrv
