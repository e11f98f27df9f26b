// Placeholder until the codec lands: nothing is encoded, every answer is rejected.
#include "protocol/decoder.h"
#include "protocol/encoder.h"

namespace tkdrv {

void CodeMess(DataBlock&, const EncodeRequest&, ShortString<255>& frame) {
  frame.clear();
}
uint8_t DecodeMess(DataBlock&, const ShortString<255>&, const ShortString<255>&) {
  return 0;
}

}  // namespace tkdrv
