// The exported functions of libtkdrv.so. Each is a thin C wrapper: it runs the
// work posted for the calling thread (so that a host that polls its channels
// pumps by itself), ignores a nil instance, and never lets an exception reach
// the host. A failure is not swallowed: Init hands its text to the host; the
// other exports write it to the instance's log, or to standard error where
// there is no instance.
#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "base/allocation.h"
#include "base/win1250.h"
#include "core/result.h"
#include "host/channel_info.h"
#include "host/channel_io.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "host/parameter_check.h"
#include "platform/com_devices.h"
#include "platform/platform.h"
#include "platform/ui_dispatch.h"
#include "tkdrv/tkdrv.h"
#include "ui/log.h"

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

using tkdrv::Result;
using tkdrv::operator""_cp;

DriverInstance* Instance(void* instance) {
  return static_cast<DriverInstance*>(instance);
}

// Runs body; an exception comes back as a failed Result that says what it was.
template <class Body>
Result Guarded(Body&& body) noexcept {
  try {
    body();
    return Result::Ok();
  } catch (const std::bad_alloc&) {
    return Result::Fail("out of memory");
  } catch (const std::exception& e) {
    return Result::Fail(e.what());
  } catch (...) {
    return Result::Fail("unknown exception");
  }
}

// A failure of an export goes to the instance's log (when it has one) and to
// standard error.
void Report(const char* exportName, DriverInstance* instance, const Result& result) noexcept {
  if (result) return;
  try {
    const std::string line = std::string(exportName) + " failed: " + result.Error();
    if (instance != nullptr && instance->Data != nullptr)
      tkdrv::Log(*instance->Data, "export", line);
    std::fprintf(stderr, "tkdrv: %s\n", line.c_str());
  } catch (...) {
    std::fputs("tkdrv: an export failed\n", stderr);
  }
}

// Runs body(instance) after pumping; reports a failure.
template <class Body>
void WithInstance(const char* exportName, void* instance, Body&& body) {
  const Result result = Guarded([&] {
    tkdrv::platform::ProcessMessages();
    if (instance != nullptr) body(*Instance(instance));
  });
  Report(exportName, Instance(instance), result);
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
  DriverInstance* instance = nullptr;
  Report("MakeDriver", nullptr, Guarded([&] { instance = tkdrv::MakeDriver(); }));
  return instance;
}

TKDRV_EXPORT void TKDRV_CALL DisposeDriver(void* instance) {
  Report("DisposeDriver", nullptr, Guarded([&] {
           tkdrv::platform::ProcessMessages();
           DriverInstance* inst = Instance(instance);
           tkdrv::DisposeDriver(inst);
         }));
}

TKDRV_EXPORT uint8_t TKDRV_CALL Init(void* instance, int32_t fileNameCapacity,
                                     const char* paramFile, void*, char* nameAndError,
                                     uint32_t accessLevel, void*, uint32_t reserved8,
                                     uint32_t reserved9) {
  uint8_t result = 0;
  const Result run = Guarded([&] {
    tkdrv::platform::ProcessMessages();
    if (instance == nullptr) return;
    result = tkdrv::Init(*Instance(instance), fileNameCapacity, paramFile, nameAndError,
                         accessLevel, reserved8, reserved9)
                 ? 1
                 : 0;
  });
  if (!run) {
    // Init answers a failure with a text for the host, memory exhaustion
    // included; the driver thread is not running.
    const bool noMemory = run.Error() == "out of memory";
    std::string text(noMemory ? "Nedostatek paměti pro ovladač"_cp : "Vnitřní chyba ovladače: "_cp);
    if (!noMemory) text += run.Error();
    tkdrv::CopyErrorToHost(text.c_str(), nameAndError);
    Report("Init", Instance(instance), run);
    return 0;
  }
  return result;
}

TKDRV_EXPORT void TKDRV_CALL Done(void* instance) {
  WithInstance("Done", instance, [](DriverInstance& inst) { tkdrv::Done(inst); });
}

TKDRV_EXPORT uint8_t TKDRV_CALL BufferInfo(void* instance, uint32_t id, uint8_t type,
                                           uint32_t size) {
  Report("BufferInfo", Instance(instance), Guarded([&] {
           if (instance != nullptr) tkdrv::platform::ProcessMessages();
         }));
  return tkdrv::BufferInfo(id, type, size) ? 1 : 0;
}

TKDRV_EXPORT void TKDRV_CALL SetBufferAddr(void* instance, uint32_t id, void* buffer) {
  WithInstance("SetBufferAddr", instance,
               [&](DriverInstance& inst) { tkdrv::SetBufferAddr(inst, id, buffer); });
}

TKDRV_EXPORT void TKDRV_CALL DriverProc(void* instance, uint32_t command, int32_t p3, int32_t p4,
                                        int32_t p5, int32_t p6) {
  WithInstance("DriverProc", instance, [&](DriverInstance& inst) {
    tkdrv::DriverProc(inst, command, p3, p4, p5, p6);
    tkdrv::WakeDriverThread(inst);
  });
}

TKDRV_EXPORT void TKDRV_CALL QueryProc(void*, uint32_t code, const char* name, void*,
                                       TkQueryReply* reply) {
  Report("QueryProc", nullptr, Guarded([&] { tkdrv::QueryProc(code, name, reply); }));
}

TKDRV_EXPORT void TKDRV_CALL GetInput(void* instance, uint32_t channel, TkValueRecord* record) {
  WithInstance("GetInput", instance, [&](DriverInstance& inst) {
    if (record != nullptr) tkdrv::ChannelGetInput(inst, channel, record);
  });
}

