// The station simulator, driven by hand through its pseudo-terminal: requests
// are written as hex frames, answers are checked byte for byte.

#include "simulator/simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "simulator/cli.h"
#include "simulator/line_end.h"
#include "simulator/station_params.h"
#include "test_support.h"

namespace {

using tkdrv::test::FromHex;
using tkdrv::test::ToHex;
using namespace std::chrono_literals;

// Builds a station from an option string with 16 binary inputs and outputs, 8 analog inputs, 16
// counters, two memory inputs and two memory outputs. It sets the analog input address to 100h and
// a history top of 300, which the station variable test reads back. A parse failure is reported
// with the parser's error text, but the config is still returned.
tksim::StationConfig TestStation(uint8_t address = 5) {
  tksim::StationConfig cfg;
  std::string error;
  EXPECT_TRUE(tksim::ParseStationOption(
      std::to_string(address) + ":bi=16,bo=16,ai=8,ct=16,mi=2,mo=2,aiaddr=0x100,static,hdbtop=300",
      cfg, error))
      << error;
  return cfg;
}

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pseudo-terminal path from OpenPty is what line_, the driver's end, opens before Start
    // begins serving the line.
    path_ = sim_.OpenPty();
    ASSERT_FALSE(path_.empty()) << sim_.LastError();
    sim_.AddStation(TestStation(5));
    ASSERT_TRUE(line_.Open(path_));
    ASSERT_TRUE(sim_.Start());
  }

  // Sends a hex frame and returns the answer frame in hex.
  std::string Ask(const std::string& hex, int timeoutMs = 1000) {
    // When ReadFrame gets nothing within timeoutMs, the returned hex is empty, and the silent
    // cases below test for that.
    EXPECT_TRUE(line_.Send(FromHex(hex)));
    return ToHex(line_.ReadFrame(timeoutMs));
  }

  tksim::Simulator sim_;
  std::string path_;
  tksim::LineEnd line_;
};

// A frame is a length byte counting the bytes between it and the check byte, then those bytes,
// then the XOR of all bytes before it: 04^05^4C^42^03 = 0C. Mask 03h asks for groups 0 and 1.
// Inputs 1, 4 and 7 give 49h and inputs 10, 13 and 16 give 92h, so the answer check is
// 05^05^42^03^49^92 = 9A.
TEST_F(SimulatorTest, AnswersBinaryInputReadOfTheExample) {
  // Station 05h, 16 inputs: inputs 1, 4, 7, 10, 13, 16 are on at start.
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "05 05 42 03 49 92 9A");
  // Mask 00h carries all twelve groups; mask 05h groups 0 and 2.
  EXPECT_EQ(Ask("04 05 4C 42 00 0F"), "0F 05 42 00 49 92 00 00 00 00 00 00 00 00 00 00 93");
  // Group 2 would be inputs 17 to 24, which this station lacks, so it reads 00h.
  EXPECT_EQ(Ask("04 05 4C 42 05 0A"), "05 05 42 05 49 00 0E");
  // Received and Sent keep the raw frames in arrival order, each request tagged with the station
  // it addressed.
  auto received = sim_.Received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(ToHex(received[0].bytes), "04 05 4C 42 03 0C");
  EXPECT_EQ(received[0].station, 5);
  auto sent = sim_.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(ToHex(sent[2].bytes), "05 05 42 05 49 00 0E");
}

