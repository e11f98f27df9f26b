// The exported functions of libtkdrv.so. Each is a thin C wrapper: it runs the
// synchronised calls waiting for the calling thread (so that a host that polls
// its channels pumps by itself), ignores a nil instance, and never lets an
// exception reach the host.
#include "base/allocation.h"
#include "host/channel_io.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "platform/com_devices.h"
#include "platform/platform.h"
#include "platform/ui_dispatch.h"
#include "tkdrv/tkdrv.h"

#define TKDRV_EXPORT extern "C" __attribute__((visibility("default")))

using tkdrv::DriverInstance;

namespace {

DriverInstance* Instance(void* instance) {
  return static_cast<DriverInstance*>(instance);
}

// Runs body(instance) after pumping; swallows every exception.
template <class Body>
void WithInstance(void* instance, Body&& body) {
  try {
    tkdrv::platform::ProcessMessages();
    if (instance == nullptr) return;
    body(*Instance(instance));
  } catch (...) {
  }
}

}  // namespace

TKDRV_EXPORT int32_t Version(void) {
  return tkdrv::kInterfaceVersion;
}

TKDRV_EXPORT uint8_t Check(void) {
  return 1;
}

TKDRV_EXPORT int32_t GetDriverInfo(int32_t, char* buffer) {
  return tkdrv::DriverInfo(buffer);
}

TKDRV_EXPORT void* MakeDriver(void) {
  try {
    return tkdrv::MakeDriver();
  } catch (...) {
    return nullptr;
  }
}

TKDRV_EXPORT void DisposeDriver(void* instance) {
  try {
    tkdrv::platform::ProcessMessages();
    DriverInstance* inst = Instance(instance);
    tkdrv::DisposeDriver(inst);
  } catch (...) {
  }
}

TKDRV_EXPORT uint8_t Init(void* instance, int32_t fileNameCapacity, const char* paramFile, void*,
                          char* nameAndError, uint32_t accessLevel, void*, uint32_t reserved8,
                          uint32_t reserved9) {
  uint8_t result = 0;
  WithInstance(instance, [&](DriverInstance& inst) {
    result = tkdrv::Init(inst, fileNameCapacity, paramFile, nameAndError, accessLevel, reserved8,
                         reserved9)
                 ? 1
                 : 0;
  });
  return result;
}

TKDRV_EXPORT void Done(void* instance) {
  WithInstance(instance, [](DriverInstance& inst) { tkdrv::Done(inst); });
}

TKDRV_EXPORT uint8_t BufferInfo(void* instance, uint32_t id, uint8_t type, uint32_t size) {
  try {
    if (instance != nullptr) tkdrv::platform::ProcessMessages();
  } catch (...) {
  }
  return tkdrv::BufferInfo(id, type, size) ? 1 : 0;
}

TKDRV_EXPORT void SetBufferAddr(void* instance, uint32_t id, void* buffer) {
  WithInstance(instance, [&](DriverInstance& inst) { tkdrv::SetBufferAddr(inst, id, buffer); });
}

TKDRV_EXPORT void DriverProc(void* instance, uint32_t command, int32_t p3, int32_t p4, int32_t p5,
                             int32_t p6) {
  WithInstance(instance,
               [&](DriverInstance& inst) { tkdrv::DriverProc(inst, command, p3, p4, p5, p6); });
}

TKDRV_EXPORT void QueryProc(void*, uint32_t code, const char* name, void*, TkQueryReply* reply) {
  try {
    tkdrv::QueryProc(code, name, reply);
  } catch (...) {
  }
}

TKDRV_EXPORT void GetInput(void* instance, uint32_t channel, TkValueRecord* record) {
  WithInstance(instance, [&](DriverInstance& inst) {
    if (record != nullptr) tkdrv::ChannelGetInput(inst, channel, record);
  });
}

TKDRV_EXPORT void InputRequest(void* instance, uint32_t channel) {
  WithInstance(instance, [&](DriverInstance& inst) { tkdrv::ChannelInputRequest(inst, channel); });
}

TKDRV_EXPORT void InputRequestCompleted(void*) {}

TKDRV_EXPORT uint8_t InputFinalized(void*, void*, int32_t* result) {
  if (result != nullptr) *result = 0;
  return 1;
}

TKDRV_EXPORT void OutputRequest(void* instance, uint32_t channel, uint32_t type, uint64_t value) {
  WithInstance(instance, [&](DriverInstance& inst) {
    tkdrv::ChannelOutputRequest(inst, channel, type, value);
  });
}

TKDRV_EXPORT void OutputRequestCompleted(void*) {}

TKDRV_EXPORT uint8_t OutputFinalized(void*, void*, int32_t* result) {
  if (result != nullptr) *result = 0;
  return 1;
}

TKDRV_EXPORT void SetComDevice(uint32_t port, const char* path) {
  try {
    tkdrv::platform::SetComDevicePath(port, path);
  } catch (...) {
  }
}

TKDRV_EXPORT void SetHostDirectory(const char* directory) {
  try {
    tkdrv::platform::SetHostDirectory(directory);
  } catch (...) {
  }
}

TKDRV_EXPORT uint32_t ProcessMessages(void) {
  try {
    return tkdrv::platform::ProcessMessages();
  } catch (...) {
    return 0;
  }
}

TKDRV_EXPORT uint32_t GetStatusText(void* instance, uint32_t item, char* buffer, uint32_t size) {
  uint32_t length = 0;
  try {
    tkdrv::platform::ProcessMessages();
    if (instance != nullptr) {
      length = tkdrv::GetStatusText(*Instance(instance), item, buffer, size);
    } else if (buffer != nullptr && size > 0) {
      buffer[0] = '\0';
    }
  } catch (...) {
  }
  return length;
}
