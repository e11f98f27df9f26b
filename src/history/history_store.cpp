/*
 * Keeps each station's history image in memory and in its file. Init loads each file into a new
 * image. WriteHistoryBytes fills images from station answers one whole record at a time. The
 * user-position functions decode single records, and saves write a copy back to disk. The
 * station's ImageLock guards the HistoryBuffer pointer and its contents between the driver thread
 * and the host. HistoryFileUnread, set when a file exists but could not be loaded, stops every
 * later save from replacing that file.
 */
#include "history/history_store.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "base/allocation.h"
#include "base/file_name_part.h"
#include "base/win1250.h"
#include "host/data_block.h"
#include "host/driver_instance.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "protocol/conversions.h"
#include "ui/event_list.h"
#include "ui/file_problems.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

// Slots are 1-based. A slot out of range or without a record gives nullptr, which the callers here
// treat as nothing to do or as false.
StationRecord* StationOf(const DataBlock& data, int slot) {
  if (slot < 1 || slot > kMaxStations) return nullptr;
  return data.Stations[slot - 1];
}

// Builds the value from four bytes, low byte first, to match the little-endian record layout.
uint32_t LittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::string HistoryFileName(const DataBlock& data, int slot) {
  std::string name = platform::HostDirectory();
  name += FileNamePart(data.AppDriverName.view());
  name += std::to_string(slot);
  name += ".hdb";
  return name;
}

void ClearHistoryImage(uint8_t* image) {
  if (image) std::memset(image, 0, kHistoryImageBytes);
}

// The allocation happens outside the lock; only the store of the new pointer is made under
// ImageLock.
uint8_t* EnsureHistoryImage(StationRecord& station) {
  if (station.HistoryBuffer == nullptr) {
    // AllocateBytes hands out zero-filled memory: a new image starts cleared.
    uint8_t* image = AllocateBytes(kHistoryImageBytes);
    std::lock_guard lock(station.ImageLock);
    station.HistoryBuffer = image;
  }
  return station.HistoryBuffer;
}

// Returns true for an empty slot, a missing file or a completed load. HistoryPiece is emptied so
// that bytes held back for an earlier image are never joined into this one.
bool LoadHistoryFile(DataBlock& data, int slot) {
  StationRecord* station = StationOf(data, slot);
  if (station == nullptr) return true;
  station->HistoryFileUnread = 0;
  station->HistoryPiece.Count = 0;
  const std::string name = HistoryFileName(data, slot);
  // The file is read into a separate buffer, so the station's current image stays in place until
  // the read has succeeded.
  uint8_t* image = AllocateBytes(kHistoryImageBytes);
  if (image == nullptr) {
    // Not read for want of memory: an existing file must not be overwritten.
    Log(data, "HDB", std::string("no memory for the history image of ") + name);
    if (!platform::FileExists(name)) return true;
    station->HistoryFileUnread = 1;
    return false;
  }
  std::size_t read = 0;
  const platform::FileResult result =
      platform::ReadRegularFile(name, image, kHistoryImageBytes, read);
  if (result != platform::FileResult::kDone) {
    FreeBytes(image, kHistoryImageBytes);
    if (result == platform::FileResult::kMissing) return true;  // no history so far
    // There, but not readable (no permission, an I/O error, not a regular
    // file): it is left as it is, and no save replaces it until an Init has
    // read it.
    station->HistoryFileUnread = 1;
    Log(data, "HDB",
        std::string(result == platform::FileResult::kRefused ? "not a regular file, left alone: "
                                                             : "cannot be read, left alone: ") +
            name);
    return false;
  }
  // A short file is not partly used: a 100-byte file, for example, gives an all-zero image.
  if (read < kHistoryImageBytes) ClearHistoryImage(image);  // short: a cleared image
  std::lock_guard lock(station->ImageLock);
  // Swapping the image under the lock means readers see either the old image or the new one, never
  // a freed pointer.
  if (station->HistoryBuffer != nullptr) FreeBytes(station->HistoryBuffer, kHistoryImageBytes);
  station->HistoryBuffer = image;
  return true;
}

bool SaveHistoryFile(DataBlock& data, int slot) {
  StationRecord* station = StationOf(data, slot);
  if (station == nullptr) return true;
  // A copy taken under the image lock: the driver thread may be writing
  // records meanwhile, and the file gets whole records only.
  std::vector<uint8_t> copy;
  {
    std::lock_guard lock(station->ImageLock);
    if (station->HistoryBuffer == nullptr) return true;
    copy.assign(station->HistoryBuffer, station->HistoryBuffer + kHistoryImageBytes);
  }
  const std::string name = HistoryFileName(data, slot);
  // A file that was present but unread at Init is never replaced, even when an image has been
  // built since.
  if (station->HistoryFileUnread != 0) {
    Log(data, "HDB", std::string("not read at Init, not overwritten: ") + name);
    return false;
  }
  const platform::FileResult result = platform::ReplaceRegularFile(name, copy.data(), copy.size());
  if (result == platform::FileResult::kDone) return true;
  std::string text(result == platform::FileResult::kRefused
                       ? std::string_view("not a regular file, left alone: ")
                       : "chyba zápisu "_cp);
  Log(data, "HDB", text + name);
  return false;
}

void SaveHistoryFiles(DriverInstance& instance) {
  DataBlock& data = *instance.Data;
  for (int slot = 1; slot <= kMaxStations; ++slot) {
    // For an empty slot StationOf gives nullptr, but SaveHistoryFile then returns true, so the
    // condition never reads through station.
    const StationRecord* station = StationOf(data, slot);
    // A file left alone at Init was reported then.
    if (!SaveHistoryFile(data, slot) && station->HistoryFileUnread == 0)
      AddEventLine(instance, FileNotWrittenLine(HistoryFileName(data, slot)));
  }
}