TEST_F(SimulatorTest, AnswersEveryPollingRequestByteForByte) {
  // Modify runs the lambda on station 5's state, so the answers below carry fixed, known values.
  sim_.Modify(5, [](tksim::StationState& st) {
    const uint16_t words[8] = {0x8FFF, 0x00FF, 0x0100, 0x0005, 0x1234, 0x8000, 0x0000, 0xABCD};
    for (int i = 0; i < 8; ++i) st.analogWords[i] = words[i];
    for (int i = 0; i < 16; ++i) st.counters[i] = static_cast<uint16_t>(i + 1);
    st.kiValues = {1.0, -1.0, 10.0, 0.75, -2.0, 1.5, -0.5, 0.1};
    const uint8_t reals[6] = {0x40, 0, 0, 0xC0, 0, 0};
    // The six bytes at 100h are two 3-byte reals, 1.0 and -1.0 by the EncodeReal3 cases at the
    // end, which the memory read case returns.
    for (int i = 0; i < 6; ++i) st.memory[0x100 + i] = reals[i];
  });
  struct Case {
    const char* what;
    const char* request;
    const char* answer;
  };
  // Addresses in memory frames are low byte first: 4E 00 01 06 reads six bytes from 0100h, and 6E
  // 00 03 02 34 12 writes two bytes at 0300h, which Word(0x300) later returns as 1234h. Analog and
  // counter values are high byte first. Mask 83h has bit 7 set, which resets the counters and
  // answers with no values. Unanswerable requests get E (45h) with code 06. In the too-long read,
  // 249 bytes plus five header bytes would need length FEh.
  const Case cases[] = {
      {"analog groups", "04 05 4C 41 01 0D",
       "13 05 41 01 8F FF 00 FF 01 00 00 05 12 34 80 00 00 00 AB CD 1D"},
      {"counters", "04 05 4C 43 03 0D",
       "23 05 43 03 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A 00 0B 00 0C 00 "
       "0D 00 0E 00 0F 00 10 76"},
      {"KI", "04 05 4C 4B FF F9",
       "1B 05 4B FF 40 00 00 C0 00 00 43 40 00 3F 80 00 C1 00 00 40 80 00 BF 00 00 3C 99 99 14"},
      {"memory read", "06 05 4C 4E 00 01 06 06", "0B 05 4E 00 01 06 40 00 00 C0 00 00 C7"},
      {"memory write", "08 05 4C 6E 00 03 02 34 12 08", "07 05 6E 00 03 02 34 12 4B"},
      {"outputs, all twelve groups", "10 05 4C 62 00 A5 01 00 00 00 00 00 00 00 00 00 00 9F",
       "0F 05 62 00 A5 01 00 00 00 00 00 00 00 00 00 00 CC"},
      {"KO",
       "1C 05 4C 6B FF 40 00 00 C0 00 00 43 40 00 3F 80 00 C1 00 00 40 80 00 BF 00 00 3C 99 99 7F",
       "1B 05 6B FF 40 00 00 C0 00 00 43 40 00 3F 80 00 C1 00 00 40 80 00 BF 00 00 3C 99 99 34"},
      {"counters with reset", "04 05 4C 43 83 8D", "03 05 43 83 C6"},
      {"empty body (types 10-14)", "02 05 4C 4B", "03 05 45 06 45"},
      {"unknown letter", "03 05 4C 5A 10", "03 05 45 06 45"},
      {"memory read too long for a frame", "06 05 4C 4E 00 01 F9 F9", "03 05 45 06 45"},
  };
  // The case text is printed with a mismatch to tell which request failed.
  for (const Case& c : cases) EXPECT_EQ(Ask(c.request), c.answer) << c.what;

  // st is a copy taken after every request above was answered.
  tksim::StationState st = sim_.Station(5);
  EXPECT_EQ(st.Word(0x300), 0x1234);
  ASSERT_FALSE(st.memoryWrites.empty());
  EXPECT_EQ(st.memoryWrites.back().addr, 0x300);
  EXPECT_EQ(ToHex(st.memoryWrites.back().bytes), "34 12");
  // A5h 01h: outputs 1, 3, 6, 8 and 9 on, the rest off.
  std::string outputs;
  for (int i = 0; i < 16; ++i) outputs += st.binaryOutputs[i] ? '1' : '0';
  EXPECT_EQ(outputs, "1010010110000000");
  EXPECT_EQ(st.koValues[2], 10.0);
  EXPECT_EQ(st.koValues[6], -0.5);
  // The reset case zeroed all 16 counters that the counters case had just read as 1 to 16.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(st.counters[i], 0) << "counter " << i + 1 << " reset";
  EXPECT_EQ(st.counterResets, 1);
}

TEST_F(SimulatorTest, FirstOutputGroupCommandSwitchesOutputsOneToEightOn) {
  // Mask 01h selects group 0 alone and FFh switches outputs 1 to 8 on; the answer echoes the mask
  // and data under letter 62h.
  EXPECT_EQ(Ask("05 05 4C 62 01 FF D0"), "04 05 62 01 FF 9D");
  tksim::StationState st = sim_.Station(5);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(st.binaryOutputs[i], 1);
  EXPECT_EQ(st.binaryOutputs[8], 0);
  // One output command counts as one write.
  EXPECT_EQ(st.binaryOutputWrites, 1);
}

TEST_F(SimulatorTest, WaitsForAStationStateAndTellsTheFrameLetters) {
  // The request goes out 50 ms late from another thread, so WaitForStation really has to wait for
  // the state instead of finding it already true.
  std::thread driver([this] {
    std::this_thread::sleep_for(50ms);
    line_.Send(FromHex("05 05 4C 62 01 FF D0"));
  });
  EXPECT_TRUE(sim_.WaitForStation(
      5, [](const tksim::StationState& st) { return st.binaryOutputWrites == 1; }, 2000ms));
  driver.join();
  // Letter skips the 4Ch request marker: the request 05 05 4C 62 and the answer 04 05 62 both give
  // 'b', which is 62h.
  EXPECT_TRUE(sim_.WaitForFrame(
      [](const tksim::FrameRecord& f) {
        return f.direction == tksim::Direction::kSent && f.Letter() == 'b';
      },
      1000ms));
  ASSERT_EQ(sim_.Received().size(), 1u);
  EXPECT_EQ(sim_.Received()[0].Letter(), 'b');
  // No station 9 was added, so even a predicate that always holds gives false once 50 ms pass.
  EXPECT_FALSE(sim_.WaitForStation(
      9, [](const tksim::StationState&) { return true; }, 50ms));
}

