// Request queues and the answer list.
#pragma once

#include <cstdint>

#include "base/short_string.h"

namespace tkdrv {

struct MemoryBlock;

// A node of the doubly linked write or read queue. The head is the entry the
// driver thread looks at; created only by InsertRequest, freed only by
// RemoveRequest.
struct RequestEntry {
  uint8_t StationIndex = 0;  // slot 1..100
  int32_t RequestType = 0;   // 0..255
  uint16_t Param = 0;
  ShortString<255> Data;
  MemoryBlock* Block = nullptr;  // types 17 and 18
  RequestEntry* Next = nullptr;  // towards the tail
  RequestEntry* Prev = nullptr;  // towards the head
};

// A valid answer paired with the frame that asked for it.
struct AnswerRecord {
  ShortString<255> Request;
  ShortString<255> Answer;
  AnswerRecord* Next = nullptr;
};

}  // namespace tkdrv
