// Driver instances for the fuzz targets: a data block set up the way Init
// leaves it before the parameter file is read, and a few station
// configurations of the kind the parameter file produces, for the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

 private:
  DriverInstance instance_;
  std::vector<uint8_t> hostBuffer_;
};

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
