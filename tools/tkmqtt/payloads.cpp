/*
 * Turns bus payloads into checked requests and driver data into text. ParseSetRequest and
 * ParseCommandRequest read set and command payloads into plain structs. CheckWrite then weighs a
 * parsed SetRequest against a channel's TkChannelInfo and, when the write passes, packs the number
 * through PackValue into the bits the write takes. TypeName and ParseTypeName map type codes and
 * names both ways. ChannelTitle and KindName build the channel names used in refusal reasons. No
 * state is kept between calls.
 */
#include "tkmqtt/payloads.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>

namespace tkmqtt {

namespace {

// ASCII-only lowercasing, so "U8" or "Double" match their names; bytes outside A-Z are kept as
// they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whole numbers below 1e15 in magnitude are dumped as JSON integers, so 5.0 shows as "5", not
// "5.0"; the bound keeps the int64_t cast well inside its range, and fractions or non-finite
// values keep the double's own output.
std::string Number(double v) {
  Json j = v;
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) j = static_cast<int64_t>(v);
  return j.dump();
}

// The integer range of an integer type; false for the others.
bool IntegerRange(uint32_t type, double& low, double& high) {
  switch (type) {
    case TK_TYPE_U8:
      low = 0, high = 255;
      return true;
    case TK_TYPE_U16:
      low = 0, high = 65535;
      return true;
    case TK_TYPE_U32:
      low = 0, high = 4294967295.0;
      return true;
    case TK_TYPE_I8:
      low = -128, high = 127;
      return true;
    case TK_TYPE_I16:
      low = -32768, high = 32767;
      return true;
    case TK_TYPE_I32:
      low = -2147483648.0, high = 2147483647.0;
      return true;
  }
  // Bool, float, double, text, buffer and unknown codes end here; CheckWrite handles each of them
  // on its own branch.
  return false;
}

}  // namespace

// These names are what ParseTypeName matches and what CheckWrite puts into its reasons; a code
// without a case gets "?".
const char* TypeName(uint32_t type) {
  switch (type) {
    case TK_TYPE_BOOL:
      return "bool";
    case TK_TYPE_U8:
      return "u8";
    case TK_TYPE_U16:
      return "u16";
    case TK_TYPE_U32:
      return "u32";
    case TK_TYPE_I8:
      return "i8";
    case TK_TYPE_I16:
      return "i16";
    case TK_TYPE_I32:
      return "i32";
    case TK_TYPE_FLOAT:
      return "float";
    case TK_TYPE_DOUBLE:
      return "double";
    case TK_TYPE_TEXT:
      return "text";
    case TK_TYPE_BUFFER:
      return "buffer";
  }
  return "?";
}

std::optional<uint32_t> ParseTypeName(std::string_view name) {
  const std::string l = Lower(name);
  // Every code from TK_TYPE_BOOL to TK_TYPE_BUFFER is tried, by its name or by its decimal digits,
  // so "U16" and the u16 code written as a number both resolve to it.
  for (uint32_t t = TK_TYPE_BOOL; t <= TK_TYPE_BUFFER; ++t)
    if (l == TypeName(t) || l == std::to_string(t)) return t;
  if (l == "boolean") return TK_TYPE_BOOL;
  // Aliases are checked after the loop; "real" and "f64" both mean double.
  if (l == "real" || l == "f64") return TK_TYPE_DOUBLE;
  if (l == "f32") return TK_TYPE_FLOAT;
  return std::nullopt;
}

