// The driver-side wrappers around the instance's serial port component. The
// component's port lock is held around every operation, and around each
// sequence of operations that must not be split (a frame's reads, both aborts,
// the whole re-configuration).
#include "engine/port.h"

#include <atomic>
#include <mutex>
#include <string>

#include "base/allocation.h"
#include "base/real48.h"
#include "base/win1250.h"
#include "engine/serial.h"
#include "host/driver_instance.h"
#include "ui/event_list.h"

namespace tkdrv {

TSerial* CreateSerialPort() {
  return New<TSerial>();
}

void DestroySerialPort(TSerial*& serial) {
  Delete(serial);
}

namespace {

eParity ParityOf(uint16_t parity) {
  // The data block counts 0 none, 1 even, 2 odd, 3 mark, 4 space; the
  // component orders odd before even.
  switch (parity) {
    case 1:
      return paEven;
    case 2:
      return PaOdd;
    case 3:
      return paMark;
    case 4:
      return paSpace;
    default:
      return paNone;
  }
}

eFlowControl FlowOf(uint16_t options) {
  eFlowControl mode = fcNone;
  for (int bit = 0; bit < 16; ++bit) {
    if (!(options & (1u << bit))) continue;
    if (bit == 5) mode = fcRTS_CTS;
    if (bit == 6) mode = fcDTR_DSR;
    if (bit == 7) mode = fcXON_XOF;
  }
  return mode;
}

}  // namespace

void ApplyPortSettings(DriverInstance& instance) {
  DataBlock& data = *instance.Data;
  TSerial* serial = instance.Serial;
  if (serial == nullptr) {
    AddEventLine(instance, "Chyba při otevření portu !"_cp);
    return;
  }
  bool open = false;
  std::string summary;
  {
    std::lock_guard lock(serial->PortLock());
    serial->SetActive(false);
    serial->SetCheckParity(true);
    serial->SetNotifyErrors(neNone);
    serial->SetPort(static_cast<uint8_t>(data.ComPort & 0xFF));
    serial->SetBaudrate(data.BaudRate);  // not an accepted rate: unchanged
    serial->SetDataBits(data.DataBits == 8 ? d8bit : d7bit);
    serial->SetParity(ParityOf(data.Parity));
    serial->SetStopBits(data.StopBits == 1 ? st1bit : st2bit);
    serial->SetRxQueueSize(data.BufferSize);
    serial->SetTxQueueSize(data.BufferSize);
    serial->SetFlowMode(FlowOf(data.Options));
    serial->SetActive(true);
    open = serial->Active();
    summary = "Inicializace portu: COM" + std::to_string(serial->Port()) + " " +
              std::to_string(serial->Baudrate()) + "Bd";
  }
  AddEventLine(instance, summary);
  if (!open) AddEventLine(instance, "Chyba při otevření portu !"_cp);
  {
    std::lock_guard lock(data.ValueLock);
    data.SinceLastAnswer = Real48{};
  }
  ResetLineFromHost(instance, kLineResetReceive | kLineResetCommState);
}

bool PortIsOpen(DriverInstance& instance) {
  return instance.Serial != nullptr && instance.Serial->Active();
}

void ClosePort(DriverInstance& instance) {
  if (instance.Serial != nullptr) instance.Serial->SetActive(false);
}

PortLine SuperviseLine(DriverInstance& instance, uint64_t reopenIntervalMs) {
  TSerial* serial = instance.Serial;
  if (serial == nullptr) return PortLine::kGood;
  std::lock_guard lock(serial->PortLock());
  switch (serial->ReopenLostLine(reopenIntervalMs)) {
    case TSerial::LineCheck::kGood:
      return PortLine::kGood;
    case TSerial::LineCheck::kLost:
      return PortLine::kLost;
    case TSerial::LineCheck::kReopened:
      break;
  }
  ResetLine(instance, kLineResetReceive | kLineResetCommState);
  return PortLine::kReopened;
}

void WriteFrame(DriverInstance& instance, std::string_view frame, uint8_t newState) {
  if (instance.Serial == nullptr) {
    if (newState != 254) instance.Data->CommState = newState;
    return;
  }
  std::lock_guard lock(instance.Serial->PortLock());
  if (newState != 254) instance.Data->CommState = newState;
  instance.Serial->Write(frame);
}

bool TxDone(DriverInstance& instance) {
  if (instance.Serial == nullptr) return true;
  std::lock_guard lock(instance.Serial->PortLock());
  if (instance.Data->CommState != 1) return true;
  return instance.Serial->TxWaiting() <= 0;
}

ShortString<255> ReadBytes(DriverInstance& instance, int n) {
  ShortString<255> bytes;
  if (instance.Serial == nullptr) return bytes;
  if (n > 255) n = 255;
  std::lock_guard lock(instance.Serial->PortLock());
  for (int i = 0; i < n; ++i) {
    uint8_t byte = 0;
    if (instance.Serial->ReadByte(byte) == 1) bytes.push_byte(byte);
  }
  return bytes;
}

int32_t RxWaiting(DriverInstance& instance) {
  return instance.Serial != nullptr ? instance.Serial->RxWaiting() : 0;
}

int32_t DiscardInput(DriverInstance& instance) {
  return instance.Serial != nullptr ? instance.Serial->ClearRx() : 0;
}

void AbortTransfers(DriverInstance& instance) {
  if (instance.Serial == nullptr) return;
  std::lock_guard lock(instance.Serial->PortLock());
  instance.Serial->AbortRx();
  instance.Serial->AbortTx();
}

namespace {

void ResetLineState(DataBlock& data, uint8_t what) {
  if ((what & kLineResetReceive) != 0) {
    data.LineTag = 222;
    data.RxBuffer.clear();
  }
  if ((what & kLineResetLastRequest) != 0) data.LastRequest.clear();
  if ((what & kLineResetCommState) != 0) data.CommState = 0;
}

}  // namespace

void ResetLine(DriverInstance& instance, uint8_t what) {
  AbortTransfers(instance);
  ResetLineState(*instance.Data, what);
}

void ResetReceive(DriverInstance& instance) {
  ResetLine(instance, kLineResetReceive);
}

void ResetLineFromHost(DriverInstance& instance, uint8_t what) {
  if (instance.Thread == nullptr) {
    ResetLine(instance, what);
    return;
  }
  AbortTransfers(instance);
  instance.Data->LineResetPending.fetch_or(what);
}

void ApplyLineReset(DriverInstance& instance) {
  std::atomic<uint8_t>& pending = instance.Data->LineResetPending;
  if (pending.load(std::memory_order_relaxed) == 0) return;  // the usual cycle: a plain read
  ResetLineState(*instance.Data, pending.exchange(0));
}

}  // namespace tkdrv
