// The serial port component: TSerial opens a port device "COM<n>", applies the
// line settings, moves bytes, reports the fill levels of both queues and can
// notify an owner of line events through its watching thread, TEventThread.
//
// Every operation takes the component's port lock, so the driver thread's
// transfers and the host thread's re-openings never overlap. PortLock() lets a
// caller hold it around several operations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/serial_device.h"

namespace tkdrv {

namespace platform {
class UiDispatcher;
}

enum eParity : uint8_t { paNone, PaOdd, paEven, paMark, paSpace };
enum eDataBits : uint8_t { d7bit, d8bit };
enum eStopBits : uint8_t { st1bit, st2bit };
enum eFlowControl : uint8_t { fcNone, fcRTS_CTS, fcDTR_DSR, fcXON_XOF };
enum eOpModes : uint8_t { rxNormal, rxMessage };
enum eNotifyErr : uint8_t { neDialog, neEvent, neNone };
enum eModemInSignal : uint8_t { msCTS, msDSR, msRLSD };

class TSerial;
using TNotifyEvent = std::function<void(TSerial& sender)>;
using TRxMessageEvent = std::function<void(TSerial& sender, const std::string& rxMessage)>;
using TSignalChangeEvent =
    std::function<void(TSerial& sender, eModemInSignal signal, bool signalState)>;
using TWriteCompletedEvent = std::function<void(TSerial& sender)>;

// The accepted rates; Baudrate ignores any other value.
bool IsAcceptedBaudrate(int32_t rate);
// Milliseconds a write of `length` bytes may take: max(length × (20000 div
// rate), 500).
uint32_t WriteTimeLimitMs(std::size_t length, int32_t rate);

// The component's watching thread: created with the component, it sleeps
// while the port is closed and otherwise waits for line events, which it
// turns into the component's notifications (raised only when assigned).
class TEventThread {
 public:
  explicit TEventThread(TSerial& owner);
  ~TEventThread();  // ends the thread and waits for it
  TEventThread(const TEventThread&) = delete;
  TEventThread& operator=(const TEventThread&) = delete;

  void Resume();     // the port opened
  void Terminate();  // ends and joins the thread
  bool InWait() const { return inWait_.load(); }

 private:
  void Execute();
  // Turns what one wait saw into notifications; raises them without the port lock.
  void Dispatch(const platform::SerialEvents& events);

  TSerial& owner_;
  std::atomic<bool> resumed_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> inWait_{false};
  int32_t lastRxCount_ = 0;  // receive-queue level seen after the last wait
  bool modemLines_ = true;   // false once the device said it has none
  std::thread thread_;
};

class TSerial {
 public:
  TSerial();
  ~TSerial();  // closes the port, then ends and waits for the event thread
  TSerial(const TSerial&) = delete;
  TSerial& operator=(const TSerial&) = delete;

  // Opens (true) or closes (false) the port; opening closes an open port
  // first. Whether the port opened is Active().
  void SetActive(bool open);
  bool Active() const { return active_.load(); }

  // The properties. Changing one from Port to CheckParity while the port is
  // open reopens it (the queue sizes even with an unchanged value).
  uint8_t Port() const { return port_; }
  void SetPort(uint8_t port);
  int32_t Baudrate() const { return baudrate_; }
  void SetBaudrate(int32_t rate);  // ignored unless IsAcceptedBaudrate
  eParity Parity() const { return parity_; }
  void SetParity(eParity parity);
  eDataBits DataBits() const { return dataBits_; }
  void SetDataBits(eDataBits bits);
  eStopBits StopBits() const { return stopBits_; }
  void SetStopBits(eStopBits bits);
  uint16_t RxQueueSize() const { return rxQueueSize_; }
  void SetRxQueueSize(uint16_t size);
  uint16_t TxQueueSize() const { return txQueueSize_; }
  void SetTxQueueSize(uint16_t size);
  eFlowControl FlowMode() const { return flowMode_; }
  void SetFlowMode(eFlowControl mode);
  bool CheckParity() const { return checkParity_; }
  void SetCheckParity(bool check);

  int32_t RxWaiting();  // 0 while closed
  int32_t TxWaiting();  // 0 while closed

  // These take effect at once, without reopening the port.
  eOpModes RxEventMode() const { return rxEventMode_; }
  void SetRxEventMode(eOpModes mode);
  char MessageStartChar() const { return messageStartChar_; }
  void SetMessageStartChar(char c);
  char MessageEndChar() const { return messageEndChar_; }
  void SetMessageEndChar(char c);
  uint16_t MessageAppendCount() const { return messageAppendCount_; }
  void SetMessageAppendCount(uint16_t count);
  eNotifyErr NotifyErrors() const { return notifyErrors_; }
  void SetNotifyErrors(eNotifyErr mode);
  // The system error code of the last failure (errno values on POSIX).
  int32_t ErrorCode() const { return errorCode_.load(); }

