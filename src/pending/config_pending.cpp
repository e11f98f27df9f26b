// Placeholder until the parameter-file reader lands: loading always fails.
#include <cstring>

#include "base/win1250.h"
#include "config/parameter_file.h"
#include "config/station_definitions.h"
#include "config/station_record.h"
#include "host/driver_instance.h"

namespace tkdrv {

// Copies the fixed message into ErrorText with a terminating zero after it and returns false, so
// ErrorText must hold at least the text's length plus one byte.
bool LoadParameterFile(DriverInstance& instance) {
  constexpr std::string_view text = "Parametrický soubor nelze zatím číst"_cp;
  std::memcpy(instance.Data->ErrorText, text.data(), text.size());
  instance.Data->ErrorText[text.size()] = '\0';
  return false;
}

// Sets only the name: "NAME_" followed by the slot number, e.g. slot 3 gives "NAME_3".
void SetStationDefaults(StationRecord& station, int slot) {
  station.Name = "NAME_";
  station.Name += std::to_string(slot);
}

void ResetStationImages(DataBlock&) {}

// Reads Next before each delete, so no freed node is touched; head ends as nullptr, so a second
// call does nothing.
void FreeTarvikVarList(TarvikVarNode*& head) {
  while (head) {
    TarvikVarNode* next = head->Next;
    delete head;
    head = next;
  }
}

// Uses the same walk over memory blocks; an empty list with a nullptr head is left as it is.
void FreeMemoryBlockList(MemoryBlockNode*& head) {
  while (head) {
    MemoryBlockNode* next = head->Next;
    delete head;
    head = next;
  }
}

}  // namespace tkdrv
