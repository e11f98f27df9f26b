// What the bridge says on the bus and what it accepts from it: the JSON
// payloads of values and results, and the checks of a write request. Pure
// functions, apart from the driver, so that they can be tested on their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tkdrv/tkdrv.h"

namespace tkmqtt {

using Json = nlohmann::json;

// "bool", "u8", "u16", "u32", "i8", "i16", "i32", "float", "double", "text",
// "buffer"; "?" for anything else.
const char* TypeName(uint32_t type);
// The names above (and "boolean", "real", "f32", "f64") or the numbers 2..12.
std::optional<uint32_t> ParseTypeName(std::string_view name);

// UTC time with milliseconds, "2026-12-13T05:01:02.345Z".
std::string IsoTime(std::chrono::system_clock::time_point when);

// A request on …/set/<channel>: {"value": V, "type": T, "id": X} with the type
// and id optional, or a plain number, or true / false.
struct SetRequest {
  bool ok = false;
  std::string error;  // why the payload is malformed
  Json id;            // the request's correlation id (null when none)
  Json value;         // number or boolean
  std::optional<uint32_t> type;
};
SetRequest ParseSetRequest(std::string_view payload);

// The verdict on a write of `request` to a channel: `known` is what
// DescribeChannel answered, `info` its description. When accepted, `type` is
// the type to write in and `bits` the value as OutputRequest takes it.
struct WriteVerdict {
  bool accepted = false;
  std::string reason;
  uint32_t type = 0;
  uint64_t bits = 0;
  double number = 0;
};
WriteVerdict CheckWrite(uint32_t channel, bool known, const TkChannelInfo& info,
                        const SetRequest& request);

// OutputRequest's packing of `value` in `type` (the bytes at offset 4 of a
// value record, little-endian); the value must fit the type.
uint64_t PackValue(uint32_t type, double value);

// A channel's name for people: "BI 3 of station 1", "ErrorNoAnswer of station 2",
// "driver channel 65531".
std::string ChannelTitle(uint32_t channel, const TkChannelInfo& info);

// The short kind name of a description ("BI", "ErrorNoAnswer", "QQ", ...).
std::string KindName(const TkChannelInfo& info);

}  // namespace tkmqtt

namespace tkmqtt {

// A command on …/cmd/<name>: empty, a plain station number, or
// {"station": N, "kind": K, "id": X} with every member optional.
struct CommandRequest {
  bool ok = false;
  std::string error;
  Json id;
  std::optional<uint32_t> station;
  std::optional<uint32_t> kind;
};
CommandRequest ParseCommandRequest(std::string_view payload);

// The lines that came into the event list between two readings of it, `old`
// and `now` (oldest first; the list keeps only its last lines): the fewest that
// explain the change, at most `posted` (an upper bound the caller may know).
// Lines repeated exactly cannot all be told apart from an unchanged list: when
// the list reads the same, nothing is taken as new; read it often.
std::vector<std::string> NewEventLines(const std::vector<std::string>& old,
                                       const std::vector<std::string>& now, uint32_t posted);

}  // namespace tkmqtt
