// OutputRequest: values stored, requests queued, event lines, history reads,
// the export file, forcing and the communication reset.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/win1250.h"
#include "channel_fixture.h"
#include "history/history_store.h"
#include "host/output_actions.h"
#include "platform/platform.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using test::ChannelFixture;
using test::QueuedRequest;

// Shorthand that converts a double to Real48 for the comparisons.
Real48 R(double v) {
  return Real48FromDouble(v);
}

// One station named KOTELNA at address 7, with channels set by ConfigureApartChannels; S() is
// station 1. Writes(), Reads() and Lines() expose the write queue, the read queue and the event
// lines each Put leaves behind.
class OutputPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StationRecord& s = f.AddStation("KOTELNA");
    s.Address = 7;
    test::ConfigureApartChannels(s);
  }
  StationRecord& S() { return f.Station(1); }
  ChannelFixture f;
};

TEST_F(OutputPathTest, BinaryOutputQueuesTheWholeSetOnce) {
  // Channel 202 is the third binary output: image index 2, event name BO3. The request is station
  // 1, type 4, parameter 1.
  f.PutBool(202, true);
  EXPECT_EQ(S().BinarOutImage[2], 1);
  EXPECT_EQ(f.Writes(), (std::vector<QueuedRequest>{{1, 4, 1, "", nullptr}}));
  EXPECT_EQ(f.Lines(), (std::vector<std::string>{"KOTELNA - BO3=1"}));
  // The same value again: nothing queued, no line.
  f.PutBool(202, true);
  EXPECT_EQ(f.Writes().size(), 1u);
  EXPECT_EQ(f.Lines().size(), 1u);
  // A wrong type does nothing.
  f.PutDouble(202, 0.0);
  EXPECT_EQ(S().BinarOutImage[2], 1);
  // A new value while the first write waits at the head: appended behind it.
  f.PutBool(202, false);
  EXPECT_EQ(S().BinarOutImage[2], 0);
  EXPECT_EQ(f.Writes().size(), 2u);
  EXPECT_EQ(f.Lines().back(), "KOTELNA - BO3=0");
}

TEST_F(OutputPathTest, DialUpStationStoresAndLogsButDoesNotSend) {
  // A phone number marks the station as dial-up: the value is stored and logged, but no write is
  // queued.
  S().Phone = "0123456";
  f.PutBool(200, true);
  EXPECT_EQ(S().BinarOutImage[0], 1);
  EXPECT_EQ(f.Lines(), (std::vector<std::string>{"KOTELNA - BO1=1"}));
  EXPECT_TRUE(f.Writes().empty());
}

TEST_F(OutputPathTest, MemoryOutputCounterAndCounts) {
  // Channel 471 is memory output 2 (index 1), queued as type 5 with parameter 2; the event line
  // prints the value with two decimals.
  f.PutDouble(471, 12.5);
  EXPECT_EQ(S().MemoryOutDefs[1].Value, R(12.5));
  EXPECT_EQ(f.Writes(), (std::vector<QueuedRequest>{{1, 5, 2, "", nullptr}}));
  EXPECT_EQ(f.Lines().back(), "KOTELNA - MO2=12.50");
  f.PutDouble(471, 12.5);
  EXPECT_EQ(f.Writes().size(), 1u);
  EXPECT_EQ(f.Lines().size(), 1u);

  f.PutDouble(401, 99.0);
  EXPECT_EQ(S().Counters[1].Value, R(99.0));
  f.PutDouble(1000, 7.9);
  // 7.9 becomes 7, so the error count is truncated rather than rounded.
  EXPECT_EQ(S().NoAnswerCount, 7);
  EXPECT_EQ(f.Lines().back(), "KOTELNA - nastavení počítadla chyb = 7"_cp);
  f.PutDouble(990, 1e12);  // beyond 32 bits: kept at the largest count
  EXPECT_EQ(S().MessageCount, 2147483647);
  EXPECT_EQ(f.Lines().back(), "KOTELNA - nastavení počítadla zpráv = 2147483647"_cp);
  // Counters and counts are only stored; none of these channels queues a read.
  EXPECT_TRUE(f.Reads().empty());
}

