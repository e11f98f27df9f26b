// The request queues (write and read) and the answer list of one driver.
//
// Locking: one mutex (RequestQueues::QueueLock) makes every operation below
// exclusive across threads. Operations take it themselves and never call each
// other under it; code that walks a queue itself (a search, a batch of
// insertions) holds it with `std::lock_guard lock(queues.QueueLock)` and uses the
// *Locked variants. No operation waits for anything but the mutex, which is
// never held for more than one walk of a queue. Removals, rotations and merges
// run on the driver thread; the host's thread inserts, counts and clears.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/short_string.h"

namespace tkdrv {

struct MemoryBlock;
struct TarvikVar;

// A node of the doubly linked write or read queue. The head is the entry the
// driver thread looks at; created only by InsertRequest, freed only by
// RemoveRequest and ClearQueue.
struct RequestEntry {
  uint8_t StationIndex = 0;  // slot 1..100
  int32_t RequestType = 0;   // 0..255 (core/request_type.h)
  uint16_t Param = 0;
  ShortString<255> Data;
  MemoryBlock* Block = nullptr;  // types 17 and 18
  // Values of newer writes of the same target that this entry's value took
  // the place of (see kMaxWaitingValues); 0 for an entry as it was inserted.
  uint32_t Replaced = 0;
  RequestEntry* Next = nullptr;  // towards the tail
  RequestEntry* Prev = nullptr;  // towards the head
};

// A valid answer paired with the frame that asked for it.
struct AnswerRecord {
  ShortString<255> Request;
  ShortString<255> Answer;
  AnswerRecord* Next = nullptr;
};

// The most values of one target (a station variable or a memory-block element:
// a write whose value travels in its entry) that wait behind the head of the
// write queue. A write past it does not queue a new entry: its value takes the
// place of the target's last waiting value, so the station still ends with the
// newest value, and the values before it keep their order.
inline constexpr int kMaxWaitingValues = 16;

// What an insertion did past kMaxWaitingValues.
struct WriteReplacement {
  bool Replaced = false;      // the new value replaced the target's last waiting one
  bool BurstStarted = false;  // the first replacement of this target's current burst
  uint32_t InEntry = 0;       // values replaced in the entry that took the new value
  uint64_t Total = 0;         // values replaced in this queue object so far
};

struct RequestQueues {
  RequestQueues() = default;
  RequestQueues(const RequestQueues&) = delete;
  RequestQueues& operator=(const RequestQueues&) = delete;

  RequestEntry* WriteQueue = nullptr;
  RequestEntry* ReadQueue = nullptr;
  AnswerRecord* AnswerList = nullptr;
  // The merge length of the read queue's compression: 59, 60 or 61, one more
  // at each merged run, so that long runs are cut at varying places.
  int32_t MergeLimit = 60;
  // Values of writes replaced because kMaxWaitingValues of their target waited.
  uint64_t ReplacedWrites = 0;
  mutable std::mutex QueueLock;
  // Told after every insertion, outside the lock (the driver thread's wake);
  // set while no other thread inserts.
  void (*OnInsert)(void* context) = nullptr;
  void* OnInsertContext = nullptr;
};

// Calls OnInsert, if set: for code that inserted with the *Locked variants.
void NotifyInserted(const RequestQueues& queues);

// Appends a new entry unless an equal one already waits. A write that carries
// its value (types 15 and 18) whose target already has kMaxWaitingValues
// values waiting behind the head replaces the last of them instead; a burst of
// such replacements of one target lasts while an entry of that target that
// took a replaced value is still queued. `replaced`, when given, tells what
// happened. False when memory is exhausted (the request is dropped).
bool InsertRequest(RequestQueues& queues, RequestEntry*& queue, uint8_t station, MemoryBlock* block,
                   std::string_view requestData, uint16_t param, int32_t type,
                   WriteReplacement* replaced = nullptr);
// The same under a held QueueLock; the caller counts a replacement into
// ReplacedWrites (the Total it reports is left 0).
bool InsertRequestLocked(RequestEntry*& queue, uint8_t station, MemoryBlock* block,
                         std::string_view requestData, uint16_t param, int32_t type,
                         WriteReplacement* replaced = nullptr);
// Unlinks and frees *entryRef; afterwards entryRef points at the queue's head.
void RemoveRequest(RequestQueues& queues, RequestEntry*& queue, RequestEntry*& entryRef);
// Removes the head of the queue, if any.
void RemoveHead(RequestQueues& queues, RequestEntry*& queue);
void ClearQueue(RequestQueues& queues, RequestEntry*& queue);
void ClearQueueLocked(RequestEntry*& queue);
double CountQueue(const RequestQueues& queues, RequestEntry* const& queue);
// The head moves to the tail.
void RotateQueue(RequestQueues& queues, RequestEntry*& queue);
// Merges runs of single-variable reads (type 16) of one station in the read
// queue into one read of up to MergeLimit variables.
void CompressReadQueue(RequestQueues& queues);
// Direction 1 reads (ReadQueue), any other value writes (WriteQueue). False
// when memory ran out for an entry.
bool QueueVariableRequest(RequestQueues& queues, const TarvikVar& variable, uint8_t station,
                          int direction, WriteReplacement* replaced = nullptr);
// Appends an answer record and empties request (the caller passes LastRequest).
// False when memory is exhausted (the answer is dropped).
bool AddAnswer(RequestQueues& queues, const ShortString<255>& answer, ShortString<255>& request);
// Moves the oldest answer out of the list into answer; false when there is none.
bool TakeAnswer(RequestQueues& queues, AnswerRecord& answer);
void RemoveAnswer(RequestQueues& queues);
void ClearAnswers(RequestQueues& queues);

}  // namespace tkdrv
