// Placeholder until the serial port lands: the port never opens.
#include "base/win1250.h"
#include "engine/port.h"
#include "host/driver_instance.h"
#include "ui/event_list.h"

namespace tkdrv {

// No port object is created, so callers always get nullptr.
TSerial* CreateSerialPort() { return nullptr; }
void DestroySerialPort(TSerial*& serial) { serial = nullptr; }

void ApplyPortSettings(DriverInstance& instance) {
  AddEventLine(instance, "Chyba při otevření portu !"_cp);
}
bool PortIsOpen(DriverInstance&) {
  return false;
}
void ClosePort(DriverInstance&) {}
// Nothing is sent; only CommState changes, and a newState of 254 leaves it as it was.
void WriteFrame(DriverInstance& instance, std::string_view, uint8_t newState) {
  if (newState != 254) instance.Data->CommState = newState;
}
// Reports the transfer as done for every state except 1, so after a WriteFrame with state 1 it
// stays pending until another state is written.
bool TxDone(DriverInstance& instance) {
  return instance.Data->CommState != 1;
}
ShortString<255> ReadBytes(DriverInstance&, int) {
  return {};
}
int32_t RxWaiting(DriverInstance&) {
  return 0;
}
void AbortTransfers(DriverInstance&) {}
// Drops any bytes still held in the receive buffer.
void ResetReceive(DriverInstance& instance) {
  instance.Data->RxBuffer.clear();
}

}  // namespace tkdrv
