// The driver library loaded the way a host loads it (dlopen), with its exports
// looked up by name: the tests that see the driver only through the public
// header use this.
#pragma once

#include <dlfcn.h>

#include "tkdrv/tkdrv.h"

namespace tkdrv::test {

// The exports of the public header.
struct DriverApi {
  decltype(::Version)* Version = nullptr;
  decltype(::Check)* Check = nullptr;
  decltype(::GetDriverInfo)* GetDriverInfo = nullptr;
  decltype(::MakeDriver)* MakeDriver = nullptr;
  decltype(::DisposeDriver)* DisposeDriver = nullptr;
  decltype(::Init)* Init = nullptr;
  decltype(::Done)* Done = nullptr;
  decltype(::BufferInfo)* BufferInfo = nullptr;
  decltype(::SetBufferAddr)* SetBufferAddr = nullptr;
  decltype(::DriverProc)* DriverProc = nullptr;
  decltype(::QueryProc)* QueryProc = nullptr;
  decltype(::GetInput)* GetInput = nullptr;
  decltype(::InputRequest)* InputRequest = nullptr;
  decltype(::OutputRequest)* OutputRequest = nullptr;
  decltype(::SetComDevice)* SetComDevice = nullptr;
  decltype(::SetHostDirectory)* SetHostDirectory = nullptr;
  decltype(::ProcessMessages)* ProcessMessages = nullptr;
  decltype(::GetStatusText)* GetStatusText = nullptr;
  decltype(::GetWakeFd)* GetWakeFd = nullptr;
};

class DriverLibrary {
 public:
  explicit DriverLibrary(const char* path = TKDRV_LIBRARY_PATH)
      : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) return;
#define TKDRV_TEST_LOOKUP(name) api_.name = Get<decltype(::name)>(#name)
    TKDRV_TEST_LOOKUP(Version);
    TKDRV_TEST_LOOKUP(Check);
    TKDRV_TEST_LOOKUP(GetDriverInfo);
    TKDRV_TEST_LOOKUP(MakeDriver);
    TKDRV_TEST_LOOKUP(DisposeDriver);
    TKDRV_TEST_LOOKUP(Init);
    TKDRV_TEST_LOOKUP(Done);
    TKDRV_TEST_LOOKUP(BufferInfo);
    TKDRV_TEST_LOOKUP(SetBufferAddr);
    TKDRV_TEST_LOOKUP(DriverProc);
    TKDRV_TEST_LOOKUP(QueryProc);
    TKDRV_TEST_LOOKUP(GetInput);
    TKDRV_TEST_LOOKUP(InputRequest);
    TKDRV_TEST_LOOKUP(OutputRequest);
    TKDRV_TEST_LOOKUP(SetComDevice);
    TKDRV_TEST_LOOKUP(SetHostDirectory);
    TKDRV_TEST_LOOKUP(ProcessMessages);
    TKDRV_TEST_LOOKUP(GetStatusText);
    TKDRV_TEST_LOOKUP(GetWakeFd);
#undef TKDRV_TEST_LOOKUP
  }
  ~DriverLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  bool loaded() const {
    return handle_ != nullptr;
  }
  const DriverApi& api() const {
    return api_;
  }
  // Any symbol by name; nullptr when the library does not export it.
  template <class F>
  F* Get(const char* name) const {
    return handle_ != nullptr ? reinterpret_cast<F*>(dlsym(handle_, name)) : nullptr;
  }

 private:
  void* handle_ = nullptr;
  DriverApi api_;
};

}  // namespace tkdrv::test
