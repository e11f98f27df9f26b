// Loading the parameter file into the data block and the station records.
#pragma once

namespace tkdrv {

struct DriverInstance;
struct DataBlock;
struct StationRecord;
struct LoadNotes;

// Reads the whole file named by ParamFileName: [COM], [GLOBAL], the stations and
// their definitions. On false, ErrorText holds the reason (Windows-1250). With
// notes, the load also records its text, where it stopped, the stations'
// keyword positions and the counts it cut (config/load_notes.h).
bool LoadParameterFile(DriverInstance& instance, LoadNotes* notes = nullptr);

// Station defaults of InitProms for slot 1..100 (the record already exists).
void SetStationDefaults(StationRecord& station, int slot);

// The image reset after a successful load, for all 100 slots.
void ResetStationImages(DataBlock& data);

}  // namespace tkdrv
