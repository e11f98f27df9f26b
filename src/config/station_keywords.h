// The keywords of a [STATION] section of the parameter file, numbered as the
// station loader numbers them: 0 is the section header, the status channel
// keywords follow the station's StatusChannels order.
#pragma once

#include <array>
#include <string_view>

#include "core/station_record.h"

namespace tkdrv {

inline constexpr std::array<std::string_view, 58> kStationKeywords = {
    "[STATION]",
    "ADDRESS",
    "RETRANSLATION",
    "NAME",
    "NUM_BINAR_IN",
    "NUM_BINAR_OUT",
    "NUM_ANALOG_IN",
    "NUM_COUNTER_IN",
    "NUM_MEMORY_IN",
    "NUM_MEMORY_OUT",
    "BINAR_IN_XOR",
    "BINAR_OUT_XOR",
    "DEF_ANALOG_IN_ADDR",
    "DEF_MEMORY_IN",
    "DEF_MEMORY_OUT",
    "DEF_COUNTER_IN",
    "ANALOG_LIMITS",  // 16: first optional keyword
    "PHONE",
    "QQ",
    "ORIGINAL_CHANNELS",
    "CHANNEL_BI",
    "CHANNEL_BO",
    "CHANNEL_AI",
    "CHANNEL_CT",
    "CHANNEL_MI",
    "CHANNEL_MO",
    "ErrorNoAnswer",  // 26: StatusChannels[0]
    "ErrorInMess",
    "SilenceTime",
    "SleepTime",
    "ErrCount",
    "Video",
    "out_read_AImeldor",
    "out_read_CT",
    "out_write_BO",
    "out_write_MO",
    "in_now_comm",
    "in_last_com_err",
    "bi_new_BI",
    "bi_new_AI",
    "bi_new_CT",
    "bi_new_MI",
    "bi_new_err_control",
    "out_write_restart",
    "out_read_BI",
    "out_read_KI",
    "out_write_KO",
    "out_read_AI",
    "out_connect_modem",
    "in_connecting_modem",
    "in_connected_modem",
    "in_active_message",
    "out_write_all_BO_MO",  // 52: StatusChannels[26]
    "MEMORY_BLOCK",
    "MsgCounter",
    "name_channel",
    "CallCode",
    "END",
};

enum StationKeyword : int {
  kStAddress = 1,
  kStRetranslation,
  kStName,
  kStNumBinarIn,
  kStNumBinarOut,
  kStNumAnalogIn,
  kStNumCounterIn,
  kStNumMemoryIn,
  kStNumMemoryOut,
  kStBinarInXor,
  kStBinarOutXor,
  kStDefAnalogInAddr,
  kStDefMemoryIn,
  kStDefMemoryOut,
  kStDefCounterIn,
  kStAnalogLimits,
  kStPhone,
  kStQQ,
  kStOriginalChannels,
  kStChannelBI,
  kStChannelBO,
  kStChannelAI,
  kStChannelCT,
  kStChannelMI,
  kStChannelMO,
  kStFirstStatus,
  kStLastStatus = kStFirstStatus + kStatusChannelCount - 1,
  kStMemoryBlock,
  kStMsgCounter,
  kStNameChannel,
  kStCallCode,
  kStEnd
};
static_assert(kStEnd == 57 && kStLastStatus == 52, "the [STATION] table has 57 entries");

// The keyword of the station's status channel c (0..kStatusChannelCount-1).
constexpr std::string_view StatusChannelKeyword(int c) {
  return kStationKeywords[kStFirstStatus + c];
}

}  // namespace tkdrv
