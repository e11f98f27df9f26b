// The "Q" records of an answer frame: history blocks, history database memory
// and station-variable answers. The record loop of DecodeMess hands each "Q"
// record here.
#pragma once

#include <cstddef>

#include "base/short_string.h"

namespace tkdrv {

struct DataBlock;

// The 0-based position of the check byte of frame (LEN .. check byte): byte
// LEN + 1, or the last byte when the string is shorter than its LEN byte says.
// Records lie between position 2 and this position.
std::size_t FrameCheckPos(const ShortString<255>& frame);

// Decodes the "Q" record at 0-based position pos of frame (frame[pos] is "Q")
// for the station in slot `station` (1-based); request is the frame that was
// sent. Returns the position after the record, or the check byte's position
// when the record takes the rest of the frame or is cut short by it; either
// way the record loop ends there.
std::size_t DecodeQRecord(DataBlock& data, const ShortString<255>& frame, std::size_t pos,
                          int station, const ShortString<255>& request);

}  // namespace tkdrv