TEST_F(SimulatorTest, AnimatedStationChangesItsInputsBetweenAnswers) {
  // With animation on, each answer advances tick, so two identical input reads differ and four
  // answers leave tick at 4.
  sim_.SetAnimate(5, true);
  std::string first = Ask("04 05 4C 42 03 0C");
  std::string second = Ask("04 05 4C 42 03 0C");
  EXPECT_NE(first, second);
  std::string c1 = Ask("04 05 4C 43 03 0D");
  std::string c2 = Ask("04 05 4C 43 03 0D");
  ASSERT_EQ(c1.size(), c2.size());
  // Counter 1 counts one up with every answer of the station.
  tksim::StationState st = sim_.Station(5);
  // Bytes 4 and 5 of a counter answer, after length, address, letter and mask, hold counter 1 high
  // byte first.
  auto counter1 = [](const std::string& hex) {
    std::string b = FromHex(hex);
    return static_cast<uint8_t>(b[4]) * 256 + static_cast<uint8_t>(b[5]);
  };
  EXPECT_EQ(counter1(c2), counter1(c1) + 1);
  EXPECT_EQ(st.tick, 4u);
}

TEST_F(SimulatorTest, StaysSilentForOtherAddressesAndBrokenRequests) {
  line_.Send(FromHex("04 06 4C 42 03 0F"));  // station 06h is not here
  line_.Send(FromHex("04 05 4C 42 03 0D"));  // wrong check byte
  // Drain collects whatever arrives within 300 ms; empty means neither frame was answered.
  EXPECT_EQ(line_.Drain(300), "");
  // Both frames are logged. The first parses but addresses nobody; the second fails its check, 0Dh
  // instead of 0Ch.
  auto frames = sim_.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].valid);
  EXPECT_EQ(frames[0].note, "for no station here, ignored");
  EXPECT_FALSE(frames[1].valid);
  // The line is still in step: the next request is answered.
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "05 05 42 03 49 92 9A");
}

TEST_F(SimulatorTest, DropsAFrameLeftIncompleteAndFindsTheNextOne) {
  line_.Send(FromHex("04 05 4C"));  // the rest never comes
  // The 400 ms pause lets the simulator give up on the three bytes, so the next 04h starts a fresh
  // frame instead of continuing the old one.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "05 05 42 03 49 92 9A");
  auto frames = sim_.Frames();
  ASSERT_GE(frames.size(), 1u);
  EXPECT_FALSE(frames[0].valid);
  EXPECT_EQ(ToHex(frames[0].bytes), "04 05 4C");
}

TEST_F(SimulatorTest, ActiveMessageIsAcknowledgedByTheEchoOfTheAnswer) {
  // The queued message rides on the next answer as an extra H (48h), which raises the length to
  // 06h and changes the check to D1h.
  sim_.SendActiveMessage(5);
  std::string answer = Ask("04 05 4C 42 03 0C");
  EXPECT_EQ(answer, "06 05 42 03 49 92 48 D1");
  // The driver sends the answer back unchanged; the station does not answer that.
  line_.Send(FromHex(answer));
  // The unchanged echo counts as the acknowledgement, so it gets no answer and awaitingAck
  // empties.
  EXPECT_EQ(line_.Drain(200), "");
  tksim::StationState st = sim_.Station(5);
  EXPECT_EQ(st.acknowledgements, 1);
  EXPECT_TRUE(st.awaitingAck.empty());
  // A later answer carries no "H".
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "05 05 42 03 49 92 9A");

  // A station that repeats its message until it is echoed.
  sim_.Modify(5, [](tksim::StationState& s) { s.repeatUntilAcknowledged = true; });
  sim_.SendActiveMessage(5);
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "06 05 42 03 49 92 48 D1");
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "06 05 42 03 49 92 48 D1");  // no echo came: again
  line_.Send(FromHex("06 05 42 03 49 92 48 D1"));
  EXPECT_EQ(line_.Drain(200), "");
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "05 05 42 03 49 92 9A");
  // One acknowledgement comes from each message; repeatedMessages counts only the single resend
  // that went out before the echo.
  EXPECT_EQ(sim_.Station(5).acknowledgements, 2);
  EXPECT_EQ(sim_.Station(5).repeatedMessages, 1);
}

