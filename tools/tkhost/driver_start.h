// Starting a driver instance as a host does: MakeDriver, the history
// transfer buffer offered to the instance, then Init on the parameter file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tkhost/driver_api.h"

namespace tkhost {

struct DriverStart {
  std::string paramFile;
  std::string name;  // the driver's name in the host, UTF-8
  uint32_t accessLevel = 0;
};

// False with the reason (UTF-8) in `error` when MakeDriver gives no instance
// (`instance` null) or Init refuses (`instance` is left made: the caller ends
// it with Done and DisposeDriver). `hostBuffer` is the transfer buffer the
// instance took, empty when it took none; it must outlive the instance.
bool StartDriver(const DriverApi& api, const DriverStart& start, void*& instance,
                 std::vector<uint8_t>& hostBuffer, std::string& error);

}  // namespace tkhost