TEST_F(OutputPathTest, CommandChannelsQueueTheirRequests) {
  struct Case {
    uint16_t channel;
    bool write;
    int type;
    const char* line;
  } cases[] = {
      {1060, false, 7, "KOTELNA - AI zelmor"}, {1070, false, 2, "KOTELNA - CT"},
      {1080, true, 4, "KOTELNA - BO"},         {1180, false, 0, "KOTELNA - BI"},
      {1200, true, 9, "KOTELNA - KO"},         {1210, false, 1, "KOTELNA - AI tarvik"},
  };
  for (const Case& c : cases) {
    // Each case gets its own fixture so the queues and lines start empty. The status channels are
    // set to 1000, 1010, and so on, so channel 1000+10k selects status channel k.
    ChannelFixture g;
    StationRecord& s = g.AddStation("KOTELNA");
    for (int k = 0; k < kStatusChannelCount; ++k) s.StatusChannels[k] = 1000 + 10 * k;
    g.PutBool(c.channel, false);  // false acts as well
    const auto& queue = c.write ? g.Writes() : g.Reads();
    // Each command queues one request for station 1 with parameter 1 on the queue its direction
    // names, and leaves the other queue empty.
    EXPECT_EQ(queue, (std::vector<QueuedRequest>{{1, c.type, 1, "", nullptr}})) << c.channel;
    EXPECT_TRUE((c.write ? g.Reads() : g.Writes()).empty()) << c.channel;
    EXPECT_EQ(g.Lines(), (std::vector<std::string>{c.line})) << c.channel;
    // A double on a command channel is ignored, and the queue keeps its single entry.
    g.PutDouble(c.channel, 1.0);  // wrong type
    EXPECT_EQ((c.write ? g.Writes() : g.Reads()).size(), 1u) << c.channel;
  }
}

TEST_F(OutputPathTest, ReadKIThreeWays) {
  f.PutBool(1190, true);  // one read per memory input
  // Three type 6 reads are queued, for parameters 1, 2 and 3, one for each memory input.
  EXPECT_EQ(f.Reads(),
            (std::vector<QueuedRequest>{
                {1, 6, 1, "", nullptr}, {1, 6, 2, "", nullptr}, {1, 6, 3, "", nullptr}}));
  EXPECT_EQ(f.Lines().back(), "KOTELNA -  3 x MI");
  ClearQueue(f.data, f.data.ReadQueue);
  // With MemoryInBlockRead set, a single type 6 read for parameter 1 replaces the three, and the
  // event line still reports 3 x MI.
  S().MemoryInBlockRead = 1;
  f.PutBool(1190, true);
  EXPECT_EQ(f.Reads(), (std::vector<QueuedRequest>{{1, 6, 1, "", nullptr}}));
  EXPECT_EQ(f.Lines().back(), "KOTELNA -  3 x MI");
  ClearQueue(f.data, f.data.ReadQueue);
  // With PhoneDialFlag set the request becomes type 8, and the line names KI.
  S().PhoneDialFlag = 1;
  f.PutBool(1190, true);
  EXPECT_EQ(f.Reads(), (std::vector<QueuedRequest>{{1, 8, 1, "", nullptr}}));
  EXPECT_EQ(f.Lines().back(), "KOTELNA - KI");
}

TEST_F(OutputPathTest, WriteAllOutputs) {
  // Channel 1260 queues the binary output set as type 4, followed by one type 5 write for each of
  // the five memory outputs.
  f.PutBool(1260, true);
  std::vector<QueuedRequest> expected{{1, 4, 1, "", nullptr}};
  for (int i = 1; i <= 5; ++i) expected.push_back({1, 5, i, "", nullptr});
  EXPECT_EQ(f.Writes(), expected);
  ClearQueue(f.data, f.data.WriteQueue);
  // With no binary outputs the type 4 write is left out, and only the five memory output writes
  // remain.
  S().NumBinarOut = 0;
  f.PutBool(1260, true);
  expected.erase(expected.begin());
  EXPECT_EQ(f.Writes(), expected);
}

TEST_F(OutputPathTest, NewDataFlagsAreClearedByTheHost) {
  StationRecord& s = S();
  s.NewBinarIn = s.NewAnalogIn = s.NewCounterIn = s.NewMemoryIn = s.NewErrControl = 1;
  s.ActiveMessage = 1;
  // Any value on these six channels clears the matching flag; false works as well as true.
  for (uint16_t channel : {1120, 1130, 1140, 1150, 1160, 1250}) f.PutBool(channel, false);
  EXPECT_EQ(s.NewBinarIn + s.NewAnalogIn + s.NewCounterIn + s.NewMemoryIn + s.NewErrControl +
                s.ActiveMessage,
            0);
  // Writing true does not set the flag again, and the clearing writes queue nothing.
  f.PutBool(1120, true);
  EXPECT_EQ(s.NewBinarIn, 1);
  EXPECT_TRUE(f.Writes().empty() && f.Reads().empty());
}

