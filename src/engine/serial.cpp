#include "engine/serial.h"

#include <cerrno>
#include <vector>

#include "platform/com_devices.h"
#include "platform/platform.h"
#include "platform/ui_dispatch.h"

namespace tkdrv {

namespace {

constexpr int32_t kAcceptedRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                      19200, 38400, 56000, 57600, 115200, 128000, 256000};

// The event thread's waits: long while the receive queue is empty (a byte
// ends the wait at once), short while bytes wait unread (their arrival cannot
// end a wait then) and for noticing modem-line changes.
constexpr int kIdleWaitMs = 100;
constexpr int kBusyWaitMs = 20;

// Closing waits for the event thread to leave its wait: at most 100 steps of
// 75 ms, checked in finer slices so that a prompt exit is seen promptly.
constexpr uint64_t kCloseWaitLimitMs = 100 * 75;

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
  {
    std::lock_guard lock(lock_);
    Close();
  }
  eventThread_.Terminate();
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

void TSerial::SetRxEventMode(eOpModes mode) {
  std::lock_guard lock(lock_);
  rxEventMode_ = mode;
}

void TSerial::SetMessageStartChar(char c) {
  std::lock_guard lock(lock_);
  messageStartChar_ = c;
}

void TSerial::SetMessageEndChar(char c) {
  std::lock_guard lock(lock_);
  messageEndChar_ = c;
}

void TSerial::SetMessageAppendCount(uint16_t count) {
  std::lock_guard lock(lock_);
  messageAppendCount_ = count;
}

void TSerial::SetNotifyErrors(eNotifyErr mode) {
  std::lock_guard lock(lock_);
  notifyErrors_ = mode;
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
  txPending_ = false;
  message_.clear();
  inMessage_ = false;
  appending_ = false;
  appendLeft_ = 0;
  lastLines_ = {};
  device_.GetModemLines(lastLines_);
  ApplySettings();
  // DTR, then RTS; a pseudo-terminal has no modem lines (ENOTTY), which is no
  // reason to refuse the port.
  device_.SetLine(1, true);
  device_.SetLine(0, true);
  eventThread_.Resume();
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
  AbortRx();
  AbortTx();
  device_.SetLine(1, false);
  device_.SetLine(0, false);
  active_ = false;
  closing_ = true;
  device_.Wake();
  uint64_t start = platform::MonotonicMs();
  while (eventThread_.InWait() && platform::MonotonicMs() - start < kCloseWaitLimitMs) {
    platform::SleepMs(2);
  }
  closing_ = false;
  device_.Close();
}

void TSerial::Fail(int error) {
  errorCode_ = error;
  if (notifyErrors_ == neEvent && OnError) OnError(*this);
}

void TSerial::Raise(const std::function<void()>& call) {
  platform::UiDispatcher* ui = ui_;
  if (ui == nullptr || ui->OnUiThread()) {
    call();
    return;
  }
  ui->Synchronize([](void* context) { (*static_cast<const std::function<void()>*>(context))(); },
                  const_cast<std::function<void()>*>(&call));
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
  txPending_ = true;
  if (error != 0) {
    Fail(error);
    return false;
  }
  return true;
}

int TSerial::ReadByte(uint8_t& byte) {
  std::lock_guard lock(lock_);
  if (!active_) {
    Fail(EBADF);
    return 0;
  }
  int count = 0;
  int error = device_.ReadByte(byte, count);
  if (error != 0) Fail(error);
  return count;
}

void TSerial::AbortRx() {
  // Reads complete at once (they never wait for bytes), so no receive
  // operation can be pending; received bytes stay in the queue.
  std::lock_guard lock(lock_);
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

// ---------------------------------------------------------------------------
// TEventThread

TEventThread::TEventThread(TSerial& owner) : owner_(owner), thread_([this] { Execute(); }) {}

TEventThread::~TEventThread() {
  Terminate();
}

void TEventThread::Resume() {
  resumed_ = true;
  owner_.device_.Wake();
}

void TEventThread::Terminate() {
  if (!thread_.joinable()) return;
  terminated_ = true;
  owner_.device_.Wake();
  // A notification may be waiting for this (the UI) thread: keep serving it.
  platform::UiDispatcher* ui = owner_.ui_;
  while (!finished_) {
    if (ui != nullptr && ui->OnUiThread()) ui->RunPending();
    platform::SleepMs(1);
  }
  thread_.join();
}

void TEventThread::Execute() {
  while (!terminated_) {
    int fd = -1;
    bool watchInput = false;
    if (resumed_) {
      std::lock_guard lock(owner_.lock_);
      if (owner_.active_ && !owner_.closing_ && owner_.device_.IsOpen() &&
          !owner_.device_.HungUp()) {
        fd = owner_.device_.Descriptor();
        watchInput = lastRxCount_ == 0;
        inWait_ = true;
      } else if (!owner_.active_) {
        lastRxCount_ = 0;
        modemLines_ = true;
      }
    }
    if (fd < 0) {
      // Closed (or its device gone): sleep; Resume and Terminate wake it.
      inWait_ = false;
      owner_.device_.WaitForEvent(-1, false, kIdleWaitMs);
      continue;
    }
    platform::SerialEvents events =
        owner_.device_.WaitForEvent(fd, watchInput, watchInput ? kIdleWaitMs : kBusyWaitMs);
    inWait_ = false;
    if (terminated_) break;
    Dispatch(events);
  }
  inWait_ = false;
  finished_ = true;
}

void TEventThread::Dispatch(const platform::SerialEvents& events) {
  TSerial& s = owner_;
  std::vector<std::function<void()>> raise;
  {
    std::lock_guard lock(s.lock_);
    if (!s.active_ || s.closing_) return;  // events of a closing port are ignored
    if (events.Error != 0) {
      s.errorCode_ = events.Error;
      if (s.notifyErrors_ == neEvent && s.OnError) raise.push_back([&s] { s.OnError(s); });
    }
    if (events.HangUp) {
      s.device_.CheckHangUp();
      s.errorCode_ = EIO;
      if (s.notifyErrors_ == neEvent && s.OnError) raise.push_back([&s] { s.OnError(s); });
    }
    if (modemLines_ && !s.device_.HungUp()) {
      platform::ModemLines now;
      if (s.device_.GetModemLines(now) != 0) {
        modemLines_ = false;  // no modem lines on this device
      } else {
        if (now.Cts != s.lastLines_.Cts && s.OnSignalChange)
          raise.push_back([&s, v = now.Cts] { s.OnSignalChange(s, msCTS, v); });
        if (now.Dsr != s.lastLines_.Dsr && s.OnSignalChange)
          raise.push_back([&s, v = now.Dsr] { s.OnSignalChange(s, msDSR, v); });
        if (now.Rlsd != s.lastLines_.Rlsd && s.OnSignalChange)
          raise.push_back([&s, v = now.Rlsd] { s.OnSignalChange(s, msRLSD, v); });
        if (now.Ring && !s.lastLines_.Ring && s.OnRing) raise.push_back([&s] { s.OnRing(s); });
        if (now.BreaksCounted && s.lastLines_.BreaksCounted && now.Breaks != s.lastLines_.Breaks &&
            s.OnBreak)
          raise.push_back([&s] { s.OnBreak(s); });
        s.lastLines_ = now;
      }
    }
    if (s.txPending_ && s.device_.TxWaiting() == 0) {
      s.txPending_ = false;
      if (s.OnTxEmpty) raise.push_back([&s] { s.OnTxEmpty(s); });
    }
    int32_t waiting = s.device_.RxWaiting();
    bool arrived = waiting > lastRxCount_;
    lastRxCount_ = waiting;
    if (arrived) {
      if (s.rxEventMode_ == rxNormal) {
        if (s.OnRxData) raise.push_back([&s] { s.OnRxData(s); });
      } else if (s.OnMessage) {
        // Assemble messages from the waiting bytes.
        for (int32_t i = 0; i < waiting; ++i) {
          uint8_t byte = 0;
          int count = 0;
          if (s.device_.ReadByte(byte, count) != 0 || count == 0) break;
          char c = static_cast<char>(byte);
          if (s.appending_) {
            s.message_ += c;
            if (--s.appendLeft_ == 0) {
              s.appending_ = false;
              s.inMessage_ = false;
              raise.push_back([&s, m = s.message_] { s.OnMessage(s, m); });
            }
          } else if (c == s.messageStartChar_) {
            s.message_.assign(1, c);
            s.inMessage_ = true;
          } else if (s.inMessage_ && c == s.messageEndChar_) {
            s.message_ += c;
            if (s.messageAppendCount_ != 0) {
              s.appending_ = true;
              s.appendLeft_ = s.messageAppendCount_;
            } else {
              s.inMessage_ = false;
              raise.push_back([&s, m = s.message_] { s.OnMessage(s, m); });
            }
          } else if (s.inMessage_) {
            s.message_ += c;
          }
        }
        lastRxCount_ = s.device_.RxWaiting();
      }
    }
  }
  for (const auto& call : raise) {
    if (terminated_) break;
    s.Raise(call);
  }
}

}  // namespace tkdrv
