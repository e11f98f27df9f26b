// "Q" records. For now each record is skipped by its length; the history
// blocks, the history database memory and the station-variable answers are
// decoded here once that part lands.
#include "protocol/history_answers.h"

#include "host/data_block.h"

namespace tkdrv {

std::size_t FrameCheckPos(const ShortString<255>& frame) {
  if (frame.empty()) return 0;
  const std::size_t byLen = static_cast<std::size_t>(frame.byte(0)) + 1;
  return byLen < frame.size() ? byLen : frame.size() - 1;
}

std::size_t DecodeQRecord(DataBlock&, const ShortString<255>& frame, std::size_t pos, int,
                          const ShortString<255>&) {
  const std::size_t end = FrameCheckPos(frame);
  if (pos + 1 >= end) return end;  // no second letter before the check byte
  std::size_t length;
  switch (frame[pos + 1]) {
    case 'N':  // code, address lo, address hi, n, n data bytes, one further byte
      if (pos + 5 >= end) return end;
      length = 7 + static_cast<std::size_t>(frame.byte(pos + 5));
      break;
    case 'q':
    case 'x':
    case 'Q':
    case 'X':
      return end;  // these records take the rest of the frame
    case 'H':
      if (pos + 2 >= end) return end;
      length = frame[pos + 2] == '1' ? 8 : 3;
      break;
    case '!':
      length = 3;
      break;
    default:
      length = 2;
      break;
  }
  return pos + length <= end ? pos + length : end;
}

}  // namespace tkdrv
