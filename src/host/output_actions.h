// The actions of the output path that tests and other parts of the host
// interface call on their own: the history rows, the history export file, the
// communication reset and the modem connect and hang-up.
#pragma once

#include <cstddef>
#include <string>

#include "host/data_block.h"

namespace tkdrv {

struct DriverInstance;

// One row of the export file: 7 bytes of date and time, 8 values of 3 bytes.
inline constexpr std::size_t kExportRowBytes = 31;

// Every row: seven zero bytes and eight values holding the number 0 (as
// Init leaves them).
void ClearHistoryRows(DataBlock& data);
// CucPath + address text + HistoryKind + (row byte 1 mod 10) + row bytes 2 and 3 + ".CUC".
std::string ExportFileName(const DataBlock& data, const HistoryRow& row, uint8_t address);
// Writes the 528 rows of station HistoryStation (16368 bytes) and sets
// HistoryFileSaved to 1 on success, 0 on failure (the previous file stays).
// When the file itself could not be written (or its name holds something
// other than a regular file), the log says so and *failedName gets its name.
bool WriteExportFile(DataBlock& data, std::string* failedName = nullptr);
// Empties both queues and aborts the port's transfers; CommState := 0 and
// LastRequest := empty follow at the driver thread's next cycle.
void ResetCommunication(DriverInstance& instance);
// Applies the [COM] settings anew and marks the station as connecting.
void ConnectModem(DriverInstance& instance, int station);
// Ends a modem connection: empties the queues, sends a CR when a station was
// connecting, clears the modem flags and marks that station's error flag.
void HangUp(DriverInstance& instance);

}  // namespace tkdrv
