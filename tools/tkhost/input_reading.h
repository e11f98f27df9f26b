// Reading one channel through the GetInput export, as a host does: a text
// channel into a host buffer of its own, a number with a check that the driver
// delivered one at all (GetInput leaves the record alone when it has nothing).
#pragma once

#include <cstdint>
#include <string>

#include "tkdrv/tkdrv.h"
#include "tkhost/driver_api.h"

namespace tkhost {

struct InputReading {
  bool ok = false;    // the driver delivered a value
  double number = 0;  // the numeric types; BOOL as 0/1
  std::string text;   // TEXT: UTF-8, without the trailing blanks
  // The record as the driver filled it; a BUFFER reading is left to the
  // caller to take apart (type byte at 0, word at 1, pointer at 3).
  TkValueRecord record{};
};

// The value of `channel` read in `type` from the driver instance. A type the
// driver has no record layout for is never delivered (ok false).
InputReading ReadInput(const DriverApi& api, void* instance, uint16_t channel, uint32_t type);

}  // namespace tkhost
