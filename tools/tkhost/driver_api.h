// The exported functions of libtkdrv.so, loaded with dlopen/dlsym. The host
// tool reaches the driver through these pointers only.
#pragma once

#include <string>

#include "tkdrv/tkdrv.h"

namespace tkhost {

struct DriverApi {
  decltype(&::Version) Version = nullptr;
  decltype(&::Check) Check = nullptr;
  decltype(&::GetDriverInfo) GetDriverInfo = nullptr;
  decltype(&::MakeDriver) MakeDriver = nullptr;
  decltype(&::DisposeDriver) DisposeDriver = nullptr;
  decltype(&::Init) Init = nullptr;
  decltype(&::Done) Done = nullptr;
  decltype(&::BufferInfo) BufferInfo = nullptr;
  decltype(&::SetBufferAddr) SetBufferAddr = nullptr;
  decltype(&::DriverProc) DriverProc = nullptr;
  decltype(&::QueryProc) QueryProc = nullptr;
  decltype(&::GetInput) GetInput = nullptr;
  decltype(&::InputRequest) InputRequest = nullptr;
  decltype(&::InputRequestCompleted) InputRequestCompleted = nullptr;
  decltype(&::InputFinalized) InputFinalized = nullptr;
  decltype(&::OutputRequest) OutputRequest = nullptr;
  decltype(&::OutputRequestCompleted) OutputRequestCompleted = nullptr;
  decltype(&::OutputFinalized) OutputFinalized = nullptr;
  decltype(&::SetComDevice) SetComDevice = nullptr;
  decltype(&::SetHostDirectory) SetHostDirectory = nullptr;
  decltype(&::ProcessMessages) ProcessMessages = nullptr;
  decltype(&::GetStatusText) GetStatusText = nullptr;
  decltype(&::DescribeChannel) DescribeChannel = nullptr;
  decltype(&::GetStationCount) GetStationCount = nullptr;
  decltype(&::GetStationInfo) GetStationInfo = nullptr;
  decltype(&::CheckParameterFile) CheckParameterFile = nullptr;
  // Optional: the wake descriptor of the instance (nil when the library has none).
  decltype(&::GetWakeFd) GetWakeFd = nullptr;

  // Loads the library and every function; false with the reason in `error`
  // (a library that lacks an export is refused as a whole).
  bool Load(const std::string& path, std::string& error);
  void Unload();
  ~DriverApi() { Unload(); }

  void* handle = nullptr;
};

// The driver library to load when none is named: the one at `builtBeside`
// (the library built with the tool) when it is there, else libtkdrv.so from
// the loader's search path.
std::string DefaultLibrary(const char* builtBeside);

// Status text `item` of the instance as the driver gives it (Windows-1250),
// whole: read in one call with room for the whole event list, since a second
// call first takes in the lines posted meanwhile and could cut one.
std::string StatusText(const DriverApi& api, void* instance, uint32_t item);

}  // namespace tkhost
