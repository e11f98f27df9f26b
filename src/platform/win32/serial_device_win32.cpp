// The serial port on the Win32 communications API: CreateFileA on the device
// (\\.\COM<n>) for overlapped input and output, SetupComm, SetCommState,
// SetCommTimeouts, SetCommMask, WaitCommEvent (on the component's event
// thread), PurgeComm, overlapped ReadFile/WriteFile with bounded waits,
// EscapeCommFunction, GetCommModemStatus and ClearCommError.
//
// Reads, writes and the event wait each have their own overlapped block and
// event object, so the event thread's wait never shares one with a transfer.
// A transfer that runs out of time is cancelled and waited for before the call
// returns: the system never writes into memory the caller has given up.
//
// A line that is not a real port (Wine maps a COM port to a pseudo-terminal in
// the tests) refuses modem lines and may not support WaitCommEvent: the port
// keeps working, and the event thread then watches the receive queue itself.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/serial_device.h"

namespace tkdrv::platform {

namespace {

constexpr DWORD kEventMask =
    EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_RING;  // 17Dh
static_assert(kEventMask == 0x17D);
// How often the event thread looks at the receive queue where WaitCommEvent
// does not work.
constexpr DWORD kPollMs = 20;

bool IsLineGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_DEVICE_NOT_CONNECTED ||
         error == ERROR_HANDLE_EOF || error == ERROR_BAD_COMMAND || error == ERROR_INVALID_HANDLE;
}

}  // namespace

struct SerialDevice::Win32Port {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED readOv{};
  OVERLAPPED writeOv{};
  OVERLAPPED waitOv{};
  HANDLE wake = nullptr;
  // The overlapped read's own buffer: it stays valid however late the read
  // completes (a cancelled read may still deliver its bytes).
  uint8_t readBuffer[256] = {};
  DWORD waitMask = 0;
  bool waitPending = false;  // a WaitCommEvent is outstanding on waitOv
  bool commEvents = true;    // WaitCommEvent works on this device
  uint32_t breaks = 0;

  Win32Port() {
    readOv.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeOv.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    waitOv.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  ~Win32Port() {
    for (HANDLE h : {readOv.hEvent, writeOv.hEvent, waitOv.hEvent, wake})
      if (h != nullptr) CloseHandle(h);
  }

  // Waits for an overlapped operation of this handle that was started and
  // reported pending, at most timeoutMs. On time-out the operation is
  // cancelled and its end awaited. Returns the error (0, WAIT_TIMEOUT or the
  // operation's) and the bytes moved.
  DWORD Finish(OVERLAPPED& ov, DWORD timeoutMs, DWORD& moved) {
    moved = 0;
    const DWORD w = WaitForSingleObject(ov.hEvent, timeoutMs);
    if (w == WAIT_OBJECT_0) {
      if (GetOverlappedResult(handle, &ov, &moved, FALSE)) return 0;
      return GetLastError();
    }
    const DWORD waitError = w == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
    CancelIoEx(handle, &ov);
    // The cancellation ends it; a transfer that completed meanwhile keeps its bytes.
    if (GetOverlappedResult(handle, &ov, &moved, TRUE) && moved > 0) return 0;
    return waitError;
  }
};

SerialDevice::SerialDevice() : win_(new Win32Port) {}

SerialDevice::~SerialDevice() {
  Close();
  delete win_;
}

int SerialDevice::Open(const std::string& path) {
  Close();
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  win_->handle = h;
  win_->waitPending = false;
  win_->commEvents = true;
  win_->breaks = 0;
  fd_ = 0;
  hungUp_ = false;
  // The line events the event thread waits for. A device without them
  // (WaitCommEvent unsupported) is watched by polling instead.
  if (!SetCommMask(h, kEventMask)) win_->commEvents = false;
  return 0;
}

void SerialDevice::Close() {
  if (win_->handle == INVALID_HANDLE_VALUE) return;
  HANDLE h = win_->handle;
  // Abort what is pending; clearing the event mask releases WaitCommEvent.
  PurgeComm(h, PURGE_RXABORT | PURGE_TXABORT);
  SetCommMask(h, 0);
  if (win_->waitPending) {
    DWORD moved = 0;
    if (WaitForSingleObject(win_->waitOv.hEvent, 200) != WAIT_OBJECT_0)
      CancelIoEx(h, &win_->waitOv);
    GetOverlappedResult(h, &win_->waitOv, &moved, TRUE);
    win_->waitPending = false;
  }
  CloseHandle(h);
  win_->handle = INVALID_HANDLE_VALUE;
  fd_ = -1;
}

int SerialDevice::Configure(const SerialSettings& settings) {
  if (win_->handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  HANDLE h = win_->handle;
  int result = 0;
  auto note = [&result](BOOL ok) {
    if (!ok && result == 0) result = static_cast<int>(GetLastError());
  };

  note(SetupComm(h, settings.RxQueueSize, settings.TxQueueSize));

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    note(FALSE);
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
  }
  dcb.BaudRate = settings.Baud;
  dcb.fBinary = TRUE;
  dcb.fParity = settings.CheckParity ? TRUE : FALSE;
  dcb.fOutxCtsFlow = settings.Flow == SerialFlow::RtsCts;
  dcb.fOutxDsrFlow = settings.Flow == SerialFlow::DtrDsr;
  dcb.fDtrControl =
      settings.Flow == SerialFlow::DtrDsr ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
  dcb.fRtsControl =
      settings.Flow == SerialFlow::RtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fOutX = settings.Flow == SerialFlow::XonXoff;
  dcb.fInX = settings.Flow == SerialFlow::XonXoff;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;  // a line error must not stop every later transfer
  dcb.XonLim = static_cast<WORD>(settings.RxQueueSize / 3);
  dcb.XoffLim = static_cast<WORD>(settings.RxQueueSize / 3);
  dcb.ByteSize = settings.DataBits == 7 ? 7 : 8;
  switch (settings.Parity) {
    case SerialParity::None:
      dcb.Parity = NOPARITY;
      break;
    case SerialParity::Odd:
      dcb.Parity = ODDPARITY;
      break;
    case SerialParity::Even:
      dcb.Parity = EVENPARITY;
      break;
    case SerialParity::Mark:
      dcb.Parity = MARKPARITY;
      break;
    case SerialParity::Space:
      dcb.Parity = SPACEPARITY;
      break;
  }
  dcb.StopBits = settings.StopBits == 1 ? ONESTOPBIT : TWOSTOPBITS;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = 0x3F;
  // A device that refuses part of this (a pseudo-terminal under Wine refuses
  // parity and modem control) keeps what it accepts; the port stays usable.
  note(SetCommState(h, &dcb));

  // Reads return at once with what is there; writes are only limited in time
  // under flow control, where the other side may hold them back.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  if (settings.Flow != SerialFlow::None) {
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 10000;
  }
  note(SetCommTimeouts(h, &timeouts));
  return result;
}