std::string IsoTime(std::chrono::system_clock::time_point when) {
  // Seconds and the millisecond part are split from one millisecond count, e.g. 1500 ms gives
  // second 1 and ".500".
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // gmtime_r fills a caller-owned struct, so concurrent calls do not share gmtime's static result.
  gmtime_r(&seconds, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

SetRequest ParseSetRequest(std::string_view payload) {
  SetRequest r;
  // Parsing with exceptions off turns bad input into a discarded value instead of a throw.
  const Json j = Json::parse(payload.begin(), payload.end(), nullptr, false);
  if (j.is_discarded()) {
    r.error = "malformed payload: not JSON and not a number";
    return r;
  }
  // A bare number or true/false is the whole request, with no id and no type.
  if (j.is_number() || j.is_boolean()) {
    r.value = j;
  } else if (j.is_object()) {
    // The id is stored before the member checks, so a request refused later in this function still
    // carries it.
    if (j.contains("id")) r.id = j["id"];
    if (!r.id.is_null() && !r.id.is_string() && !r.id.is_number()) {
      r.id = nullptr;
      r.error = "malformed payload: \"id\" must be a string or a number";
      return r;
    }
    // Any member besides value, type and id refuses the whole request, e.g. {"value": 1, "unit":
    // "V"}.
    for (const auto& item : j.items())
      if (item.key() != "value" && item.key() != "type" && item.key() != "id") {
        r.error = "malformed payload: unknown member \"" + item.key() + "\"";
        return r;
      }
    if (!j.contains("value")) {
      r.error = "malformed payload: no \"value\"";
      return r;
    }
    r.value = j["value"];
    // Strings, null, arrays and objects are refused as values, e.g. {"value": "5"}.
    if (!r.value.is_number() && !r.value.is_boolean()) {
      r.error = "malformed payload: \"value\" must be a number or true/false";
      return r;
    }
    if (j.contains("type")) {
      const Json& t = j["type"];
      // A type may be a name or an unsigned number; the number goes through to_string so both
      // forms share ParseTypeName's matching. A negative or fractional number, or any other JSON
      // kind, leaves r.type empty and ends in the error below.
      if (t.is_string()) r.type = ParseTypeName(t.get<std::string>());
      if (t.is_number_unsigned()) r.type = ParseTypeName(std::to_string(t.get<uint64_t>()));
      if (!r.type) {
        r.error = "malformed payload: unknown \"type\" " + t.dump();
        return r;
      }
    }
  } else {
    r.error = "malformed payload: expected a number, true/false or {\"value\": ...}";
    return r;
  }
  // The value has not yet been checked against any channel; CheckWrite does that.
  r.ok = true;
  return r;
}

uint64_t PackValue(uint32_t type, double value) {
  uint64_t bits = 0;
  switch (type) {
    case TK_TYPE_BOOL:
      bits = value != 0 ? 1 : 0;
      break;
    case TK_TYPE_U8:
    case TK_TYPE_I8:
      // Signed and unsigned types of one width share a case: truncating the int64_t keeps the
      // two's-complement bits, so -1 as i8 and 255 as u8 both pack to 0xFF. The value must already
      // be in range, as CheckWrite makes sure.
      bits = static_cast<uint8_t>(static_cast<int64_t>(value));
      break;
    case TK_TYPE_U16:
    case TK_TYPE_I16:
      bits = static_cast<uint16_t>(static_cast<int64_t>(value));
      break;
    case TK_TYPE_U32:
    case TK_TYPE_I32:
      bits = static_cast<uint32_t>(static_cast<int64_t>(value));
      break;
    // A float is stored as its 32-bit IEEE pattern in the low bits; a double's 8 bytes are copied
    // whole.
    case TK_TYPE_FLOAT: {
      const float f = static_cast<float>(value);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      bits = u;
      break;
    }
    case TK_TYPE_DOUBLE:
      std::memcpy(&bits, &value, 8);
      break;
  }
  // Text, buffer and unknown types pack to 0.
  return bits;
}

std::string KindName(const TkChannelInfo& info) {
  // strnlen bounds the read to the array, so a name filling it without a terminator is still read
  // safely; an empty name falls back to "kind <number>".
  const size_t n = strnlen(info.name, sizeof info.name);
  if (n > 0) return std::string(info.name, n);
  return "kind " + std::to_string(info.kind);
}

std::string ChannelTitle(uint32_t channel, const TkChannelInfo& info) {
  // Station 0 is titled only by its channel number.
  if (info.station == 0) return "driver channel " + std::to_string(channel);
  std::string t = KindName(info);
  // The index is shown for kinds up to TK_KIND_MO, for variables and for any index above 1; other
  // kinds stand alone, e.g. "ErrorNoAnswer of station 2".
  if (info.kind <= TK_KIND_MO || info.index > 1 || info.kind == TK_KIND_VARIABLE)
    t += " " + std::to_string(info.index);
  return t + " of station " + std::to_string(info.station);
}

WriteVerdict CheckWrite(uint32_t channel, bool known, const TkChannelInfo& info,
                        const SetRequest& request) {
  WriteVerdict v;
  // Checks run from the payload outward: a malformed request is reported before the channel is
  // looked at.
  if (!request.ok) {
    v.reason = request.error;
    return v;
  }
  if (!known) {
    v.reason = "unknown channel " + std::to_string(channel) + ": no station has it";
    return v;
  }
  const std::string title =
      "channel " + std::to_string(channel) + " (" + ChannelTitle(channel, info) + ")";
  // A write needs both the write access bit and a nonzero writeType.
  if ((info.access & TK_ACCESS_WRITE) == 0 || info.writeType == 0) {
    v.reason = title + " is not writable";
    return v;
  }
  uint32_t type = info.writeType;
  // A station variable takes any number type (the driver converts it).
  if (info.kind == TK_KIND_VARIABLE && request.type && *request.type >= TK_TYPE_BOOL &&
      *request.type <= TK_TYPE_DOUBLE)
    type = *request.type;
  // Outside the variable case, a requested type must equal writeType exactly, e.g. "i16" on a u16
  // channel is refused; no type means writeType.
  if (request.type && *request.type != type) {
    v.reason = title + " is written as " + TypeName(type) + ", not " + TypeName(*request.type);
    return v;
  }
  // A SetRequest value is only a number or boolean, so it can carry neither of these types.
  if (type == TK_TYPE_TEXT || type == TK_TYPE_BUFFER) {
    v.reason = title + " takes a " + TypeName(type) + ", which cannot be written over MQTT";
    return v;
  }
  double number = 0;
  // true/false is taken only by bool channels, while a number is taken by any type, including bool
  // as 0 or 1.
  if (request.value.is_boolean()) {
    if (type != TK_TYPE_BOOL) {
      v.reason = title + " takes " + TypeName(type) + ", not true/false";
      return v;
    }
    number = request.value.get<bool>() ? 1 : 0;
  } else {
    number = request.value.get<double>();
  }
  // The value is echoed as sent: true stays "true", 3.0 shows as "3".
  const std::string shown = request.value.is_boolean() ? request.value.dump() : Number(number);
  // Without this, NaN would pass the float check below, because every comparison with NaN is
  // false.
  if (!std::isfinite(number)) {
    v.reason = title + ": the value is not a finite number";
    return v;
  }
  double low = 0, high = 0;
  if (type == TK_TYPE_BOOL) {
    if (number != 0 && number != 1) {
      v.reason = title + " takes bool (0, 1, true or false), not " + shown;
      return v;
    }
  } else if (IntegerRange(type, low, high)) {
    // For u8, 3.5 and 256 are refused while 255 passes.
    if (number != std::floor(number) || number < low || number > high) {
      v.reason = title + " takes " + TypeName(type) + " (whole numbers " + Number(low) + " to " +
                 Number(high) + "), not " + shown;
      return v;
    }
  } else if (type == TK_TYPE_FLOAT) {
    // Magnitudes up to FLT_MAX pass even where the float rounds; 1e39 is refused.
    if (std::fabs(number) > FLT_MAX) {
      v.reason = title + ": " + shown + " is out of the float range";
      return v;
    }
  } else if (type != TK_TYPE_DOUBLE) {
    v.reason = title + " takes type " + std::to_string(type) + ", unknown to the bridge";
    return v;
  }
  v.accepted = true;
  v.type = type;
  v.number = number;
  // The range checks above keep PackValue's integer casts inside each type.
  v.bits = PackValue(type, number);
  return v;
}

}  // namespace tkmqtt

namespace tkmqtt {

CommandRequest ParseCommandRequest(std::string_view payload) {
  CommandRequest r;
  // An empty or whitespace-only payload is a valid request with no station, kind or id.
  const size_t first = payload.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    r.ok = true;
    return r;
  }
  const Json j = Json::parse(payload.begin(), payload.end(), nullptr, false);
  // Takes only JSON integers from 1 to 65535 and writes the reason into r, so 0, 3.5, "3" and
  // 70000 are refused.
  auto slot = [&](const Json& v, const char* what, std::optional<uint32_t>& out) {
    if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > 65535) {
      r.error = std::string("malformed payload: \"") + what + "\" must be a whole number from 1";
      return false;
    }
    out = static_cast<uint32_t>(v.get<int64_t>());
    return true;
  };
  if (j.is_discarded()) {
    r.error = "malformed payload: not JSON and not a station number";
    return r;
  }
  // A bare number is the station.
  if (j.is_number()) {
    if (!slot(j, "station", r.station)) return r;
  } else if (j.is_object()) {
    if (j.contains("id")) r.id = j["id"];
    if (!r.id.is_null() && !r.id.is_string() && !r.id.is_number()) {
      r.id = nullptr;
      r.error = "malformed payload: \"id\" must be a string or a number";
      return r;
    }
    // Members may come in any order; station and kind each go through slot, and any other member
    // refuses the request.
    for (const auto& item : j.items()) {
      if (item.key() == "id") continue;
      if (item.key() == "station") {
        if (!slot(item.value(), "station", r.station)) return r;
      } else if (item.key() == "kind") {
        if (!slot(item.value(), "kind", r.kind)) return r;
      } else {
        r.error = "malformed payload: unknown member \"" + item.key() + "\"";
        return r;
      }
    }
  } else {
    r.error = "malformed payload: expected a station number or {\"station\": ...}";
    return r;
  }
  // ok may come with neither station nor kind, e.g. for "{}".
  r.ok = true;
  return r;
}

std::vector<std::string> NewEventLines(const std::vector<std::string>& old,
                                       const std::vector<std::string>& now, uint32_t posted) {
  if (now == old || posted == 0) return {};
  // posted caps the count, and so does the length of now.
  const size_t most = std::min<size_t>(posted, now.size());
  // The fewest new lines that explain the list: what is left of `now` before
  // them must be the end of `old`.
  for (size_t k = 1; k <= most; ++k) {
    // Worked case: old [a,b,c], now [b,c,d], posted 5: k=1 keeps [b,c], which matches the end of
    // old, so [d] is new.
    const size_t kept = now.size() - k;
    // More kept lines than old had cannot all come from old, so a larger k is needed.
    if (kept > old.size()) continue;
    if (std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(kept),
                   old.end() - static_cast<std::ptrdiff_t>(kept)))
      return std::vector<std::string>(now.end() - static_cast<std::ptrdiff_t>(k), now.end());
  }
  // More came than the list keeps, or it was emptied: all of it that may be new.
  return std::vector<std::string>(now.end() - static_cast<std::ptrdiff_t>(most), now.end());
}

}  // namespace tkmqtt