// An echo wrapped in replyPrefix and replySuffix must still be taken as the acknowledgement.
TEST(SimulatorReply, RecognisesARepliedAnswerWrappedInPrefixAndSuffix) {
  tksim::SimulatorOptions options;
  options.replyPrefix = FromHex("10 02");
  options.replySuffix = FromHex("0D 0A");
  tksim::Simulator sim(options);
  std::string path = sim.OpenPty();
  ASSERT_FALSE(path.empty());
  sim.AddStation(TestStation(5));
  tksim::LineEnd line(path);
  ASSERT_TRUE(sim.Start());
  sim.SendActiveMessage(5);
  line.Send(FromHex("04 05 4C 42 03 0C"));
  EXPECT_EQ(ToHex(line.ReadFrame()), "06 05 42 03 49 92 48 D1");
  // The echo arrives as 10 02, then the answer, then 0D 0A.
  line.Send(FromHex("10 02 06 05 42 03 49 92 48 D1 0D 0A"));
  EXPECT_EQ(line.Drain(200), "");
  EXPECT_EQ(sim.Station(5).acknowledgements, 1);
  // Without a pending reply the line frames requests as always.
  line.Send(FromHex("04 05 4C 42 03 0C"));
  EXPECT_EQ(ToHex(line.ReadFrame()), "05 05 42 03 49 92 9A");

  // A request instead of the expected reply is still answered, even one whose
  // length byte equals the first prefix byte.
  sim.SendActiveMessage(5);
  line.Send(FromHex("04 05 4C 42 03 0C"));
  EXPECT_EQ(ToHex(line.ReadFrame()), "06 05 42 03 49 92 48 D1");
  // Here the first byte 10h is both the start of the prefix and a valid length of 16. The frame is
  // handled as an output request and acknowledgements stays at 1.
  line.Send(FromHex("10 05 4C 62 00 A5 01 00 00 00 00 00 00 00 00 00 00 9F"));
  EXPECT_EQ(ToHex(line.ReadFrame()), "0F 05 62 00 A5 01 00 00 00 00 00 00 00 00 00 00 CC");
  EXPECT_EQ(sim.Station(5).acknowledgements, 1);
}

TEST_F(SimulatorTest, ErrorRecordReplacesOrFollowsTheAnswer) {
  // When the error record replaces the answer, only E with code 03 is sent: 03^05^45^03 = 40.
  sim_.SendErrorRecord(5, 3);
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "03 05 45 03 40");
  sim_.SendErrorRecord(5, 3, /*replaceAnswer=*/false);
  // When it does not replace the answer, 45 03 follows the input data and the length becomes 07h.
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "07 05 42 03 49 92 45 03 DE");
  sim_.SendControlError(5);
  // Byte 6 is the first one after 05 05 42 03 49 92; the control error puts its letter there.
  EXPECT_EQ(ToHex(FromHex(Ask("04 05 4C 42 03 0C")).substr(6, 1)), "58");  // "X"
}

TEST_F(SimulatorTest, FaultsSpoilTheAnswerAsAsked) {
  const std::string request = "04 05 4C 42 03 0C";
  const std::string good = "05 05 42 03 49 92 9A";
  struct Case {
    tksim::FaultKind kind;
    const char* expected;  // what the driver's end reads
  };
  // kBadCheck keeps the bytes but sends a wrong check, kGarbage appends three bytes, and
  // kUnknownAddress puts FEh in place of the address and recomputes the check to 61h.
  const Case cases[] = {
      {tksim::FaultKind::kNoAnswer, ""},
      {tksim::FaultKind::kBadCheck, "05 05 42 03 49 92 C0"},
      {tksim::FaultKind::kGarbage, "05 05 42 03 49 92 9A 55 AA 00"},
      {tksim::FaultKind::kUnknownAddress, "05 FE 42 03 49 92 61"},
  };
  // Each spoiled answer is read once the simulator has handled its request,
  // as many bytes as it should have, however slowly the machine runs.
  size_t handled = 0;
  // Reads an exact byte count instead of a frame, because a spoiled answer may not frame;
  // kNoAnswer expects 0 bytes. Waiting for handled requests first means the read starts only once
  // that request was taken in.
  auto spoiled = [&](size_t bytes) {
    line_.Send(FromHex(request));
    EXPECT_TRUE(sim_.WaitForReceived(++handled, std::chrono::seconds(10)));
    return line_.Read(bytes, 10000);
  };
  for (const Case& c : cases) {
    tksim::Fault f;
    f.kind = c.kind;
    sim_.InjectFault(f);
    EXPECT_EQ(ToHex(spoiled(FromHex(c.expected).size())), c.expected);
    EXPECT_EQ(Ask(request), good) << "only one answer is spoiled";
    // Counts the good request that Ask sent, keeping handled equal to the number of requests
    // received.
    ++handled;
  }

  tksim::Fault cut;
  cut.kind = tksim::FaultKind::kTruncated;
  cut.keepBytes = 3;
  sim_.InjectFault(cut);
  EXPECT_EQ(ToHex(spoiled(3)), "05 05 42");

  tksim::Fault longFrame;
  longFrame.kind = tksim::FaultKind::kLengthAbove253;
  sim_.InjectFault(longFrame);
  // FEh, 254 body bytes and the check make 256.
  std::string bytes = spoiled(256);
  ASSERT_EQ(bytes.size(), 256u);  // FEh, 254 bytes, check byte
  EXPECT_EQ(ToHex(bytes.substr(0, 6)), "FE 05 42 03 49 92");
  uint8_t x = 0;
  // The check is still the XOR of every byte before it, so only the length is out of range.
  for (size_t i = 0; i + 1 < bytes.size(); ++i) x ^= static_cast<uint8_t>(bytes[i]);
  EXPECT_EQ(x, static_cast<uint8_t>(bytes.back()));
  EXPECT_EQ(line_.Drain(50), "") << "nothing after the long frame";
  // Each injected fault is used up by the one answer it spoils.
  EXPECT_EQ(sim_.PendingFaults(), 0u);
}

