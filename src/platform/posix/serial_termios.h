// Building the termios image of a port from its line settings. Kept apart so
// that it can be checked without a device.
#pragma once

#include <termios.h>

#include "platform/serial_device.h"

namespace tkdrv::platform {

// The speed constant for a rate that termios names (B9600, ...); B0 when the
// rate has no constant of its own (14400, 56000, 128000, 256000 are set
// through the kernel's arbitrary-rate call instead).
speed_t SpeedConstant(uint32_t baud);

// Raw mode (no line editing, echo, signals or output processing), reads that
// return at once (VMIN 0, VTIME 0), receiver on, modem control lines ignored
// for opening, and the data bits, parity, stop bits and flow control of the
// settings. `base` supplies everything that raw mode does not fix.
termios BuildTermios(const termios& base, const SerialSettings& settings);

// Sets an arbitrary rate on an open device (Linux termios2). 0 or the error code.
int SetArbitraryBaud(int fd, uint32_t baud);

}  // namespace tkdrv::platform
