// The channel description exports of libtkdrv.so (DescribeChannel,
// GetStationCount, GetStationInfo), looked up in the library that
// tkhost::DriverApi has loaded. The bridge learns from them what every channel
// is, without reading the parameter file itself.
#pragma once

#include <string>

#include "tkhost/driver_api.h"

namespace tkmqtt {

struct ChannelApi {
  decltype(&::DescribeChannel) DescribeChannel = nullptr;
  decltype(&::GetStationCount) GetStationCount = nullptr;
  decltype(&::GetStationInfo) GetStationInfo = nullptr;

  // False with the reason when the loaded library lacks one of them (an older
  // library: the bridge cannot work without them).
  bool Load(const tkhost::DriverApi& api, std::string& error);
};

}  // namespace tkmqtt
