// Placeholder until the channel map lands: no channel is served.
#include "host/channel_io.h"

namespace tkdrv {

void ChannelGetInput(DriverInstance&, uint32_t, TkValueRecord*) {}
void ChannelInputRequest(DriverInstance&, uint32_t) {}
void ChannelOutputRequest(DriverInstance&, uint32_t, uint32_t, uint64_t) {}

}  // namespace tkdrv