TEST_F(OutputPathTest, InputKindsIgnoreWrites) {
  // These channels take neither a bool nor a double: no request, no line, and the input images
  // stay zero.
  for (uint16_t channel :
       {100, 300, 450, 1010, 1020, 1030, 1040, 1050, 1090, 1100, 1110, 1170, 1230, 1240, 1500}) {
    f.PutBool(channel, true);
    f.PutDouble(channel, 1.0);
  }
  EXPECT_TRUE(f.Writes().empty() && f.Reads().empty());
  EXPECT_TRUE(f.Lines().empty());
  EXPECT_EQ(S().BinarInImage[0], 0);
  EXPECT_EQ(S().AnalogInImage[0], Real48());
}

TEST_F(OutputPathTest, MemoryBlockElementsAndBlockRead) {
  // Block 100 has its four items on channels from 5000 and its block read on channel 5100.
  MemoryBlock& b = f.AddBlock(S(), 100, 5000, 5100, {{2, 2}, {6, 3}, {1, 1}, {5, 2}});
  f.Put(5000, TK_TYPE_U16, 0xBEEF);
  f.PutDouble(5001, 10.0);
  f.Put(5002, TK_TYPE_U8, 0x11);  // direction READ: never written
  f.Put(5003, TK_TYPE_I32, 0xFFFFFFFEu);
  // U32 is the wrong type for the LONGINT item, so the I32 value written before it stays.
  f.Put(5003, TK_TYPE_U32, 5);  // wrong type for LONGINT
  // Item values are stored as raw little-endian bytes: 0xBEEF becomes EF BE, and -2 as I32 becomes
  // FE FF FF FF.
  EXPECT_EQ(test::ToHex(b.ItemValues[0].view()), "EF BE 00 00");
  EXPECT_EQ(test::ToHex(b.ItemValues[1].view()), "43 40 00");
  EXPECT_EQ(test::ToHex(b.ItemValues[2].view()), "00 00 00 00");
  EXPECT_EQ(test::ToHex(b.ItemValues[3].view()), "FE FF FF FF");
  // Each accepted write queues type 18 with the item number as parameter, the raw bytes and a
  // pointer to the block. Item 3 is absent, and block writes add no event line.
  EXPECT_EQ(f.Writes(), (std::vector<QueuedRequest>{{1, 18, 1, std::string("\xEF\xBE\0\0", 4), &b},
                                                    {1, 18, 2, std::string("\x43\x40\x00", 3), &b},
                                                    {1, 18, 4, "\xFE\xFF\xFF\xFF", &b}}));
  EXPECT_TRUE(f.Lines().empty());

  // Any value on the block read channel queues one type 17 read for the whole block.
  f.PutBool(5100, false);
  EXPECT_EQ(f.Reads(), (std::vector<QueuedRequest>{{1, 17, 1, "", &b}}));
  EXPECT_EQ(f.Lines().back(), "KOTELNA - čtení MB (memory block)"_cp);
}

