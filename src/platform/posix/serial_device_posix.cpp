/*
 * Drives one POSIX terminal device as a serial port. Open takes the device with flock and
 * TIOCEXCL, and Configure then applies a raw termios image built by BuildTermios; rates without a
 * B-constant go through SetArbitraryBaud afterwards. Read, Write and the queue queries act on fd_
 * without blocking and return EBADF, or 0, until Open succeeded. hungUp_ records a hang-up seen by
 * any call, and later calls short-cut to EIO or 0 until Close or Open clears it. A non-blocking
 * self-pipe made in the constructor lets Wake release a thread waiting in WaitForEvent.
 */
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/serial_termios.h"
#include "platform/serial_device.h"

namespace tkdrv::platform {

// Only the listed rates map to constants; any other, such as 14400, gives B0, which Configure
// treats as the signal to call SetArbitraryBaud.
speed_t SpeedConstant(uint32_t baud) {
  switch (baud) {
    case 110:
      return B110;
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
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

// Starting from the device's current image keeps every field that raw mode and the settings do not
// set.
termios BuildTermios(const termios& base, const SerialSettings& settings) {
  termios t = base;
  // Raw: bytes pass unchanged in both directions.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK | IGNPAR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL;
  // Reads return at once with what is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;

  // CSIZE was cleared above, so OR-ing one size is enough; any value but 7 becomes CS8.
  t.c_cflag |= settings.DataBits == 7 ? CS7 : CS8;
  switch (settings.Parity) {
    case SerialParity::None:
      break;
    case SerialParity::Odd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case SerialParity::Even:
      t.c_cflag |= PARENB;
      break;
    // With CMSPAR, PARODD selects a parity bit that is always 1 (Mark); without it the bit is
    // always 0 (Space).
    case SerialParity::Mark:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SerialParity::Space:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  // INPCK was cleared with the raw flags, so parity is checked only when asked and a parity mode
  // is set.
  if (settings.CheckParity && settings.Parity != SerialParity::None) t.c_iflag |= INPCK;
  // Any value other than 1, including 0 or 3, gives two stop bits.
  if (settings.StopBits != 1) t.c_cflag |= CSTOPB;
  switch (settings.Flow) {
    case SerialFlow::None:
      break;
    case SerialFlow::RtsCts:
      t.c_cflag |= CRTSCTS;
      break;
    // The terminal layer has no DSR/DTR handshake: DTR simply stays raised.
    case SerialFlow::DtrDsr:
      break;
    case SerialFlow::XonXoff:
      t.c_iflag |= IXON | IXOFF;
      t.c_cc[VSTART] = 0x11;
      t.c_cc[VSTOP] = 0x13;
      break;
  }
  speed_t speed = SpeedConstant(settings.Baud);
  // B0 leaves the base speed as it was; the arbitrary rate is set later by Configure.
  if (speed != B0) {
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
  }
  return t;
}

SerialDevice::SerialDevice() {
  int fds[2];
  // If pipe2 fails both ends stay -1: Wake then does nothing and WaitForEvent's first poll entry
  // has a negative descriptor, which poll ignores.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
}

SerialDevice::~SerialDevice() {
  Close();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

int SerialDevice::Open(const std::string& path) {
  Close();
  // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the port from becoming
  // this process's controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  if (!isatty(fd)) {
    ::close(fd);
    return ENOTTY;
  }
  // TIOCEXCL refuses further opens by other users; the lock also refuses
  // them to privileged ones, which TIOCEXCL lets through.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere is reported as EBUSY, the code the header promises for a second open.
    int error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return error;
  }
  // The lock taken above already gives exclusivity, so a failure of this ioctl is not treated as
  // an error.
  ioctl(fd, TIOCEXCL);
  fd_ = fd;
  hungUp_ = false;
  return 0;
}

void SerialDevice::Close() {
  if (fd_ < 0) return;
  // The exclusive flag stays on the terminal after this close when someone
  // else keeps it open; drop it so that the port can be opened again.
  ioctl(fd_, TIOCNXCL);
  flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  hungUp_ = false;
}

int SerialDevice::Configure(const SerialSettings& settings) {
  if (fd_ < 0) return EBADF;
  termios current{};
  if (tcgetattr(fd_, &current) != 0) {
    int error = errno;
    CheckHangUp();
    return error;
  }
  // When tcsetattr fails, result keeps that first error even if the retry below succeeds, so the
  // caller still learns what was refused.
  termios wanted = BuildTermios(current, settings);
  int result = 0;
  if (tcsetattr(fd_, TCSANOW, &wanted) != 0) {
    result = errno;
    // A pseudo-terminal forces 8 data bits and no parity and may refuse a
    // request to change them again: keep the rest of the settings.
    termios plain = wanted;
    plain.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR);
    plain.c_cflag |= CS8;
    plain.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (tcsetattr(fd_, TCSANOW, &plain) != 0) CheckHangUp();
  } else {
    // tcsetattr succeeds when any part was taken; check what the device kept.
    termios applied{};
    // Only size, parity and stop bits are compared: a pseudo-terminal that keeps CS8 after CS7 was
    // asked for yields EINVAL here.
    if (tcgetattr(fd_, &applied) == 0 &&
        (applied.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) !=
            (wanted.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB))) {
      result = EINVAL;
    }
  }
  // Runs after tcsetattr, which would otherwise overwrite the termios2 speed; its error is
  // reported only when nothing earlier failed.
  if (SpeedConstant(settings.Baud) == B0) {
    int error = SetArbitraryBaud(fd_, settings.Baud);
    if (error != 0 && result == 0) result = error;
  }
  return result;
}

// The flag is sticky, so once set this returns true without asking the device again.
bool SerialDevice::CheckHangUp() {
  if (fd_ < 0) return false;
  if (hungUp_) return true;
  pollfd p{fd_, 0, 0};
  // poll reports POLLHUP and POLLERR even with no events requested, and a zero timeout makes this
  // a pure check.
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) hungUp_ = true;
  return hungUp_;
}

