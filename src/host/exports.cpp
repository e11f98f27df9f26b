// The exported functions of libtkdrv.so. Each is a thin C wrapper: it runs the
// synchronised calls waiting for the calling thread (so that a host that polls
// its channels pumps by itself), ignores a nil instance, and never lets an
// exception reach the host.
#include <cstddef>
#include <string_view>

#include "base/allocation.h"
#include "host/channel_info.h"
#include "host/channel_io.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "host/parameter_check.h"
#include "platform/com_devices.h"
#include "platform/platform.h"
#include "platform/ui_dispatch.h"
#include "tkdrv/tkdrv.h"

// On Windows the module definition file (tkdrv.def) names the exports; on
// POSIX only these functions are visible.
#if defined(_WIN32)
#define TKDRV_EXPORT extern "C"
#else
#define TKDRV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The host ABI: a 32-bit type and the value bytes; 12 bytes on 32-bit Windows,
// 16 on 64-bit systems. The buffer descriptor's pointer (offset 7) must fit.
static_assert(offsetof(TkValueRecord, type) == 0);
static_assert(offsetof(TkValueRecord, value) == 4);
static_assert(sizeof(TkValueRecord) == 4 + TK_VALUE_BYTES);
static_assert(7 + sizeof(void*) <= sizeof(TkValueRecord));
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(TkValueRecord) == 12);
static_assert(sizeof(void*) == 4);
static_assert(offsetof(TkQueryReply, buffer) == 4 && sizeof(TkQueryReply) == 8);
#elif UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(TkValueRecord) == 16);
#endif
static_assert(sizeof(uint8_t) == 1 && sizeof(uint64_t) == 8);
// The description records: 32-bit fields and fixed texts, no padding.
static_assert(offsetof(TkChannelInfo, name) == 24 && sizeof(TkChannelInfo) == 56);
static_assert(offsetof(TkCheckIssue, keyword) == 28 && sizeof(TkCheckIssue) == 60);
static_assert(offsetof(TkCheckReport, errorLine) == 260 && offsetof(TkCheckReport, issues) == 272);
static_assert(offsetof(TkStationInfo, first) == 36 && offsetof(TkStationInfo, name) == 60 &&
              sizeof(TkStationInfo) == 316);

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

TKDRV_EXPORT int32_t TKDRV_CALL Version(void) {
  return tkdrv::kInterfaceVersion;
}

// The library's own version, apart from the identification texts above,
// which hosts compare and which therefore never change.
TKDRV_EXPORT const char* TKDRV_CALL LibraryVersion(void) {
  return TKDRV_VERSION_STRING;
}

TKDRV_EXPORT uint8_t TKDRV_CALL Check(void) {
  return 1;
}

TKDRV_EXPORT int32_t TKDRV_CALL GetDriverInfo(int32_t, char* buffer) {
  return tkdrv::DriverInfo(buffer);
}

TKDRV_EXPORT void* TKDRV_CALL MakeDriver(void) {
  try {
    return tkdrv::MakeDriver();
  } catch (...) {
    return nullptr;
  }
}

TKDRV_EXPORT void TKDRV_CALL DisposeDriver(void* instance) {
  try {
    tkdrv::platform::ProcessMessages();
    DriverInstance* inst = Instance(instance);
    tkdrv::DisposeDriver(inst);
  } catch (...) {
  }
}