TKDRV_EXPORT void TKDRV_CALL InputRequest(void* instance, uint32_t channel) {
  WithInstance("InputRequest", instance, [&](DriverInstance& inst) {
    tkdrv::ChannelInputRequest(inst, channel);
    tkdrv::WakeDriverThread(inst);
  });
}

TKDRV_EXPORT void TKDRV_CALL InputRequestCompleted(void*) {}

TKDRV_EXPORT uint8_t TKDRV_CALL InputFinalized(void*, void*, int32_t* result) {
  if (result != nullptr) *result = 0;
  return 1;
}

TKDRV_EXPORT void TKDRV_CALL OutputRequest(void* instance, uint32_t channel, uint32_t type,
                                           uint64_t value) {
  WithInstance("OutputRequest", instance, [&](DriverInstance& inst) {
    tkdrv::ChannelOutputRequest(inst, channel, type, value);
    // What the host changed (a request queued, the ring started, a line
    // reset) is seen by the driver thread at once, not at its next deadline.
    tkdrv::WakeDriverThread(inst);
  });
}

TKDRV_EXPORT void TKDRV_CALL OutputRequestCompleted(void*) {}

TKDRV_EXPORT uint8_t TKDRV_CALL OutputFinalized(void*, void*, int32_t* result) {
  if (result != nullptr) *result = 0;
  return 1;
}

TKDRV_EXPORT void TKDRV_CALL SetComDevice(uint32_t port, const char* path) {
  Report("SetComDevice", nullptr, Guarded([&] { tkdrv::platform::SetComDevicePath(port, path); }));
}

TKDRV_EXPORT void TKDRV_CALL SetHostDirectory(const char* directory) {
  Report("SetHostDirectory", nullptr,
         Guarded([&] { tkdrv::platform::SetHostDirectory(directory); }));
}

TKDRV_EXPORT uint32_t TKDRV_CALL ProcessMessages(void) {
  uint32_t ran = 0;
  Report("ProcessMessages", nullptr, Guarded([&] { ran = tkdrv::platform::ProcessMessages(); }));
  return ran;
}

TKDRV_EXPORT uint32_t TKDRV_CALL GetStatusText(void* instance, uint32_t item, char* buffer,
                                               uint32_t size) {
  uint32_t length = 0;
  const Result run = Guarded([&] {
    tkdrv::platform::ProcessMessages();
    if (instance != nullptr) {
      length = tkdrv::GetStatusText(*Instance(instance), item, buffer, size);
    } else if (buffer != nullptr && size > 0) {
      buffer[0] = '\0';
    }
  });
  Report("GetStatusText", Instance(instance), run);
  return length;
}

TKDRV_EXPORT uint8_t TKDRV_CALL DescribeChannel(void* instance, uint32_t channel,
                                                TkChannelInfo* info) {
  if (info == nullptr) return 0;
  uint8_t described = 0;
  const Result run = Guarded([&] {
    *info = TkChannelInfo{};
    if (instance == nullptr || Instance(instance)->Data == nullptr) return;
    described = tkdrv::DescribeChannel(*Instance(instance)->Data, channel, *info) ? 1 : 0;
  });
  if (!run) {
    *info = TkChannelInfo{};
    described = 0;
  }
  Report("DescribeChannel", Instance(instance), run);
  return described;
}

TKDRV_EXPORT uint32_t TKDRV_CALL GetStationCount(void* instance) {
  uint32_t count = 0;
  const Result run = Guarded([&] {
    if (instance == nullptr || Instance(instance)->Data == nullptr) return;
    count = tkdrv::StationCount(*Instance(instance)->Data);
  });
  Report("GetStationCount", Instance(instance), run);
  return run ? count : 0;
}

TKDRV_EXPORT uint8_t TKDRV_CALL GetStationInfo(void* instance, uint32_t slot, TkStationInfo* info) {
  if (info == nullptr) return 0;
  uint8_t described = 0;
  const Result run = Guarded([&] {
    *info = TkStationInfo{};
    if (instance == nullptr || Instance(instance)->Data == nullptr) return;
    described = tkdrv::DescribeStation(*Instance(instance)->Data, slot, *info) ? 1 : 0;
  });
  if (!run) {
    *info = TkStationInfo{};
    described = 0;
  }
  Report("GetStationInfo", Instance(instance), run);
  return described;
}

TKDRV_EXPORT uint8_t TKDRV_CALL CheckParameterFile(const char* path, TkCheckReport* report) {
  if (report == nullptr) return 0;
  uint8_t ok = 0;
  const Result run = Guarded([&] {
    // A nil path is read as Init reads it: an empty file name.
    const std::string_view name = path != nullptr ? std::string_view(path) : std::string_view();
    ok = tkdrv::CheckParameterFile(name, *report) ? 1 : 0;
  });
  if (!run) {
    // Out of memory: no verdict.
    *report = TkCheckReport{};
    ok = 0;
  }
  Report("CheckParameterFile", nullptr, run);
  return ok;
}

#if !defined(_WIN32)
TKDRV_EXPORT int32_t TKDRV_CALL GetWakeFd(void* instance) {
  int32_t fd = -1;
  const Result run = Guarded([&] {
    if (instance != nullptr) fd = Instance(instance)->Ui.WakeFd();
  });
  Report("GetWakeFd", Instance(instance), run);
  return fd;
}
#endif
