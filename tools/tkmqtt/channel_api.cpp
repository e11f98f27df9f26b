/*
 * Looks up the three channel-description exports in the already loaded driver library, all or
 * nothing.
 */
#include "tkmqtt/channel_api.h"

#include <dlfcn.h>

#include <type_traits>

namespace tkmqtt {

bool ChannelApi::Load(const tkhost::DriverApi& api, std::string& error) {
  if (api.handle == nullptr) {
    error = "no driver library loaded";
    return false;
  }
  // Missing names are joined with commas. On failure the struct is reset so that no pointer is
  // left half-loaded.
  std::string missing;
  auto get = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(api.handle, name));
    if (fn == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
  };
  get(DescribeChannel, "DescribeChannel");
  get(GetStationCount, "GetStationCount");
  get(GetStationInfo, "GetStationInfo");
  if (!missing.empty()) {
    error = "the driver library does not export " + missing + " (too old for tkmqtt)";
    *this = ChannelApi{};
    return false;
  }
  return true;
}

}  // namespace tkmqtt