TEST_F(OutputPathTest, VariableWriteQueuesModeTwo) {
  TarvikVar& var = f.AddVariable(S(), 100, 1, 0x0A, 0xBC, 0x01, 4);  // over BI 1, direction READ
  // -2 sent as I16 sets the variable to -2.0 and queues type 15 with parameter 0. The data is the
  // three address bytes followed by the value as four little-endian bytes.
  f.Put(100, TK_TYPE_I16, static_cast<uint16_t>(-2));
  EXPECT_EQ(var.Value, -2.0f);
  EXPECT_EQ(f.Lines().back(), "KOTELNA - QQ[0A.BC.01]=-2.00");
  EXPECT_EQ(f.Writes(),
            (std::vector<QueuedRequest>{{1, 15, 0, "\x0A\xBC\x01\xFE\xFF\xFF\xFF", nullptr}}));
  // The variable takes the channel, so binary input 1 keeps its value.
  EXPECT_EQ(S().BinarInImage[0], 0);
  const uint16_t before = static_cast<uint16_t>(f.Writes().size());
  // TEXT is not a write type and queues nothing.
  f.Put(100, TK_TYPE_TEXT, 0);  // not a write type
  EXPECT_EQ(f.Writes().size(), before);
  struct Case {
    uint32_t type;
    uint64_t raw;
    float value;
  } cases[] = {{TK_TYPE_BOOL, 0xFF, -1},
               {TK_TYPE_U8, 0xFF, 255},
               {TK_TYPE_I8, 0x80, -128},
               {TK_TYPE_U16, 0xFFFF, 65535},
               {TK_TYPE_U32, 0x80000000u, 2147483648.0f},
               {TK_TYPE_I32, 0xFFFFFFFFu, -1}};
  // Each type turns the raw bits into a float: BOOL 0xFF reads as -1, I8 0x80 as -128, U32
  // 0x80000000 stays positive, and I32 with all bits set is -1.
  for (const Case& c : cases) {
    f.Put(100, c.type, c.raw);
    EXPECT_EQ(var.Value, c.value) << c.type;
  }
  f.PutDouble(100, 1.25);
  EXPECT_EQ(var.Value, 1.25f);
  // FLOAT carries the float's bit pattern in the raw value.
  float single = 3.5f;
  uint32_t bits;
  std::memcpy(&bits, &single, 4);
  f.Put(100, TK_TYPE_FLOAT, bits);
  EXPECT_EQ(var.Value, 3.5f);
}

// A host writing one target faster than the line carries it: past the bound
// the newest value replaces the last waiting one, and the event list says so
// once for the burst.
TEST_F(OutputPathTest, WritesPastTheBoundReplaceTheLastWaitingValueWithOneEventLine) {
  // A variable and a block item are driven through the same burst, one after the other.
  TarvikVar& var = f.AddVariable(S(), 100, 2, 0x0A, 0xBC, 0x01, 2);
  MemoryBlock& b = f.AddBlock(S(), 100, 5000, 5100, {{2, 2}});
  const std::string burstLine = std::string("více než 16 čekajících hodnot"_cp);
  for (uint32_t channel : {100u, 5000u}) {
    SCOPED_TRACE(channel);
    ClearQueue(f.data, f.data.WriteQueue);
    // 22 writes: one at the head, 16 waiting behind it, and 5 more past the bound.
    const int writes = 1 + kMaxWaitingValues + 5;  // the head, 16 waiting, 5 past the bound
    for (int v = 1; v <= writes; ++v) f.Put(channel, TK_TYPE_U16, static_cast<uint64_t>(v));
    const auto queued = f.Writes();
    ASSERT_EQ(queued.size(), static_cast<std::size_t>(1 + kMaxWaitingValues));
    const std::string last = channel == 100 ? std::string("\x0A\xBC\x01\x16\0\0\0", 7)
                                            : std::string("\x16\0\0\0", 4);  // 22
    const std::string before = channel == 100 ? std::string("\x0A\xBC\x01\x10\0\0\0", 7)
                                              : std::string("\x10\0\0\0", 4);  // 16
    // The head holds 1 and the waiting places hold 2 to 17. Writes 18 to 22 each replace the last
    // place, so it ends at 22 with 16 before it.
    EXPECT_EQ(queued.back().Data, last);
    EXPECT_EQ(queued[queued.size() - 2].Data, before);
  }
  std::vector<std::string> burstLines;
  for (const std::string& line : f.Lines())
    if (line.find(burstLine) != std::string::npos)
      burstLines.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(burstLines,
            (std::vector<std::string>{"KOTELNA - QQ[0A.BC.01]", "KOTELNA - MB[100][1]"}));
  // Five replacements for each of the two targets give 10.
  EXPECT_EQ(f.data.ReplacedWrites, 10u);
  // The stored value follows the latest write even when its queue entry was replaced.
  EXPECT_EQ(var.Value, 22.0f);
  EXPECT_EQ(test::ToHex(b.ItemValues[0].view()), "16 00 00 00");
}

