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
#include "engine/engine_data.h"
#include "engine/serial.h"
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

void ApplyPortSettings(EngineInstance& instance) {
  EngineData& data = *instance.Engine();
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

bool PortIsOpen(EngineInstance& instance) {
  return instance.Serial != nullptr && instance.Serial->Active();
}

void ClosePort(EngineInstance& instance) {
  if (instance.Serial != nullptr) instance.Serial->SetActive(false);
}

PortLine SuperviseLine(EngineInstance& instance, uint64_t reopenIntervalMs) {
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

void WriteFrame(EngineInstance& instance, std::string_view frame, uint8_t newState) {
  if (instance.Serial == nullptr) {
    if (newState != kCommKeepState) instance.Engine()->CommState = newState;
    return;
  }
  std::lock_guard lock(instance.Serial->PortLock());
  if (newState != kCommKeepState) instance.Engine()->CommState = newState;
  instance.Serial->Write(frame);
}

bool TxDone(EngineInstance& instance) {
  if (instance.Serial == nullptr) return true;
  std::lock_guard lock(instance.Serial->PortLock());
  if (instance.Engine()->CommState != kCommTransmitting) return true;
  return instance.Serial->TxWaiting() <= 0;
}

ShortString<255> ReadBytes(EngineInstance& instance, int n) {
  ShortString<255> bytes;
  if (instance.Serial == nullptr) return bytes;
  if (n > 255) n = 255;
  std::lock_guard lock(instance.Serial->PortLock());
  // One read takes what has arrived; a device that hands over less than it
  // said was waiting is asked again until it has nothing more.
  uint8_t buffer[255];
  int got = 0;
  while (got < n) {
    const int part = instance.Serial->Read(buffer + got, n - got);
    if (part <= 0) break;
    got += part;
  }
  bytes.assign(
      std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got)));
  return bytes;
}

int32_t RxWaiting(EngineInstance& instance) {
  return instance.Serial != nullptr ? instance.Serial->RxWaiting() : 0;
}

int32_t DiscardInput(EngineInstance& instance) {
  return instance.Serial != nullptr ? instance.Serial->ClearRx() : 0;
}

void AbortTransfers(EngineInstance& instance) {
  // Reads never wait, so only output can be under way.
  if (instance.Serial != nullptr) instance.Serial->AbortTx();
}

namespace {

void ResetLineState(EngineData& data, uint8_t what) {
  if ((what & kLineResetReceive) != 0) {
    data.LineTag = 222;
    data.RxBuffer.clear();
    // An answer taken before the reset but not decoded yet goes with it.
    ClearAnswers(data);
  }
  if ((what & kLineResetLastRequest) != 0) data.LastRequest.clear();
  if ((what & kLineResetCommState) != 0) data.CommState = 0;
}

}  // namespace

void ResetLine(EngineInstance& instance, uint8_t what) {
  AbortTransfers(instance);
  ResetLineState(*instance.Engine(), what);
}

void ResetReceive(EngineInstance& instance) {
  ResetLine(instance, kLineResetReceive);
}

void ResetLineFromHost(EngineInstance& instance, uint8_t what) {
  if (instance.Thread == nullptr) {
    ResetLine(instance, what);
    return;
  }
  AbortTransfers(instance);
  instance.Engine()->LineResetPending.fetch_or(what);
  WakeDriverThread(instance);
}

void ApplyLineReset(EngineInstance& instance) {
  std::atomic<uint8_t>& pending = instance.Engine()->LineResetPending;
  if (pending.load(std::memory_order_relaxed) == 0) return;  // the usual cycle: a plain read
  ResetLineState(*instance.Engine(), pending.exchange(0));
}

}  // namespace tkdrv
