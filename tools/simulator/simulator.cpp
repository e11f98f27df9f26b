/*
 * Plays stations on one line. A worker thread started by Start polls the line and a wake pipe, and
 * cuts incoming bytes into frames of LEN, LEN bytes and a check byte. It passes each whole frame
 * to the station with its address, then sends the answer, with any injected fault applied, at the
 * emulated byte timing. Every frame in either direction goes through Record, which logs it, counts
 * it and wakes the waiters on changed_. mutex_ guards the stations, faults, frame list and
 * counters that tests read from other threads, while writeMutex_ keeps transmits whole. A line
 * must be opened with OpenPty or OpenDevice before Start, and Close stops the worker first.
 */
#include "simulator/simulator.h"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tksim {

namespace {

// Any rate not listed gives B0, which OpenDevice takes as leaving the device's speed as it is.
speed_t SpeedOf(int baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

std::string WallText(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Milliseconds are taken from the epoch count modulo 1000, because localtime_r resolves only
  // whole seconds.
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

}  // namespace

// A received frame's letter is the byte after an 'L' at index 2, so LEN, address, 'L', 'R', ...
// gives 'R'. A sent frame's letter is the byte after LEN and address. A frame too short for either
// gives '\0'.
char FrameRecord::Letter() const {
  if (direction == Direction::kReceived)
    return bytes.size() > 4 && bytes[2] == 'L' ? bytes[3] : '\0';
  return bytes.size() > 3 ? bytes[2] : '\0';
}

// Baud, answer delay and echo are copied into members so the setters can change them later. A
// maxFrames of 0 is raised to 1, so the frame list always keeps the newest frame.
Simulator::Simulator(SimulatorOptions options) : options_(options) {
  baud_ = options.baud;
  answerDelayMs_ = options.answerDelayMs;
  echo_ = options.echo;
  if (options_.maxFrames == 0) options_.maxFrames = 1;
}

Simulator::~Simulator() {
  Close();
}

// For example, bytes 0x10 0x02 give "10 02", the same format --reply-prefix accepts.
std::string Simulator::Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (i) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string Simulator::OpenPty() {
  // Close stops any running worker and drops the earlier line. On failure the result is empty and
  // LastError says why.
  Close();
  std::lock_guard<std::mutex> lock(mutex_);
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) {
    lastError_ = std::string("posix_openpt: ") + std::strerror(errno);
    return {};
  }
  char name[128];
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
    lastError_ = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
    ::close(m);
    return {};
  }
  // Our own descriptor of the slave: while it is open, the master never reads
  // EIO, even before the driver opens the slave or after it closes it.
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    lastError_ = std::string("open ") + name + ": " + std::strerror(errno);
    ::close(m);
    return {};
  }
  // The settings are shared by both ends: raw, once, before the driver opens
  // the slave, and never again.
  termios t{};
  if (tcgetattr(s, &t) == 0) {
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(s, TCSANOW, &t);
  }
  // The master is nonblocking so that the worker's read after poll never blocks. CLOEXEC keeps
  // child processes from inheriting it.
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  fcntl(m, F_SETFD, FD_CLOEXEC);
  master_ = m;
  slave_ = s;
  path_ = name;
  return path_;
}

bool Simulator::OpenDevice(const std::string& path, int baud) {
  Close();
  std::lock_guard<std::mutex> lock(mutex_);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    lastError_ = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    // CLOCAL ignores the modem lines and CREAD enables the receiver. VMIN and VTIME of 0 make
    // reads return at once.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t sp = SpeedOf(baud);
    if (sp != B0) {
      cfsetispeed(&t, sp);
      cfsetospeed(&t, sp);
    }
    tcsetattr(fd, TCSANOW, &t);
  }
  master_ = fd;
  // A slave_ of -1 marks a device line, so ReleaseExclusive and LineExclusive work on the device
  // descriptor.
  slave_ = -1;
  path_ = path;
  return true;
}

std::string Simulator::Path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

std::string Simulator::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

bool Simulator::ReleaseExclusive() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Exclusive mode belongs to the tty, so the simulator's own slave descriptor can clear the mode
  // the driver set on the slave.
  int fd = slave_ >= 0 ? slave_ : master_;
  return fd >= 0 && ::ioctl(fd, TIOCNXCL) == 0;
}

