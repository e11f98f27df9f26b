// Placeholder until the encoder lands: nothing is encoded.
#include "protocol/encoder.h"

namespace tkdrv {

void CodeMess(DataBlock&, const EncodeRequest&, ShortString<255>& frame) {
  frame.clear();
}

}  // namespace tkdrv
