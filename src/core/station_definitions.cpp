// Freeing the definition lists of a station record.
#include "core/station_definitions.h"

#include "base/allocation.h"

namespace tkdrv {

void FreeTarvikVarList(TarvikVarNode*& head) {
  while (head != nullptr) {
    TarvikVarNode* next = head->Next;
    Delete(head);
    head = next;
  }
}

void FreeMemoryBlockList(MemoryBlockNode*& head) {
  while (head != nullptr) {
    MemoryBlockNode* next = head->Next;
    Delete(head);
    head = next;
  }
}

}  // namespace tkdrv
