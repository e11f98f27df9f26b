// What loading the parameter file fills in: the settings, the station table
// and the log settings ($DIAGS, LOG_FILE). The driver's data block
// (host/data_block.h) provides it.
#pragma once

#include <functional>
#include <string_view>

#include "core/driver_config.h"
#include "core/station_table.h"
#include "ui/log.h"

namespace tkdrv {

struct ConfigData : virtual DriverConfig, virtual StationTable, virtual LogState {};

// Receives the lines that loading writes for the operator's event list.
using EventLineSink = std::function<void(std::string_view line)>;

}  // namespace tkdrv
