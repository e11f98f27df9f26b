// The serial port component over a pseudo-terminal, and the termios image
// built from its properties.
#include "engine/serial.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/com_devices.h"
#include "platform/posix/serial_termios.h"
#include "serial_pty.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using platform::SerialFlow;
using platform::SerialParity;
using platform::SerialSettings;
using test::FromHex;
using test::PtyLine;
using test::WaitFor;

using Clock = std::chrono::steady_clock;
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------
// The termios image

struct TermiosCase {
  const char* name;
  SerialSettings settings;
  tcflag_t size;
  tcflag_t parity;  // PARENB | PARODD | CMSPAR bits expected
  bool twoStops;
  bool inputCheck;
  bool rtsCts;
  bool xonXoff;
};

TEST(SerialTermios, BuildsLineSettingsFromProperties) {
  const tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
  const TermiosCase cases[] = {
      {"8N1",
       {9600, 8, SerialParity::None, 1, SerialFlow::None, true},
       CS8,
       0,
       false,
       false,
       false,
       false},
      {"8E1",
       {9600, 8, SerialParity::Even, 1, SerialFlow::None, true},
       CS8,
       PARENB,
       false,
       true,
       false,
       false},
      {"7O2",
       {9600, 7, SerialParity::Odd, 2, SerialFlow::None, true},
       CS7,
       PARENB | PARODD,
       true,
       true,
       false,
       false},
      {"8M1",
       {9600, 8, SerialParity::Mark, 1, SerialFlow::None, true},
       CS8,
       PARENB | PARODD | CMSPAR,
       false,
       true,
       false,
       false},
      {"7S1",
       {9600, 7, SerialParity::Space, 1, SerialFlow::None, true},
       CS7,
       PARENB | CMSPAR,
       false,
       true,
       false,
       false},
      {"8E1 unchecked",
       {9600, 8, SerialParity::Even, 1, SerialFlow::None, false},
       CS8,
       PARENB,
       false,
       false,
       false,
       false},
      {"RTS/CTS",
       {9600, 8, SerialParity::None, 1, SerialFlow::RtsCts, true},
       CS8,
       0,
       false,
       false,
       true,
       false},
      {"DTR/DSR",
       {9600, 8, SerialParity::None, 1, SerialFlow::DtrDsr, true},
       CS8,
       0,
       false,
       false,
       false,
       false},
      {"XON/XOFF",
       {9600, 8, SerialParity::None, 1, SerialFlow::XonXoff, true},
       CS8,
       0,
       false,
       false,
       false,
       true},
  };
  // A cooked terminal with everything the raw image must remove.
  termios cooked{};
  cooked.c_iflag = ICRNL | IXON | IXANY | ISTRIP | BRKINT | PARMRK | IGNPAR;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
  cooked.c_cc[VMIN] = 1;
  cooked.c_cc[VTIME] = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    termios t = platform::BuildTermios(cooked, c.settings);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & kParityBits, c.parity);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.inputCheck);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonXoff);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonXoff);
    if (c.xonXoff) {
      EXPECT_EQ(t.c_cc[VSTART], 0x11);
      EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    }
    // Raw and immediate in every case.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXANY | ISTRIP | BRKINT | PARMRK | IGNPAR), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
  }
}

TEST(SerialTermios, SpeedConstants) {
  EXPECT_EQ(platform::SpeedConstant(110), B110);
  EXPECT_EQ(platform::SpeedConstant(19200), B19200);
  EXPECT_EQ(platform::SpeedConstant(57600), B57600);
  EXPECT_EQ(platform::SpeedConstant(115200), B115200);
  // Accepted rates without a constant of their own go through termios2.
  EXPECT_EQ(platform::SpeedConstant(14400), B0);
  EXPECT_EQ(platform::SpeedConstant(56000), B0);
  EXPECT_EQ(platform::SpeedConstant(256000), B0);
}

// ---------------------------------------------------------------------------
// Properties and limits