TEST_F(SimulatorTest, FaultCountsAndStationsAreHonoured) {
  sim_.AddStation(TestStation(7));
  tksim::Fault f;
  f.kind = tksim::FaultKind::kNoAnswer;
  // With station 7 and count 2, the next two answers of station 7 are dropped and station 5 is
  // left alone.
  f.station = 7;
  f.count = 2;
  sim_.InjectFault(f);
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "05 05 42 03 49 92 9A");  // station 5 unaffected
  // The 250 ms timeouts keep the two silent exchanges short.
  EXPECT_EQ(Ask("04 07 4C 42 03 0E", 250), "");
  EXPECT_EQ(Ask("04 07 4C 42 03 0E", 250), "");
  EXPECT_EQ(Ask("04 07 4C 42 03 0E"), "05 07 42 03 49 92 98");
}

TEST_F(SimulatorTest, LateAnswerComesAfterTheDelay) {
  tksim::Fault f;
  f.kind = tksim::FaultKind::kLate;
  // The answer is held back 300 ms, then sent unspoiled.
  f.delayMs = 300;
  sim_.InjectFault(f);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("04 05 4C 42 03 0C", 2000), "05 05 42 03 49 92 9A");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
}

TEST_F(SimulatorTest, EmulatesTheByteTimingOfTheBaudRate) {
  sim_.SetBaud(1200);  // 10 bits per byte: 8.33 ms a byte
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("04 05 4C 42 03 0C", 2000), "05 05 42 03 49 92 9A");
  // 13 bytes at 8.33 ms each is about 108 ms, so the 105 ms bound leaves slack for rounding.
  auto elapsed = std::chrono::steady_clock::now() - t0;
  // Six request bytes arrive, then seven answer bytes leave: 13 byte times.
  EXPECT_GE(elapsed, 105ms);
  auto sent = sim_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The seven answer bytes alone take about 58 ms to leave.
  EXPECT_GE(sent[0].end - sent[0].start, 57ms);
  auto received = sim_.Received();
  ASSERT_EQ(received.size(), 1u);
  // The answer starts only after the last request byte arrived.
  EXPECT_GE(sent[0].start, received[0].end);

  // Silence between an answer and the next request shows in the time stamps.
  std::this_thread::sleep_for(100ms);
  Ask("04 05 4C 42 03 0C", 2000);
  received = sim_.Received();
  ASSERT_EQ(received.size(), 2u);
  // The 100 ms pause shows up as at least 90 ms between the answer's end and the next request's
  // start.
  EXPECT_GE(received[1].start - sent[0].end, 90ms);

  // A station's turnaround time comes on top.
  sim_.SetBaud(0);
  // With SetBaud(0) just before, the 150 ms bound checks the turnaround on its own.
  sim_.SetAnswerDelay(150);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("04 05 4C 42 03 0C", 2000), "05 05 42 03 49 92 9A");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
}

// Variable values are four bytes, low byte first: 2C 01 00 00 is 300, the hdbtop of TestStation.
TEST_F(SimulatorTest, AnswersStationVariableReadsAndStoresWrites) {
  // BA 01 0E is the history top position (300), 00 00 01 the capacity flag,
  // 01 02 03 is unknown and answered with BEh BEh BEh BEh.
  EXPECT_EQ(Ask("0D 05 4C 51 71 BA 01 0E 00 00 01 01 02 03 D0"),
            "13 05 51 71 2C 01 00 00 01 00 00 00 BE BE BE BE 00 00 00 00 1A");
  // The write names key BA 01 05 with value 2C 01 00 00; the answer is a bare 51 51, and the value
  // is stored in variables.
  EXPECT_EQ(Ask("0B 05 4C 51 51 BA 01 05 2C 01 00 00 D1"), "03 05 51 51 06");
  tksim::StationState st = sim_.Station(5);
  ASSERT_EQ(st.variableWrites.size(), 1u);
  EXPECT_EQ(st.variableWrites[0].a3, 0x05);
  EXPECT_EQ(st.variableWrites[0].value, 300u);
  EXPECT_EQ(st.variables.at(tksim::VariableKey(0xBA, 0x01, 0x05)), 300u);
}

