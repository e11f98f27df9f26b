// The station table: the records of slots 1..100 (allocated by Init for every
// slot) and how many the parameter file configured.
#pragma once

#include <cstdint>

#include "core/station_record.h"

namespace tkdrv {

struct StationTable {
  uint8_t StationCount = 0;
  StationRecord* Stations[kMaxStations] = {};
};

}  // namespace tkdrv
