// What the history code works on: its own history state, the settings, the
// station table (the history images hang from the station records), the log,
// and the read queue for a history-table read. The driver's data block
// (host/data_block.h) provides it.
#pragma once

#include "core/driver_config.h"
#include "core/request_queues.h"
#include "core/station_table.h"
#include "core/value_lock.h"
#include "history/history_state.h"
#include "ui/log.h"

namespace tkdrv {

struct HistoryData : virtual DriverConfig,
                     virtual StationTable,
                     virtual HistoryState,
                     virtual RequestQueues,
                     virtual LogState,
                     virtual SharedValueLock {};

}  // namespace tkdrv
