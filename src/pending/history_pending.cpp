// Placeholder until the history store lands: no station has a history image.
#include "base/win1250.h"
#include "history/history_store.h"
#include "host/driver_instance.h"
#include "ui/event_list.h"

namespace tkdrv {

void OpenHistoryStores(DriverInstance& instance) {
  AddEventLine(instance, "HDB...");
  AddEventLine(instance, "HDB Ok.");
}
void SaveAndFreeHistory(DataBlock&, int) {}

}  // namespace tkdrv
