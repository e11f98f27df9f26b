// What the benchmarks and the allocation check share: a generated parameter
// file of 100 fully equipped stations, a driver instance loaded from it the way
// Init loads it, the list of its channels with the value type each answers,
// and station answers of every record kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/short_string.h"
#include "host/driver_instance.h"
#include "ui/event_list.h"

namespace tkdrv::bench {

// Writes a parameter file of `stations` stations (1..100): ORIGINAL_CHANNELS,
// the largest counts (96 BI, 96 BO, 64 AI, 48 CT, 45 MI, 100 MO) with full
// definition lists; station 1 also has three variables and a memory block on
// channels above the standard layout (50001 and up).
std::string ParameterFileText(int stations, int baud = 9600, int silenceWaitMs = 50);

// A scratch directory (the host directory of the history files), removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A driver instance loaded from a generated file: InitProms, LoadParameterFile,
// ResetStationImages and the channel index, as Init does before it opens the
// port. No port and no driver thread.
class LoadedDriver {
 public:
  explicit LoadedDriver(int stations = 100);
  // From the text of a parameter file.
  explicit LoadedDriver(const std::string& parameterText);
  ~LoadedDriver();
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

  // InitProms + LoadParameterFile + ResetStationImages + BuildChannelIndex.
  // False (with ErrorText) when the file did not load.
  bool Load();

  DriverInstance& instance() { return *instance_; }
  DataBlock& data() { return *instance_->Data; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  DriverInstance* instance_ = nullptr;
  EventListControl events_;
};

// Every channel that the channel map or the variable lookup answers, with the
// value type the host has to ask for it.
struct ChannelRequest {
  uint16_t Channel;
  uint32_t Type;
};
std::vector<ChannelRequest> ConfiguredChannels(const DataBlock& data);

// A frame: LEN, payload, XOR over both.
ShortString<255> MakeFrame(const std::string& payload);
// "01 42 FF" -> bytes.
std::string Hex(const std::string& text);

// One answer of station 1 per record kind of the decoder, with the request
// that asked for it.
struct DecodeCase {
  const char* Name;
  ShortString<255> Answer;
  ShortString<255> Request;
};
std::vector<DecodeCase> DecodeCases(DataBlock& data);

}  // namespace tkdrv::bench
