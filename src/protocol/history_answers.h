// The "Q" records of an answer frame: history blocks, history database memory
// and station-variable answers. The record loop of DecodeMess hands each "Q"
// record here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/short_string.h"

namespace tkdrv {

struct CodecData;

// The 0-based position of the check byte of frame (LEN .. check byte): byte
// LEN + 1, or the last byte when the string is shorter than its LEN byte says.
// Records lie between position 2 and this position.
std::size_t FrameCheckPos(const ShortString<255>& frame);

// Decodes the "Q" record at 0-based position pos of frame (frame[pos] is "Q")
// for the station in slot `station` (1-based); request is the frame that was
// sent. Returns the position after the record, or the check byte's position
// when the record takes the rest of the frame or is cut short by it; either
// way the record loop ends there.
//
// The sent frame of a station-variable exchange is LEN, address, "L", "Q",
// then the marker ("q" read, "Q" write) and from there on the variables: an
// address triple each for reads, the triple and four value bytes (low byte
// first) each for writes.
std::size_t DecodeQRecord(CodecData& data, const ShortString<255>& frame, std::size_t pos,
                          int station, const ShortString<255>& request);

// Queues on ReadQueue, for station HdbStation, the reads of the history
// database records from userPos up to (not including) top: record i lies at
// station address F00000h + 10 i. When userPos > top the reads run to the end
// of the station's ring and go on from F00000h. The ring holds `capacity`
// records: 50000 (ending at F7A11Fh, the end of the image) or 6500 (ending at
// F0FDE7h); any capacity outside 1 .. 50000 counts as 50000. Each read covers
// at most 192 bytes; its request type is the address's top byte (F0h .. F7h),
// its Param the low 16 bits and its Data the byte count. Positions outside
// 0 .. capacity queue nothing.
void QueueHdbRecordReads(CodecData& data, int32_t userPos, int32_t top, int32_t capacity = 50000);

}  // namespace tkdrv
