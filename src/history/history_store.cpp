#include "history/history_store.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/allocation.h"
#include "base/win1250.h"
#include "history/hdb_time.h"
#include "platform/platform.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

StationRecord* StationOf(const HistoryData& data, int slot) {
  if (slot < 1 || slot > kMaxStations) return nullptr;
  return data.Stations[slot - 1];
}

uint32_t LittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::string HistoryFileName(const HistoryData& data, int slot) {
  std::string name = platform::HostDirectory();
  name += data.AppDriverName.view();
  name += std::to_string(slot);
  name += ".hdb";
  return name;
}

void ClearHistoryImage(uint8_t* image) {
  if (image) std::memset(image, 0, kHistoryImageBytes);
}

uint8_t* EnsureHistoryImage(StationRecord& station) {
  if (station.HistoryBuffer == nullptr) {
    // AllocateBytes hands out zero-filled memory: a new image starts cleared.
    uint8_t* image = AllocateBytes(kHistoryImageBytes);
    std::lock_guard lock(station.ImageLock);
    station.HistoryBuffer = image;
  }
  return station.HistoryBuffer;
}

void LoadHistoryFile(HistoryData& data, int slot) {
  StationRecord* station = StationOf(data, slot);
  if (station == nullptr) return;
  const std::string name = HistoryFileName(data, slot);
  if (!platform::FileExists(name)) return;  // a station without history so far
  const std::string path = platform::NativePath(name);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    // The file is there but cannot be opened: keep no image, so that nothing
    // overwrites the file at the end unless new history data arrives.
    Log(data, "HDB", std::string("chyba otevření "_cp) + name);
    return;
  }
  uint8_t* image = AllocateBytes(kHistoryImageBytes);
  if (image != nullptr) {
    const std::size_t read = std::fread(image, 1, kHistoryImageBytes, file);
    if (read < kHistoryImageBytes || std::ferror(file)) ClearHistoryImage(image);
    std::lock_guard lock(station->ImageLock);
    if (station->HistoryBuffer != nullptr) FreeBytes(station->HistoryBuffer, kHistoryImageBytes);
    station->HistoryBuffer = image;
  }
  std::fclose(file);
}

bool SaveHistoryFile(HistoryData& data, int slot) {
  StationRecord* station = StationOf(data, slot);
  if (station == nullptr || station->HistoryBuffer == nullptr) return true;
  const std::string name = HistoryFileName(data, slot);
  if (platform::WriteFileAtomically(name, station->HistoryBuffer, kHistoryImageBytes)) return true;
  Log(data, "HDB", std::string("chyba zápisu "_cp) + name);
  return false;
}

void SaveAndFreeHistory(HistoryData& data, int slot) {
  StationRecord* station = StationOf(data, slot);
  if (station == nullptr || station->HistoryBuffer == nullptr) return;
  SaveHistoryFile(data, slot);
  std::lock_guard lock(station->ImageLock);
  FreeBytes(station->HistoryBuffer, kHistoryImageBytes);
}

HistoryRecord ReadHistoryRecord(const uint8_t* image, int index) {
  HistoryRecord record;
  if (image == nullptr || index < 0 || index >= kHistoryImageRecords) return record;
  const uint8_t* p = image + static_cast<std::size_t>(index) * kHistoryRecordBytes;
  record.Word0 = static_cast<uint16_t>(p[0] | p[1] << 8);
  record.Time = LittleEndian32(p + 2);
  record.Sample = LittleEndian32(p + 6);
  return record;
}

bool UserPositionRecord(HistoryData& data, HistoryRecord& record) {
  int32_t stationNo;
  int position;
  {
    std::lock_guard lock(data.ValueLock);
    stationNo = data.HdbStation;
    position = data.HdbUserPos;
  }
  if (stationNo < 1 || stationNo > data.StationCount) return false;
  StationRecord* station = StationOf(data, stationNo);
  if (station == nullptr || position >= kHistoryImageRecords) return false;
  if (data.HdbWriting.load() != 0) return false;
  std::lock_guard lock(station->ImageLock);
  if (station->HistoryBuffer == nullptr) return false;
  record = ReadHistoryRecord(station->HistoryBuffer, position);
  return true;
}

bool RefreshUserPosition(HistoryData& data) {
  HistoryRecord record;
  if (!UserPositionRecord(data, record)) return false;
  uint16_t dateTime[6];
  SecondsToDateTime(record.Time, dateTime);
  std::lock_guard lock(data.ValueLock);
  std::memcpy(data.HdbPosDateTime, dateTime, sizeof dateTime);
  return true;
}

void OpenHistoryStores(HistoryData& data, const std::function<void(std::string_view)>& events) {
  events("HDB...");
  for (int slot = 1; slot <= data.StationCount; ++slot) LoadHistoryFile(data, slot);
  RefreshUserPosition(data);
  events("HDB Ok.");
}

}  // namespace tkdrv
