// The driver's settings: the [COM] and [GLOBAL] sections of the parameter file,
// the file's name, the driver's name in the host, and the error text of the
// last load. Init sets the defaults, the parameter file fills them in; the
// host may change a few while the line runs (under SharedValueLock where the
// driver thread reads them).
#pragma once

#include <cstdint>

#include "base/real48.h"
#include "base/short_string.h"

namespace tkdrv {

struct DriverConfig {
  char ErrorText[256] = {};
  ShortString<255> ParamFileName;
  ShortString<255> AppDriverName;  // "TKDDIR"

  // [COM] settings.
  uint16_t Irq = 0;
  uint16_t BaseAddress = 0;
  uint16_t BaudRate = 9600;
  uint16_t DataBits = 8;
  uint16_t Parity = 0;  // 0 none, 1 even, 2 odd, 3 mark, 4 space
  uint16_t StopBits = 1;
  uint16_t Options = 0;
  uint16_t BufferSize = 1024;
  char PortDriver[256] = {};
  uint16_t ComPort = 1;

  // [GLOBAL] settings.
  ShortString<255> Prefix;
  ShortString<255> Suffix;
  ShortString<255> PreSuffix;
  uint8_t CentralAddress = 0;
  Real48 AnswerTime;
  uint16_t SilenceWait = 0;
  uint16_t RtsTimeOn = 0;
  uint16_t RtsTimeOff = 0;
  uint16_t GlobalDefAnalogInAddr = 65535;
  uint8_t ErrCountLimit = 1;
  ShortString<255> CucPath;  // "C:\"
  uint8_t StayInQueueOnTimeout = 0;
  uint8_t BeepEnabled = 0;
  Real48 SleepPeriod;  // 120.0
  uint16_t SleepCount = 10;
  int32_t IdleTime = 10;
  // The polling ring runs (1) or stands (0).
  uint8_t RingRun = 1;
};

}  // namespace tkdrv