TKDRV_EXPORT uint8_t TKDRV_CALL Init(void* instance, int32_t fileNameCapacity,
                                     const char* paramFile, void*, char* nameAndError,
                                     uint32_t accessLevel, void*, uint32_t reserved8,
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

TKDRV_EXPORT void TKDRV_CALL Done(void* instance) {
  WithInstance(instance, [](DriverInstance& inst) { tkdrv::Done(inst); });
}

TKDRV_EXPORT uint8_t TKDRV_CALL BufferInfo(void* instance, uint32_t id, uint8_t type,
                                           uint32_t size) {
  try {
    if (instance != nullptr) tkdrv::platform::ProcessMessages();
  } catch (...) {
  }
  return tkdrv::BufferInfo(id, type, size) ? 1 : 0;
}

TKDRV_EXPORT void TKDRV_CALL SetBufferAddr(void* instance, uint32_t id, void* buffer) {
  WithInstance(instance, [&](DriverInstance& inst) { tkdrv::SetBufferAddr(inst, id, buffer); });
}

TKDRV_EXPORT void TKDRV_CALL DriverProc(void* instance, uint32_t command, int32_t p3, int32_t p4,
                                        int32_t p5, int32_t p6) {
  WithInstance(instance,
               [&](DriverInstance& inst) { tkdrv::DriverProc(inst, command, p3, p4, p5, p6); });
}

TKDRV_EXPORT void TKDRV_CALL QueryProc(void*, uint32_t code, const char* name, void*,
                                       TkQueryReply* reply) {
  try {
    tkdrv::QueryProc(code, name, reply);
  } catch (...) {
  }
}

TKDRV_EXPORT void TKDRV_CALL GetInput(void* instance, uint32_t channel, TkValueRecord* record) {
  WithInstance(instance, [&](DriverInstance& inst) {
    if (record != nullptr) tkdrv::ChannelGetInput(inst, channel, record);
  });
}

TKDRV_EXPORT void TKDRV_CALL InputRequest(void* instance, uint32_t channel) {
  WithInstance(instance, [&](DriverInstance& inst) { tkdrv::ChannelInputRequest(inst, channel); });
}

TKDRV_EXPORT void TKDRV_CALL InputRequestCompleted(void*) {}

TKDRV_EXPORT uint8_t TKDRV_CALL InputFinalized(void*, void*, int32_t* result) {
  if (result != nullptr) *result = 0;
  return 1;
}

TKDRV_EXPORT void TKDRV_CALL OutputRequest(void* instance, uint32_t channel, uint32_t type,
                                           uint64_t value) {
  WithInstance(instance, [&](DriverInstance& inst) {
    tkdrv::ChannelOutputRequest(inst, channel, type, value);
  });
}

TKDRV_EXPORT void TKDRV_CALL OutputRequestCompleted(void*) {}

TKDRV_EXPORT uint8_t TKDRV_CALL OutputFinalized(void*, void*, int32_t* result) {
  if (result != nullptr) *result = 0;
  return 1;
}

TKDRV_EXPORT void TKDRV_CALL SetComDevice(uint32_t port, const char* path) {
  try {
    tkdrv::platform::SetComDevicePath(port, path);
  } catch (...) {
  }
}

TKDRV_EXPORT void TKDRV_CALL SetHostDirectory(const char* directory) {
  try {
    tkdrv::platform::SetHostDirectory(directory);
  } catch (...) {
  }
}

TKDRV_EXPORT uint32_t TKDRV_CALL ProcessMessages(void) {
  try {
    return tkdrv::platform::ProcessMessages();
  } catch (...) {
    return 0;
  }
}

TKDRV_EXPORT uint32_t TKDRV_CALL GetStatusText(void* instance, uint32_t item, char* buffer,
                                               uint32_t size) {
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

TKDRV_EXPORT uint8_t TKDRV_CALL DescribeChannel(void* instance, uint32_t channel,
                                                TkChannelInfo* info) {
  uint8_t result = 0;
  if (info == nullptr) return 0;
  try {
    if (instance == nullptr || Instance(instance)->Data == nullptr) {
      *info = TkChannelInfo{};
      return 0;
    }
    result = tkdrv::DescribeChannel(*Instance(instance)->Data, channel, *info) ? 1 : 0;
  } catch (...) {
    *info = TkChannelInfo{};
    result = 0;
  }
  return result;
}

TKDRV_EXPORT uint32_t TKDRV_CALL GetStationCount(void* instance) {
  try {
    if (instance == nullptr || Instance(instance)->Data == nullptr) return 0;
    return tkdrv::StationCount(*Instance(instance)->Data);
  } catch (...) {
    return 0;
  }
}

TKDRV_EXPORT uint8_t TKDRV_CALL GetStationInfo(void* instance, uint32_t slot, TkStationInfo* info) {
  if (info == nullptr) return 0;
  try {
    if (instance == nullptr || Instance(instance)->Data == nullptr) {
      *info = TkStationInfo{};
      return 0;
    }
    return tkdrv::DescribeStation(*Instance(instance)->Data, slot, *info) ? 1 : 0;
  } catch (...) {
    *info = TkStationInfo{};
    return 0;
  }
}

TKDRV_EXPORT uint8_t TKDRV_CALL CheckParameterFile(const char* path, TkCheckReport* report) {
  if (report == nullptr) return 0;
  try {
    // A nil path is read as Init reads it: an empty file name.
    const std::string_view name = path != nullptr ? std::string_view(path) : std::string_view();
    return tkdrv::CheckParameterFile(name, *report) ? 1 : 0;
  } catch (...) {
    // Out of memory: no verdict.
    *report = TkCheckReport{};
    return 0;
  }
}
