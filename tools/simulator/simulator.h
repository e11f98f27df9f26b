// Station simulator: plays any number of telemetry stations on one line (a
// pseudo-terminal it creates, or a serial device it is given), answers the
// driver's requests with changing data, keeps what the driver writes, and can
// misbehave on request (no answer, broken frames, late answers, ...).
//
//   tksim::Simulator sim;
//   std::string path = sim.OpenPty();       // the driver opens `path`
//   sim.AddStation(cfg);
//   sim.Start();
//   ... sim.WaitForReceived(n, timeout); sim.Received(); sim.Sent();
//   ... sim.Station(5).binaryOutputs ...
//   sim.InjectFault({tksim::FaultKind::kNoAnswer});
//   sim.Stop();
//
// All public functions are thread-safe. The line is served by one thread of
// the simulator's own, between Start() and Stop().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "simulator/station.h"

namespace tksim {

using Clock = std::chrono::steady_clock;

enum class Direction { kReceived, kSent };

// One frame (or a run of bytes that did not make a frame) seen on the line.
struct FrameRecord {
  Direction direction = Direction::kReceived;
  std::string bytes;
  Clock::time_point start;  // first byte (received: when it arrived; sent: when writing began)
  Clock::time_point end;    // last byte, including the emulated line time at the set baud rate
  std::chrono::system_clock::time_point wallTime;  // for the log
  bool valid = true;  // received: length and check byte right; sent: a well-formed frame
  int station = -1;   // address of the station concerned, -1 when none
  std::string note;

