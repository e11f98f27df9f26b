// Loading the parameter file into the settings and the station records.
#pragma once

#include <string>

#include "config/config_data.h"
#include "core/result.h"

namespace tkdrv {

struct StationRecord;
struct LoadNotes;

// Reads a parameter file's text: [COM], [GLOBAL], the stations and their
// definitions, into data (whose station records exist for all 100 slots).
// Diagnostic and event lines go to sink as they arise. On failure the Result
// and ErrorText hold the reason (Windows-1250, at most 80 characters); what
// was read up to the fault stays in data, as a caller may see it. With notes,
// the read also records its text, where it stopped, the stations' keyword
// positions and the counts it cut (config/load_notes.h).
Result ReadParameterFile(std::string text, ConfigData& data, ConfigSink& sink,
                         LoadNotes* notes = nullptr);
// The same for the file named by ParamFileName.
Result LoadParameterFile(ConfigData& data, ConfigSink& sink, LoadNotes* notes = nullptr);

// Station defaults of InitProms for slot 1..100 (the record already exists).
void SetStationDefaults(StationRecord& station, int slot);

// The image reset after a successful load, for all 100 slots.
void ResetStationImages(StationTable& data);

}  // namespace tkdrv
