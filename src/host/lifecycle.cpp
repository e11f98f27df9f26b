#include "host/lifecycle.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/allocation.h"
#include "base/win1250.h"
#include "config/parameter_file.h"
#include "config/station_definitions.h"
#include "engine/driver_thread.h"
#include "engine/port.h"
#include "engine/queue_ops.h"
#include "history/history_store.h"
#include "host/channel_index.h"
#include "host/output_actions.h"
#include "platform/platform.h"
#include "platform/ui_dispatch.h"
#include "ui/event_list.h"
#include "ui/log.h"
#include "ui/status_window.h"

namespace tkdrv {

namespace {

constexpr std::size_t kHistoryRowsBytes = sizeof(HistoryRow) * kHistoryRowCount;

// Guards the creation and destruction of status windows against hosts that read
// the status texts from another thread.
std::mutex g_windowLock;

void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void StoreLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Characters up to the first zero, at most limit.
std::string_view ZeroTerminated(const char* text, std::size_t limit) {
  if (text == nullptr) return {};
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return {text, n};
}

void SetErrorText(DataBlock& data, std::string_view text) {
  const std::size_t n =
      text.size() < sizeof(data.ErrorText) - 1 ? text.size() : sizeof(data.ErrorText) - 1;
  std::memcpy(data.ErrorText, text.data(), n);
  data.ErrorText[n] = '\0';
}

HistoryRow* AllocateHistoryRows() {
  uint8_t* bytes = AllocateBytes(kHistoryRowsBytes);
  if (bytes == nullptr) return nullptr;
  auto* rows = reinterpret_cast<HistoryRow*>(bytes);
  for (int i = 0; i < kHistoryRowCount; ++i) new (&rows[i]) HistoryRow();
  return rows;
}

void FreeHistoryRows(HistoryRow*& rows) {
  if (rows == nullptr) return;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(rows);
  FreeBytes(bytes, kHistoryRowsBytes);
  rows = nullptr;
}

void ReleaseQueues(DataBlock& data) {
  ClearAnswers(data);
  ClearQueue(data, data.ReadQueue);
  ClearQueue(data, data.WriteQueue);
}

// Frees the definition lists, the history image and the record of every slot.
void ReleaseStations(DataBlock& data) {
  FreeChannelIndex(data);
  for (int slot = 1; slot <= kMaxStations; ++slot) {
    StationRecord*& station = data.Stations[slot - 1];
    if (station == nullptr) continue;
    FreeTarvikVarList(station->TarvikVarList);
    FreeMemoryBlockList(station->MemoryBlockList);
    // Writes the history back and frees the image.
    if (station->HistoryBuffer != nullptr) SaveAndFreeHistory(data, slot);
    Delete(station);
  }
}

// The defaults of the data block. Everything is set explicitly, because Init
// may run again on a block that an earlier run has changed.
void SetDataBlockDefaults(DataBlock& d) {
  d.StopRequest = 0;
  d.GlobalSleep = Real48{};
  d.HistoryStation = 1;
  d.HistoryRequestStation = 1;
  d.HistoryBusy = 0;
  d.HistoryRowIndex = 1;
  d.HistoryKind = 1;
  d.HdbStation = 1;
  d.HdbKind = 1;
  d.HdbStationUserPos = 0;
  d.HdbTop = 0;
  d.HdbVar13 = 0;
  d.HdbCapacity = 0;
  d.HdbState = 0;
  d.HdbElapsed = Real48{};
  d.HdbTimeout = Real48FromDouble(600.0);
  d.HdbUserPos = 0;
  d.HdbWriting = 0;
  std::memset(d.HdbPosDateTime, 0, sizeof d.HdbPosDateTime);
  d.CycleTimeSum = 0;
  d.CycleCount = 0;
  d.LastCycleStart = EncodeDateTime(platform::Now());
  d.CycleTime = 0;
  d.CycleTimeMax = 0;
  std::memset(d.ErrorText, 0, sizeof d.ErrorText);
  d.ParamFileName.clear();
  d.ForceAddress = 1;
  d.ForceValue = Real48{};
  d.ForceEnable = 0;
  d.StationCount = 0;

  d.Irq = 0;
  d.BaseAddress = 0;
  d.BaudRate = 9600;
  d.DataBits = 8;
  d.Parity = 0;
  d.StopBits = 1;
  d.Options = 0;
  d.BufferSize = 1024;
  std::memset(d.PortDriver, 0, sizeof d.PortDriver);
  d.ComPort = 1;
  d.Prefix.clear();
  d.Suffix.clear();
  d.PreSuffix.clear();
  d.CentralAddress = 0;
  d.AnswerTime = Real48{};
  d.SilenceWait = 0;
  d.RtsTimeOn = 0;
  d.RtsTimeOff = 0;
  d.GlobalDefAnalogInAddr = 65535;

  d.ErrCountLimit = 1;
  d.CucPath = "C:\\";
  d.StayInQueueOnTimeout = 0;
  d.BeepEnabled = 0;

  d.RingStation = 1;
  d.RingStep = 0;
  d.RingItem = 1;
  d.CurrentType = 0;
  d.CurrentStation = 1;
  d.LogEnabled = 0;
  d.LogFileName.clear();
  d.DefaultLogFileName.clear();
  d.LogBusy = 0;
  d.LogFailure = 0;
  d.SinceLastAnswer = d.AnswerTimer = d.FramesValid = d.FramesReceived = d.FramesSent =
      d.AnswerTimeouts = Real48{};
  d.LastTimeOfDay = TimeOfDayHundredths(platform::Now());
  d.SentFromWriteQueue = 0;
  d.SentFromReadQueue = 0;
  for (auto& timer : d.Timers) timer = Real48{};
  d.TxMessage.clear();
  d.RingRun = 1;
  d.AwaitingAnswer = 0;
  d.AckPending = 0;
  d.AckMessage.clear();
  d.LastRequest.clear();
  d.RxBuffer.clear();
  d.LineResetPending = 0;
  d.LineTag = 222;
  d.CommState = 0;
  d.SleepPeriod = Real48FromDouble(120.0);
  d.SleepCount = 10;
  d.InCycle = 0;
  // HostBuffer is kept: the host offers its transfer buffer before Init, and
  // forgetting it here would leave the history reads without it.
  d.IdleTime = 10;
  d.MemoLine.clear();
  d.AltBlockCodes = 0;
  d.HistoryFileSaved = 0;
  d.InputsBlocked = 0;
  d.QueueBusy = 0;
  d.AppDriverName = "TKDDIR";
  d.MergeLimit = 60;
}

void FreeWindow(DriverInstance& instance) {
  std::lock_guard lock(g_windowLock);
  instance.EventList = nullptr;
  for (auto& label : instance.StatusLabels) label = nullptr;
  Delete(instance.Dialog);
}

// Done's stop: close the port so that no transfer hangs, let the thread leave
// its loop and wait for it while running its synchronised calls.
void StopDriverThread(DriverInstance& instance) {
  if (instance.Running.load() == 0) return;
  ClosePort(instance);
  instance.Running = 0;
  instance.Data->StopRequest = 1;
  JoinDriverThread(instance);
}

}  // namespace

void CopyErrorToHost(const char* errorText, char* nameAndError) {
  if (nameAndError == nullptr) return;
  const std::string_view text = ZeroTerminated(errorText, kMaxHostErrorText);
  std::memcpy(nameAndError, text.data(), text.size());
  nameAndError[text.size()] = '\0';
}

void ReportParameterFileError(DriverInstance& instance, char* nameAndError) {
  DataBlock& d = *instance.Data;
  d.ErrorText[kMaxHostErrorText] = '\0';
  CopyErrorToHost(d.ErrorText, nameAndError);
  Log(d, "PARfile ERROR", ZeroTerminated(d.ErrorText, kMaxHostErrorText));
  instance.Running = 0;
}

// A log file that could not be written shows once in the event list.
static void ShowLogFailure(DriverInstance& instance) {
  std::string line;
  if (TakeLogFailureLine(*instance.Data, line)) AddEventLine(instance, line);
}

void SetLogAndConnectionLabels(DriverInstance& instance) {
  if (instance.Dialog == nullptr) return;
  const DataBlock& d = *instance.Data;
  TDrvDialog& dialog = *instance.Dialog;
  char text[512];
  std::snprintf(text, sizeof text, "Log: %.*s (%s)", static_cast<int>(d.LogFileName.size()),
                d.LogFileName.data(), d.LogEnabled == 1 ? "ZAP" : "vyp");
  dialog.LabelPRN.SetText(text);
  static constexpr char kParityLetters[] = "NEOMS";
  const char parity[2] = {d.Parity < 5 ? kParityLetters[d.Parity] : '?', '\0'};
  const std::string_view com = "Připojení: COM"_cp;
  std::snprintf(text, sizeof text, "%.*s%u, %uBd, %u%s%u", static_cast<int>(com.size()), com.data(),
                unsigned{d.ComPort}, unsigned{d.BaudRate}, unsigned{d.DataBits}, parity,
                unsigned{d.StopBits});
  dialog.LabelCOM.SetText(text);
}

int32_t DriverInfo(char* buffer) {
  if (buffer != nullptr) {
    std::memcpy(buffer, kDriverIdent.data(), kDriverIdent.size());
    buffer[kDriverIdent.size()] = '\0';
  }
  return static_cast<int32_t>(kDriverIdent.size());
}

DriverInstance* MakeDriver() {
  DriverInstance* instance = New<DriverInstance>();
  if (instance == nullptr) return nullptr;
  instance->Data = New<DataBlock>();
  if (instance->Data == nullptr) {
    Delete(instance);
    return nullptr;
  }
  instance->EventList = nullptr;
  instance->Serial = CreateSerialPort();
  return instance;
}

void InitProms(DriverInstance& instance) {
  DataBlock& d = *instance.Data;
  ReleaseQueues(d);
  ReleaseStations(d);
  SetDataBlockDefaults(d);
  Log(d, "InitProms", "");
  for (int slot = 1; slot <= kMaxStations; ++slot) {
    StationRecord* station = New<StationRecord>();
    if (station == nullptr) throw std::bad_alloc();
    d.Stations[slot - 1] = station;
    SetStationDefaults(*station, slot);
  }
  d.StationCount = 0;
  d.CucPath = "C:\\";
  if (d.HistoryRows == nullptr) d.HistoryRows = AllocateHistoryRows();
  if (d.HistoryRows == nullptr) throw std::bad_alloc();
  ClearHistoryRows(d);
}

bool Init(DriverInstance& instance, int32_t fileNameCapacity, const char* paramFile,
          char* nameAndError, uint32_t accessLevel, uint32_t reserved8, uint32_t reserved9) {
  DataBlock& d = *instance.Data;
  // A second Init without Done: stop what the first one started.
  StopDriverThread(instance);
  if (instance.Dialog != nullptr) FreeWindow(instance);
  instance.Ui.BindToCurrentThread();

  // 1. The access level and the two reserved words.
  instance.AccessLevel = accessLevel;
  instance.Reserved8 = reserved8;
  instance.Reserved9 = reserved9;

  // 2. The status window, enabled (the access level is compared with 0).
  {
    std::lock_guard lock(g_windowLock);
    instance.Dialog = New<TDrvDialog>();
    if (instance.Dialog == nullptr) throw std::bad_alloc();
    instance.Dialog->Driver = &instance;
  }
  TDrvDialog& dialog = *instance.Dialog;
  dialog.SetEnabled(true);  // AccessLevel >= 0 always holds

  // 3. Identification.
  dialog.LabelName.SetText("Zelmor, stará kom. RS232/485, max. 100 stanic"_cp);
  dialog.LabelVersion.SetText("5.016 - 2006/08/31");

  // 4. The caption: the driver's name in the host.
  const ShortString<255> name(ZeroTerminated(nameAndError, 255));
  ShortString<255> caption(name);
  caption += ": ";
  caption += kDriverIdent;
  dialog.Caption.SetText(caption);

  // 5. The event list and the six status labels.
  instance.EventList = &dialog.EventList;
  for (int i = 0; i < kStatusLabelCount; ++i) instance.StatusLabels[i] = dialog.StatusLabels[i];

  // 6, 7.
  Log(d, "Init", "Start");
  InitProms(instance);

  // 8. The driver's name in the host.
  d.AppDriverName = name;
  ShortString<255> line("Název ovladače v aplikaci: "_cp);
  line += name;
  AddEventLine(instance, line);

  // 9. The parameter file name, at most fileNameCapacity characters.
  const std::size_t capacity =
      fileNameCapacity <= 0 ? 0 : static_cast<std::size_t>(fileNameCapacity);
  d.ParamFileName = ZeroTerminated(paramFile, capacity < 255 ? capacity : 255);
  line = "Parametrický soubor: "_cp;
  line += d.ParamFileName;
  AddEventLine(instance, line);

  // 10. The access level.
  line = "Úroveň pro přihlášení: "_cp;
  line += std::to_string(instance.AccessLevel);
  AddEventLine(instance, line);

  // 11. The parameter file.
  if (!LoadParameterFile(instance)) {
    ReportParameterFileError(instance, nameAndError);
    ShowLogFailure(instance);
    return false;
  }
  // The configuration is complete: channel lookups go through the index from
  // now on (without memory for it they search the stations one by one).
  if (!BuildChannelIndex(d)) Log(d, "Init", "channel index: no memory, linear search");

  // 12, 13. The log and connection lines.
  SetLogAndConnectionLabels(instance);

  // 14, 15, 16. Station images and history files.
  ResetStationImages(d);
  OpenHistoryStores(instance);
  Log(d, "init", "reset data stations OK");

  // 17. Run-time state.
  d.StopRequest = 0;
  ReleaseQueues(d);
  d.AnswerList = nullptr;
  d.WriteQueue = nullptr;
  d.ReadQueue = nullptr;
  d.RxBuffer.clear();
  d.SinceLastAnswer = d.AnswerTimer = d.FramesValid = d.FramesReceived = d.FramesSent =
      d.AnswerTimeouts = Real48{};
  for (auto& timer : d.Timers) timer = Real48{};
  d.LastTimeOfDay = TimeOfDayHundredths(platform::Now());
  d.SentFromWriteQueue = 0;
  d.SentFromReadQueue = 0;
  d.AltBlockCodes = 0;

  // 18.
  Log(d, "init", "return reset buffer - INIT = TRUE");
  Log(d, "LoadPARfile", "OK");
  ShowLogFailure(instance);
  AddEventLine(instance, "Inicializace OK");

  // 19, 20, 21.
  ApplyPortSettings(instance);
  if (d.RingRun == 1) Log(d, "LOADPARFILE", "PrstynekRUN=true");
  ClearQueue(d, d.WriteQueue);
  ClearQueue(d, d.ReadQueue);

  // 22. The driver thread, when the port is open.
  if (PortIsOpen(instance)) {
    instance.Running = 1;
    if (StartDriverThread(instance)) return true;
    // The thread could not be created: do not report a running driver.
    instance.Running = 0;
    ClosePort(instance);
    SetErrorText(d, "Chyba spuštění threadu ovladače !"_cp);
  } else {
    SetErrorText(d, "Chyba instalace COM-portu !"_cp);
  }
  CopyErrorToHost(d.ErrorText, nameAndError);
  instance.Running = 0;
  return false;
}

void Done(DriverInstance& instance) {
  StopDriverThread(instance);
  FreeWindow(instance);
}

void DisposeDriver(DriverInstance*& instance) {
  if (instance == nullptr) return;
  DriverInstance& inst = *instance;
  // A host that skipped Done still gets a clean stop.
  if (inst.Data != nullptr) StopDriverThread(inst);
  FreeWindow(inst);
  if (inst.Data != nullptr) {
    DataBlock& d = *inst.Data;
    ReleaseQueues(d);
    Log(d, "done", "queues are empty");
    ReleaseStations(d);
    Log(d, "done", "stations/data closed");
    FreeHistoryRows(d.HistoryRows);
    Log(d, "done", "end");
  }
  DestroySerialPort(inst.Serial);
  Delete(inst.Data);
  Delete(instance);
}

bool BufferInfo(uint32_t id, uint8_t type, uint32_t size) {
  return id == kHostBufferId && type == kHostBufferType && size == kHostBufferSize;
}

void SetBufferAddr(DriverInstance& instance, uint32_t id, void* buffer) {
  if (id != kHostBufferId) return;
  auto* b = static_cast<uint8_t*>(buffer);
  instance.Data->HostBuffer = b;
  if (b == nullptr) return;
  // The header; only what lies inside the announced size is written (528 rows
  // of 8 × 4 bytes after the 34-byte header would reach past it).
  std::memset(b, 0, kHostBufferSize);
  StoreLE16(b + 2, 8);
  StoreLE32(b + 4, kHistoryRowCount);
  StoreLE16(b + 22, kHostBufferType);
  const float interval = 300.0f;
  uint32_t bits;
  std::memcpy(&bits, &interval, sizeof bits);
  StoreLE32(b + 30, bits);
}

void DriverProc(DriverInstance& instance, uint32_t command, int32_t p3, int32_t p4, int32_t p5,
                int32_t p6) {
  TDrvDialog* dialog = instance.Dialog;
  if (dialog == nullptr) return;
  switch (command) {
    case 0:
      dialog->Hide();
      break;
    case 1:
      dialog->Show();
      break;
    case 2:
      dialog->Minimize();
      break;
    case 3:
      dialog->Restore();
      break;
    case 4:
      dialog->SetFocus();
      break;
    case 5:
      dialog->SetBounds(p3, p4, p5, p6);
      break;
    case 6:
      dialog->SetEnabled(instance.AccessLevel >= static_cast<uint32_t>(p3));
      break;
    default:
      break;
  }
}

void QueryProc(uint32_t code, const char* name, TkQueryReply* reply) {
  if (code != kQueryGetVersion || name == nullptr || reply == nullptr) return;
  if (std::strcmp(name, "GetVersion") != 0) return;
  if (reply->code != kQueryGetVersion || reply->buffer == nullptr) return;
  std::memcpy(reply->buffer, kDriverIdent.data(), kDriverIdent.size());
  reply->buffer[kDriverIdent.size()] = '\0';
}

std::string StatusText(DriverInstance& instance, uint32_t item) {
  std::lock_guard lock(g_windowLock);
  const TDrvDialog* dialog = instance.Dialog;
  if (dialog == nullptr) return {};
  switch (item) {
    case 0:
      return dialog->Caption.Text();
    case 1:
      return dialog->LabelName.Text();
    case 2:
      return dialog->LabelVersion.Text();
    case 3:
      return dialog->GroupBox1.Text();
    case 4:
      return dialog->LabelCOM.Text();
    case 5:
      return dialog->LabelIdle.Text();
    case 6:
      return dialog->LabelTransmit.Text();
    case 7:
      return dialog->LabelPacket.Text();
    case 8:
      return dialog->LabelPRN.Text();
    case 9:
      return dialog->LabelMem.Text();
    case 10:
      return dialog->EventList.Joined();
    default:
      return {};
  }
}

uint32_t GetStatusText(DriverInstance& instance, uint32_t item, char* buffer, uint32_t size) {
  const std::string text = StatusText(instance, item);
  if (buffer != nullptr && size > 0) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<uint32_t>(text.size());
}

uint32_t PumpMessages(DriverInstance&) {
  // The instance's dispatcher is registered; ProcessMessages runs it when this
  // is its UI thread, together with any other instance bound to this thread.
  return platform::ProcessMessages();
}

void PumpUntil(DriverInstance& instance, const std::function<bool()>& finished) {
  while (!finished()) {
    if (instance.Ui.RunPending() == 0) platform::SleepMs(1);
  }
}

void JoinPumping(DriverInstance& instance, std::thread& thread, const std::atomic<bool>& finished) {
  PumpUntil(instance, [&] { return finished.load(); });
  if (thread.joinable()) thread.join();
}

}  // namespace tkdrv
