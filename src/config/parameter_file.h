// Loading the parameter file into the data block and the station records.
#pragma once

namespace tkdrv {

struct DriverInstance;
struct DataBlock;
struct StationRecord;

// Reads the whole file named by ParamFileName: [COM], [GLOBAL], the stations and
// their definitions. On false, ErrorText holds the reason (Windows-1250).
bool LoadParameterFile(DriverInstance& instance);

// Station defaults of InitProms for slot 1..100 (the record already exists).
void SetStationDefaults(StationRecord& station, int slot);

// The image reset after a successful load, for all 100 slots.
void ResetStationImages(DataBlock& data);

}  // namespace tkdrv