bool Simulator::LineExclusive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int fd = slave_ >= 0 ? slave_ : master_;
  int excl = 0;
  return fd >= 0 && ::ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0;
}

void Simulator::Close() {
  // Stop runs before mutex_ is taken, because the worker takes mutex_ (in Record, for example) and
  // joining it while holding the lock could hang.
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
  path_.clear();
}

void Simulator::AddStation(const StationConfig& config) {
  StationState st;
  st.config = config;
  InitStation(st);
  std::lock_guard<std::mutex> lock(mutex_);
  // A station already at this address is replaced, together with all its state.
  stations_[config.address] = std::move(st);
}

void Simulator::RemoveStation(uint8_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  stations_.erase(address);
}

std::vector<uint8_t> Simulator::Addresses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> out;
  for (const auto& [a, st] : stations_) out.push_back(a);
  return out;
}

bool Simulator::HasStation(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stations_.count(address) != 0;
}

StationState Simulator::Station(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = stations_.find(address);
  // Returns a copy, and an unknown address gives a default-constructed state.
  return it == stations_.end() ? StationState{} : it->second;
}

void Simulator::Modify(uint8_t address, const std::function<void(StationState&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = stations_.find(address);
  if (it != stations_.end()) change(it->second);
  // Notifies even for an unknown address, because waiters recheck their predicates anyway.
  changed_.notify_all();
}

void Simulator::SetAnimate(uint8_t address, bool animate) {
  Modify(address, [animate](StationState& st) { st.animate = animate; });
}

void Simulator::SendActiveMessage(uint8_t address) {
  Modify(address, [](StationState& st) {
    // Once kMaxPendingRecords records are waiting, further requests are dropped without notice.
    if (st.pendingRecords.size() < StationState::kMaxPendingRecords)
      st.pendingRecords.push_back("H");
  });
}

void Simulator::SendControlError(uint8_t address) {
  Modify(address, [](StationState& st) {
    if (st.pendingRecords.size() < StationState::kMaxPendingRecords)
      st.pendingRecords.push_back("X");
  });
}

void Simulator::SendErrorRecord(uint8_t address, uint8_t code, bool replaceAnswer) {
  Modify(address, [=](StationState& st) {
    std::string rec = std::string("E") + static_cast<char>(code);
    // replaceNextAnswer is one slot, so a second call before the next answer overwrites the first.
    if (replaceAnswer)
      st.replaceNextAnswer = rec;
    else if (st.pendingRecords.size() < StationState::kMaxPendingRecords)
      st.pendingRecords.push_back(rec);
  });
}

void Simulator::InjectFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A fault with a count of 0 or less would never be used, so it is not stored. The list is capped
  // at kMaxFaults.
  if (fault.count > 0 && faults_.size() < kMaxFaults) faults_.push_back(fault);
}

void Simulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

size_t Simulator::PendingFaults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_.size();
}

void Simulator::SetBaud(int baud) {
  // A negative rate is clamped to 0, which ByteTime treats as no timing.
  baud_ = baud < 0 ? 0 : baud;
}
void Simulator::SetEcho(bool echo) {
  echo_ = echo;
}

void Simulator::SetAnswerDelay(int ms) {
  answerDelayMs_ = ms < 0 ? 0 : ms;
}

Clock::duration Simulator::ByteTime() const {
  int baud = baud_;
  if (baud <= 0) return Clock::duration::zero();
  // Ten bits per byte: 10^10 ns / baud. At 9600 Bd this is 1,041,666 ns, and at 115200 Bd it is
  // 86,805 ns.
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(10'000'000'000LL / baud));
}

bool Simulator::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Calling Start again while running does nothing and reports success.
  if (running_) return true;
  if (master_ < 0) {
    lastError_ = "no line open";
    return false;
  }
  int fds[2];
  // The pipe is a wake channel: Stop writes one byte to it, so the worker's poll returns even when
  // its timeout is infinite.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    lastError_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  stop_ = false;
  running_ = true;
  // Receive state left from an earlier run is cleared, so old bytes never join new ones.
  rxBuffer_.clear();
  expectedReply_.clear();
  replyMatched_ = 0;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Simulator::Stop() {
  if (!thread_.joinable()) return;
  // stop_ is set before the wake byte is written, so the worker sees it as soon as poll returns.
  // The pipe is closed only after the join, so the worker never polls a closed descriptor.
  stop_ = true;
  if (wakeWrite_ >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &c, 1);
  }
  thread_.join();
  running_ = false;
  ::close(wakeRead_);
  ::close(wakeWrite_);
  wakeRead_ = wakeWrite_ = -1;
  // Waiters blocked in the Wait methods re-evaluate their predicates after the stop.
  changed_.notify_all();
}