TEST_F(OutputPathTest, HistoryReadQueuesEightyEightBlocks) {
  f.AddStation("DRUHA");
  // The marked row shows that starting a read first clears the history table.
  f.data.HistoryRows[10].DateTime[0] = 5;
  f.Put(TK_CH_HISTORY_STATION, TK_TYPE_U8, 2);
  f.Put(TK_CH_HISTORY_KIND, TK_TYPE_U8, 2);
  f.PutBool(TK_CH_HISTORY_READ, false);
  EXPECT_EQ(f.data.HistoryRows[10].DateTime[0], 0);
  EXPECT_EQ(f.data.HistoryRows[10].Values[3].view(), std::string_view("\0\0\0", 3));
  auto reads = f.Reads();
  // 88 blocks of 186 bytes cover the 16368-byte table of 528 rows of 31 bytes. Block b starts at
  // 0x8000 + 186·b, kept to 16 bits, and kind 2 uses type 0x4C.
  ASSERT_EQ(reads.size(), 88u);
  for (int b = 0; b < 88; ++b)
    EXPECT_EQ(reads[b], (QueuedRequest{2, 0x4C, (0x8000 + 186 * b) & 0xFFFF, "", nullptr})) << b;
  EXPECT_EQ(f.data.HistoryStation, 2);
  EXPECT_EQ(f.data.HistoryBusy.load(), 1);

  ClearQueue(f.data, f.data.ReadQueue);
  // With the alternative codes and kind 3 the type becomes 0x90, with the same offsets; the last
  // is 0x8000 + 186·87.
  f.PutBool(TK_CH_HISTORY_ALT_CODES, true);
  f.Put(TK_CH_HISTORY_KIND, TK_TYPE_U8, 3);
  f.PutBool(TK_CH_HISTORY_READ, true);
  reads = f.Reads();
  ASSERT_EQ(reads.size(), 88u);
  EXPECT_EQ(reads[0].Type, 0x90);
  EXPECT_EQ(reads[87].Param, 0x8000 + 186 * 87);

  ClearQueue(f.data, f.data.ReadQueue);
  f.Put(TK_CH_HISTORY_STATION, TK_TYPE_U8, 3);  // beyond StationCount
  f.PutBool(TK_CH_HISTORY_READ, true);
  EXPECT_TRUE(f.Reads().empty());
}

TEST_F(OutputPathTest, HistorySettingsAreClamped) {
  // Kind 4 is out of range and resets to 1.
  f.Put(TK_CH_HISTORY_KIND, TK_TYPE_U8, 4);
  EXPECT_EQ(f.data.HistoryKind, 1);
  // Row indices run from 1 to 528, and 529 and 0 fall back to 1; the 300 is overwritten by the 0
  // that follows.
  f.Put(TK_CH_HISTORY_ROW, TK_TYPE_U16, 528);
  EXPECT_EQ(f.data.HistoryRowIndex, 528);
  f.Put(TK_CH_HISTORY_ROW, TK_TYPE_U16, 529);
  EXPECT_EQ(f.data.HistoryRowIndex, 1);
  f.Put(TK_CH_HISTORY_ROW, TK_TYPE_U16, 300);
  f.Put(TK_CH_HISTORY_ROW, TK_TYPE_U16, 0);
  EXPECT_EQ(f.data.HistoryRowIndex, 1);
  // HDB kind 4 is accepted and sets HdbState to 6. Kind 9 is rejected, which keeps kind 4 and sets
  // the state to 1.
  f.Put(TK_CH_HDB_KIND, TK_TYPE_I16, 4);
  EXPECT_EQ(f.data.HdbKind, 4);
  EXPECT_EQ(f.data.HdbState.load(), 6);
  f.Put(TK_CH_HDB_KIND, TK_TYPE_I16, 9);
  EXPECT_EQ(f.data.HdbKind, 4);
  EXPECT_EQ(f.data.HdbState.load(), 1);
  f.Put(TK_CH_HDB_STATION, TK_TYPE_I16, 2);  // one station only
  // Station 2 lies beyond the single station, so HdbStation stays 1.
  EXPECT_EQ(f.data.HdbStation, 1);
  EXPECT_EQ(f.data.HdbState.load(), 1);
  f.PutBool(TK_CH_INPUTS_BLOCKED, true);
  EXPECT_EQ(f.data.InputsBlocked, 1);
  f.PutBool(TK_CH_BEEP, true);
  EXPECT_EQ(f.data.BeepEnabled, 1);
  f.PutDouble(TK_CH_HDB_TIMEOUT, 120);
  EXPECT_EQ(f.data.HdbTimeout, R(120));
}

