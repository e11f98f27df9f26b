#include "engine/serial.h"

#include <cerrno>

#include "platform/com_devices.h"
#include "platform/platform.h"

namespace tkdrv {

namespace {

constexpr int32_t kAcceptedRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                      19200, 38400, 56000, 57600, 115200, 128000, 256000};

platform::SerialSettings SettingsOf(int32_t baud, eDataBits bits, eParity parity, eStopBits stop,
                                    eFlowControl flow, bool checkParity) {
  platform::SerialSettings s;
  s.Baud = static_cast<uint32_t>(baud);
  s.DataBits = bits == d8bit ? 8 : 7;
  switch (parity) {
    case paNone:
      s.Parity = platform::SerialParity::None;
      break;
    case PaOdd:
      s.Parity = platform::SerialParity::Odd;
      break;
    case paEven:
      s.Parity = platform::SerialParity::Even;
      break;
    case paMark:
      s.Parity = platform::SerialParity::Mark;
      break;
    case paSpace:
      s.Parity = platform::SerialParity::Space;
      break;
  }
  s.StopBits = stop == st2bit ? 2 : 1;
  switch (flow) {
    case fcNone:
      s.Flow = platform::SerialFlow::None;
      break;
    case fcRTS_CTS:
      s.Flow = platform::SerialFlow::RtsCts;
      break;
    case fcDTR_DSR:
      s.Flow = platform::SerialFlow::DtrDsr;
      break;
    case fcXON_XOF:
      s.Flow = platform::SerialFlow::XonXoff;
      break;
  }
  s.CheckParity = checkParity;
  return s;
}

}  // namespace

bool IsAcceptedBaudrate(int32_t rate) {
  for (int32_t r : kAcceptedRates) {
    if (r == rate) return true;
  }
  return false;
}

uint32_t WriteTimeLimitMs(std::size_t length, int32_t rate) {
  uint64_t perByte = rate > 0 ? static_cast<uint64_t>(20000 / rate) : 0;
  uint64_t limit = static_cast<uint64_t>(length) * perByte;
  return limit < 500 ? 500u : static_cast<uint32_t>(limit);
}

// ---------------------------------------------------------------------------
// TSerial

TSerial::TSerial() = default;

TSerial::~TSerial() {
  std::lock_guard lock(lock_);
  Close();
}

void TSerial::SetActive(bool open) {
  std::lock_guard lock(lock_);
  reopenTried_ = false;
  Close();
  if (open) Open();
}

void TSerial::Reopen() {
  if (active_) {
    Close();
    Open();
  }
}

void TSerial::SetPort(uint8_t port) {
  std::lock_guard lock(lock_);
  if (port == port_) return;
  port_ = port;
  Reopen();
}

void TSerial::SetBaudrate(int32_t rate) {
  std::lock_guard lock(lock_);
  if (!IsAcceptedBaudrate(rate) || rate == baudrate_) return;
  baudrate_ = rate;
  Reopen();
}

void TSerial::SetParity(eParity parity) {
  std::lock_guard lock(lock_);
  if (parity > paSpace || parity == parity_) return;
  parity_ = parity;
  Reopen();
}

void TSerial::SetDataBits(eDataBits bits) {
  std::lock_guard lock(lock_);
  if (bits > d8bit || bits == dataBits_) return;
  dataBits_ = bits;
  Reopen();
}

void TSerial::SetStopBits(eStopBits bits) {
  std::lock_guard lock(lock_);
  if (bits > st2bit || bits == stopBits_) return;
  stopBits_ = bits;
  Reopen();
}

void TSerial::SetRxQueueSize(uint16_t size) {
  std::lock_guard lock(lock_);
  rxQueueSize_ = size;
  Reopen();
}

void TSerial::SetTxQueueSize(uint16_t size) {
  std::lock_guard lock(lock_);
  txQueueSize_ = size;
  Reopen();
}

void TSerial::SetFlowMode(eFlowControl mode) {
  std::lock_guard lock(lock_);
  if (mode > fcXON_XOF || mode == flowMode_) return;
  flowMode_ = mode;
  Reopen();
}

void TSerial::SetCheckParity(bool check) {
  std::lock_guard lock(lock_);
  if (check == checkParity_) return;
  checkParity_ = check;
  Reopen();
}

std::string TSerial::DevicePath() const {
  return platform::ComDevicePath(port_);
}

void TSerial::Open() {
  // Caller holds the lock; the port is closed.
  if (port_ == 0) {  // there is no COM0
    Fail(ENODEV);
    return;
  }
  int error = device_.Open(DevicePath());
  if (error != 0) {
    Fail(error);
    return;
  }
  // The queue sizes go to the device with the settings (Windows asks the
  // system for queues of that size; the POSIX kernel's queues are fixed).
  active_ = true;
  ApplySettings();
  // DTR, then RTS; a pseudo-terminal has no modem lines (ENOTTY), which is no
  // reason to refuse the port.
  device_.SetLine(1, true);
  device_.SetLine(0, true);
}

