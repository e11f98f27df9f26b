// Placeholder until the decoder lands: every answer is rejected.
#include "protocol/decoder.h"

namespace tkdrv {

uint8_t DecodeMess(DataBlock&, const ShortString<255>&, const ShortString<255>&) {
  return 0;
}

}  // namespace tkdrv
