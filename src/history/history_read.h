// Queueing a history-table read.
#pragma once

#include "history/history_data.h"

namespace tkdrv {

// Queues the 88 block reads of HistoryRequestStation's history table (kind
// HistoryKind) as one batch, marks the read busy and tells the host buffer.
void QueueHistoryRead(HistoryData& data);

}  // namespace tkdrv