void TSerial::ApplySettings() {
  if (!active_) return;
  platform::SerialSettings settings =
      SettingsOf(baudrate_, dataBits_, parity_, stopBits_, flowMode_, checkParity_);
  settings.RxQueueSize = rxQueueSize_;
  settings.TxQueueSize = txQueueSize_;
  int error = device_.Configure(settings);
  if (error != 0) Fail(error);
}

void TSerial::Close() {
  // Caller holds the lock.
  if (!device_.IsOpen()) {
    active_ = false;
    return;
  }
  // A wait on the device ends before it goes.
  device_.Wake();
  AbortTx();
  device_.SetLine(1, false);
  device_.SetLine(0, false);
  active_ = false;
  device_.Close();
}

void TSerial::Fail(int error) {
  errorCode_ = error;
}

int32_t TSerial::RxWaiting() {
  std::lock_guard lock(lock_);
  if (!active_) return 0;
  return device_.RxWaiting();
}

int32_t TSerial::TxWaiting() {
  std::lock_guard lock(lock_);
  if (!active_) return 0;
  return device_.TxWaiting();
}

bool TSerial::Write(std::string_view data) {
  std::lock_guard lock(lock_);
  if (!active_) {
    Fail(EBADF);
    return false;
  }
  if (data.empty()) return true;
  int error = device_.Write(data.data(), data.size(), WriteTimeLimitMs(data.size(), baudrate_));
  if (error != 0) {
    Fail(error);
    return false;
  }
  return true;
}

int TSerial::Read(uint8_t* bytes, int size) {
  std::lock_guard lock(lock_);
  if (!active_) {
    Fail(EBADF);
    return 0;
  }
  if (size <= 0) return 0;
  std::size_t count = 0;
  int error = device_.Read(bytes, static_cast<std::size_t>(size), count);
  if (error != 0) Fail(error);
  return static_cast<int>(count);
}

void TSerial::AbortTx() {
  std::lock_guard lock(lock_);
  if (!device_.IsOpen()) return;
  // Only output still queued is dropped. (On a pseudo-terminal a flush would
  // also discard what the other end has not read yet, and the queue always
  // reads 0 there.)
  if (device_.TxWaiting() > 0) device_.FlushOutput();
}

int32_t TSerial::ClearRx() {
  std::lock_guard lock(lock_);
  if (!active_ || !device_.IsOpen()) return 0;
  const int32_t waiting = device_.RxWaiting();
  if (waiting > 0) device_.FlushInput();
  return waiting;
}

void TSerial::SetLine(int line, bool on) {
  std::lock_guard lock(lock_);
  if (!active_ || (line != 0 && line != 1)) return;
  int error = device_.SetLine(line, on);
  if (error != 0) Fail(error);
}

platform::SerialEvents TSerial::WaitForEvent(bool watchInput, int timeoutMs) {
  int fd = -1;
  if (watchInput) {
    std::lock_guard lock(lock_);
    if (active_ && device_.IsOpen() && !device_.HungUp()) fd = device_.Descriptor();
  }
  // Without the lock: the driver thread's own transfers never overlap the
  // wait, and closing the port wakes it first.
  return device_.WaitForEvent(fd, fd >= 0, timeoutMs);
}

bool TSerial::LineLost() {
  std::lock_guard lock(lock_);
  // A device that could not be opened again after a loss is lost as well.
  return active_ && (!device_.IsOpen() || device_.CheckHangUp());
}

TSerial::LineCheck TSerial::ReopenLostLine(uint64_t intervalMs) {
  std::lock_guard lock(lock_);
  if (!active_) return LineCheck::kGood;
  if (device_.IsOpen() && !device_.CheckHangUp()) return LineCheck::kGood;
  const uint64_t now = platform::MonotonicMs();
  if (reopenTried_ && now - lastReopenTryMs_ < intervalMs) return LineCheck::kLost;
  reopenTried_ = true;
  lastReopenTryMs_ = now;
  // Close drops the dead descriptor (and with it the exclusive hold); Open
  // applies the properties again. The device is opened without blocking, so
  // a try costs no waiting even when the device is missing or busy.
  Close();
  Open();
  if (active_) {
    reopenTried_ = false;
    return LineCheck::kReopened;
  }
  // Still open in the owner's eyes, with no device behind it until a later
  // try succeeds (or the owner closes the port).
  active_ = true;
  return LineCheck::kLost;
}

}  // namespace tkdrv