int32_t SerialDevice::RxWaiting() {
  if (win_->handle == INVALID_HANDLE_VALUE) return 0;
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(win_->handle, &errors, &stat)) return 0;
  return static_cast<int32_t>(stat.cbInQue);
}

int32_t SerialDevice::TxWaiting() {
  if (win_->handle == INVALID_HANDLE_VALUE) return 0;
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(win_->handle, &errors, &stat)) return 0;
  return static_cast<int32_t>(stat.cbOutQue);
}

int SerialDevice::Write(const void* data, std::size_t size, uint32_t timeoutMs) {
  if (win_->handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  if (size == 0) return 0;
  if (size > 0x7FFFFFFFu) return ERROR_INVALID_PARAMETER;
  OVERLAPPED& ov = win_->writeOv;
  ResetEvent(ov.hEvent);
  ov.Offset = ov.OffsetHigh = 0;
  DWORD moved = 0;
  DWORD error = 0;
  if (!WriteFile(win_->handle, data, static_cast<DWORD>(size), nullptr, &ov)) {
    error = GetLastError();
    if (error == ERROR_IO_PENDING) error = win_->Finish(ov, timeoutMs, moved);
  } else if (!GetOverlappedResult(win_->handle, &ov, &moved, FALSE)) {
    error = GetLastError();
  }
  if (error == 0 && moved < size) error = WAIT_TIMEOUT;  // cut short by the write time-out
  if (IsLineGone(error)) hungUp_ = true;
  return static_cast<int>(error);
}

int SerialDevice::Read(void* data, std::size_t size, std::size_t& count) {
  count = 0;
  if (win_->handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  if (size == 0) return 0;
  const DWORD want = static_cast<DWORD>(std::min(size, sizeof win_->readBuffer));
  OVERLAPPED& ov = win_->readOv;
  ResetEvent(ov.hEvent);
  ov.Offset = ov.OffsetHigh = 0;
  DWORD moved = 0;
  DWORD error = 0;
  if (!ReadFile(win_->handle, win_->readBuffer, want, nullptr, &ov)) {
    error = GetLastError();
    // Pending: wait at most 100 ms; nothing by then is no error.
    if (error == ERROR_IO_PENDING) {
      error = win_->Finish(ov, 100, moved);
      if (error == WAIT_TIMEOUT) error = 0;
    }
  } else if (!GetOverlappedResult(win_->handle, &ov, &moved, FALSE)) {
    error = GetLastError();
  }
  if (error != 0) {
    if (IsLineGone(error)) hungUp_ = true;
    return static_cast<int>(error);
  }
  if (moved > 0) {
    std::memcpy(data, win_->readBuffer, moved);
    count = moved;
  }
  return 0;
}

void SerialDevice::FlushInput() {
  if (win_->handle != INVALID_HANDLE_VALUE) PurgeComm(win_->handle, PURGE_RXABORT | PURGE_RXCLEAR);
}

void SerialDevice::FlushOutput() {
  if (win_->handle != INVALID_HANDLE_VALUE) PurgeComm(win_->handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

int SerialDevice::SetLine(int line, bool on) {
  if (win_->handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  DWORD function;
  if (line == 0)
    function = on ? SETRTS : CLRRTS;
  else if (line == 1)
    function = on ? SETDTR : CLRDTR;
  else
    return ERROR_INVALID_PARAMETER;
  return EscapeCommFunction(win_->handle, function) ? 0 : static_cast<int>(GetLastError());
}

int SerialDevice::GetModemLines(ModemLines& lines) {
  if (win_->handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  DWORD status = 0;
  if (!GetCommModemStatus(win_->handle, &status)) return static_cast<int>(GetLastError());
  lines.Cts = (status & MS_CTS_ON) != 0;
  lines.Dsr = (status & MS_DSR_ON) != 0;
  lines.Rlsd = (status & MS_RLSD_ON) != 0;
  lines.Ring = (status & MS_RING_ON) != 0;
  lines.Breaks = win_->breaks;
  lines.BreaksCounted = win_->commEvents;
  return 0;
}

bool SerialDevice::CheckHangUp() {
  if (hungUp_ || win_->handle == INVALID_HANDLE_VALUE) return hungUp_;
  // A port whose device went away refuses even the status query.
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(win_->handle, &errors, &stat) && IsLineGone(GetLastError())) hungUp_ = true;
  return hungUp_;
}

SerialEvents SerialDevice::WaitForEvent(int fd, bool watchInput, int timeoutMs) {
  SerialEvents events;
  const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  HANDLE h = win_->handle;
  if (fd < 0 || h == INVALID_HANDLE_VALUE) {
    events.Woken = WaitForSingleObject(win_->wake, timeout) == WAIT_OBJECT_0;
    return events;
  }
  if (win_->commEvents && !win_->waitPending) {
    OVERLAPPED& ov = win_->waitOv;
    ResetEvent(ov.hEvent);
    win_->waitMask = 0;
    if (WaitCommEvent(h, &win_->waitMask, &ov)) {
      SetEvent(ov.hEvent);  // completed at once: handled below
      win_->waitPending = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      win_->waitPending = true;
    } else {
      // Not supported on this device: watch the receive queue instead.
      win_->commEvents = false;
    }
  }
  if (!win_->commEvents) {
    const DWORD step = timeout < kPollMs ? timeout : kPollMs;
    events.Woken = WaitForSingleObject(win_->wake, step) == WAIT_OBJECT_0;
    if (watchInput && RxWaiting() > 0) events.Input = true;
    return events;
  }
  HANDLE handles[2] = {win_->waitOv.hEvent, win_->wake};
  const DWORD w = WaitForMultipleObjects(2, handles, FALSE, timeout);
  if (w == WAIT_OBJECT_0 + 1) {
    events.Woken = true;  // the outstanding wait stays for the next call
    return events;
  }
  if (w != WAIT_OBJECT_0) return events;  // time-out: nothing happened
  DWORD moved = 0;
  win_->waitPending = false;
  if (!GetOverlappedResult(h, &win_->waitOv, &moved, FALSE)) {
    const DWORD error = GetLastError();
    if (error != ERROR_OPERATION_ABORTED) {
      events.Error = static_cast<int>(error);
      // A device whose event wait fails is watched by polling from now on,
      // rather than failing again at once in every round.
      win_->commEvents = false;
    }
    if (IsLineGone(error)) events.HangUp = true;
    return events;
  }
  const DWORD mask = win_->waitMask;
  if (mask & EV_BREAK) ++win_->breaks;
  if (mask & EV_RXCHAR) events.Input = true;
  return events;
}

void SerialDevice::Wake() {
  SetEvent(win_->wake);
}

}  // namespace tkdrv::platform
