/*
 * Brings up one driver instance as a host does: MakeDriver, then the host transfer buffer if
 * BufferInfo accepts it, then Init on the parameter file. When Init refuses, the text the driver
 * left in the name buffer becomes the error.
 */
#include "tkhost/driver_start.h"

#include <cstring>

#include "tkhost/cp1250.h"

namespace tkhost {

bool StartDriver(const DriverApi& api, const DriverStart& start, void*& instance,
                 std::vector<uint8_t>& hostBuffer, std::string& error) {
  instance = api.MakeDriver();
  if (instance == nullptr) {
    error = "MakeDriver returned no instance";
    return false;
  }
  if (api.BufferInfo(instance, TK_HOST_BUFFER_ID, TK_HOST_BUFFER_TYPE, TK_HOST_BUFFER_SIZE)) {
    hostBuffer.assign(TK_HOST_BUFFER_SIZE, 0);
    api.SetBufferAddr(instance, TK_HOST_BUFFER_ID, hostBuffer.data());
  }
  // One 256-byte buffer carries the name in and Init's error text out. The name is cut to 255
  // bytes so that a terminating zero always follows it.
  char nameAndError[256] = {};
  const std::string name = Utf8ToCp1250(start.name).substr(0, 255);
  std::memcpy(nameAndError, name.data(), name.size());
  const std::string& file = start.paramFile;
  if (api.Init(instance, static_cast<int32_t>(file.size()), file.c_str(), nullptr, nameAndError,
               start.accessLevel, nullptr, 0, 0) == 0) {
    // A refusal text that fills the whole buffer still gets a terminating zero here.
    nameAndError[255] = '\0';
    error = Cp1250ToUtf8(nameAndError);
    return false;
  }
  return true;
}

}  // namespace tkhost
