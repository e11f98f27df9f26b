// What a channel number is in the loaded configuration, and what the stations
// of that configuration are: the answers of the exports DescribeChannel,
// GetStationCount and GetStationInfo.
//
// A channel is described as GetInput and OutputRequest treat it: a station
// variable first (both paths look for one before anything else), then the
// driver-wide channels that the path in question takes before the stations,
// then the first station that claims the number, and last the statistics
// channels 486..499, which GetInput answers only when no station claims them.
#pragma once

#include <cstdint>

#include "tkdrv/tkdrv.h"

namespace tkdrv {

struct ChannelMatch;
struct DataBlock;

// True once a parameter file has been loaded into the block (its channel
// index is built); the station and channel descriptions need one.
bool HasConfiguration(const DataBlock& data);

// Fills info (zeroed first) for the channel; false, info zeroed, when neither a
// station nor the driver answers the number on either path, or without a
// configuration.
bool DescribeChannel(const DataBlock& data, uint32_t channel, TkChannelInfo& info);

// The number of configured stations; 0 without a configuration.
uint32_t StationCount(const DataBlock& data);

// Fills info (zeroed first) for station slot 1..StationCount; false otherwise.
bool DescribeStation(const DataBlock& data, uint32_t slot, TkStationInfo& info);

// What GetInput delivers for a station channel of the match's kind (a
// memory-block element: its item type); 0 for the command channels and the
// call code, which have nothing to read.
uint32_t StationReadType(const ChannelMatch& match);

// The type GetInput answers a driver-wide channel in when it takes the channel
// before the stations, and the type OutputRequest acts on when it takes the
// channel; 0 when the path leaves the channel to the stations. `continues` is
// set when OutputRequest acts on the channel and then still passes it on to a
// station that claims it (486, 65415).
uint32_t DriverReadType(uint16_t channel);
uint32_t DriverWriteType(uint16_t channel, bool& continues);
// The type GetInput answers a statistics channel (486..499) in when no station
// claims it; 0 outside that range.
uint32_t StatisticsReadType(uint16_t channel);

}  // namespace tkdrv
