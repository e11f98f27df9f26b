// No window toolkit on POSIX: the status window is the headless model only;
// hosts draw its texts (GetStatusText).
#include "platform/status_view.h"

namespace tkdrv::platform {

std::unique_ptr<StatusView> CreateStatusView(StatusModel&, const StatusLayout&) {
  return nullptr;
}

}  // namespace tkdrv::platform
