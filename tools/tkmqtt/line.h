// The bridge's side of the driver: one instance of libtkdrv on the calling
// thread (the driver's UI thread, which must pump it), the catalogue of its
// channels as the library describes them, and reading and writing them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tkhost/driver_api.h"
#include "tkmqtt/channel_api.h"

namespace tkmqtt {

struct LineOptions {
  std::string paramFile;
  std::string name;  // the driver's name in the host (UTF-8)
  uint32_t accessLevel = 0;
  std::string hostDirectory;
  int comPort = 0;  // with comDevice: the COM number it stands for (0: COM1..COM256)
  std::string comDevice;
};

struct Reading {
  bool ok = false;  // the driver delivered a value
  double number = 0;
  std::string text;  // text channels, UTF-8
};

class Line {
 public:
  struct Channel {
    uint16_t number = 0;
    TkChannelInfo info{};
  };
  struct Station {
    TkStationInfo info{};
    std::string name;                       // UTF-8
    std::vector<Channel> channels;          // every channel the station answers, ascending
    std::map<std::string, uint16_t> named;  // status channel keyword -> channel
    // The channel of a named status channel, 0 when the station has none.
    uint16_t Named(const std::string& keyword) const;
  };

  Line(tkhost::DriverApi& api, ChannelApi& channels);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // MakeDriver, the host buffer, Init, then the catalogue of channels (every
  // channel number asked once). False with the driver's text (UTF-8) on failure.
  bool Start(const LineOptions& options, std::string& error);
  void Stop();
  bool Running() const { return instance_ != nullptr && running_; }

  // Runs the driver's work posted for this thread; returns how many ran.
  uint32_t Pump();

  const std::vector<Station>& Stations() const { return stations_; }
  const std::string& DriverInfo() const { return driverInfo_; }
  // Asks the library now (the answer of the loaded configuration).
  bool Describe(uint32_t channel, TkChannelInfo& info) const;

  Reading Read(uint16_t channel, uint32_t type);
  void Write(uint16_t channel, uint32_t type, uint64_t bits);
  void RequestInput(uint16_t channel);

  // Status window texts (GetStatusText items 0..9), UTF-8.
  std::string StatusText(uint32_t item);
  // The lines of the event list, oldest first, UTF-8.
  std::vector<std::string> EventLines();
  // The history transfer buffer the host offers (empty when the driver took none).
  const std::vector<uint8_t>& HostBuffer() const { return hostBuffer_; }

 private:
  void Catalogue();

  tkhost::DriverApi& api_;
  ChannelApi& channelApi_;
  void* instance_ = nullptr;
  bool running_ = false;
  std::vector<uint8_t> hostBuffer_;
  std::vector<Station> stations_;
  std::string driverInfo_;
};

}  // namespace tkmqtt