// Sleeping alone wakes tens of microseconds late (timer slack, scheduling),
// which at 115200 Bd is most of a byte time: the last stretch before a due
// time is spun instead, so that answers start and end when the line's timing
// says (to a few microseconds) and the latencies measured across the line
// are the other end's.
constexpr auto kSpinWindow = std::chrono::microseconds(80);

void Simulator::WaitUntil(Clock::time_point when) const {
  for (;;) {
    const Clock::duration left = when - Clock::now();
    if (left <= Clock::duration::zero() || stop_) return;
    // Sleeps in steps of at most 20 ms, so stop_ is seen within about that time even during a long
    // late-answer fault. With 5 ms left, it sleeps 4.92 ms and then spins.
    if (left > kSpinWindow)
      std::this_thread::sleep_for(
          std::min<Clock::duration>(left - kSpinWindow, std::chrono::milliseconds(20)));
  }
}

void Simulator::Run() {
#ifdef __linux__
  // Timed sleeps of this thread end when asked, not up to 50 µs later.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  char buf[4096];
  while (!stop_) {
    // With nothing partial, poll waits without limit. Otherwise it waits until frameGapMs after
    // the last byte, plus 1 ms so the gap has surely passed: with a 20 ms gap and a last byte 5 ms
    // ago, it waits 16 ms.
    int timeout = -1;
    if (!rxBuffer_.empty() || replyMatched_ > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      rxLast_ + std::chrono::milliseconds(options_.frameGapMs) - Clock::now())
                      .count();
      timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int r = ::poll(fds, 2, timeout);
    if (stop_) break;
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[0].revents & POLLIN)) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        const Clock::time_point when = Clock::now();
        // An echoing line: the bytes come back before the station can answer.
        if (echo_) Transmit(std::string(buf, static_cast<size_t>(n)), "echo", -1, false);
        HandleInput(std::string(buf, static_cast<size_t>(n)), when);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // A device that went away: don't spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } else if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A wrapped reply that was only partly matched before silence is handed to ordinary framing.
    // The check below then drops it as an incomplete frame.
    if (replyMatched_ > 0 && rxBuffer_.empty() &&
        Clock::now() - rxLast_ >= std::chrono::milliseconds(options_.frameGapMs)) {
      rxBuffer_ = expectedReply_.substr(0, replyMatched_);
      expectedReply_.clear();
      replyMatched_ = 0;
    }
    // After frameGapMs of silence, a partial frame is recorded as invalid and discarded, so the
    // next byte starts a new frame.
    if (!rxBuffer_.empty() &&
        Clock::now() - rxLast_ >= std::chrono::milliseconds(options_.frameGapMs)) {
      FrameRecord rec;
      rec.direction = Direction::kReceived;
      rec.bytes = rxBuffer_;
      rec.start = rxStart_;
      rec.end = rxLast_;
      rec.valid = false;
      rec.note = "incomplete frame dropped after silence";
      Record(std::move(rec));
      rxBuffer_.clear();
    }
  }
}