TEST_F(SimulatorTest, AnswersHistoryBlockAndHistoryDatabaseReads) {
  // Block 87 of the history table: rows 523 to 528.
  std::string answer = FromHex(Ask("08 05 4C 51 4E 48 36 BF BA 25"));
  ASSERT_EQ(answer.size(), 0xC2u + 2);
  EXPECT_EQ(ToHex(answer.substr(0, 7)), "C2 05 51 4E 48 36 BF");
  EXPECT_EQ(ToHex(answer.substr(7, 1)), "BA");
  // Row 523 (index 522): 22 December 2026, 18:00:00, status 01, first value 266.0.
  EXPECT_EQ(ToHex(answer.substr(8, 10)), "22 12 26 18 00 00 01 48 0A 00");
  // The whole answer must obey the XOR check rule.
  uint8_t x = 0;
  for (size_t i = 0; i + 1 < answer.size(); ++i) x ^= static_cast<uint8_t>(answer[i]);
  EXPECT_EQ(x, static_cast<uint8_t>(answer.back()));

  // History database record 1 at F0000Ah: kind, status, time, value 20.1.
  EXPECT_EQ(Ask("08 05 4C 51 4E F0 0A 00 0A AE"),
            "12 05 51 4E F0 0A 00 0A 01 00 BC F8 A9 32 CD CC A0 41 00 C6");
}

// Five exchanges make ten frames, but maxFrames keeps Frames at four, while the text log still
// shows RX and TX lines in hex.
TEST_F(SimulatorTest, FrameLogIsBoundedAndWrittenAsText) {
  std::ostringstream log;
  tksim::SimulatorOptions options;
  options.maxFrames = 4;
  options.log = &log;
  tksim::Simulator sim(options);
  std::string path = sim.OpenPty();
  ASSERT_FALSE(path.empty());
  sim.AddStation(TestStation(5));
  tksim::LineEnd line(path);
  ASSERT_TRUE(sim.Start());
  for (int i = 0; i < 5; ++i) {
    line.Send(FromHex("04 05 4C 42 03 0C"));
    ASSERT_EQ(line.ReadFrame().size(), 7u);
  }
  ASSERT_TRUE(sim.WaitForReceived(5, 1000ms));
  EXPECT_EQ(sim.Frames().size(), 4u);
  // Stop comes before reading the stream, so no simulator thread is still writing to it.
  sim.Stop();
  std::string text = log.str();
  EXPECT_NE(text.find(" RX 04 05 4C 42 03 0C\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" TX 05 05 42 03 49 92 9A\n"), std::string::npos) << text;
}

TEST_F(SimulatorTest, DriverMayCloseAndReopenTheLine) {
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "05 05 42 03 49 92 9A");
  line_.Close();
  std::this_thread::sleep_for(50ms);  // the simulator's master sees no hang-up meanwhile
  ASSERT_TRUE(line_.Open(path_));
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "05 05 42 03 49 92 9A");
  // The exclusive mode of a closed port stays on the line until released.
  ASSERT_TRUE(line_.SetExclusive());
  line_.Close();
  // ReleaseExclusive runs on the simulator side before the path is opened again.
  EXPECT_TRUE(sim_.LineExclusive());
  EXPECT_TRUE(sim_.ReleaseExclusive());
  EXPECT_FALSE(sim_.LineExclusive());
  ASSERT_TRUE(line_.Open(path_));
  // Closing the simulator hangs the line up: nothing more comes.
  sim_.Close();
  EXPECT_FALSE(sim_.Running());
  line_.Send(FromHex("04 05 4C 42 03 0C"));
  // Once the simulator is closed, no answer comes.
  EXPECT_EQ(line_.Drain(100), "");
}

TEST_F(SimulatorTest, ReportsThePtyPathAndCanBeRestarted) {
  EXPECT_EQ(sim_.Path(), path_);
  // rfind at position 0 is a starts-with test for /dev/pts/.
  EXPECT_EQ(path_.rfind("/dev/pts/", 0), 0u);
  // Stop then Start keeps the same pty, and station 5 still answers.
  sim_.Stop();
  EXPECT_FALSE(sim_.Running());
  ASSERT_TRUE(sim_.Start());
  EXPECT_EQ(Ask("04 05 4C 42 03 0C"), "05 05 42 03 49 92 9A");
}

TEST(SimulatorReal3, EncodesTheWireFormat) {
  struct Case {
    double value;
    const char* hex;
  };
  const Case cases[] = {{0, "00 00 00"},    {1.0, "40 00 00"},  {-1.0, "C0 00 00"},
                        {10.0, "43 40 00"}, {0.75, "3F 80 00"}, {-2.0, "C1 00 00"},
                        {1.5, "40 80 00"},  {-0.5, "BF 00 00"}, {0.1, "3C 99 99"}};
  // Each value is encoded and then decoded back within 1e-4, because 0.1 has no exact 3-byte form.
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(tksim::EncodeReal3(c.value)), c.hex) << c.value;
    std::string b = FromHex(c.hex);
    EXPECT_NEAR(tksim::DecodeReal3(reinterpret_cast<const uint8_t*>(b.data())), c.value, 1e-4);
  }
}

