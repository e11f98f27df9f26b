/*
 * Binds the DriverApi function pointers to a driver library opened with dlopen, looking up each
 * export by name, and adds two helpers used with it: choosing the library path and reading a
 * status text whole. Load must succeed before any pointer is called. Unload, which the destructor
 * also runs, closes the handle and resets every pointer to null by assigning a default-constructed
 * DriverApi.
 */
#include "tkhost/driver_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <type_traits>

namespace tkhost {

// A library loaded before is closed first, so a failed Load leaves the object empty. RTLD_NOW
// binds every symbol of the library at once, so an unresolved dependency fails here rather than at
// a later call.
bool DriverApi::Load(const std::string& path, std::string& error) {
  Unload();
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : ("cannot load " + path);
    return false;
  }
  std::string missing;
  // Each lookup casts dlsym's void* to the pointer's own type. A name that is not found is
  // appended to a comma-separated list, e.g. "Init, Done", so the one error message names every
  // absent export.
  auto get = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
    if (fn == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
  };
  get(Version, "Version");
  get(Check, "Check");
  get(GetDriverInfo, "GetDriverInfo");
  get(MakeDriver, "MakeDriver");
  get(DisposeDriver, "DisposeDriver");
  get(Init, "Init");
  get(Done, "Done");
  get(BufferInfo, "BufferInfo");
  get(SetBufferAddr, "SetBufferAddr");
  get(DriverProc, "DriverProc");
  get(QueryProc, "QueryProc");
  get(GetInput, "GetInput");
  get(InputRequest, "InputRequest");
  get(InputRequestCompleted, "InputRequestCompleted");
  get(InputFinalized, "InputFinalized");
  get(OutputRequest, "OutputRequest");
  get(OutputRequestCompleted, "OutputRequestCompleted");
  get(OutputFinalized, "OutputFinalized");
  get(SetComDevice, "SetComDevice");
  get(SetHostDirectory, "SetHostDirectory");
  get(ProcessMessages, "ProcessMessages");
  get(GetStatusText, "GetStatusText");
  get(DescribeChannel, "DescribeChannel");
  get(GetStationCount, "GetStationCount");
  get(GetStationInfo, "GetStationInfo");
  get(CheckParameterFile, "CheckParameterFile");
  // GetWakeFd is looked up outside get(), so its absence is never added to the missing list and
  // only leaves the pointer null.
  GetWakeFd = reinterpret_cast<decltype(GetWakeFd)>(dlsym(handle, "GetWakeFd"));
  if (!missing.empty()) {
    error = path + " does not export: " + missing;
    Unload();
    return false;
  }
  return true;
}

void DriverApi::Unload() {
  if (handle == nullptr) return;
  // The handle is closed before the reset, because it is lost once *this is overwritten.
  dlclose(handle);
  const DriverApi empty;  // its own destructor returns at once: no handle
  *this = empty;
}

std::string DefaultLibrary(const char* builtBeside) {
  if (access(builtBeside, F_OK) == 0) return builtBeside;
  return "libtkdrv.so";
}

std::string StatusText(const DriverApi& api, void* instance, uint32_t item) {
  if (instance == nullptr) return {};
  std::string text(4096, '\0');  // 12 event lines of up to 255 bytes fit
  uint32_t n = api.GetStatusText(instance, item, text.data(), static_cast<uint32_t>(text.size()));
  // A result at or above the buffer size is taken as a text that did not fit. The buffer then
  // grows to n + 1024 and the call is repeated until it fits; e.g. n = 5000 with 4096 bytes gives
  // a second call with 6024.
  while (n >= text.size()) {
    text.assign(n + 1024, '\0');
    n = api.GetStatusText(instance, item, text.data(), static_cast<uint32_t>(text.size()));
  }
  text.resize(n);
  return text;
}

}  // namespace tkhost