void Simulator::HandleInput(const std::string& input, Clock::time_point when) {
  // Bytes that waited in the buffer while a frame was handled count as
  // arriving when they are looked at again, for the silence check.
  Clock::time_point seen = when;
  // The input is copied so that bytes matched against the reply can be put back into it.
  std::string bytes = input;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    // While a wrapped reply (prefix, echoed frame, suffix) is awaited and no ordinary frame is
    // under way, bytes are matched against it one by one.
    if (!expectedReply_.empty() && rxBuffer_.empty()) {
      if (c == expectedReply_[replyMatched_]) {
        if (replyMatched_ == 0) rxStart_ = when;
        rxLast_ = seen;
        if (++replyMatched_ == expectedReply_.size()) AcceptWrappedReply(rxStart_, seen);
        continue;
      }
      // Not the reply: what matched so far goes through the ordinary framing.
      bytes.insert(i, expectedReply_.substr(0, replyMatched_));
      expectedReply_.clear();
      replyMatched_ = 0;
      c = bytes[i];
    }
    if (rxBuffer_.empty()) rxStart_ = when;
    rxBuffer_.push_back(c);
    rxLast_ = seen;
    // LEN 4 needs 6 bytes: LEN, four bytes, then the check byte.
    size_t need = static_cast<uint8_t>(rxBuffer_[0]) + 2u;
    if (rxBuffer_.size() == need) {
      std::string frame;
      frame.swap(rxBuffer_);
      // The frame ends when it would have finished on a timed line, but never before it was read.
      // At 9600 Bd, a 6-byte frame ends about 6.25 ms after its start.
      Clock::time_point end = rxStart_ + ByteTime() * static_cast<int>(need);
      if (end < when) end = when;
      ProcessFrame(frame, rxStart_, end);
      if (stop_) return;
      // On a timed line the next frame cannot begin before this one ended.
      when = std::max(when, end);
      // ProcessFrame may have waited and transmitted, so the remaining bytes count from now.
      seen = Clock::now();
    }
  }
}

void Simulator::AcceptWrappedReply(Clock::time_point start, Clock::time_point end) {
  const std::string reply = expectedReply_;
  const std::string echo =
      reply.substr(options_.replyPrefix.size(),
                   reply.size() - options_.replyPrefix.size() - options_.replySuffix.size());
  expectedReply_.clear();
  replyMatched_ = 0;
  FrameRecord rec;
  rec.direction = Direction::kReceived;
  rec.bytes = reply;
  rec.start = start;
  rec.end = end;
  rec.note = "acknowledgement with prefix/suffix";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [address, st] : stations_) {
      if (!st.awaitingAck.empty() && st.awaitingAck == echo) {
        ++st.acknowledgements;
        st.awaitingAck.clear();
        rec.station = address;
      }
    }
  }
  // Record takes mutex_ itself, so it is called outside the lock.
  Record(std::move(rec));
  std::lock_guard<std::mutex> lock(mutex_);
  ++handledCount_;
  changed_.notify_all();
}