// $ marks hex numbers, braces hold comments, and NAME takes the rest of its line, END included.
TEST(SimulatorParams, ReadsTheStationKeywordsOfAParameterFile) {
  const char* text =
      "[COM]\r\n BAUD 9600 DRIVER SYSTEM 1 END\r\n"
      "[GLOBAL]\r\n PREFIX NONE\r\n SUFFIX \"x y\" $0D\r\n ADDRESS 1 DEF_ANALOG_IN_ADDR $200 "
      "END\r\n"
      "{ a comment with ADDRESS 9 }\r\n"
      "[STATION]\r\n ADDRESS 5\r\n NAME Cerpaci stanice END\r\n RETRANSLATION 0\r\n"
      " NUM_BINAR_IN 200 NUM_BINAR_OUT 16 NUM_ANALOG_IN 4 NUM_COUNTER_IN 8\r\n"
      " NUM_MEMORY_IN 2 NUM_MEMORY_OUT 1\r\n BINAR_IN_XOR 1 5 17\r\n"
      " DEF_ANALOG_IN_ADDR FROM_GLOBAL\r\n"
      " DEF_MEMORY_IN\r\n 1 200 WORD\r\n 2 202\r\n ARRAY\r\n DEF_MEMORY_END\r\n"
      " DEF_MEMORY_OUT 1 0x300 BYTE DEF_MEMORY_END\r\n"
      " DEF_COUNTER_IN 1 REAL 1.0 0 DEF_COUNTER_END\r\n"
      " MEMORY_BLOCK ADDR 100 CHANNEL 5000 CHANNEL_READ 5100\r\n"
      "   TYPES WORD INPUT REAL OUTPUT TYPES_END MEMORY_BLOCK_END\r\n"
      " QQ READ 6000 186 1 14 cardinal\r\n QQ BIDIR 6001 $BA 2 0 STRING\r\n"
      "END\r\n"
      "[STATION] ADDRESS 7 NUM_BINAR_IN 8 END\r\n";
  tksim::ParamFileInfo info;
  std::string error;
  ASSERT_TRUE(tksim::ParseParameterText(text, info, error)) << error;
  EXPECT_EQ(info.baud, 9600);
  ASSERT_EQ(info.stations.size(), 2u);
  const tksim::StationConfig& s = info.stations[0];
  EXPECT_EQ(s.address, 5);
  EXPECT_EQ(s.name, "Cerpaci stanice END");
  // 200 inputs come back as 96, twelve groups of eight.
  EXPECT_EQ(s.numBinarIn, 96);
  EXPECT_EQ(s.numBinarOut, 16);
  EXPECT_EQ(s.numCounterIn, 8);
  // FROM_GLOBAL takes the [GLOBAL] address $200.
  EXPECT_EQ(s.analogInAddr, 0x200);
  ASSERT_EQ(s.memoryIn.size(), 2u);
  EXPECT_EQ(s.memoryIn[0].addr, 200);
  // WORD gives type 2; entry 2 takes type 3 from ARRAY on the following line.
  EXPECT_EQ(s.memoryIn[0].type, 2);
  EXPECT_EQ(s.memoryIn[1].addr, 202);
  EXPECT_EQ(s.memoryIn[1].type, 3);
  ASSERT_EQ(s.memoryOut.size(), 1u);
  EXPECT_EQ(s.memoryOut[0].addr, 0x300);
  EXPECT_EQ(s.memoryOut[0].type, 1);
  ASSERT_EQ(s.blocks.size(), 1u);
  EXPECT_EQ(s.blocks[0].addr, 100);
  // WORD and REAL take 2 and 3 bytes.
  EXPECT_EQ(s.blocks[0].ByteCount(), 5);
  ASSERT_EQ(s.variables.size(), 2u);
  EXPECT_EQ(s.variables[0].a1, 186);
  EXPECT_EQ(s.variables[0].a3, 14);
  EXPECT_EQ(s.variables[0].type, tksim::kCardinal);
  EXPECT_EQ(s.variables[1].a1, 0xBA);
  EXPECT_EQ(s.variables[1].type, tksim::kString);
  // The global ADDRESS 1 and the commented ADDRESS 9 add no stations.
  EXPECT_EQ(info.stations[1].address, 7);
}

