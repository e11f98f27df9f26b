// The host's channel paths behind the exports GetInput, InputRequest and OutputRequest.
#pragma once

#include <cstdint>

#include "tkdrv/tkdrv.h"

namespace tkdrv {

struct DriverInstance;

void ChannelGetInput(DriverInstance& instance, uint32_t channel, TkValueRecord* record);
void ChannelInputRequest(DriverInstance& instance, uint32_t channel);
void ChannelOutputRequest(DriverInstance& instance, uint32_t channel, uint32_t type,
                          uint64_t value);

}  // namespace tkdrv
