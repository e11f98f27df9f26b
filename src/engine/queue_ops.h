// Operations on the write queue, the read queue and the answer list. One queue
// lock (DataBlock::QueueLock) makes every operation exclusive across threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/short_string.h"
#include "engine/request_queue.h"

namespace tkdrv {

struct DataBlock;
struct TarvikVar;

// Appends a new entry unless an equal one already waits.
void InsertRequest(DataBlock& data, RequestEntry*& queue, uint8_t station, MemoryBlock* block,
                   std::string_view requestData, uint16_t param, int32_t type);
// Unlinks and frees *entryRef; afterwards entryRef points at the queue's head.
void RemoveRequest(DataBlock& data, RequestEntry*& queue, RequestEntry*& entryRef);
void ClearQueue(DataBlock& data, RequestEntry*& queue);
double CountQueue(DataBlock& data, RequestEntry* const& queue);
void RotateQueue(DataBlock& data, RequestEntry*& queue);
void CompressReadQueue(DataBlock& data);
// Direction 1 reads (ReadQueue), any other value writes (WriteQueue).
void QueueVariableRequest(DataBlock& data, const TarvikVar& variable, uint8_t station,
                          int direction);
void QueueHistoryRead(DataBlock& data);
// Appends an answer record and empties request (the caller passes LastRequest).
void AddAnswer(DataBlock& data, const ShortString<255>& answer, ShortString<255>& request);
void RemoveAnswer(DataBlock& data);
void ClearAnswers(DataBlock& data);

}  // namespace tkdrv