TEST(SimulatorParams, RejectsUnusableStationDefinitions) {
  // An unknown direction, an unknown type, lower-case block types, memory entry 101, a non-numeric
  // address and a station without END must each fail with an error text.
  const char* bad[] = {
      "[STATION] ADDRESS 5 QQ READWRITE 6000 1 2 3 WORD END",
      "[STATION] ADDRESS 5 QQ READ 6000 1 2 3 DOUBLE END",
      "[STATION] ADDRESS 5 MEMORY_BLOCK ADDR 100 TYPES word input TYPES_END MEMORY_BLOCK_END END",
      "[STATION] ADDRESS 5 DEF_MEMORY_IN 101 200 DEF_MEMORY_END END",
      "[STATION] ADDRESS 5x END",
      "[STATION] ADDRESS 5 NUM_BINAR_IN 8",
  };
  for (const char* text : bad) {
    tksim::ParamFileInfo info;
    std::string error;
    EXPECT_FALSE(tksim::ParseParameterText(text, info, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(SimulatorParams, ParsesStationOptions) {
  tksim::StationConfig cfg;
  std::string error;
  ASSERT_TRUE(tksim::ParseStationOption(
      "0x0C:bi=16,mi=3,mitype=WORD,miaddr=0x400,block=0x500/BYTE+REAL!out,var=186.1.14/CARDINAL",
      cfg, error))
      << error;
  EXPECT_EQ(cfg.address, 12);
  EXPECT_EQ(cfg.numBinarIn, 16);
  ASSERT_EQ(cfg.memoryIn.size(), 3u);
  // Three WORD inputs from 400h step by two: 400h, 402h, 404h.
  EXPECT_EQ(cfg.memoryIn[2].addr, 0x404);
  EXPECT_EQ(cfg.memoryIn[2].type, 2);
  ASSERT_EQ(cfg.blocks.size(), 1u);
  // BYTE plus REAL is 1 + 3 bytes; !out sets the second type's direction to 2.
  EXPECT_EQ(cfg.blocks[0].ByteCount(), 4);
  EXPECT_EQ(cfg.blocks[0].directions[1], 2);
  ASSERT_EQ(cfg.variables.size(), 1u);
  EXPECT_EQ(cfg.variables[0].a2, 1);
  EXPECT_FALSE(tksim::ParseStationOption("5:bogus=1", cfg, error));
  // 300 does not fit a one-byte station address.
  EXPECT_FALSE(tksim::ParseStationOption("300", cfg, error));
}

TEST(SimulatorCommandLine, TakesStationsFromOptionsAndParameterFiles) {
  tkdrv::test::TempDir dir;
  std::string params = dir.Write("stations.par",
                                 "[STATION] ADDRESS 12 NUM_BINAR_IN 8 END\r\n"
                                 "[STATION] ADDRESS 13 NUM_COUNTER_IN 16 END\r\n");
  std::vector<std::string> args = {
      "tkdrv-sim",      "--station", "5:bi=16",        "--params", params,        "--baud",
      "9600",           "--link",    "/tmp/l",         "--log",    "-",           "--verbose",
      "--reply-prefix", "10 02",     "--reply-suffix", "0d0a",     "--reopenable"};
  std::vector<char*> argv;
  // argv needs char*, so the pointers come from the non-const strings in args.
  for (std::string& a : args) argv.push_back(a.data());
  tksim::CommandLine cl;
  std::string error;
  ASSERT_TRUE(tksim::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), cl, error))
      << error;
  // The --station option comes first, then the stations of --params in file order.
  ASSERT_EQ(cl.stations.size(), 3u);
  EXPECT_EQ(cl.stations[0].address, 5);
  EXPECT_EQ(cl.stations[1].address, 12);
  EXPECT_EQ(cl.stations[2].numCounterIn, 16);
  EXPECT_EQ(cl.baud, 9600);
  EXPECT_EQ(cl.link, "/tmp/l");
  EXPECT_EQ(cl.log, "-");
  EXPECT_TRUE(cl.verbose);
  EXPECT_EQ(ToHex(cl.replyPrefix), "10 02");
  // Hex is accepted with or without spaces and in either case.
  EXPECT_EQ(ToHex(cl.replySuffix), "0D 0A");
  EXPECT_TRUE(cl.reopenable);

  const std::vector<std::vector<std::string>> bad = {
      {"tkdrv-sim"},                                           // no station
      {"tkdrv-sim", "--station", "5", "--baud", "fast"},       // bad number
      {"tkdrv-sim", "--station", "5:xx=1"},                    // bad station option
      {"tkdrv-sim", "--station", "5", "--frobnicate"},         // unknown option
      {"tkdrv-sim", "--station", "5", "extra"},                // stray argument
      {"tkdrv-sim", "--params", dir.path() + "missing.par"},   // unreadable file
      {"tkdrv-sim", "--station", "5", "--reply-prefix", "1"},  // odd hex
  };
  // b is a copy, so its strings are writable for the char* argv.
  for (std::vector<std::string> b : bad) {
    std::vector<char*> v;
    for (std::string& a : b) v.push_back(a.data());
    EXPECT_FALSE(tksim::ParseCommandLine(static_cast<int>(v.size()), v.data(), cl, error))
        << b.back();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
