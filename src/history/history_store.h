// History images (500000 bytes per station) and their files "%s%d.hdb" in the
// host directory.
#pragma once

namespace tkdrv {

struct DriverInstance;
struct DataBlock;

// Init's history step: "HDB...", load the image of each station 1..StationCount,
// the user-position date, "HDB Ok.".
void OpenHistoryStores(DriverInstance& instance);
// DisposeDriver: write the history of a station back and free its image.
void SaveAndFreeHistory(DataBlock& data, int station);

}  // namespace tkdrv
