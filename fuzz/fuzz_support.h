// Driver instances for the fuzz targets: a data block set up the way Init
// leaves it before the parameter file is read, and a few station
// configurations of the kind the parameter file produces, for the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/station_definitions.h"
#include "history/history_state.h"
#include "host/driver_instance.h"

// A broken invariant ends the run like a sanitizer report, with its place.
#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace tkdrv::fuzz {

// The number of configurations BuildConfiguration knows.
inline constexpr int kConfigurationCount = 4;

// The HdbState values the decoder is exercised with: every state the driver
// uses and a few it does not.
inline constexpr int32_t kHdbStates[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255};

// A driver instance owning its data block, 100 station records, the history
// rows and the host transfer buffer; everything is freed by the destructor
// (definition lists, history images, queues, answers).
class FuzzDriver {
 public:
  // loaderDefaults: the station records get SetStationDefaults itself (for
  // the parameter file); otherwise the same values are set from cached reals,
  // which the codec targets do many times a second.
  explicit FuzzDriver(bool loaderDefaults = false);
  ~FuzzDriver();
  FuzzDriver(const FuzzDriver&) = delete;
  FuzzDriver& operator=(const FuzzDriver&) = delete;

  DriverInstance& instance() { return instance_; }
  DataBlock& data() { return *instance_.Data; }
  StationRecord& station(int slot) { return *instance_.Data->Stations[slot - 1]; }

  // Fills the station records with configuration `which` (0 .. kConfigurationCount-1)
  // and sets StationCount.
  void BuildConfiguration(int which);
  // Offers the host transfer buffer (16862 bytes) as the host does.
  void AttachHostBuffer();
  // Withdraws it again (the data block no longer points at it).
  void DetachHostBuffer();

 private:
  DriverInstance instance_;
  std::vector<uint8_t> hostBuffer_;
};

// What the decoder and the settling of answers may change in a driver, taken
// once after BuildConfiguration; Restore puts it back, so that one driver
// serves many inputs (building 100 station records and a 500000-byte history
// image for every input cost most of the time). Restored: the station records
// of the configuration (every field up to their lock, their variables and
// memory blocks, their history images where they differ), the settings, the
// history state and rows, the event line, the acknowledgement; the queues
// and the answer list are emptied.
class DriverSnapshot {
 public:
  explicit DriverSnapshot(FuzzDriver& driver);
  void Restore();

 private:
  struct StationCopy {
    std::vector<uint8_t> record;  // the bytes before ImageLock, the record's last member
    std::vector<TarvikVar> variables;
    std::vector<MemoryBlock> blocks;
    std::vector<uint8_t> history;  // empty when the station has no history image
  };
  FuzzDriver& driver_;
  DriverConfig settings_;
  uint8_t stationCount_;
  std::vector<StationCopy> stations_;
  std::vector<HistoryRow> rows_;
  HistoryRow* rowsAt_;
  uint8_t historyStation_, historyRequestStation_, historyBusy_, historyKind_, altBlockCodes_,
      historyFileSaved_, hdbWriting_;
  uint16_t historyRowIndex_, hdbUserPos_, hdbPosDateTime_[6];
  int32_t hdbStation_, hdbKind_, hdbStationUserPos_, hdbTop_, hdbVar13_, hdbCapacity_, hdbState_;
  Real48 hdbElapsed_, hdbTimeout_;
};

// What the decoder may change with one answer, as bytes: the driver-wide
// answer state, the queue, and the images, counters, flags, variables and
// blocks of the station in `slot` (the one the answer came from; 0 for none).
// The history rows and transfer buffer: SameHistoryBuffers; the stations'
// history images: SameHistoryImages.
std::string CodecState(FuzzDriver& driver, uint8_t result, int slot);
// The two drivers' history rows and host transfer buffers are equal, byte for byte.
bool SameHistoryBuffers(FuzzDriver& a, FuzzDriver& b);
// The two drivers' stations have equal history images.
bool SameHistoryImages(FuzzDriver& a, FuzzDriver& b);

// Reads bytes from the fuzz input front to back; past the end it gives zeros.
class InputReader {
 public:
  InputReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  std::size_t Remaining() const { return size_ - pos_; }
  // Up to n bytes (fewer at the end of the input).
  std::vector<uint8_t> Bytes(std::size_t n) {
    if (n > Remaining()) n = Remaining();
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace tkdrv::fuzz
