// The operating system's side of a serial port: open a device exclusively,
// apply the line settings, move bytes without blocking, report the fill levels
// of both queues, control RTS and DTR, and wait for line events. The serial port
// component (engine/serial.h) builds its behaviour on this; it is the only part
// of the driver that touches a port device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tkdrv::platform {

enum class SerialParity : uint8_t { None, Odd, Even, Mark, Space };
enum class SerialFlow : uint8_t { None, RtsCts, DtrDsr, XonXoff };

struct SerialSettings {
  uint32_t Baud = 9600;
  uint8_t DataBits = 8;  // 7 or 8 (anything but 7 is 8)
  SerialParity Parity = SerialParity::None;
  uint8_t StopBits = 1;  // 1 or 2 (anything but 1 is 2)
  SerialFlow Flow = SerialFlow::None;
  bool CheckParity = true;  // check the parity of received bytes
  // Receive and transmit queue sizes asked of the system (Windows; the POSIX
  // kernel's queues are fixed). The XON and XOFF limits are RxQueueSize / 3.
  uint16_t RxQueueSize = 1024;
  uint16_t TxQueueSize = 1024;
};

// Modem input lines.
struct ModemLines {
  bool Cts = false;
  bool Dsr = false;
  bool Rlsd = false;  // carrier detect
  bool Ring = false;
  // Breaks received since the device was opened, where the device counts
  // them (a UART does, a pseudo-terminal does not).
  uint32_t Breaks = 0;
  bool BreaksCounted = false;
};

// What WaitForEvent saw.
struct SerialEvents {
  bool Input = false;   // bytes are waiting
  bool HangUp = false;  // the other end went away
  int Error = 0;        // the wait itself failed: the error code
  bool Woken = false;   // Wake() was called
};

// One port device. Not thread-safe by itself: the component serialises every
// operation under its port lock, except WaitForEvent/Wake (see there).
class SerialDevice {
 public:
  SerialDevice();
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens an existing device for reading and writing, non-blocking, without
  // becoming its controlling terminal, and exclusively (a second open of the
  // same device, from this or another process, fails with EBUSY while this one
  // is open). Returns 0 or the system's error code.
  int Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Drops the exclusive hold and closes the device.
  void Close();

  // Applies raw mode and the line settings. A device that refuses part of
  // them (a pseudo-terminal forces 8 data bits and no parity) keeps what it
  // accepts: the result is then the error code of the refusal, and the port
  // stays usable. 0 when everything was applied.
  int Configure(const SerialSettings& settings);

  // Bytes in the receive queue; 0 when unknown or hung up.
  int32_t RxWaiting();
  // Bytes in the transmit queue; 0 when the device does not report it.
  int32_t TxWaiting();

  // Writes all bytes and waits until they have left the transmit queue, for at
  // most timeoutMs milliseconds. Returns 0 or the error code (ETIMEDOUT when
  // the time ran out; EIO when the other end went away).
  int Write(const void* data, std::size_t size, uint32_t timeoutMs);
  // Reads at most size bytes without waiting; count is how many came. The
  // result is 0 or the error code (a hang-up gives EIO and count 0).
  int Read(void* data, std::size_t size, std::size_t& count);

  // Discards bytes received but not read / written but not sent.
  void FlushInput();
  void FlushOutput();

  // RTS (line 0) or DTR (line 1). Returns 0 or the error code (ENOTTY on a
  // pseudo-terminal, which has no modem lines).
  int SetLine(int line, bool on);
  // Reads the modem input lines. Returns 0 or the error code.
  int GetModemLines(ModemLines& lines);

  // True once the other end went away (EIO, or end of file with hang-up).
  // Only Close and a new Open clear it.
  bool HungUp() const { return hungUp_; }
  // Asks the device without waiting whether the other end went away.
  bool CheckHangUp();

  // Waits at most timeoutMs for received bytes (when watchInput), a hang-up
  // or Wake(). May run on another thread than the other operations, as long
  // as the device is not closed while it waits (the component waits for the
  // waiting thread before closing).
  SerialEvents WaitForEvent(int fd, bool watchInput, int timeoutMs);
  // The descriptor to pass to WaitForEvent; -1 while closed.
  int Descriptor() const { return fd_; }
  // Releases a thread waiting in WaitForEvent; safe from any thread.
  void Wake();

 private:
  int fd_ = -1;  // POSIX: the descriptor; Windows: 0 while the handle is open
  bool hungUp_ = false;
#if defined(_WIN32)
  struct Win32Port;  // the handle, the overlapped blocks and their events
  Win32Port* win_ = nullptr;
#else
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
#endif
};

}  // namespace tkdrv::platform
