// The lifecycle of a driver instance and the exported functions that do not
// touch channels: MakeDriver, Init, Done, DisposeDriver, the host transfer
// buffer, the status-window commands, the version query and the status texts.
// src/host/exports.cpp wraps these for the C interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "host/driver_instance.h"
#include "tkdrv/tkdrv.h"

namespace tkdrv {

inline constexpr int32_t kInterfaceVersion = 196608;  // 0x30000
// The driver's identification (22 characters).
inline constexpr std::string_view kDriverIdent = "ZELMOR/ZAR485, v.5.016";
// Longest error text handed to the host through Init's fifth argument.
inline constexpr std::size_t kMaxHostErrorText = 80;
inline constexpr int kQueryGetVersion = 11;

// Copies the identification and a zero into buffer (23 bytes); returns 22.
int32_t DriverInfo(char* buffer);

// A new instance with its data block and (closed) serial port component; nullptr
// when memory is exhausted.
DriverInstance* MakeDriver();

// Sets the data block's defaults and allocates the 100 station records and the
// history rows (Init's "InitProms" step). Safe on a block that was used before:
// what the earlier run left (stations, lists, history images, queues) is
// released first. A host transfer buffer offered before Init stays in use.
void InitProms(DriverInstance& instance);

// Init's parameter-file step: ParamFileName into the data block, the lines for
// the operator into the instance's event list. On false, ErrorText holds the
// reason.
bool LoadParameterFile(DriverInstance& instance);
// Init's history step: the history files of the configured stations.
void OpenHistoryStores(DriverInstance& instance);

// Init's steps in order; nameAndError is the host's 256-byte buffer (may be
// nullptr). True when the port is open and the driver thread runs.
bool Init(DriverInstance& instance, int32_t fileNameCapacity, const char* paramFile,
          char* nameAndError, uint32_t accessLevel, uint32_t reserved8, uint32_t reserved9);

// The host gets an error text of at most 80 characters and a zero.
void CopyErrorToHost(const char* errorText, char* nameAndError);
// Init's answer to a failed parameter file: ErrorText (cut to 80 characters)
// goes to the host and to the log under "PARfile ERROR"; Running is cleared.
void ReportParameterFileError(DriverInstance& instance, char* nameAndError);

// Init's labels after the parameter file: LabelPRN "Log: <file> (ZAP|vyp)"
// and LabelCOM "Připojení: COM1, 9600Bd, 8N1".
void SetLogAndConnectionLabels(DriverInstance& instance);

// Stops the driver thread (when it runs) and frees the status window.
void Done(DriverInstance& instance);

// Releases everything of the instance, the instance included; works on an
// instance whose Init never ran and on one whose Done was not called.
void DisposeDriver(DriverInstance*& instance);

bool BufferInfo(uint32_t id, uint8_t type, uint32_t size);
void SetBufferAddr(DriverInstance& instance, uint32_t id, void* buffer);

void DriverProc(DriverInstance& instance, uint32_t command, int32_t p3, int32_t p4, int32_t p5,
                int32_t p6);
void QueryProc(uint32_t code, const char* name, TkQueryReply* reply);

// Status window texts for hosts: item 0 caption, 1 LabelName, 2 LabelVersion,
// 3 GroupBox1, 4 LabelCOM, 5 LabelIdle, 6 LabelTransmit, 7 LabelPacket,
// 8 LabelPRN, 9 LabelMem, 10 the event list joined by CR LF. Empty without a
// window or for an unknown item.
std::string StatusText(DriverInstance& instance, uint32_t item);
// Copies StatusText into buffer cut to size - 1 bytes plus a zero; returns the
// whole length.
uint32_t GetStatusText(DriverInstance& instance, uint32_t item, char* buffer, uint32_t size);

// Runs the synchronised calls waiting for the calling thread (the instance's
// own and those of every other dispatcher bound to this thread).
uint32_t PumpMessages(DriverInstance& instance);

// Runs the instance's synchronised calls until finished() is true, so that a
// thread blocked in a synchronised call can go on and end. The driver thread's
// join (JoinDriverThread) waits this way.
void PumpUntil(DriverInstance& instance, const std::function<bool()>& finished);
// Waits for thread to end while pumping: finished is set by the thread as the
// last thing it does; then the thread is joined.
void JoinPumping(DriverInstance& instance, std::thread& thread, const std::atomic<bool>& finished);

}  // namespace tkdrv
