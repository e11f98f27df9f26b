// The driver-side port wrappers: an instance with its data block, event list
// and port component, on one side of a pseudo-terminal.
#include "engine/port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/real48.h"
#include "base/win1250.h"
#include "engine/serial.h"
#include "host/driver_instance.h"
#include "platform/com_devices.h"
#include "serial_pty.h"
#include "test_support.h"
#include "ui/event_list.h"

namespace tkdrv {
namespace {

using test::FromHex;
using test::PtyLine;
using test::ToHex;
using test::WaitFor;

// An instance as MakeDriver and Init would leave it: data block, event list
// and a closed port component.
class PortTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kCom = 2;
  void SetUp() override {
    data = std::make_unique<DataBlock>();
    events = std::make_unique<EventListControl>();
    instance.Data = data.get();
    instance.EventList = events.get();
    instance.Serial = CreateSerialPort();
    ASSERT_NE(instance.Serial, nullptr);
    data->ComPort = kCom;
    data->BaudRate = 9600;
    data->DataBits = 8;
    data->Parity = 0;
    data->StopBits = 1;
    data->Options = 0;
    data->BufferSize = 1024;
  }
  void TearDown() override {
    DestroySerialPort(instance.Serial);
    EXPECT_EQ(instance.Serial, nullptr);
  }
  void OpenOnPty() {
    line = std::make_unique<PtyLine>(kCom);
    ASSERT_TRUE(line->ok());
    ApplyPortSettings(instance);
    ASSERT_TRUE(PortIsOpen(instance));
  }
  std::string LastLine() const { return events->Line(events->size() - 1); }

  std::unique_ptr<DataBlock> data;
  std::unique_ptr<EventListControl> events;
  DriverInstance instance;
  std::unique_ptr<PtyLine> line;
};

TEST_F(PortTest, CreatedClosed) {
  EXPECT_FALSE(PortIsOpen(instance));
  EXPECT_EQ(RxWaiting(instance), 0);
  EXPECT_EQ(ReadBytes(instance, 5).size(), 0u);
}

TEST_F(PortTest, ApplyPortSettingsOpensAndResetsTheLinkState) {
  line = std::make_unique<PtyLine>(kCom);
  ASSERT_TRUE(line->ok());
  data->CommState = 5;
  data->LineTag = 7;
  data->SinceLastAnswer = Real48FromDouble(12.5);
  data->RxBuffer = FromHex("05 01 02");
  ApplyPortSettings(instance);
  EXPECT_TRUE(PortIsOpen(instance));
  ASSERT_EQ(events->size(), 1);
  EXPECT_EQ(events->Line(0), "Inicializace portu: COM2 9600Bd");
  EXPECT_EQ(data->CommState, 0);
  EXPECT_EQ(data->LineTag, 222);
  EXPECT_EQ(data->SinceLastAnswer, Real48{});
  EXPECT_TRUE(data->RxBuffer.empty());
  EXPECT_TRUE(instance.Serial->CheckParity());
}

TEST_F(PortTest, PortThatCannotOpenIsReported) {
  data->ComPort = 3;
  platform::SetComDevicePath(3, "/nonexistent/tkdrv-port-test");
  data->CommState = 4;
  ApplyPortSettings(instance);
  platform::SetComDevicePath(3, nullptr);
  EXPECT_FALSE(PortIsOpen(instance));
  ASSERT_EQ(events->size(), 2);
  EXPECT_EQ(events->Line(0), "Inicializace portu: COM3 9600Bd");
  EXPECT_EQ(events->Line(1), "Chyba při otevření portu !"_cp);
  EXPECT_EQ(data->CommState, 0);  // the link state is reset all the same
  EXPECT_EQ(data->LineTag, 222);
}

TEST_F(PortTest, SettingsReachTheComponentByMeaning) {
  // The port need not open for the properties to be set.
  platform::SetComDevicePath(9, "/nonexistent/tkdrv-port-test");
  struct {
    uint16_t baud, bits, parity, stop, options, buffer;
    int32_t rate;
    eDataBits dataBits;
    eParity parityValue;
    eStopBits stopBits;
    eFlowControl flow;
  } cases[] = {
      {9600, 8, 0, 1, 0, 1024, 9600, d8bit, paNone, st1bit, fcNone},
      {19200, 8, 1, 1, 32, 512, 19200, d8bit, paEven, st1bit, fcRTS_CTS},
      {4800, 7, 2, 2, 64, 2048, 4800, d7bit, PaOdd, st2bit, fcDTR_DSR},
      {1200, 9, 3, 0, 224, 100, 1200, d7bit, paMark, st2bit, fcXON_XOF},
      {57600, 8, 4, 1, 0xFF9F, 64, 57600, d8bit, paSpace, st1bit, fcXON_XOF},
      {2400, 8, 9, 1, 96, 16, 2400, d8bit, paNone, st1bit, fcDTR_DSR},
      // Not an accepted rate: the rate of the line before stays.
      {12345, 8, 0, 1, 0, 1024, 2400, d8bit, paNone, st1bit, fcNone},
  };
  data->ComPort = 0x0109;  // the low byte is the port
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    data->BaudRate = c.baud;
    data->DataBits = c.bits;
    data->Parity = c.parity;
    data->StopBits = c.stop;
    data->Options = c.options;
    data->BufferSize = c.buffer;
    ApplyPortSettings(instance);
    TSerial& s = *instance.Serial;
    EXPECT_EQ(s.Port(), 9);
    EXPECT_EQ(s.Baudrate(), c.rate);
    EXPECT_EQ(s.DataBits(), c.dataBits);
    EXPECT_EQ(s.Parity(), c.parityValue);
    EXPECT_EQ(s.StopBits(), c.stopBits);
    EXPECT_EQ(s.FlowMode(), c.flow);
    EXPECT_EQ(s.RxQueueSize(), c.buffer);
    EXPECT_EQ(s.TxQueueSize(), c.buffer);
  }
  platform::SetComDevicePath(9, nullptr);
}