TEST_F(OutputPathTest, UserPositionRefreshesItsDate) {
  StationRecord& s = S();
  // The station history image holds 10-byte entries, and entry 120 carries its four-byte time at
  // byte 2.
  s.HistoryBuffer = AllocateBytes(kHistoryImageBytes);
  const uint32_t time = 86400u * 59 + 3600 * 13 + 60 * 14 + 15;  // 29 Feb 2000 13:14:15
  std::memcpy(s.HistoryBuffer + 120 * 10 + 2, &time, 4);
  // Setting the user position reads that entry's time and stores it as day, month, year, hour,
  // minute and second.
  f.Put(TK_CH_HDB_USER_POS, TK_TYPE_U16, 120);
  EXPECT_EQ(f.data.HdbUserPos, 120);
  const uint16_t expected[6] = {29, 2, 2000, 13, 14, 15};
  EXPECT_EQ(std::memcmp(f.data.HdbPosDateTime, expected, sizeof expected), 0);
  // Clearing the day shows that selecting an HDB station refreshes the user position's date and
  // sets HdbState to 6.
  f.data.HdbPosDateTime[0] = 0;
  f.Put(TK_CH_HDB_STATION, TK_TYPE_I16, 1);
  EXPECT_EQ(f.data.HdbState.load(), 6);
  EXPECT_EQ(f.data.HdbPosDateTime[0], 29);
}

TEST_F(OutputPathTest, HistoryFileReadStartAndStop) {
  f.data.HdbKind = 2;
  f.data.HdbState = 9;
  // From state 9, start moves the state to 5, logs one line and queues one type 16 read whose data
  // is shown below.
  f.PutBool(TK_CH_HDB_READ_START, true);
  EXPECT_EQ(f.data.HdbState.load(), 5);
  EXPECT_EQ(f.Lines().back(), "Start čtení HDB"_cp);
  EXPECT_EQ(f.Reads(),
            (std::vector<QueuedRequest>{
                {1, 16, 0, test::FromHex("00 00 01 BA 01 0D BA 01 0E BA 01 06"), nullptr}}));
  f.PutBool(TK_CH_HDB_READ_START, true);  // state 5: nothing
  EXPECT_EQ(f.Reads().size(), 1u);
  EXPECT_EQ(f.Lines().size(), 1u);

  // A queued write and a half-finished exchange are set up, so the stop can be shown to drop them.
  f.PutBool(200, true);
  f.data.CommState = 3;
  f.data.LastRequest = "abc";
  f.data.RxBuffer = "xyz";
  // Stop moves the state to 7, empties both queues, sets CommState to 0 and clears the last
  // request and the receive buffer.
  f.PutBool(TK_CH_HDB_READ_STOP, true);
  EXPECT_EQ(f.data.HdbState.load(), 7);
  EXPECT_EQ(f.Lines().back(), "Přerušeno čtení HDB"_cp);
  EXPECT_TRUE(f.Reads().empty());
  EXPECT_TRUE(f.Writes().empty());
  EXPECT_EQ(f.data.CommState, 0);
  EXPECT_TRUE(f.data.LastRequest.empty());
  EXPECT_TRUE(f.data.RxBuffer.empty());
  const auto lines = f.Lines().size();
  f.PutBool(TK_CH_HDB_READ_STOP, true);  // state 7: nothing
  EXPECT_EQ(f.Lines().size(), lines);
}

TEST_F(OutputPathTest, CommunicationReset) {
  f.PutBool(200, true);
  f.PutBool(1180, true);
  f.data.CommState = 2;
  f.data.LastRequest = "abc";
  // The reset channel acts on false as well: both queues are emptied, CommState goes to 0 and the
  // last request is cleared.
  f.PutBool(TK_CH_RESET_COMMUNICATION, false);
  EXPECT_TRUE(f.Reads().empty());
  EXPECT_TRUE(f.Writes().empty());
  EXPECT_EQ(f.data.CommState, 0);
  EXPECT_TRUE(f.data.LastRequest.empty());
}

TEST_F(OutputPathTest, HangUpMarksTheConnectedStation) {
  StationRecord& s2 = f.AddStation("DRUHA");
  StationRecord& s3 = f.AddStation("TRETI");
  // Station 3's status channels start at 2000, so its commands do not share channel numbers with
  // station 1's.
  for (int c = 0; c < kStatusChannelCount; ++c) s3.StatusChannels[c] = 2000 + 10 * c;
  s2.ModemConnecting = 1;
  s2.ModemConnected = 1;
  s3.NowComm = 1;
  f.PutBool(200, true);
  f.data.LastRequest = "abc";
  f.data.CommState = 2;
  // Hang-up clears the modem flags and NowComm of every station and sets CommError only on the
  // station that had a modem connection. It drops the queued write and resets CommState but keeps
  // LastRequest.
  f.PutBool(1220, false);  // hang up through station 1's channel
  EXPECT_TRUE(f.Writes().empty());
  EXPECT_EQ(f.data.CommState, 0);
  EXPECT_EQ(f.data.LastRequest.view(), "abc");
  EXPECT_EQ(s2.ModemConnecting + s2.ModemConnected + s3.NowComm, 0);
  EXPECT_EQ(s2.CommError, 1);
  EXPECT_EQ(S().CommError, 0);
  EXPECT_EQ(s3.CommError, 0);

  // True on the same status channel offset of station 3 starts its modem connection.
  f.PutBool(2220, true);  // connect station 3
  EXPECT_EQ(s3.ModemConnecting, 1);
}