  // The request letter of a received request (the byte after "L", e.g. 'B'),
  // or the first record letter of a sent answer; 0 when there is none.
  char Letter() const;
};

enum class FaultKind {
  kNoAnswer,        // the station stays silent
  kBadCheck,        // the check byte of the answer is wrong
  kTruncated,       // only the first `keepBytes` bytes of the answer are sent
  kGarbage,         // `garbage` bytes are sent right after the answer
  kLate,            // the answer is sent `delayMs` milliseconds late
  kUnknownAddress,  // the answer carries `address` (default: one that no station has)
  kLengthAbove253,  // LEN byte `length` (default FEh), then LEN + 1 bytes (answer, padding, XOR)
};

struct Fault {
  FaultKind kind = FaultKind::kNoAnswer;
  int station = -1;    // address of the station whose answers it spoils; -1 any station
  int count = 1;       // number of answers it spoils
  int delayMs = 500;   // kLate
  int keepBytes = -1;  // kTruncated; -1: half the frame
  std::string garbage = std::string("\x55\xAA\x00", 3);  // kGarbage
  int address = -1;                                      // kUnknownAddress
  uint8_t length = 0xFE;                                 // kLengthAbove253
};

struct SimulatorOptions {
  int baud = 0;           // 0: no byte timing; else 10 bits per byte at this rate
  int answerDelayMs = 0;  // turnaround time of a station after a request
  // The line gives back every byte the driver sends, at once, before any
  // answer (a two-wire RS-485 adapter that hears its own transmitter).
  bool echo = false;
  // Bytes the driver puts before and after its replies to "H"/"X" answers (its
  // PREFIX and SUFFIX settings); such a reply is recognised with them.
  std::string replyPrefix;
  std::string replySuffix;
  int frameGapMs = 200;         // a frame not completed within this silence is dropped
  size_t maxFrames = 10000;     // frame log cap (oldest dropped)
  std::ostream* log = nullptr;  // optional text log of every frame
  bool verbose = false;         // log notes too
};

class Simulator {
 public:
  explicit Simulator(SimulatorOptions options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Creates a pseudo-terminal, sets it raw and returns the path of its slave,
  // which the driver opens. Empty on failure (see LastError()).
  std::string OpenPty();
  // Opens a serial device instead (raw, 8N1, at the given baud rate).
  bool OpenDevice(const std::string& path, int baud);
  std::string Path() const;
  std::string LastError() const;

  // The driver opens its port exclusively (TIOCEXCL). Because the simulator
  // keeps the slave open, that mode outlives the driver's close, and a
  // non-root driver could not open the line again: clear it before a driver
  // reopens the line. LineExclusive() tells whether the mode is set.
  bool ReleaseExclusive();
  bool LineExclusive() const;

  // Stations. Adding a station whose address is taken replaces it.
  void AddStation(const StationConfig& config);
  void RemoveStation(uint8_t address);
  std::vector<uint8_t> Addresses() const;
  bool HasStation(uint8_t address) const;
  // A copy of the station's current state (default-constructed when unknown).
  StationState Station(uint8_t address) const;
  // Runs `change` on the station's state under the simulator's lock.
  void Modify(uint8_t address, const std::function<void(StationState&)>& change);
  void SetAnimate(uint8_t address, bool animate);

  // Things a station says of its own accord, in its next answer.
  void SendActiveMessage(uint8_t address);  // appends "H"; the driver echoes the answer back
  void SendControlError(uint8_t address);   // appends "X"
  // "E" with the code; replaceAnswer: the next answer is only the "E" record.
  void SendErrorRecord(uint8_t address, uint8_t code, bool replaceAnswer = true);

  void InjectFault(const Fault& fault);
  void ClearFaults();
  size_t PendingFaults() const;

  void SetBaud(int baud);
  void SetAnswerDelay(int ms);
  void SetEcho(bool echo);

  bool Start();
  void Stop();
  // Stops and closes the line; the driver's side of a pseudo-terminal is hung up.
  void Close();
  bool Running() const { return running_; }

  // Writes raw bytes to the line from the simulator's side (e.g. a frame that
  // arrives although nobody asked).
  void WriteRaw(const std::string& bytes);

  // The frame log.
  std::vector<FrameRecord> Frames() const;
  std::vector<FrameRecord> Received() const;  // valid received frames only
  std::vector<FrameRecord> Sent() const;
  void ClearFrames();
  // Waits until at least `count` valid frames have been received (counted
  // since the last ClearFrames) and all answers to them are out.
  bool WaitForReceived(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until at least `count` frames (well-formed or not) have been sent.
  bool WaitForSent(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `pred` holds for the station's state (checked after every frame).
  bool WaitForStation(uint8_t address, const std::function<bool(const StationState&)>& pred,
                      std::chrono::milliseconds timeout) const;
  // Waits until some frame in the log satisfies `pred`.
  bool WaitForFrame(const std::function<bool(const FrameRecord&)>& pred,
                    std::chrono::milliseconds timeout) const;

  static std::string Hex(const std::string& bytes);

 private:
  void Run();
  void HandleInput(const std::string& bytes, Clock::time_point when);
  void AcceptWrappedReply(Clock::time_point start, Clock::time_point end);
  void ProcessFrame(const std::string& frame, Clock::time_point start, Clock::time_point end);
  void Transmit(const std::string& bytes, const std::string& note, int station, bool valid);
  void Record(FrameRecord rec);
  void WriteAll(const std::string& bytes);
  Clock::duration ByteTime() const;
  void WaitUntil(Clock::time_point when) const;
  std::optional<Fault> TakeFault(int station);
  int UnusedAddress() const;

  static constexpr size_t kMaxFaults = 1000;

  SimulatorOptions options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<uint8_t, StationState> stations_;
  std::deque<Fault> faults_;
  std::deque<FrameRecord> frames_;
  size_t receivedCount_ = 0;  // valid frames received since ClearFrames
  size_t sentCount_ = 0;
  size_t handledCount_ = 0;  // received frames fully handled (answer out)
  std::string path_;
  std::string lastError_;

  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> baud_{0};
  std::atomic<int> answerDelayMs_{0};
  std::atomic<bool> echo_{false};
  std::mutex writeMutex_;

  // Receive state, used by the line thread only.
  std::string rxBuffer_;
  Clock::time_point rxStart_;
  Clock::time_point rxLast_;
  std::string expectedReply_;  // prefix + echo + suffix awaited after an "H"/"X" answer
  size_t replyMatched_ = 0;
};

}  // namespace tksim