// Called with mutex_ held. The first fault whose station is negative or matches is used: its count
// is decremented and it is removed at zero, so a count of 3 affects three answers.
std::optional<Fault> Simulator::TakeFault(int station) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->station >= 0 && it->station != station) continue;
    Fault f = *it;
    if (--it->count <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// Gives the highest address with no station, searching down from 254. It gives 255 only when every
// address from 0 to 254 is taken.
int Simulator::UnusedAddress() const {
  for (int a = 254; a >= 0; --a)
    if (!stations_.count(static_cast<uint8_t>(a))) return a;
  return 255;
}

void Simulator::ProcessFrame(const std::string& frame, Clock::time_point start,
                             Clock::time_point end) {
  FrameRecord rec;
  rec.direction = Direction::kReceived;
  rec.bytes = frame;
  rec.start = start;
  rec.end = end;
  uint8_t check = static_cast<uint8_t>(frame.back());
  if (XorOf(frame.substr(0, frame.size() - 1)) != check || frame.size() < 3) {
    rec.valid = false;
    // A 2-byte frame (LEN 0) is reported as empty. Neither case gets an answer or raises
    // handledCount_.
    rec.note = frame.size() < 3 ? "empty frame" : "check byte wrong, ignored";
    Record(std::move(rec));
    return;
  }
  const uint8_t address = static_cast<uint8_t>(frame[1]);
  rec.station = address;
  Reply reply;
  std::optional<Fault> fault;
  int strangerAddress = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stations_.find(address);
    if (it == stations_.end()) {
      reply.note = "for no station here, ignored";
    } else {
      reply = HandleFrame(it->second, frame);
      // A fault is taken only when the station answers, so it waits for that station's next
      // answered request.
      if (reply.answer) fault = TakeFault(address);
      // When this answer is the frame the station awaits an acknowledgement for, and a prefix or
      // suffix is set, expectedReply_ is armed to catch the driver's wrapped echo.
      if (reply.answer && !it->second.awaitingAck.empty() &&
          it->second.awaitingAck == MakeFrame(reply.payload) &&
          !(options_.replyPrefix.empty() && options_.replySuffix.empty())) {
        expectedReply_ = options_.replyPrefix + it->second.awaitingAck + options_.replySuffix;
        replyMatched_ = 0;
      }
    }
    // Computed under the lock for the kUnknownAddress fault.
    strangerAddress = UnusedAddress();
  }
  rec.note = reply.note;
  // The request is recorded before the answer goes out, so the log keeps the line's order.
  Record(std::move(rec));

  if (reply.answer) {
    // The answer is not due before the request has ended on a timed line, and it is delayed
    // further by the answer delay.
    Clock::time_point due =
        std::max(Clock::now(), end) + std::chrono::milliseconds(static_cast<int>(answerDelayMs_));
    std::string out = MakeFrame(reply.payload);
    std::string note = "answer";
    bool valid = true;
    bool send = true;
    if (fault) {
      switch (fault->kind) {
        case FaultKind::kNoAnswer:
          send = false;
          note = "fault: no answer";
          break;
        case FaultKind::kBadCheck:
          // XOR with a nonzero value always changes the check byte, so the answer never verifies.
          out.back() = static_cast<char>(out.back() ^ 0x5A);
          valid = false;
          note = "fault: wrong check byte";
          break;
        case FaultKind::kTruncated: {
          // A negative keepBytes keeps half the frame, so 9 bytes become 4. A keepBytes above the
          // size keeps the whole frame.
          size_t keep = fault->keepBytes < 0
                            ? out.size() / 2
                            : std::min(out.size(), static_cast<size_t>(fault->keepBytes));
          out.resize(keep);
          valid = false;
          note = "fault: frame cut short";
          break;
        }
        case FaultKind::kGarbage:
          out += fault->garbage;
          valid = false;
          note = "fault: garbage after the frame";
          break;
        case FaultKind::kLate:
          due += std::chrono::milliseconds(fault->delayMs);
          note = "fault: late answer";
          break;
        case FaultKind::kUnknownAddress: {
          std::string p = reply.payload;
          // The first payload byte is replaced with fault->address when one is given, otherwise
          // with the highest address that has no station.
          p[0] = static_cast<char>(fault->address >= 0 ? fault->address : strangerAddress);
          out = MakeFrame(p);
          note = "fault: answer from an unknown address";
          break;
        }
        case FaultKind::kLengthAbove253: {
          std::string p = reply.payload;
          // The payload is padded or cut to the fault's length and the check byte is recomputed,
          // so only the length is out of range.
          p.resize(fault->length, '\0');
          std::string f;
          f.push_back(static_cast<char>(fault->length));
          f += p;
          f.push_back(static_cast<char>(XorOf(f)));
          out = f;
          valid = false;
          note = "fault: length byte above 253";
          break;
        }
      }
    }
    // Wait for the answer's time, but stay responsive to Stop().
    WaitUntil(due);
    // An answer due after Stop began is not sent.
    if (send && !stop_) Transmit(out, note, address, valid);
    if (!send) {
      FrameRecord silent;
      silent.direction = Direction::kSent;
      silent.start = silent.end = Clock::now();
      silent.valid = false;
      silent.station = address;
      silent.note = note;
      // Not a frame on the line: only noted in the text log.
      if (options_.log) {
        std::lock_guard<std::mutex> lock(mutex_);
        *options_.log << WallText(std::chrono::system_clock::now()) << " -- station "
                      << int(address) << ": " << note << "\n";
        options_.log->flush();
      }
    }
  }
  // handledCount_ counts each frame with a good check, for a station or not, plus each accepted
  // wrapped reply. WaitForReceived waits on this count.
  std::lock_guard<std::mutex> lock(mutex_);
  ++handledCount_;
  changed_.notify_all();
}

void Simulator::WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !stop_) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 20);
    } else {
      // Any other write error, or a stop, drops the bytes that remain.
      break;
    }
  }
}