TEST_F(PortTest, Baud115200InTheDataBlockLeavesTheRateUnchanged) {
  line = std::make_unique<PtyLine>(kCom);
  ASSERT_TRUE(line->ok());
  data->BaudRate = 19200;
  ApplyPortSettings(instance);
  ASSERT_TRUE(PortIsOpen(instance));
  data->BaudRate = static_cast<uint16_t>(115200);  // the parameter file's word: 49664
  ASSERT_EQ(data->BaudRate, 49664);
  ApplyPortSettings(instance);
  EXPECT_TRUE(PortIsOpen(instance));
  EXPECT_EQ(instance.Serial->Baudrate(), 19200);
  EXPECT_EQ(LastLine(), "Inicializace portu: COM2 19200Bd");
}

TEST_F(PortTest, EvenParityStillOpensOnAPty) {
  line = std::make_unique<PtyLine>(kCom);
  ASSERT_TRUE(line->ok());
  data->Parity = 1;  // 8E1
  ApplyPortSettings(instance);
  EXPECT_TRUE(PortIsOpen(instance));
  ApplyPortSettings(instance);  // the same parity again is refused by a pty
  EXPECT_TRUE(PortIsOpen(instance));
  EXPECT_EQ(instance.Serial->Parity(), paEven);
  WriteFrame(instance, FromHex("02 01 4C 4F"), 1);
  EXPECT_EQ(ToHex(line->Receive(4)), "02 01 4C 4F");
}

TEST_F(PortTest, WriteFrameArrivesByteExactAndSetsTheState) {
  OpenOnPty();
  const std::string frame = FromHex("04 05 4C 42 03 0C");
  WriteFrame(instance, frame, 1);
  EXPECT_EQ(data->CommState, 1);
  EXPECT_EQ(ToHex(line->Receive(frame.size())), "04 05 4C 42 03 0C");
  // Every byte value passes unchanged (no line-end or flow-control translation).
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  WriteFrame(instance, all, 3);
  EXPECT_EQ(data->CommState, 3);
  EXPECT_EQ(line->Receive(all.size()), all);
  // State 254 keeps the state.
  WriteFrame(instance, FromHex("0D"), 254);
  EXPECT_EQ(data->CommState, 3);
  EXPECT_EQ(ToHex(line->Receive(1)), "0D");
  EXPECT_EQ(line->Drain(50), "");
}

TEST_F(PortTest, TxDone) {
  OpenOnPty();
  data->CommState = 0;
  EXPECT_TRUE(TxDone(instance));
  WriteFrame(instance, FromHex("01 02 03"), 1);
  EXPECT_TRUE(TxDone(instance));  // Write waits until the bytes have left
  line->Receive(3);
  data->CommState = 2;
  EXPECT_TRUE(TxDone(instance));
}

