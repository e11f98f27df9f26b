// Loading the parameter file into the settings and the station records.
#pragma once

#include "config/config_data.h"

namespace tkdrv {

struct StationRecord;

// Reads the whole file named by ParamFileName: [COM], [GLOBAL], the stations and
// their definitions. The lines for the operator's event list go to events. On
// false, ErrorText holds the reason (Windows-1250); what was read up to the
// fault stays in data.
bool LoadParameterFile(ConfigData& data, const EventLineSink& events);

// Station defaults of InitProms for slot 1..100 (the record already exists).
void SetStationDefaults(StationRecord& station, int slot);

// The image reset after a successful load, for all 100 slots.
void ResetStationImages(StationTable& data);

}  // namespace tkdrv
