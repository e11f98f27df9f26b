// The parameter-file check behind the export CheckParameterFile: the file is
// loaded with the driver's own reader into a scratch instance that has no
// window, port or thread, so the verdict and the error text are Init's, and
// the load's notes (config/load_notes.h) give the error position and the
// warnings the driver does not give itself.
#pragma once

#include <string_view>

#include "tkdrv/tkdrv.h"

namespace tkdrv {

// Fills report (zeroed first); returns report.ok.
bool CheckParameterFile(std::string_view path, TkCheckReport& report);

}  // namespace tkdrv