TEST_F(OutputPathTest, Forcing) {
  f.AddStation("B");
  StationRecord& s3 = f.AddStation("C");
  // The value is set before the address. 1096.7 is truncated to 1096, and enabling puts 2.0 into
  // binary input 96 of station 3 as 1.
  f.PutDouble(TK_CH_FORCE_VALUE, 2.0);
  f.PutDouble(TK_CH_FORCE_ADDRESS, 1096.7);
  EXPECT_EQ(f.data.ForceAddress, 1096);
  f.PutBool(TK_CH_FORCE_ENABLE, true);
  EXPECT_EQ(f.data.ForceEnable, 1);
  EXPECT_EQ(s3.BinarInImage[95], 1);

  // 1100 is station 3, item 100: nothing.
  Real48 images[64];
  // A copy of the analog images shows that an item between the binary and analog ranges forces
  // nothing.
  std::memcpy(images, s3.AnalogInImage, sizeof images);
  f.PutDouble(TK_CH_FORCE_ADDRESS, 1100);
  f.PutBool(TK_CH_FORCE_ENABLE, true);
  EXPECT_EQ(std::memcmp(images, s3.AnalogInImage, sizeof images), 0);

  // Item 193 .. 256: analog inputs 1 .. 64.
  f.PutDouble(TK_CH_FORCE_ADDRESS, 1000 + 256);
  f.PutDouble(TK_CH_FORCE_VALUE, -4.5);
  f.PutBool(TK_CH_FORCE_ENABLE, true);
  EXPECT_EQ(s3.AnalogInImage[63], R(-4.5));

  // Type 10 forces without changing ForceEnable.
  f.PutDouble(TK_CH_FORCE_ADDRESS, 1096);
  f.PutDouble(TK_CH_FORCE_VALUE, 0.0);
  f.PutDouble(TK_CH_FORCE_ENABLE, 0.0);
  EXPECT_EQ(f.data.ForceEnable, 1);
  EXPECT_EQ(s3.BinarInImage[95], 0);

  // Once forcing is disabled, a double on the enable channel no longer writes, and the input stays
  // 0.
  f.PutBool(TK_CH_FORCE_ENABLE, false);
  EXPECT_EQ(f.data.ForceEnable, 0);
  f.PutDouble(TK_CH_FORCE_VALUE, 1.0);
  f.PutDouble(TK_CH_FORCE_ENABLE, 0.0);
  EXPECT_EQ(s3.BinarInImage[95], 0);

  // Beyond StationCount: nothing.
  f.PutBool(TK_CH_FORCE_ENABLE, true);
  f.PutDouble(TK_CH_FORCE_ADDRESS, 1500 + 1);
  f.PutDouble(TK_CH_FORCE_ENABLE, 0.0);
}

TEST_F(OutputPathTest, FramesSentAlsoReachesAStationChannel) {
  S().ChannelBO = 486;
  // A double goes to FramesSent and does not reach binary output 1, although ChannelBO shares
  // channel 486.
  f.PutDouble(TK_CH_FRAMES_SENT, 17);
  EXPECT_EQ(f.data.FramesSent, R(17));
  EXPECT_EQ(S().BinarOutImage[0], 0);
  f.PutBool(TK_CH_FRAMES_SENT, true);  // a wrong type for 486, but BO 1 of the station takes it
  EXPECT_EQ(f.data.FramesSent, R(17));
  EXPECT_EQ(S().BinarOutImage[0], 1);
}