TEST(Serial, DefaultsWhileClosed) {
  TSerial s;
  EXPECT_EQ(s.Port(), 1);
  EXPECT_EQ(s.Baudrate(), 9600);
  EXPECT_EQ(s.Parity(), paNone);
  EXPECT_EQ(s.DataBits(), d7bit);
  EXPECT_EQ(s.StopBits(), st1bit);
  EXPECT_EQ(s.RxQueueSize(), 1024);
  EXPECT_EQ(s.TxQueueSize(), 1024);
  EXPECT_EQ(s.FlowMode(), fcNone);
  EXPECT_TRUE(s.CheckParity());
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(s.RxWaiting(), 0);
  EXPECT_EQ(s.TxWaiting(), 0);
  uint8_t bytes[4] = {};
  EXPECT_EQ(s.Read(bytes, sizeof bytes), 0);
  EXPECT_FALSE(s.Write("x"));
  EXPECT_NE(s.ErrorCode(), 0);
}

TEST(Serial, AcceptsOnlyListedRates) {
  TSerial s;
  for (int32_t rate : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600,
                       115200, 128000, 256000}) {
    s.SetBaudrate(rate);
    EXPECT_EQ(s.Baudrate(), rate);
  }
  s.SetBaudrate(19200);
  for (int32_t rate : {12345, 0, -9600, 49664, 230400, 9601}) {
    s.SetBaudrate(rate);
    EXPECT_EQ(s.Baudrate(), 19200) << rate;
  }
}

TEST(Serial, WriteTimeLimit) {
  struct {
    std::size_t length;
    int32_t rate;
    uint32_t ms;
  } cases[] = {
      {20, 9600, 500},     // 40 ms, the floor applies
      {200, 1200, 3200},   // 16 ms per byte
      {1000, 9600, 2000},  // 2 ms per byte
      {255, 110, 46155},   // 181 ms per byte
      {255, 38400, 500},   // 0 ms per byte from 38400 Bd on
      {0, 9600, 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteTimeLimitMs(c.length, c.rate), c.ms) << c.length << " @ " << c.rate;
  }
}

TEST(Serial, PortZeroDoesNotOpen) {
  TSerial s;
  s.SetPort(0);
  s.SetActive(true);
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(s.ErrorCode(), ENODEV);
}

TEST(Serial, MissingDeviceDoesNotOpen) {
  platform::SetComDevicePath(7, "/nonexistent/tkdrv-serial-test");
  TSerial s;
  s.SetPort(7);
  s.SetActive(true);
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(s.ErrorCode(), ENOENT);
  EXPECT_EQ(s.RxWaiting(), 0);
  platform::SetComDevicePath(7, nullptr);
}

// ---------------------------------------------------------------------------
// Over a pseudo-terminal

class SerialPty : public ::testing::Test {
 protected:
  static constexpr uint8_t kCom = 5;
  void SetUp() override {
    line = std::make_unique<PtyLine>(kCom);
    ASSERT_TRUE(line->ok());
    serial.SetPort(kCom);
  }
  void TearDown() override { serial.SetActive(false); }

  speed_t LineSpeed() const {
    termios t{};
    tcgetattr(line->slaveFd(), &t);
    return cfgetospeed(&t);
  }

  std::unique_ptr<PtyLine> line;
  TSerial serial;
};

TEST_F(SerialPty, WritesAndReadsBytes) {
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  const std::string frame = FromHex("04 05 4C 42 03 0C 00 FF 11 13");
  EXPECT_TRUE(serial.Write(frame));
  EXPECT_EQ(line->Receive(frame.size()), frame);

  line->Send(FromHex("00 7F 80 FF 0D"));
  ASSERT_TRUE(WaitFor([&] { return serial.RxWaiting() == 5; }));
  // One read takes what waits, no more, and does not wait for the rest.
  uint8_t bytes[16] = {};
  ASSERT_EQ(serial.Read(bytes, 3), 3);
  ASSERT_EQ(serial.Read(bytes + 3, sizeof bytes - 3), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 5), FromHex("00 7F 80 FF 0D"));
  EXPECT_EQ(serial.RxWaiting(), 0);
  EXPECT_EQ(serial.TxWaiting(), 0);
}

