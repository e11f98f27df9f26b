// The receiver and the settling of answers over arbitrary byte streams. A
// driver thread object (not started) works one state-machine step at a time
// on a configuration whose port is a PortDouble: the input interleaves bytes
// arriving in arbitrary pieces (noise, valid frames from the configured
// stations, echoes of the frame just sent), steps of the state machine,
// answer time-outs, decoding of the answers taken, and new queued requests.
//
// Input: config, settings byte (bit 0 STAY_IN_QUEUE_ON_TIMEOUT, bit 1 the
// polling ring runs, bits 2-3 NUM_MELDOR_ERROR 1..4, bit 4 SLEEP_COUNT 2
// instead of 0), then operations of one
// byte each with their operands:
//   0 noise: length, bytes          -> waiting to arrive
//   1 valid frame: station, letter, length, bytes (LEN and check byte set)
//   2 echo: the frame the driver wrote last
//   3 arrive: count                 -> that many waiting bytes reach the port
//   4 step                          -> one CommStep
//   5 decode                        -> ExtractDATA
//   6 time-out                      -> the answer time is over; one CommStep
//   7 request: queue, station, type, param, length, bytes
// Besides the sanitizers: the queues stay well linked, every answer in the
// answer list passes its check byte, every frame the driver writes passes
// its check byte, the state machine stays in its states, a half-received
// frame never outgrows its length byte.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/real48.h"
#include "core/request_queues.h"
#include "core/request_type.h"
#include "engine/drv_thread.h"
#include "engine/line_state.h"
#include "fuzz_support.h"
#include "host/data_block.h"
#include "port_double.h"
#include "protocol/frame_check.h"
#include "ui/event_list.h"