// Fills the history table with a recognisable pattern and builds the bytes the export must
// produce: each row's 7 date-time bytes followed by its eight 3-byte values, 31 bytes a row.
class ExportFileTest : public OutputPathTest {
 protected:
  void Fill() {
    for (int r = 0; r < kHistoryRowCount; ++r) {
      HistoryRow& row = f.data.HistoryRows[r];
      for (int k = 0; k < 7; ++k) row.DateTime[k] = static_cast<uint8_t>(r + k);
      for (int v = 0; v < 8; ++v) {
        row.Values[v].clear();
        for (int k = 0; k < 3; ++k) row.Values[v].push_byte(static_cast<uint8_t>(r * 3 + v + k));
      }
    }
    // The first two rows get distinct leading date-time bytes, which the file names are built
    // from.
    const uint8_t first[3] = {23, 5, 9}, second[3] = {14, 11, 30};
    std::memcpy(f.data.HistoryRows[0].DateTime, first, 3);
    std::memcpy(f.data.HistoryRows[1].DateTime, second, 3);
  }
  std::string Expected() const {
    std::string out;
    for (int r = 0; r < kHistoryRowCount; ++r) {
      const HistoryRow& row = f.data.HistoryRows[r];
      out.append(reinterpret_cast<const char*>(row.DateTime), 7);
      for (int v = 0; v < 8; ++v) out.append(row.Values[v].data(), 3);
    }
    return out;
  }
  test::TempDir dir;
};

TEST_F(ExportFileTest, NameAndBytesOfAFilledTable) {
  Fill();
  f.data.CucPath = dir.path();
  f.data.HistoryStation = 1;
  f.data.HistoryKind = 2;
  // The export writes the whole table to a file named from address 07, kind 2, the last digit of
  // 23, then 05 and 09, and sets HistoryFileSaved.
  f.PutBool(TK_CH_HISTORY_EXPORT, false);
  EXPECT_EQ(f.data.HistoryFileSaved, 1);
  const std::string contents = test::ReadFile(dir.path() +
                                              "0723"
                                              "05"
                                              "09.CUC");
  // 528 rows of 31 bytes make 16368.
  EXPECT_EQ(contents.size(), 16368u);
  EXPECT_EQ(contents, Expected());

  // With station variables the second row names the file; addresses from 100 on are letters.
  f.AddVariable(S(), 9000, 1);
  S().Address = 137;
  f.PutBool(TK_CH_HISTORY_EXPORT, true);
  EXPECT_EQ(test::ReadFile(dir.path() + "D72"
                                        "4"
                                        "11"
                                        "30.CUC"),
            Expected());
}

TEST_F(ExportFileTest, SavedFlagIsZeroWhenTheDirectoryCannotBeWritten) {
  Fill();
  f.data.HistoryFileSaved = 1;
  // A directory that does not exist makes the write fail and sets HistoryFileSaved to 0; the flag
  // can be set back through TK_CH_HISTORY_SAVED.
  f.data.CucPath = dir.path() + "missing/";
  f.PutBool(TK_CH_HISTORY_EXPORT, true);
  EXPECT_EQ(f.data.HistoryFileSaved, 0);
  f.Put(TK_CH_HISTORY_SAVED, TK_TYPE_BOOL, 1);
  EXPECT_EQ(f.data.HistoryFileSaved, 1);
  // No station to export: nothing written, the flag says so.
  f.data.CucPath = dir.path();
  // Station 5 does not exist, so no file is created and the flag goes to 0.
  f.data.HistoryStation = 5;
  f.PutBool(TK_CH_HISTORY_EXPORT, true);
  EXPECT_EQ(f.data.HistoryFileSaved, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ExportFileTest, ExportFileNames) {
  HistoryRow row;
  row.DateTime[0] = 23, row.DateTime[1] = 5, row.DateTime[2] = 12;
  f.data.CucPath = "C:\\";
  f.data.HistoryKind = 3;
  // Address 0 gives 00, and kind 3 with year byte 23 gives 33. 99 stays in digits, 100 gives A0
  // and 255 gives P5: tens past 9 become letters counted from A.
  EXPECT_EQ(ExportFileName(f.data, row, 0),
            "C:\\0033"
            "05"
            "12.CUC");
  EXPECT_EQ(ExportFileName(f.data, row, 99),
            "C:\\9933"
            "05"
            "12.CUC");
  EXPECT_EQ(ExportFileName(f.data, row, 100),
            "C:\\A033"
            "05"
            "12.CUC");
  EXPECT_EQ(ExportFileName(f.data, row, 255),
            "C:\\P533"
            "05"
            "12.CUC");
}

}  // namespace
}  // namespace tkdrv
