// The section and definition loaders built on the reader: the station list
// and the nested station definitions.
#pragma once

#include <cstdint>

#include "config/config_data.h"
#include "config/reader.h"
#include "core/station_definitions.h"
#include "core/station_record.h"

namespace tkdrv {

// Reads the [STATION] sections that follow [GLOBAL]. Leaves StopLoading set
// and ErrorText holding the reason when the station list is not usable.
void LoadStations(ParserContext& ctx);

// The standard channel layout of a station in the given slot (1..100).
void SetOriginalChannels(StationRecord& station, int slot);

// Definition loaders: on entry CurrentItem holds the first item of the
// definition; each leaves CurrentItem on its last item and sets or clears
// Seen[k].
void LoadBinarXOR(ParserContext& ctx, int k, uint8_t (&flags)[kMaxBinarIn]);
void LoadMemoryOutCfg(ParserContext& ctx, int k, MemItem (&items)[kMemItems], uint8_t& blockFlag);
void LoadCounterInCfg(ParserContext& ctx, int k, CounterItem (&counters)[kMaxCounterIn]);
void LoadAnalogLimits(ParserContext& ctx, int k, AnalogLimit (&limits)[kMaxAnalogIn]);
void LoadTarvikVar(ParserContext& ctx, int k, TarvikVarNode*& list);
void LoadMemoryBlock(ParserContext& ctx, int k, MemoryBlockNode*& list);

}  // namespace tkdrv