namespace {

using namespace tkdrv;

constexpr int32_t kRequestTypes[] = {kReadBinarIn,
                                     kReadAnalogInMemory,
                                     kReadCounters,
                                     kWriteBinarOut,
                                     kWriteMemoryOut,
                                     kReadMemoryIn,
                                     kReadAnalogInGroups,
                                     kReadKI,
                                     kWriteKO,
                                     kTarvikWrite,
                                     kTarvikRead,
                                     kReadMemoryBlock,
                                     kWriteMemoryBlockItem,
                                     72,
                                     76,
                                     80,
                                     kHdbReadFirst,
                                     kHdbReadLast};

// One configuration with its port double, built once; a snapshot puts the
// station records and history state back before every input.
struct Line {
  explicit Line(int which) : driver(Built(which)), snapshot(*driver) {
    DriverInstance& instance = driver->instance();
    instance.Serial = &port;
    instance.EventList = &events;
    instance.Ui.BindToCurrentThread();  // synchronised calls run at once
  }
  ~Line() { driver->instance().Serial = nullptr; }
  static std::unique_ptr<fuzz::FuzzDriver> Built(int which) {
    auto driver = std::make_unique<fuzz::FuzzDriver>();
    driver->BuildConfiguration(which);
    return driver;
  }
  std::unique_ptr<fuzz::FuzzDriver> driver;
  fuzz::DriverSnapshot snapshot;
  fuzz::PortDouble port;
  EventListControl events;
};

Line& GetLine(int which) {
  static std::unique_ptr<Line> lines[fuzz::kConfigurationCount];
  if (!lines[which]) lines[which] = std::make_unique<Line>(which);
  return *lines[which];
}

// The line as it is after Init: idle, nothing sent, nothing half received.
void ResetLineState(DataBlock& d) {
  d.CommState = kCommIdle;
  d.StopRequest = 0;
  d.LineResetPending = 0;
  d.RingStation = 1;
  d.RingStep = 0;
  d.RingItem = 1;
  d.CurrentType = 0;
  d.CurrentStation = 1;
  d.SentFromWriteQueue = 0;
  d.SentFromReadQueue = 0;
  for (Real48& t : d.Timers) t = Real48{};
  d.TxMessage.clear();
  d.AwaitingAnswer = 0;
  d.LastRequest.clear();
  d.RxBuffer.clear();
  d.GlobalSleep = Real48{};
  d.AnswerTimer = Real48{};
  d.SinceLastAnswer = Real48{};
}

void CheckQueue(const RequestEntry* head) {
  FUZZ_CHECK(!head || head->Prev == nullptr);
  for (const RequestEntry* e = head; e; e = e->Next) {
    if (e->Next) FUZZ_CHECK(e->Next->Prev == e);
    FUZZ_CHECK(e->RequestType >= 0 && e->RequestType <= 255);
  }
}

void CheckState(DataBlock& d) {
  const uint8_t state = d.CommState;
  FUZZ_CHECK(state == kCommIdle || state == kCommTransmitting || state == kCommAwaitAnswer ||
             state == kCommSilence || state == kCommAckWritten || state == kCommPurge);
  if (!d.RxBuffer.empty()) FUZZ_CHECK(d.RxBuffer.size() <= d.RxBuffer.byte(0) + 1u);
  std::lock_guard lock(d.QueueLock);
  CheckQueue(d.WriteQueue);
  CheckQueue(d.ReadQueue);
  for (const AnswerRecord* a = d.AnswerList; a; a = a->Next)
    FUZZ_CHECK(FrameCheckValid(a->Answer.view()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  fuzz::InputReader in(bytes, size);
  Line& line = GetLine(in.Byte() % fuzz::kConfigurationCount);
  line.snapshot.Restore();
  line.port.Reset();
  line.events.Clear();
  DataBlock& d = line.driver->data();
  ResetLineState(d);
  const uint8_t settings = in.Byte();
  d.StayInQueueOnTimeout = settings & 1;
  d.RingRun = (settings >> 1) & 1;
  d.ErrCountLimit = static_cast<uint8_t>(1 + ((settings >> 2) & 3));
  d.SilenceWait = 0;  // the silence after an answer is over at the next step
  d.BeepEnabled = 0;
  d.SleepCount = (settings & 16) ? 2 : 0;  // two time-outs in a row put a station to sleep
  const int stations = d.StationCount;
  static const Real48 kTimeOut = Real48FromDouble(1e6);

  TDrvThread thread(line.driver->instance());
  std::string pending;  // bytes on their way to the port
  std::size_t written = 0;
  while (in.Remaining() > 0) {
    switch (in.Byte() % 8) {
      case 0: {
        const std::vector<uint8_t> noise = in.Bytes(in.Byte() % 64);
        pending.append(noise.begin(), noise.end());
        break;
      }
      case 1: {
        // A frame that passes the check byte: LEN, address, letter, data, check.
        const uint8_t which = in.Byte();
        const uint8_t letter = in.Byte();
        const std::vector<uint8_t> body = in.Bytes(in.Byte() % 96);
        std::string frame;
        frame.push_back(static_cast<char>(body.size() + 2));
        const uint8_t address =
            stations > 0 && which < 200 ? d.Stations[which % stations]->Address : d.CentralAddress;
        frame.push_back(static_cast<char>(address));
        frame.push_back(static_cast<char>(letter));
        frame.append(body.begin(), body.end());
        frame.push_back(static_cast<char>(FrameCheck(frame)));
        pending += frame;
        break;
      }
      case 2:
        // What an echoing line returns: the frame just sent, byte for byte.
        pending += line.port.LastWritten();
        break;
      case 3: {
        const std::size_t n = std::min<std::size_t>(in.Byte(), pending.size());
        line.port.Arrive(std::string_view(pending).substr(0, n));
        pending.erase(0, n);
        break;
      }
      case 4:
        thread.CommStep();
        break;
      case 5:
        thread.ExtractDATA();
        break;
      case 6:
        d.AnswerTimer = kTimeOut;
        thread.CommStep();
        d.AnswerTimer = Real48{};
        break;
      case 7: {
        const uint8_t queue = in.Byte();
        const int station = stations > 0 ? 1 + in.Byte() % stations : 1;
        const int32_t type = kRequestTypes[in.Byte() % std::size(kRequestTypes)];
        const uint16_t param = in.Word();
        const std::vector<uint8_t> data = in.Bytes(in.Byte() % 16);
        MemoryBlock* block = nullptr;
        if (type == kReadMemoryBlock || type == kWriteMemoryBlockItem)
          if (MemoryBlockNode* n = d.Stations[station - 1]->MemoryBlockList) block = &n->Block;
        InsertRequest(
            d, (queue & 1) ? d.ReadQueue : d.WriteQueue, static_cast<uint8_t>(station), block,
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), param, type);
        break;
      }
    }
    // Every frame the driver wrote (requests, acknowledgements) passes its check byte.
    if (line.port.FramesWritten() != written) {
      written = line.port.FramesWritten();
      FUZZ_CHECK(FrameCheckValid(line.port.LastWritten()));
    }
    CheckState(d);
  }
  return 0;
}
