// The serial port component: TSerial opens a port device "COM<n>", applies the
// line settings, moves bytes and reports the fill levels of both queues. The
// driver thread polls it; it raises no notifications of its own.
//
// Every operation takes the component's port lock, so the driver thread's
// transfers and the host thread's re-openings never overlap. PortLock() lets a
// caller hold it around several operations.
//
// The byte transfers (RxWaiting, TxWaiting, Write, Read, AbortTx, ClearRx)
// are virtual so that a stand-in for the line (the receiver's fuzz target)
// can take the device's place under the driver's own port wrappers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/serial_device.h"

namespace tkdrv {

enum eParity : uint8_t { paNone, PaOdd, paEven, paMark, paSpace };
enum eDataBits : uint8_t { d7bit, d8bit };
enum eStopBits : uint8_t { st1bit, st2bit };
enum eFlowControl : uint8_t { fcNone, fcRTS_CTS, fcDTR_DSR, fcXON_XOF };

// The accepted rates; Baudrate ignores any other value.
bool IsAcceptedBaudrate(int32_t rate);
// Milliseconds a write of `length` bytes may take: max(length × (20000 div
// rate), 500).
uint32_t WriteTimeLimitMs(std::size_t length, int32_t rate);

class TSerial {
 public:
  TSerial();
  virtual ~TSerial();  // closes the port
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

  virtual int32_t RxWaiting();  // 0 while closed
  virtual int32_t TxWaiting();  // 0 while closed

  // The system error code of the last failure (errno values on POSIX).
  int32_t ErrorCode() const { return errorCode_.load(); }

  // Writes the bytes and waits for them to leave, at most WriteTimeLimitMs.
  // False (with ErrorCode set) when the port is closed, the write failed or
  // the time ran out.
  virtual bool Write(std::string_view data);
  // Reads at most size bytes without waiting; returns how many came.
  virtual int Read(uint8_t* bytes, int size);
  // Drops output that a write left behind after its time limit ran out.
  virtual void AbortTx();
  // Discards the bytes received but not read yet; returns how many there were.
  virtual int32_t ClearRx();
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

  // Waits at most timeoutMs (-1: no limit) for received bytes (when
  // watchInput and the port is open), a hang-up of a watched port, or Wake.
  platform::SerialEvents WaitForEvent(bool watchInput, int timeoutMs);
  // Ends a WaitForEvent under way (or the next one); safe from any thread.
  void Wake() { device_.Wake(); }

  std::recursive_mutex& PortLock() { return lock_; }

 private:
  void Open();
  void Close();
  void ApplySettings();
  void Reopen();  // after a property change on an open port
  // Records the system error code of a failure.
  void Fail(int error);

  mutable std::recursive_mutex lock_;
  platform::SerialDevice device_;

  uint8_t port_ = 1;
  int32_t baudrate_ = 9600;
  eParity parity_ = paNone;
  eDataBits dataBits_ = d7bit;
  eStopBits stopBits_ = st1bit;
  uint16_t rxQueueSize_ = 1024;
  uint16_t txQueueSize_ = 1024;
  eFlowControl flowMode_ = fcNone;
  bool checkParity_ = true;
  std::atomic<int32_t> errorCode_{0};

  std::atomic<bool> active_{false};
  // ReopenLostLine: when the last try was made, and whether one was made
  // since the line was lost.
  uint64_t lastReopenTryMs_ = 0;
  bool reopenTried_ = false;
};

}  // namespace tkdrv