void Simulator::Transmit(const std::string& bytes, const std::string& note, int station,
                         bool valid) {
  // Keeps echoes, answers and raw writes from interleaving on the line.
  std::lock_guard<std::mutex> wlock(writeMutex_);
  FrameRecord rec;
  rec.direction = Direction::kSent;
  rec.bytes = bytes;
  rec.station = station;
  rec.valid = valid;
  rec.note = note;
  rec.start = Clock::now();
  Clock::duration bt = ByteTime();
  rec.end = rec.start + bt * static_cast<int>(bytes.size());
  // Logged before the bytes go out, so whoever reads them finds the record.
  Record(rec);
  if (bt == Clock::duration::zero()) {
    WriteAll(bytes);
    return;
  }
  // A byte reaches the other end when its ten bits have passed: byte i is
  // handed over at start + (i + 1) byte times. Bytes inside the frame may go
  // a little late (those due by then go together); the last one goes on time.
  size_t written = 0;
  while (written < bytes.size() && !stop_) {
    const Clock::time_point next = rec.start + bt * static_cast<int>(written + 1);
    // Only the last byte gets WaitUntil's spin-accurate wait, so the frame's end is exact.
    if (written + 1 == bytes.size())
      WaitUntil(next);
    else
      std::this_thread::sleep_until(next);
    auto elapsed = Clock::now() - rec.start;
    // Counts the bytes whose time has passed. At 115200 Bd (86.8 µs per byte), waking 200 µs after
    // the start gives 2, so two bytes are written together.
    size_t due = std::min(bytes.size(), static_cast<size_t>(elapsed / bt));
    if (due > written) {
      WriteAll(bytes.substr(written, due - written));
      written = due;
    }
  }
}

void Simulator::WriteRaw(const std::string& bytes) {
  if (master_ < 0) return;
  // Raw bytes are recorded as invalid and with no station.
  Transmit(bytes, "raw bytes", -1, false);
}

void Simulator::Record(FrameRecord rec) {
  rec.wallTime = std::chrono::system_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (options_.log) {
    *options_.log << WallText(rec.wallTime)
                  << (rec.direction == Direction::kReceived ? " RX " : " TX ") << Hex(rec.bytes);
    if (options_.verbose || !rec.valid) *options_.log << "   [" << rec.note << "]";
    *options_.log << "\n";
    options_.log->flush();
  }
  // Every sent record is counted, but a received frame only when it is valid.
  if (rec.direction == Direction::kSent)
    ++sentCount_;
  else if (rec.valid)
    ++receivedCount_;
  frames_.push_back(std::move(rec));
  while (frames_.size() > options_.maxFrames) frames_.pop_front();
  changed_.notify_all();
}

std::vector<FrameRecord> Simulator::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {frames_.begin(), frames_.end()};
}

std::vector<FrameRecord> Simulator::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FrameRecord> out;
  for (const FrameRecord& f : frames_)
    if (f.direction == Direction::kReceived && f.valid) out.push_back(f);
  return out;
}

std::vector<FrameRecord> Simulator::Sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FrameRecord> out;
  for (const FrameRecord& f : frames_)
    if (f.direction == Direction::kSent) out.push_back(f);
  return out;
}

void Simulator::ClearFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.clear();
  receivedCount_ = sentCount_ = handledCount_ = 0;
}

// Waits on handledCount_, not receivedCount_. ClearFrames resets the count, so it is measured from
// the last clear.
bool Simulator::WaitForReceived(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return handledCount_ >= count; });
}

bool Simulator::WaitForSent(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sentCount_ >= count; });
}

bool Simulator::WaitForStation(uint8_t address,
                               const std::function<bool(const StationState&)>& pred,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // pred runs with mutex_ held, so it must not call any Simulator method that takes the lock.
  return changed_.wait_for(lock, timeout, [&] {
    auto it = stations_.find(address);
    return it != stations_.end() && pred(it->second);
  });
}

bool Simulator::WaitForFrame(const std::function<bool(const FrameRecord&)>& pred,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Scans every kept frame, including frames recorded before the call.
  return changed_.wait_for(lock, timeout, [&] {
    for (const FrameRecord& f : frames_)
      if (pred(f)) return true;
    return false;
  });
}

}  // namespace tksim