TEST_F(PortTest, ReadBytesAndRxWaiting) {
  OpenOnPty();
  line->Send(FromHex("05 01 4C 42 FF 00 AB"));
  ASSERT_TRUE(WaitFor([&] { return RxWaiting(instance) == 7; }));
  EXPECT_EQ(ToHex(ReadBytes(instance, 1)), "05");
  EXPECT_EQ(RxWaiting(instance), 6);
  EXPECT_EQ(ToHex(ReadBytes(instance, 4)), "01 4C 42 FF");
  // More asked than there is: what is there, without waiting for the rest.
  EXPECT_EQ(ToHex(ReadBytes(instance, 255)), "00 AB");
  EXPECT_EQ(RxWaiting(instance), 0);
  EXPECT_EQ(ReadBytes(instance, 0).size(), 0u);
}

TEST_F(PortTest, ResetReceiveEmptiesRxBufferAndKeepsTheLine) {
  OpenOnPty();
  data->RxBuffer = FromHex("05");
  line->Send(FromHex("01 02"));
  ASSERT_TRUE(WaitFor([&] { return RxWaiting(instance) == 2; }));
  ResetReceive(instance);
  EXPECT_TRUE(data->RxBuffer.empty());
  EXPECT_TRUE(PortIsOpen(instance));
  // Aborting pending transfers does not clear the receive queue.
  EXPECT_EQ(RxWaiting(instance), 2);
  AbortTransfers(instance);
  EXPECT_EQ(ToHex(ReadBytes(instance, 2)), "01 02");
  WriteFrame(instance, FromHex("AA"), 254);
  EXPECT_EQ(ToHex(line->Receive(1)), "AA");
}

TEST_F(PortTest, ClosePort) {
  OpenOnPty();
  line->Send("x");
  ASSERT_TRUE(WaitFor([&] { return RxWaiting(instance) == 1; }));
  ClosePort(instance);
  EXPECT_FALSE(PortIsOpen(instance));
  EXPECT_EQ(RxWaiting(instance), 0);
  EXPECT_EQ(ReadBytes(instance, 1).size(), 0u);
  WriteFrame(instance, "y", 1);  // fails quietly
  EXPECT_EQ(line->Drain(50), "");
  ClosePort(instance);  // twice is harmless
}

TEST_F(PortTest, OtherEndGoneGivesNothing) {
  OpenOnPty();
  line->CloseMaster();
  EXPECT_EQ(RxWaiting(instance), 0);
  EXPECT_EQ(ReadBytes(instance, 10).size(), 0u);
  WriteFrame(instance, FromHex("04 05 4C 42 03 0C"), 1);
  EXPECT_EQ(data->CommState, 1);
  EXPECT_TRUE(TxDone(instance));
  ResetReceive(instance);
  // The frame failed at once on the dead line, not after its time limit.
  EXPECT_EQ(instance.Serial->ErrorCode(), EIO);
  // A new line: ApplyPortSettings reopens on the device now named for COM2.
  line = std::make_unique<PtyLine>(kCom);
  ASSERT_TRUE(line->ok());
  ApplyPortSettings(instance);
  EXPECT_TRUE(PortIsOpen(instance));
  WriteFrame(instance, FromHex("01 02"), 1);
  EXPECT_EQ(ToHex(line->Receive(2)), "01 02");
}

TEST_F(PortTest, ReopeningFromTheHostDoesNotSplitFrames) {
  // The driver thread writes frames while the host thread re-applies the
  // settings: the port lock keeps every frame whole.
  OpenOnPty();
  const std::string frame = FromHex("10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11");
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    while (!stop) {
      WriteFrame(instance, frame, 1);
      ++written;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::string received;
  for (int i = 0; i < 10; ++i) {
    ApplyPortSettings(instance);
    received += line->Receive(1 << 20, 20);  // whatever arrives within 20 ms
  }
  stop = true;
  writer.join();
  received += line->Drain(100);
  ASSERT_GT(written.load(), 0);
  ASSERT_GE(received.size(), 10 * frame.size());
  ASSERT_EQ(received.size() % frame.size(), 0u) << received.size();
  for (std::size_t at = 0; at < received.size(); at += frame.size()) {
    ASSERT_EQ(received.substr(at, frame.size()), frame) << at;
  }
}

}  // namespace
}  // namespace tkdrv