TEST_F(SerialPty, ReadReturnsAtOnceWhenNothingWaits) {
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  uint8_t bytes[8] = {};
  int32_t errorBefore = serial.ErrorCode();  // a pty refuses 7 data bits: EINVAL
  for (int i = 0; i < 20; ++i) EXPECT_EQ(serial.Read(bytes, sizeof bytes), 0);
  EXPECT_EQ(serial.ErrorCode(), errorBefore);  // an empty queue is no error
}

TEST_F(SerialPty, SecondOpenOfTheSameDeviceFails) {
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  TSerial other;
  other.SetPort(kCom);
  other.SetActive(true);
  EXPECT_FALSE(other.Active());
  EXPECT_EQ(other.ErrorCode(), EBUSY);
  // The terminal is marked exclusive while open (refusing other users'
  // opens), and the mark is dropped on closing: it would outlive the close
  // while someone else still holds the terminal, refusing every reopen.
  int exclusive = -1;
  ASSERT_EQ(ioctl(line->slaveFd(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  // Once the first one closed, the device is free again.
  serial.SetActive(false);
  ASSERT_EQ(ioctl(line->slaveFd(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  other.SetActive(true);
  EXPECT_TRUE(other.Active());
  other.SetActive(false);
}

TEST_F(SerialPty, ReopensAfterClosing) {
  for (int i = 0; i < 3; ++i) {
    serial.SetActive(true);
    ASSERT_TRUE(serial.Active()) << i << " errno " << serial.ErrorCode();
    serial.SetActive(false);
    EXPECT_FALSE(serial.Active());
    EXPECT_EQ(serial.RxWaiting(), 0);
    EXPECT_EQ(serial.TxWaiting(), 0);
  }
}

TEST_F(SerialPty, RateChangeOnAnOpenPortReopensWithTheNewRate) {
  serial.SetDataBits(d8bit);
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  EXPECT_EQ(LineSpeed(), B9600);
  serial.SetBaudrate(12345);
  EXPECT_EQ(serial.Baudrate(), 9600);
  EXPECT_EQ(LineSpeed(), B9600);
  serial.SetBaudrate(19200);
  EXPECT_TRUE(serial.Active());
  EXPECT_EQ(LineSpeed(), B19200);
  // Still usable after the reopen.
  EXPECT_TRUE(serial.Write("ok"));
  EXPECT_EQ(line->Receive(2), "ok");
}

TEST_F(SerialPty, RateWithoutTermiosConstantIsSet) {
  serial.SetDataBits(d8bit);
  serial.SetBaudrate(14400);
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  EXPECT_EQ(serial.ErrorCode(), 0);
  EXPECT_TRUE(serial.Write("z"));
  EXPECT_EQ(line->Receive(1), "z");
}

TEST_F(SerialPty, ParitySettingsThatAPtyRefusesStillOpen) {
  // A pseudo-terminal forces 8 data bits without parity; every setting must
  // still give an open, working port, also when reopened with the same one.
  const struct {
    eDataBits bits;
    eParity parity;
    eStopBits stop;
  } cases[] = {{d8bit, paEven, st1bit},
               {d7bit, PaOdd, st2bit},
               {d8bit, paMark, st1bit},
               {d8bit, paSpace, st1bit},
               {d8bit, paEven, st1bit}};
  for (const auto& c : cases) {
    serial.SetDataBits(c.bits);
    serial.SetParity(c.parity);
    serial.SetStopBits(c.stop);
    for (int round = 0; round < 2; ++round) {
      serial.SetActive(true);
      ASSERT_TRUE(serial.Active()) << int(c.parity) << " round " << round;
      EXPECT_TRUE(serial.Write("p"));
      EXPECT_EQ(line->Receive(1), "p");
    }
  }
}

TEST_F(SerialPty, FlowModesOpen) {
  serial.SetDataBits(d8bit);
  for (eFlowControl mode : {fcRTS_CTS, fcDTR_DSR, fcXON_XOF, fcNone}) {
    serial.SetFlowMode(mode);
    serial.SetActive(true);
    ASSERT_TRUE(serial.Active()) << int(mode);
    EXPECT_TRUE(serial.Write("f"));
    EXPECT_EQ(line->Receive(1), "f");
  }
}

TEST_F(SerialPty, PropertyChangeOnOpenPortKeepsItOpen) {
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  serial.SetRxQueueSize(1024);  // reopens even when unchanged
  EXPECT_TRUE(serial.Active());
  serial.SetStopBits(st2bit);
  EXPECT_TRUE(serial.Active());
  termios t{};
  tcgetattr(line->slaveFd(), &t);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  // A change of port moves to the other device: this one does not exist.
  platform::SetComDevicePath(kCom + 1, "/nonexistent/tkdrv-serial-test");
  serial.SetPort(kCom + 1);
  EXPECT_FALSE(serial.Active());
  platform::SetComDevicePath(kCom + 1, nullptr);
}

TEST_F(SerialPty, WriteThatCannotFinishGivesUpAtItsTimeLimit) {
  // Nobody reads the far end: the line's buffer fills and the write stops at
  // max(length x 0, 500) ms at 38400 Bd instead of blocking the driver.
  serial.SetBaudrate(38400);
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  const std::string big(1 << 20, 'w');
  auto start = Clock::now();
  EXPECT_FALSE(serial.Write(big));
  int64_t took = MsSince(start);
  EXPECT_EQ(serial.ErrorCode(), ETIMEDOUT);
  EXPECT_GE(took, 450);
  // The port goes on working once the far end reads again.
  std::string drained = line->Drain(50);
  EXPECT_GT(drained.size(), 0u);
  EXPECT_LT(drained.size(), big.size());
  EXPECT_TRUE(serial.Write("ok"));
  EXPECT_EQ(line->Receive(2), "ok");
}

TEST_F(SerialPty, LineControlsThatAPtyLacksAreOnlyRecorded) {
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  serial.SetLine(0, false);
  EXPECT_EQ(serial.ErrorCode(), ENOTTY);  // no modem lines on a pseudo-terminal
  serial.SetLine(1, true);
  EXPECT_TRUE(serial.Active());
  EXPECT_TRUE(serial.Write("m"));
  EXPECT_EQ(line->Receive(1), "m");
}

TEST_F(SerialPty, OtherEndGoneGivesNothingAndWritesFailQuietly) {
  serial.SetDataBits(d8bit);
  serial.SetBaudrate(19200);
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  line->Send("ab");
  ASSERT_TRUE(WaitFor([&] { return serial.RxWaiting() == 2; }));
  line->CloseMaster();

  uint8_t bytes[8] = {};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(serial.Read(bytes, sizeof bytes), 0);
  EXPECT_EQ(serial.RxWaiting(), 0);
  EXPECT_EQ(serial.TxWaiting(), 0);
  EXPECT_FALSE(serial.Write("lost"));
  // Failed at once on the dead line, not after the write's time limit.
  EXPECT_EQ(serial.ErrorCode(), EIO);
  EXPECT_TRUE(serial.LineLost());
  EXPECT_TRUE(serial.Active());  // still open: the owner decides

  // The line comes back on a new device: reopening keeps every property.
  line = std::make_unique<PtyLine>(kCom);
  ASSERT_TRUE(line->ok());
  serial.SetActive(true);
  ASSERT_TRUE(serial.Active());
  EXPECT_FALSE(serial.LineLost());
  EXPECT_EQ(serial.Baudrate(), 19200);
  EXPECT_EQ(LineSpeed(), B19200);
  EXPECT_TRUE(serial.Write("back"));
  EXPECT_EQ(line->Receive(4), "back");
}

}  // namespace
}  // namespace tkdrv
