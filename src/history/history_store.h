// History images (500000 bytes per station) and their files "%s%d.hdb" in the
// host directory.
//
// Byte b of a station's image mirrors address F00000h + b of the station's
// history database: 50000 records of 10 bytes, record i at byte 10 × i:
//   bytes 0-1 Word0 (u16), bytes 2-5 Time (u32, seconds since 1 Jan 2000),
//   bytes 6-9 Sample (the recorded value, a Tarvik real). Little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/station_record.h"

namespace tkdrv {

struct DriverInstance;
struct DataBlock;

inline constexpr std::size_t kHistoryRecordBytes = 10;

struct HistoryRecord {
  uint16_t Word0 = 0;
  uint32_t Time = 0;
  uint32_t Sample = 0;  // the four sample bytes, low byte first
};

// Init's history step: "HDB...", load the image of each station 1..StationCount,
// the user-position date, "HDB Ok.".
void OpenHistoryStores(DriverInstance& instance);
// DisposeDriver: write the history of a station back and free its image.
void SaveAndFreeHistory(DataBlock& data, int station);

// The history file of a slot: host directory + AppDriverName + slot + ".hdb".
std::string HistoryFileName(const DataBlock& data, int slot);

// Loads the file of a slot into a new image. No file: the station keeps no
// image. A file that is shorter than an image: a cleared image. A longer
// file: its first 500000 bytes. A file that is there but cannot be opened or
// read (or is not a regular file, or is a link): the station keeps no image,
// the file is marked unread and saves leave it alone; false (and a log line).
bool LoadHistoryFile(DataBlock& data, int slot);
// Writes a copy of the image of a slot, taken under the image lock, to its
// file (replacing the old file only once the new one is complete; see
// platform/safe_files.h). True when written, or when the station has no image.
// False, with a log line, when the write failed or was refused, or when the
// file was marked unread at Init (then it is not touched).
bool SaveHistoryFile(DataBlock& data, int slot);
// The host's save command: every slot; a file that could not be written gets
// an event line.
void SaveHistoryFiles(DriverInstance& instance);
// Every record := zero bytes.
void ClearHistoryImage(uint8_t* image);

// The image of a station, created cleared when it has none yet (the first
// history-database data for the station). nullptr only when memory is exhausted.
uint8_t* EnsureHistoryImage(StationRecord& station);

// History-database bytes of a station's memory at `offset` of its image (the
// image is created when there is none; false when there is no memory for it).
// Only whole records go into the image: the start of a record whose rest has
// not come yet is held until the bytes that continue it arrive, so that
// nobody reading or saving the image meanwhile sees half a record. Bytes past
// the end of the image are cut off.
bool WriteHistoryBytes(StationRecord& station, std::size_t offset, std::string_view bytes);

// Record i (0..49999) of an image.
HistoryRecord ReadHistoryRecord(const uint8_t* image, int index);

// When HdbStation is a configured slot with an image, HdbWriting is 0 and
// HdbUserPos < 50000: HdbPosDateTime := the date and time of that record.
// True when it was refreshed.
bool RefreshUserPosition(DataBlock& data);

// The record HdbUserPos of station HdbStation, under the same conditions.
bool UserPositionRecord(DataBlock& data, HistoryRecord& record);

}  // namespace tkdrv
