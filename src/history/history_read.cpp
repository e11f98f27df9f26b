// Queueing the 88 block reads of a station's history table.
#include "history/history_read.h"

#include <cstring>
#include <mutex>

#include "base/host_word.h"
#include "core/request_queues.h"
#include "core/request_type.h"

namespace tkdrv {

void QueueHistoryRead(HistoryData& data) {
  if (data.HistoryRequestStation < 1 || data.HistoryRequestStation > data.StationCount) return;
  // The output path keeps HistoryKind at 1..3; anything else reads kind 1.
  const int kind = data.HistoryKind >= 1 && data.HistoryKind <= 3 ? data.HistoryKind : 1;
  const int32_t type = kHistoryBlockRead[data.AltBlockCodes == 1 ? 1 : 0][kind - 1];

  {
    std::lock_guard guard(data.QueueLock);  // the 88 reads go in as one batch
    data.HistoryStation = data.HistoryRequestStation;
    data.HistoryBusy.store(1);
    for (int b = 1; b <= 88; ++b) {
      const auto param = static_cast<uint16_t>(0x8000 + 186 * (b - 1));
      InsertRequestLocked(data.ReadQueue, data.HistoryStation, nullptr, {}, param, type);
    }
    if (data.HostBuffer) {
      const uint32_t rows = 0, state = 1;
      StoreHostWord(data.HostBuffer + 8, rows);
      StoreHostWord(data.HostBuffer + 24, state);
    }
  }
  NotifyInserted(data);
}

}  // namespace tkdrv