  // Notifications; raised by the event thread on the UI thread of the
  // dispatcher given to SetUiDispatcher (directly on the event thread when
  // there is none), and only when assigned. Assign them while the port is closed.
  TNotifyEvent OnRxData, OnTxEmpty, OnError, OnBreak, OnRing;
  TRxMessageEvent OnMessage;
  TSignalChangeEvent OnSignalChange;
  TWriteCompletedEvent OnWriteCompleted;  // declared; nothing raises it
  // The dispatcher must outlive the component: a notification may still be
  // on its way through it after the port closed.
  void SetUiDispatcher(platform::UiDispatcher* dispatcher) { ui_ = dispatcher; }

  // Writes the bytes and waits for them to leave, at most WriteTimeLimitMs.
  // False (with ErrorCode set) when the port is closed, the write failed or
  // the time ran out.
  bool Write(std::string_view data);
  // Reads at most one byte without waiting; returns the count, 0 or 1.
  int ReadByte(uint8_t& byte);
  // Reads never wait here, so there is no pending receive to abort: received
  // bytes stay in the queue. Kept for the driver's sequences.
  void AbortRx();
  // Drops output that a write left behind after its time limit ran out.
  void AbortTx();
  // Discards the bytes received but not read yet; returns how many there were.
  int32_t ClearRx();
  // Line 0 is RTS, line 1 is DTR.
  void SetLine(int line, bool on);

  // True when the port is open but its device has gone away (the other end of
  // a pseudo-terminal closed, a USB adapter unplugged): reads give nothing and
  // writes fail until SetActive(true) opens the device again.
  bool LineLost();

  // What ReopenLostLine found.
  enum class LineCheck { kGood, kLost, kReopened };
  // Brings a lost line back (a USB adapter plugged in again, a new
  // pseudo-terminal): while the port is open but LineLost, opens the device
  // of Port again (its path as it is at each try), with every property kept,
  // at most once per intervalMs; the first try is made at once. The port
  // stays Active between tries and while the device stays away: nothing to
  // read, writes fail. Never waits for the device. kGood when the line is
  // fine or the port is closed, kLost while it stays lost (no try was due, or
  // the try failed), kReopened when this call opened it again.
  LineCheck ReopenLostLine(uint64_t intervalMs = 1000);
  // The device path opened for Port (platform::ComDevicePath).
  std::string DevicePath() const;

  std::recursive_mutex& PortLock() { return lock_; }

 private:
  friend class TEventThread;

  void Open();
  void Close();
  void ApplySettings();
  void Reopen();  // after a property change on an open port
  // The error handling: records the code; with neEvent raises OnError on the
  // calling thread.
  void Fail(int error);
  // Runs a notification on the UI thread (directly without a dispatcher).
  void Raise(const std::function<void()>& call);

  mutable std::recursive_mutex lock_;
  platform::SerialDevice device_;
  std::atomic<platform::UiDispatcher*> ui_{nullptr};

  uint8_t port_ = 1;
  int32_t baudrate_ = 9600;
  eParity parity_ = paNone;
  eDataBits dataBits_ = d7bit;
  eStopBits stopBits_ = st1bit;
  uint16_t rxQueueSize_ = 1024;
  uint16_t txQueueSize_ = 1024;
  eFlowControl flowMode_ = fcNone;
  bool checkParity_ = true;
  eOpModes rxEventMode_ = rxNormal;
  char messageStartChar_ = 0x02;
  char messageEndChar_ = 0x03;
  uint16_t messageAppendCount_ = 0;
  eNotifyErr notifyErrors_ = neDialog;
  std::atomic<int32_t> errorCode_{0};

  std::atomic<bool> active_{false};
  std::atomic<bool> closing_{false};
  // ReopenLostLine: when the last try was made, and whether one was made
  // since the line was lost.
  uint64_t lastReopenTryMs_ = 0;
  bool reopenTried_ = false;
  bool txPending_ = false;  // a write since the last transmit-empty notice
  // rxMessage assembly.
  std::string message_;
  bool inMessage_ = false;
  uint16_t appendLeft_ = 0;
  bool appending_ = false;
  platform::ModemLines lastLines_;

  TEventThread eventThread_{*this};  // last: it uses everything above
};

}  // namespace tkdrv
