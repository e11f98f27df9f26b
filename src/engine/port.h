// The driver-side wrappers around the serial port component: they join the
// TSerial of the instance to the data block. Every component operation runs
// under one port lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/short_string.h"

namespace tkdrv {

struct EngineInstance;
class TSerial;

// MakeDriver creates the instance's port component (closed); DisposeDriver frees it.
TSerial* CreateSerialPort();
void DestroySerialPort(TSerial*& serial);

// Transfers the [COM] settings to the port and opens it; reports in the event list.
void ApplyPortSettings(EngineInstance& instance);
bool PortIsOpen(EngineInstance& instance);
void ClosePort(EngineInstance& instance);

// What SuperviseLine found.
enum class PortLine { kGood, kLost, kReopened };
// A port whose device went away (an adapter unplugged, the line's far end
// closed) is opened again once the device is back, with the same settings:
// while the line is lost, one try at most every reopenIntervalMs. After a
// reopening the communication state starts afresh as after ApplyPortSettings
// (state 0, nothing half received); queued requests stay.
PortLine SuperviseLine(EngineInstance& instance, uint64_t reopenIntervalMs = 1000);

// Unless newState is 254, stores it in CommState first; then writes the frame.
void WriteFrame(EngineInstance& instance, std::string_view frame, uint8_t newState);
// True when CommState is not 1; in state 1 true once the transmit queue is empty.
bool TxDone(EngineInstance& instance);
// Up to n bytes: n reads of at most one byte each.
ShortString<255> ReadBytes(EngineInstance& instance, int n);
int32_t RxWaiting(EngineInstance& instance);
// Discards bytes received but not read (the rest of a broken or late answer,
// noise); returns how many there were.
int32_t DiscardInput(EngineInstance& instance);
void AbortTransfers(EngineInstance& instance);
// What a line reset puts back to its start.
inline constexpr uint8_t kLineResetReceive = 1;      // RxBuffer emptied, LineTag 222
inline constexpr uint8_t kLineResetLastRequest = 2;  // LastRequest emptied
inline constexpr uint8_t kLineResetCommState = 4;    // CommState 0
inline constexpr uint8_t kLineResetAll = 7;
// Aborts the port's transfers and puts back what `what` names. Driver thread
// only (or while no driver thread runs).
void ResetLine(EngineInstance& instance, uint8_t what);
// Aborts the port's transfers and empties RxBuffer (ResetLine with
// kLineResetReceive).
void ResetReceive(EngineInstance& instance);
// The host's line reset: aborts the port's transfers at once; the state that
// the driver thread works on is reset by that thread at the start of its next
// cycle (ApplyLineReset), or here when no driver thread runs. Clearing a
// half-received frame under the thread's feet could pair an answer with a
// torn request.
void ResetLineFromHost(EngineInstance& instance, uint8_t what);
// Driver thread, before each step: carries out what the host asked for.
void ApplyLineReset(EngineInstance& instance);

}  // namespace tkdrv