int32_t SerialDevice::RxWaiting() {
  if (fd_ < 0 || hungUp_) return 0;
  int count = 0;
  if (ioctl(fd_, FIONREAD, &count) != 0) {
    if (errno == EIO) hungUp_ = true;
    return 0;
  }
  return count < 0 ? 0 : count;
}

int32_t SerialDevice::TxWaiting() {
  if (fd_ < 0 || hungUp_) return 0;
  int count = 0;
  if (ioctl(fd_, TIOCOUTQ, &count) != 0) return 0;
  return count < 0 ? 0 : count;
}

int SerialDevice::Write(const void* data, std::size_t size, uint32_t timeoutMs) {
  if (fd_ < 0) return EBADF;
  if (hungUp_) return EIO;
  // Writing and draining share one deadline: with timeoutMs 500 and 300 ms spent writing, the
  // drain loop has at most 200 ms left.
  const uint64_t deadline = MonotonicMs() + timeoutMs;
  auto remaining = [&]() -> int {
    uint64_t now = MonotonicMs();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
  };
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      int error = errno;
      if (error == EIO) hungUp_ = true;
      return error;
    }
    // Reached on EAGAIN or a zero-byte write: wait for room in the queue until the deadline, then
    // try the write again.
    int left = remaining();
    if (left == 0) return ETIMEDOUT;
    pollfd p{fd_, POLLOUT, 0};
    int r = poll(&p, 1, left);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR))) {
      hungUp_ = true;
      return EIO;
    }
  }
  // Wait until the transmit queue has emptied (tcdrain with a time limit).
  while (TxWaiting() > 0) {
    if (remaining() == 0) return ETIMEDOUT;
    SleepMs(1);
  }
  return 0;
}

int SerialDevice::Read(void* data, std::size_t size, std::size_t& count) {
  count = 0;
  if (fd_ < 0) return EBADF;
  if (hungUp_) return EIO;
  if (size == 0) return 0;
  for (;;) {
    // VMIN and VTIME of 0 plus O_NONBLOCK make this read return at once.
    ssize_t n = ::read(fd_, data, size);
    if (n > 0) {
      count = static_cast<std::size_t>(n);
      return 0;
    }
    if (n == 0) {
      // Nothing there, or end of file after the other end hung up.
      CheckHangUp();
      return hungUp_ ? EIO : 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    int error = errno;
    if (error == EIO) hungUp_ = true;
    return error;
  }
}

void SerialDevice::FlushInput() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

void SerialDevice::FlushOutput() {
  if (fd_ >= 0) tcflush(fd_, TCOFLUSH);
}

int SerialDevice::SetLine(int line, bool on) {
  if (fd_ < 0) return EBADF;
  int bits = line == 0 ? TIOCM_RTS : TIOCM_DTR;
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) return errno;
  return 0;
}

int SerialDevice::GetModemLines(ModemLines& lines) {
  if (fd_ < 0) return EBADF;
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return errno;
  lines.Cts = (bits & TIOCM_CTS) != 0;
  lines.Dsr = (bits & TIOCM_DSR) != 0;
  lines.Rlsd = (bits & TIOCM_CD) != 0;
  lines.Ring = (bits & TIOCM_RI) != 0;
  serial_icounter_struct counters{};
  // Where TIOCGICOUNT fails, as on a pseudo-terminal, Breaks stays 0 and BreaksCounted tells the
  // caller it means nothing.
  lines.BreaksCounted = ioctl(fd_, TIOCGICOUNT, &counters) == 0;
  lines.Breaks = lines.BreaksCounted ? static_cast<uint32_t>(counters.brk) : 0;
  return 0;
}

SerialEvents SerialDevice::WaitForEvent(int fd, bool watchInput, int timeoutMs) {
  SerialEvents events;
  // Without watchInput the device entry asks for no events, yet poll still reports a hang-up or
  // error on it; with fd below 0 only the wake pipe is polled.
  pollfd p[2] = {{wakeRead_, POLLIN, 0}, {fd, static_cast<short>(watchInput ? POLLIN : 0), 0}};
  int count = fd >= 0 ? 2 : 1;
  int r = poll(p, static_cast<nfds_t>(count), timeoutMs);
  if (r < 0) {
    // An interrupted wait returns empty events, with no error set.
    if (errno != EINTR) events.Error = errno;
    return events;
  }
  if (p[0].revents & POLLIN) {
    // Every pending wake byte is drained, so several Wake calls before one wait produce a single
    // Woken.
    char drain[64];
    while (::read(wakeRead_, drain, sizeof drain) > 0) {
    }
    events.Woken = true;
  }
  if (count == 2) {
    if (p[1].revents & (POLLHUP | POLLERR)) events.HangUp = true;
    if (p[1].revents & POLLNVAL) events.Error = EBADF;
    if (p[1].revents & POLLIN) events.Input = true;
  }
  return events;
}

void SerialDevice::Wake() {
  if (wakeWrite_ < 0) return;
  char one = 1;
  // The pipe is non-blocking; when it is full the write fails with EAGAIN, and the pipe is
  // readable anyway.
  ssize_t n = ::write(wakeWrite_, &one, 1);
  (void)n;  // a full pipe already wakes the waiter
}

}  // namespace tkdrv::platform
