// The event line under construction: the codec and the driver thread build a
// line for the operator's event list here; the driver thread hands it on.
#pragma once

#include "base/short_string.h"

namespace tkdrv {

struct MemoLinePart {
  ShortString<255> MemoLine;
};

}  // namespace tkdrv