void SaveAndFreeHistory(DataBlock& data, int slot) {
  StationRecord* station = StationOf(data, slot);
  if (station == nullptr || station->HistoryBuffer == nullptr) return;
  // The image is saved before it is freed, so the file holds the last records that were received.
  SaveHistoryFile(data, slot);
  std::lock_guard lock(station->ImageLock);
  FreeBytes(station->HistoryBuffer, kHistoryImageBytes);
}

bool WriteHistoryBytes(StationRecord& station, std::size_t offset, std::string_view bytes) {
  // An offset at or past the end, or an empty input, counts as done and leaves any held piece
  // untouched.
  if (offset >= kHistoryImageBytes || bytes.empty()) return true;
  // Cuts the bytes at the image end: 20 bytes at offset 499995 keep 5.
  const std::size_t count =
      bytes.size() < kHistoryImageBytes - offset ? bytes.size() : kHistoryImageBytes - offset;
  uint8_t* image = EnsureHistoryImage(station);
  if (image == nullptr) return false;
  auto& piece = station.HistoryPiece;
  // The held start of a record, followed by these bytes when they continue it.
  uint8_t joined[kHistoryRecordBytes + 256];
  const uint8_t* src = reinterpret_cast<const uint8_t*>(bytes.data());
  std::size_t start = offset, n = count;
  std::lock_guard lock(station.ImageLock);
  // The bytes are joined only when they continue exactly where the held piece ends and fit into
  // joined's 256 spare bytes. Otherwise the held piece is dropped by the next line.
  if (piece.Count > 0 && piece.Offset + piece.Count == offset && count <= 256) {
    std::memcpy(joined, piece.Bytes, piece.Count);
    std::memcpy(joined + piece.Count, src, count);
    src = joined;
    start = piece.Offset;
    n = piece.Count + count;
  }
  piece.Count = 0;
  // Whole records go into the image; the start of a record that these bytes
  // do not complete waits for the rest (the image ends on a record boundary).
  const std::size_t end = start + n;
  // Example: offset 5 with 12 bytes gives end 17 and wholeEnd 10. Bytes 5..9 complete record 0 and
  // go into the image, and 7 bytes are held at offset 10. A later call at offset 17 with 3 bytes
  // joins them into the full record at 10..19.
  std::size_t wholeEnd = end - end % kHistoryRecordBytes;
  // When no record boundary lies in the range (for example offset 3 with 4 bytes, end 7), nothing
  // is written and all 4 bytes are held at offset 3.
  if (wholeEnd < start) wholeEnd = start;
  std::memcpy(image + start, src, wholeEnd - start);
  if (end > wholeEnd) {
    piece.Offset = wholeEnd;
    piece.Count = static_cast<uint8_t>(end - wholeEnd);
    std::memcpy(piece.Bytes, src + (wholeEnd - start), piece.Count);
  }
  return true;
}

// An absent image or an index outside 0..49999 gives an all-zero record.
HistoryRecord ReadHistoryRecord(const uint8_t* image, int index) {
  HistoryRecord record;
  if (image == nullptr || index < 0 || index >= kHistoryImageRecords) return record;
  const uint8_t* p = image + static_cast<std::size_t>(index) * kHistoryRecordBytes;
  record.Word0 = static_cast<uint16_t>(p[0] | p[1] << 8);
  record.Time = LittleEndian32(p + 2);
  record.Sample = LittleEndian32(p + 6);
  return record;
}

// Station and position are copied under ValueLock, and the record is then read under ImageLock.
// While HdbWriting is set the function answers false.
bool UserPositionRecord(DataBlock& data, HistoryRecord& record) {
  int32_t stationNo;
  int position;
  {
    std::lock_guard lock(data.ValueLock);
    stationNo = data.HdbStation;
    position = data.HdbUserPos;
  }
  if (stationNo < 1 || stationNo > data.StationCount) return false;
  StationRecord* station = StationOf(data, stationNo);
  // The position comes from a uint16_t, so only the upper bound needs a check.
  if (station == nullptr || position >= kHistoryImageRecords) return false;
  if (data.HdbWriting.load() != 0) return false;
  std::lock_guard lock(station->ImageLock);
  if (station->HistoryBuffer == nullptr) return false;
  record = ReadHistoryRecord(station->HistoryBuffer, position);
  return true;
}

bool RefreshUserPosition(DataBlock& data) {
  HistoryRecord record;
  if (!UserPositionRecord(data, record)) return false;
  uint16_t dateTime[6];
  SecondsToDateTime(record.Time, dateTime);
  std::lock_guard lock(data.ValueLock);
  std::memcpy(data.HdbPosDateTime, dateTime, sizeof dateTime);
  return true;
}

// Images are loaded before RefreshUserPosition, so the position's date is taken from the loaded
// images.
void OpenHistoryStores(DriverInstance& instance) {
  DataBlock& data = *instance.Data;
  AddEventLine(instance, "HDB...");
  for (int slot = 1; slot <= data.StationCount; ++slot)
    if (!LoadHistoryFile(data, slot))
      AddEventLine(instance, HistoryFileUnreadLine(HistoryFileName(data, slot)));
  RefreshUserPosition(data);
  AddEventLine(instance, "HDB Ok.");
}

}  // namespace tkdrv
