// Placeholder until the request queues land: the queues stay empty.
#include "engine/queue_ops.h"

namespace tkdrv {

// The request is accepted and dropped, and the queue head is left as it was.
void InsertRequest(DataBlock&, RequestEntry*&, uint8_t, MemoryBlock*, std::string_view, uint16_t,
                   int32_t) {}
void RemoveRequest(DataBlock&, RequestEntry*&, RequestEntry*&) {}
void ClearQueue(DataBlock&, RequestEntry*&) {}
// Returns 0 for any queue, given as a double.
double CountQueue(DataBlock&, RequestEntry* const&) {
  return 0;
}
void RotateQueue(DataBlock&, RequestEntry*&) {}
void CompressReadQueue(DataBlock&) {}
void QueueVariableRequest(DataBlock&, const TarvikVar&, uint8_t, int) {}
void QueueHistoryRead(DataBlock&) {}
// Clears request, so the caller gets an empty string whatever answer it passes in.
void AddAnswer(DataBlock&, const ShortString<255>&, ShortString<255>& request) {
  request.clear();
}
void RemoveAnswer(DataBlock&) {}
void ClearAnswers(DataBlock&) {}

}  // namespace tkdrv
