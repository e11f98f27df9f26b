/*
 * Drives DecodeMess with hand-built answer frames and checks what each Q record leaves in the data
 * block, the fixture's row and host buffers, the station history images and the read queue. It
 * also checks how QueueHdbRecordReads splits record ranges into read requests. The fixture points
 * the data block at its own row and host vectors so every write can be inspected. Each answer is
 * decoded against a request frame, because what a Q answer means depends on the request it
 * answers. Hex helpers build block answers row by row, and position answers value by value.
 */
#include "protocol/history_answers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/allocation.h"
#include "base/real48.h"
#include "base/win1250.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "decoder_stations.h"
#include "history/history_read.h"
#include "host/data_block.h"
#include "protocol/decoder.h"
#include "protocol/encoder.h"
#include "records.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using test::Frame;
using test::FromHex;
using test::kMemoStart;
using test::ToHex;
using Strings = std::vector<std::string>;

// Keeps only the low byte and prints it as two upper-case hex digits and a space, so 1C0h gives
// "C0 ". Four chars hold those three plus the terminator.
std::string Hex2(unsigned v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X ", v & 0xFF);
  return buf;
}

// The 31 bytes of history row r of a block: BCD date and time 25.12.26
// 14:59:(r×10), the copied byte C0h + r, and eight values whose bytes count up.
std::string RowHex(int r) {
  // Seconds are written as 0x10 × r, so row 3 carries 30h, which is 30 in BCD.
  std::string hex = "25 12 26 14 59 " + Hex2(0x10 * r) + Hex2(0xC0 + r);
  // 24 value bytes per row, numbered on from the previous row: row 0 holds 1..24 and row 5 holds
  // 121..144. With the seven date bytes this makes 31.
  for (int k = 0; k < 24; ++k) hex += Hex2(r * 24 + k + 1);
  return hex;
}

// A "QN" history block answer of station 05h.
ShortString<255> BlockAnswer(uint8_t code, uint16_t address) {
  // Station 05h, record bytes 51h 4Eh, the block code, the address low byte then high byte, and
  // BAh (186 = 6 rows × 31 bytes) as the length.
  std::string hex = "05 51 4E " + Hex2(code) + Hex2(address & 0xFF) + Hex2(address >> 8) + "BA ";
  for (int r = 0; r < 6; ++r) hex += RowHex(r);
  return Frame(hex + "00");
}

class HistoryAnswersTest : public test::DecoderStations {
 protected:
  // The base setup is checked first so that nothing is written through a data block it failed to
  // build. HdbStation 1 and HdbKind 1 are the defaults that later tests see: read entries of
  // station 1, and the kind 1 user position BA 01 05.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DecoderStations::SetUp());
    data_->HistoryRows = rows_.data();
    data_->HostBuffer = host_.data();
    data_->HdbStation = 1;
    data_->HdbKind = 1;
  }
  // The default request is used only where the answer does not depend on it. The variable and
  // position tests pass the matching Q request instead.
  uint8_t Decode(const ShortString<255>& answer,
                 std::string_view requestPayloadHex = "05 4C 42 03") {
    return DecodeMess(*data_, answer, Frame(requestPayloadHex));
  }
  // Converts the memo from CP1250 so the Czech texts can be compared as UTF-8 literals.
  std::string Memo() const { return Cp1250ToUtf8(data_->MemoLine.view()); }
  // memcpy reads the four bytes without an aligned access, in native byte order.
  uint32_t HostField(std::size_t offset) const {
    uint32_t v;
    std::memcpy(&v, host_.data() + offset, 4);
    return v;
  }
  void SetHostField(std::size_t offset, uint32_t v) { std::memcpy(host_.data() + offset, &v, 4); }

  // Direction 1 is the default. Direction 2 marks a variable as WRITE only, which read answers
  // must skip.
  TarvikVar& AddVariable(uint8_t a1, uint8_t a2, uint8_t a3, uint8_t type, uint8_t direction = 1) {
    return test::AddVariable(st(), 0, direction, a1, a2, a3, type);
  }

  // "station/type/param/data-hex" of each read-queue entry, head first.
  Strings ReadEntries() const {
    // Type and param are the high byte and low 16 bits of a 24-bit address. The data is the length
    // byte, so "1/247/41148/64" reads 100 bytes at F7A0BCh for station 1.
    Strings out;
    for (const RequestEntry* e = data_->ReadQueue; e; e = e->Next) {
      std::string s = std::to_string(e->StationIndex) + "/" + std::to_string(e->RequestType) + "/" +
                      std::to_string(e->Param);
      if (!e->Data.empty()) s += "/" + ToHex(e->Data.view());
      out.push_back(s);
    }
    return out;
  }

  // Sized to what the decoder may index, so writes through HistoryRows and HostBuffer stay inside
  // these vectors.
  std::vector<HistoryRow> rows_ = std::vector<HistoryRow>(kHistoryRowCount);
  std::vector<uint8_t> host_ = std::vector<uint8_t>(kHostBufferSize);
};

// ---- History blocks ---------------------------------------------------------

void ExpectRowsFilled(const std::vector<HistoryRow>& rows, int firstRow) {
  // firstRow counts from 1, so row r of the block sits at index firstRow − 1 + r.
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE("row " + std::to_string(firstRow + r));
    const HistoryRow& row = rows[firstRow - 1 + r];
    const uint8_t date[7] = {
        25, 12, 26, 14, 59, static_cast<uint8_t>(10 * r), static_cast<uint8_t>(0xC0 + r)};
    // The first six bytes come back as binary (hex 25 becomes 25, and 0x10 × r becomes 10 × r).
    // The seventh byte is copied unchanged.
    EXPECT_EQ(0, std::memcmp(row.DateTime, date, 7));
    for (int v = 0; v < 8; ++v) {
      // The 24 bytes of a row split into eight values of three bytes each. Value v takes bytes
      // 3v+1 to 3v+3 of the row's run.
      const std::string expected = {static_cast<char>(r * 24 + 3 * v + 1),
                                    static_cast<char>(r * 24 + 3 * v + 2),
                                    static_cast<char>(r * 24 + 3 * v + 3)};
      EXPECT_EQ(row.Values[v].view(), expected) << "value " << v + 1;
    }
  }
}

// A row counts as untouched only if every date byte is zero and every value is empty.
bool RowEmpty(const HistoryRow& row) {
  for (uint8_t b : row.DateTime)
    if (b) return false;
  for (const auto& v : row.Values)
    if (!v.empty()) return false;
  return true;
}

// HistoryBusy marks a history read in progress. Host field 24 starts at 1, so the test can show it
// changing only on the last block.
TEST_F(HistoryAnswersTest, HistoryBlockFillsItsSixRows) {
  data_->HistoryBusy = 1;
  SetHostField(24, 1);
  // Address 80BAh is 8000h + 186, block index 1, so it fills rows 7..12. The rows just before and
  // after (indices 5 and 12) must stay empty.
  EXPECT_EQ(Decode(BlockAnswer('H', 0x80BA)), 1);  // block 2
  ExpectRowsFilled(rows_, 7);
  EXPECT_TRUE(RowEmpty(rows_[5]));
  EXPECT_TRUE(RowEmpty(rows_[12]));
  EXPECT_EQ(data_->HistoryBusy, 1) << "the read goes on";
  // Host field 8 ends up holding the number of the last row filled.
  EXPECT_EQ(HostField(8), 12u);
  EXPECT_EQ(HostField(24), 1u);
  EXPECT_EQ(Memo(), kMemoStart + "vzorky (7 až 12) ");

  // The second table of block codes is taken for the same kind.
  data_->HistoryKind = 3;
  // Ten blocks above 8000h with code 90h gives block index 10, that is rows 10 × 6 + 1 = 61 to 66.
  EXPECT_EQ(Decode(BlockAnswer(0x90, 0x8000 + 186 * 10)), 1);
  ExpectRowsFilled(rows_, 61);
}

TEST_F(HistoryAnswersTest, LastBlockEndsTheHistoryRead) {
  data_->HistoryBusy = 1;
  SetHostField(24, 1);
  const ShortString<255> answer = BlockAnswer('H', 0x8000 + 186 * 87);
  EXPECT_EQ(ToHex(answer.view().substr(0, 8)), "C2 05 51 4E 48 36 BF BA");
  EXPECT_EQ(Decode(answer), 1);
  // Block 87 fills rows 87 × 6 + 1 = 523 to 528. Being the last block, it clears HistoryBusy and
  // sets host field 24 to 2.
  ExpectRowsFilled(rows_, 523);
  EXPECT_TRUE(RowEmpty(rows_[521]));
  EXPECT_EQ(data_->HistoryBusy, 0);
  EXPECT_EQ(HostField(8), 528u);
  EXPECT_EQ(HostField(24), 2u);
  EXPECT_EQ(Memo(), kMemoStart + "vzorky (523 až 528) ");
}

// The cases are an address off the 186-byte grid, a code from another kind's table, block index 88
// (past the 88 blocks), and a block below the base address.
TEST_F(HistoryAnswersTest, BlocksThatDoNotFitTheReadAreIgnored) {
  struct Case {
    const char* name;
    uint8_t code;
    uint16_t address;
  } cases[] = {
      {"address 8001h", 'H', 0x8001},
      {"code of another kind", 'L', 0x8000},
      {"beyond the 88th block", 'H', 0x8000 + 186 * 88},
      {"below 8000h", 'H', 0x8000 - 186},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These are reset on each pass, so a block wrongly taken by one case cannot hide behind the
    // state left by the one before.
    data_->HistoryBusy = 1;
    SetHostField(8, 0);
    EXPECT_EQ(Decode(BlockAnswer(c.code, c.address)), 1);
    // ASSERT stops at the first row written, which would already show the block was accepted.
    for (const HistoryRow& row : rows_) ASSERT_TRUE(RowEmpty(row));
    EXPECT_EQ(data_->HistoryBusy, 1);
    EXPECT_EQ(HostField(8), 0u);
    EXPECT_EQ(Memo(), kMemoStart);
  }
  // A block of the right address and code but not 186 bytes long.
  EXPECT_EQ(Decode(Frame("05 51 4E 48 00 80 03 25 12 26 00 42 01 01")), 1);
  EXPECT_TRUE(RowEmpty(rows_[0]));
  EXPECT_EQ(Memo(), kMemoStart + "BI ") << "the record is skipped, the next one decoded";
}

// ---- History database memory --------------------------------------------------

TEST_F(HistoryAnswersTest, HdbMemoryLandsAtItsImageOffset) {
  // In state 5 any history memory that arrives is dropped, and no image is allocated.
  data_->HdbState = 5;  // positions are being read: no record data expected
  EXPECT_EQ(Decode(Frame("05 51 4E F3 34 12 04 11 22 33 44 00")), 1);
  EXPECT_EQ(st().HistoryBuffer, nullptr);

  data_->HdbState = 2;
  // Address F31234h minus F00000h is 3 × 65536 + 1234h = 201268. With 10-byte records this is byte
  // 8 of record 20126.
  EXPECT_EQ(Decode(Frame("05 51 4E F3 34 12 04 11 22 33 44 00 42 01 01")), 1);
  ASSERT_NE(st().HistoryBuffer, nullptr) << "created on first data";
  // Offset 201268 lies in the middle of history record 20126: its last two
  // bytes are written, and the start of record 20127 waits for the rest of it.
  const std::size_t at = 3 * 65536 + 0x1234;
  EXPECT_EQ(ToHex(std::string_view(reinterpret_cast<char*>(st().HistoryBuffer) + at - 1, 6)),
            "00 11 22 00 00 00");
  // Only 11h and 22h may be set. 33h and 44h are held back until record 20127 is complete.
  std::size_t nonZero = 0;
  for (std::size_t i = 0; i < kHistoryImageBytes; ++i) nonZero += st().HistoryBuffer[i] != 0;
  EXPECT_EQ(nonZero, 2u) << "a new image starts cleared";
  EXPECT_EQ(data_->HdbWriting, 0);
  EXPECT_EQ(st().BinarInImage[0], 1) << "the record after it is decoded";
  EXPECT_EQ(data_->Stations[1]->HistoryBuffer, nullptr);
  // The next piece completes record 20127, which then lands whole.
  EXPECT_EQ(Decode(Frame("05 51 4E F3 38 12 08 55 66 77 88 99 AA BB CC 00")), 1);
  EXPECT_EQ(ToHex(std::string_view(reinterpret_cast<char*>(st().HistoryBuffer) + at + 2, 10)),
            "33 44 55 66 77 88 99 AA BB CC");

  // Station 07h fills its own image.
  EXPECT_EQ(Decode(Frame("07 51 4E F0 00 00 0A AB CD 01 02 03 04 05 06 07 08 00")), 1);
  ASSERT_NE(data_->Stations[1]->HistoryBuffer, nullptr);
  EXPECT_EQ(data_->Stations[1]->HistoryBuffer[0], 0xAB);
  EXPECT_EQ(data_->Stations[1]->HistoryBuffer[1], 0xCD);
  EXPECT_EQ(st().HistoryBuffer[0], 0);
}

TEST_F(HistoryAnswersTest, HdbMemoryIsCutAtTheEndOfTheImage) {
  data_->HdbState = 2;
  // F7A11Ch is offset 499996: four of the eight bytes fit.
  EXPECT_EQ(Decode(Frame("05 51 4E F7 1C A1 08 01 02 03 04 05 06 07 08 00")), 1);
  ASSERT_NE(st().HistoryBuffer, nullptr);
  // The image is 500000 bytes, so the bytes for 500000..500003 are dropped.
  EXPECT_EQ(ToHex(std::string_view(reinterpret_cast<char*>(st().HistoryBuffer) + 499995, 5)),
            "00 01 02 03 04");
  // Wholly beyond the image: nothing is written, but the record is consumed.
  EXPECT_EQ(Decode(Frame("05 51 4E F7 20 A1 02 09 09 00 42 01 01")), 1);
  EXPECT_EQ(st().HistoryBuffer[499999], 0x04);
  EXPECT_EQ(st().BinarInImage[0], 1);
  EXPECT_EQ(data_->HdbWriting, 0);
}

// ---- Queuing the record reads ---------------------------------------------------

TEST_F(HistoryAnswersTest, RecordReadsWrapAtTheEndOfTheDatabase) {
  // Position 49990 is offset 499900 = 7A0BCh. The range runs to the end of the 50000-record ring
  // (10 records, 100 bytes), then from record 0 up to position 5 (5 records, 50 bytes).
  QueueHdbRecordReads(*data_, 49990, 5);
  // F7A0BCh .. F7A11Fh (100 bytes), then F00000h .. F00031h (50 bytes).
  EXPECT_EQ(ReadEntries(), (Strings{"1/247/41148/64", "1/240/0/32"}));
  ClearQueue(*data_, data_->ReadQueue);

  // A station of 6500 records wraps after F0FDE7h: F0FD84h .. F0FDE7h, then
  // F00000h .. F0001Dh.
  QueueHdbRecordReads(*data_, 6490, 3, 6500);
  EXPECT_EQ(ReadEntries(), (Strings{"1/240/64900/64", "1/240/0/1E"}));
  ClearQueue(*data_, data_->ReadQueue);
  QueueHdbRecordReads(*data_, 7000, 3, 6500);
  EXPECT_EQ(data_->ReadQueue, nullptr) << "a position beyond the station's ring";
}

TEST_F(HistoryAnswersTest, RecordReadsComeInPiecesOfAtMost192Bytes) {
  data_->HdbStation = 2;
  // 6550 × 10 = 65500 = FFDCh, and 50 records make 500 bytes. The second piece starts at FFDCh +
  // 192 = 1009Ch, so it has type F1h and param 156.
  QueueHdbRecordReads(*data_, 6550, 6600);  // F0FFDCh .. F101CFh: across a 64 KiB boundary
  EXPECT_EQ(ReadEntries(),
            (Strings{"2/240/65500/C0", "2/241/156/C0", "2/241/348/74"}));  // 192, 192, 116
  ClearQueue(*data_, data_->ReadQueue);

  QueueHdbRecordReads(*data_, 100, 500);  // 4000 bytes from F003E8h
  // Record 100 starts at byte 1000. Walking the queue, each entry must start where the previous
  // one ended.
  uint32_t next = 0xF00000 + 1000;
  int pieces = 0;
  for (const RequestEntry* e = data_->ReadQueue; e; e = e->Next, ++pieces) {
    // Rebuilds the 24-bit address from the entry's type (high byte) and param (low 16 bits).
    const uint32_t address = static_cast<uint32_t>(e->RequestType) << 16 | e->Param;
    EXPECT_EQ(address, next);
    ASSERT_EQ(e->Data.size(), 1u);
    EXPECT_LE(e->Data.byte(0), 192);
    EXPECT_EQ(e->StationIndex, 2);
    next += e->Data.byte(0);
  }
  EXPECT_EQ(next, 0xF00000u + 5000) << "the reads end before record 500";
  // 400 records are 4000 bytes, which is 20 × 192 + 160, so 21 pieces.
  EXPECT_EQ(pieces, 21);
  ClearQueue(*data_, data_->ReadQueue);

  // The whole database when the top has gone round to 0, and nothing for
  // positions outside it.
  QueueHdbRecordReads(*data_, 0, 50000);
  EXPECT_EQ(CountQueue(*data_, data_->ReadQueue), 2605);  // 500000 = 2604 × 192 + 32
  ClearQueue(*data_, data_->ReadQueue);
  // Positions outside 0..50000 queue nothing, whichever side they fall on.
  QueueHdbRecordReads(*data_, 50001, 5);
  QueueHdbRecordReads(*data_, -1, 5);
  EXPECT_EQ(data_->ReadQueue, nullptr);
}

// ---- The position exchange --------------------------------------------------------

// The frame that asks for the four position variables, kind 1 (user position BA 01 05).
const char* kPositionRequest = "05 4C 51 71 00 00 01 BA 01 0D BA 01 0E BA 01 05";

// Four little-endian 32-bit values in the order the request asks for its four variables.
std::string PositionAnswer(const char* capacity, const char* var13, const char* top,
                           const char* userPos) {
  return std::string("05 51 71 ") + capacity + " " + var13 + " " + top + " " + userPos +
         " 00 00 00 00";
}

// Pins the request text used below to what CodeMess builds for request type 16, so the decoder
// tests read frames that the encoder really sends.
TEST_F(HistoryAnswersTest, EncoderAndDecoderAgreeOnTheVariableLayout) {
  EncodeRequest request;
  request.StationIndex = 1;
  request.RequestType = 16;
  request.Data = FromHex("00 00 01 BA 01 0D BA 01 0E BA 01 05");
  ShortString<255> frame;
  CodeMess(*data_, request, frame);
  EXPECT_EQ(ToHex(frame.view()), ToHex(Frame(kPositionRequest).view()));
}

// In the answer, 46 C3 00 00 is 49990 and top is 5. They differ, so the exchange moves to state 2,
// the elapsed timer restarts, and the same two reads as the wrap test are queued.
TEST_F(HistoryAnswersTest, PositionsThatDifferQueueTheRecordReads) {
  // 5 is the state in which positions are awaited.
  data_->HdbState = 5;
  data_->HdbElapsed = Real48FromDouble(33);
  const auto answer =
      Frame(PositionAnswer("01 00 00 00", "07 00 00 00", "05 00 00 00", "46 C3 00 00"));
  EXPECT_EQ(Decode(answer, kPositionRequest), 1);
  EXPECT_EQ(data_->HdbCapacity, 50000);
  EXPECT_EQ(data_->HdbVar13, 7);
  EXPECT_EQ(data_->HdbTop, 5);
  EXPECT_EQ(data_->HdbStationUserPos, 49990);
  EXPECT_EQ(data_->HdbState, 2);
  EXPECT_EQ(Real48ToDouble(data_->HdbElapsed), 0);
  EXPECT_EQ(ReadEntries(), (Strings{"1/247/41148/64", "1/240/0/32"}));
  EXPECT_EQ(Memo(), "HDB: pozice vyčteny (UserPos=49990, Top=5).");

  // The reads are answered: the record data is stored while the state is 2.
  EXPECT_EQ(Decode(Frame("05 51 4E F0 00 00 0A AA BB 00 00 00 00 00 00 00 00 00")), 1);
  ASSERT_NE(st().HistoryBuffer, nullptr);
  EXPECT_EQ(st().HistoryBuffer[1], 0xBB);
}

TEST_F(HistoryAnswersTest, EqualPositionsFinishTheExchange) {
  data_->HdbState = 5;
  // A capacity code of 02h gives a 6500-record database. 2710h = 10000 equals the top, so there is
  // nothing new to read.
  data_->HdbKind = 3;  // user position BA 01 07
  const char* request = "05 4C 51 71 00 00 01 BA 01 0D BA 01 0E BA 01 07";
  const auto answer =
      Frame(PositionAnswer("02 00 00 00", "00 00 00 00", "10 27 00 00", "10 27 00 00"));
  EXPECT_EQ(Decode(answer, request), 1);
  EXPECT_EQ(data_->HdbCapacity, 6500);
  EXPECT_EQ(data_->HdbStationUserPos, 10000);
  EXPECT_EQ(data_->HdbState, 255);
  EXPECT_EQ(data_->ReadQueue, nullptr);
  EXPECT_EQ(Memo(), "HDB: pozice vyčteny. Nic nového.");
}

// BE BE BE BE stands for an invalid value. 60000 (EA60h) is past 50000, and 6584 (19B8h) is past
// 6500. Each of these ends in state 4 with nothing queued.
TEST_F(HistoryAnswersTest, InvalidOrMissingPositionsStopTheExchange) {
  struct Case {
    const char* name;
    std::string answer;
    const char* request;
    int32_t state;
  } cases[] = {
      {"invalid top", PositionAnswer("01 00 00 00", "00 00 00 00", "BE BE BE BE", "05 00 00 00"),
       kPositionRequest, 4},
      {"invalid capacity",
       PositionAnswer("BE BE BE BE", "00 00 00 00", "09 00 00 00", "05 00 00 00"), kPositionRequest,
       4},
      {"user position outside the database",
       PositionAnswer("01 00 00 00", "00 00 00 00", "09 00 00 00", "60 EA 00 00"), kPositionRequest,
       4},
      {"user position beyond a database of 6500 records",
       PositionAnswer("00 00 00 00", "00 00 00 00", "09 00 00 00", "B8 19 00 00"), kPositionRequest,
       4},
      // The user position of kind 2 (BA 01 06) was not asked for: not all four seen.
      {"one position missing",
       PositionAnswer("01 00 00 00", "00 00 00 00", "09 00 00 00", "05 00 00 00"),
       "05 4C 51 71 00 00 01 BA 01 0D BA 01 0E BA 01 06", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts in state 5. The missing-variable case stays there because the exchange
    // waits for all four values.
    data_->HdbState = 5;
    EXPECT_EQ(Decode(Frame(c.answer), c.request), 1);
    EXPECT_EQ(data_->HdbState, c.state);
    EXPECT_EQ(data_->ReadQueue, nullptr);
  }
}

TEST_F(HistoryAnswersTest, PositionVariablesOutsideTheExchangeChangeNothing) {
  // 255 is the state reached once the exchange is finished. Position answers then leave both the
  // stored top and the state alone.
  data_->HdbState = 255;
  data_->HdbTop = 77;
  const auto answer =
      Frame(PositionAnswer("01 00 00 00", "07 00 00 00", "05 00 00 00", "46 C3 00 00"));
  EXPECT_EQ(Decode(answer, kPositionRequest), 1);
  EXPECT_EQ(data_->HdbTop, 77);
  EXPECT_EQ(data_->HdbState, 255);
  EXPECT_EQ(data_->ReadQueue, nullptr);
}

// ---- Station-variable reads --------------------------------------------------------

TEST_F(HistoryAnswersTest, ReadAnswerSetsEveryVariableType) {
  TarvikVar& byteVar = AddVariable(0x10, 0x20, 0x01, 1);
  TarvikVar& word = AddVariable(0x10, 0x20, 0x02, 2);
  TarvikVar& integer = AddVariable(0x10, 0x20, 0x03, 3);
  TarvikVar& cardinal = AddVariable(0x10, 0x20, 0x04, 4, 3);
  TarvikVar& longint = AddVariable(0x10, 0x20, 0x05, 5);
  TarvikVar& real = AddVariable(0x10, 0x20, 0x06, 6);
  TarvikVar& text = AddVariable(0x10, 0x30, 0x00, 7);
  TarvikVar& writeOnly = AddVariable(0x10, 0x20, 0x08, 2, 2);
  // Both variables share address 10 20 01. Only the first one found takes the value, so this one
  // keeps its 9.
  TarvikVar& shadowed = AddVariable(0x10, 0x20, 0x01, 1);  // same address: the first one wins
  writeOnly.Value = 3;
  shadowed.Value = 9;

  // Nine triples, which is the "(9x)" in the memo. The answer has one 4-byte value for each, and
  // 10 20 08's value 1 is never applied.
  const char* request =
      "05 4C 51 71 10 20 01 10 20 02 10 20 03 10 20 04 10 20 05 10 20 06 10 30 00 10 30 02 10 20 "
      "08";
  const char* answer =
      "05 51 71 FF 00 00 00 34 12 00 00 FE FF FF FF 00 00 00 80 87 D6 12 00 00 00 C0 3F "
      "41 42 7E 5C 57 58 59 5A 01 00 00 00 00 00 00 00";
  EXPECT_EQ(Decode(Frame(answer), request), 1);
  EXPECT_EQ(byteVar.Value, 255);
  // Little-endian: 34 12 is 1234h = 4660, FE FF FF FF is −2, and 87 D6 12 is 12D687h = 1234567.
  EXPECT_EQ(word.Value, 4660);
  EXPECT_EQ(integer.Value, -2);
  // 00 00 00 80 as a cardinal is 2³¹, which a float holds exactly.
  EXPECT_EQ(cardinal.Value, 2147483648.0f);
  EXPECT_EQ(longint.Value, 1234567);
  EXPECT_EQ(real.Value, 1.5f);
  // The piece for 10 30 02 lands eight characters in, after the four characters from 10 30 00 and
  // four spaces. The rest of the text is padded with spaces.
  EXPECT_EQ(text.Text.view(), "AB>\x87    WXYZ" + std::string(21, ' '));
  EXPECT_EQ(writeOnly.Value, 3) << "a WRITE variable is not read";
  EXPECT_EQ(shadowed.Value, 9);
  EXPECT_EQ(Memo(), kMemoStart + "QQ/čtení (9x) ");
}

TEST_F(HistoryAnswersTest, InvalidValueGivesTheSubstitute) {
  TarvikVar* vars[6];
  // One variable of each numeric type 1..6, each at address 11 00 t.
  for (uint8_t t = 1; t <= 6; ++t) vars[t - 1] = &AddVariable(0x11, 0x00, t, t);
  TarvikVar& text = AddVariable(0x11, 0x01, 0x00, 7);
  text.Text = "abcdefgh";
  std::string request = "05 4C 51 71", answer = "05 51 71";
  // A comma expression extends both strings in one statement per type.
  for (int t = 1; t <= 6; ++t) request += " 11 00 " + Hex2(t), answer += " BE BE BE BE";
  request += " 11 01 01";
  answer += " BE BE BE BE 00 00 00 00";
  EXPECT_EQ(Decode(Frame(answer), request), 1);
  // Every numeric type takes the substitute −12345 for an invalid value.
  for (int t = 0; t < 6; ++t) EXPECT_EQ(vars[t]->Value, -12345) << "type " << t + 1;
  // The invalid piece for 11 01 01 covers characters 4..7 with x. The first four characters keep
  // their old text.
  EXPECT_EQ(text.Text.view(), "abcdxxxx");
}

TEST_F(HistoryAnswersTest, FewerValuesThanAskedIsASyncError) {
  TarvikVar& a = AddVariable(0x10, 0x20, 0x01, 2);
  a.Value = 42;
  data_->HdbState = 5;
  // Four variables asked for, three values answered.
  const auto answer = Frame("05 51 71 07 00 00 00 01 00 00 00 05 00 00 00 00 00 00 00");
  EXPECT_EQ(Decode(answer, "05 4C 51 71 10 20 01 BA 01 0D BA 01 0E BA 01 05"), 1);
  EXPECT_EQ(a.Value, 42);
  EXPECT_EQ(data_->HdbVar13, 0);
  EXPECT_EQ(data_->HdbState, 5);
  EXPECT_EQ(Memo(), kMemoStart);
}

TEST_F(HistoryAnswersTest, ReadAnswerToAWriteFrameIsNotDecoded) {
  TarvikVar& a = AddVariable(0x10, 0x20, 0x01, 2);
  // 51 51 is a write request, so a 51 71 read answer does not match it. Decoding stops there,
  // before the 42 01 01 record.
  EXPECT_EQ(Decode(Frame("05 51 71 07 00 00 00 00 00 00 00 42 01 01"),
                   "05 4C 51 51 10 20 01 07 00 00 00"),
            1);
  EXPECT_EQ(a.Value, 0);
  EXPECT_EQ(st().BinarInImage[0], 0) << "the rest of the frame is not decoded";
}

// ---- Write acknowledgements -----------------------------------------------------------

TEST_F(HistoryAnswersTest, WriteAcknowledgementConfirmsTheNewUserPosition) {
  data_->HdbState = 8;
  data_->HdbKind = 2;  // user position BA 01 06
  data_->HdbTop = 1234;
  data_->HdbStationUserPos = 50;
  // HdbUserPos 3 selects the record at offset 3 × 10 = 30, whose time becomes HdbPosDateTime.
  data_->HdbUserPos = 3;
  st().HistoryBuffer = AllocateBytes(kHistoryImageBytes);
  ASSERT_NE(st().HistoryBuffer, nullptr);
  // Record 3: time 1 Jan 2001 01:02:03 (seconds 01E2938Bh since 2000).
  const std::string record = FromHex("00 00 8B 93 E2 01 00 00 00 00");
  std::memcpy(st().HistoryBuffer + 30, record.data(), record.size());

  // Two variables of seven bytes each; the second is the user position.
  EXPECT_EQ(
      Decode(Frame("05 51 51 00 00"), "05 4C 51 51 10 20 01 05 00 00 00 BA 01 06 D2 04 00 00"), 1);
  EXPECT_EQ(data_->HdbStationUserPos, 1234);
  EXPECT_EQ(data_->HdbState, 255);
  EXPECT_EQ(Memo(), "HDB: zápis nové \"UserPos\" provedeno. QQ/zápis");
  const uint16_t expected[6] = {1, 1, 2001, 1, 2, 3};
  EXPECT_EQ(0, std::memcmp(data_->HdbPosDateTime, expected, sizeof expected));
}

TEST_F(HistoryAnswersTest, WriteAcknowledgementWalksSevenBytesPerVariable) {
  struct Case {
    const char* name;
    int32_t state;
    const char* request;
  } cases[] = {
      // The value bytes of the first variable look like the user-position triple.
      {"triple inside a value", 8, "05 4C 51 51 10 20 01 BA 01 05 00"},
      {"not writing the user position", 2, "05 4C 51 51 BA 01 05 D2 04 00 00"},
      {"a read frame", 8, "05 4C 51 71 BA 01 05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data_->HdbState = c.state;
    data_->HdbTop = 1234;
    data_->HdbStationUserPos = 50;
    EXPECT_EQ(Decode(Frame("05 51 58 42 01 01"), c.request), 1);
    EXPECT_EQ(data_->HdbState, c.state);
    EXPECT_EQ(data_->HdbStationUserPos, 50);
    EXPECT_EQ(Memo(), kMemoStart + "QQ/zápis");
    // After a write acknowledgement the following 42 01 01 record stays undecoded in every case.
    EXPECT_EQ(st().BinarInImage[0], 0) << "the rest of the frame is not decoded";
  }
}

// ---- Other Q records ---------------------------------------------------------------------

TEST_F(HistoryAnswersTest, PasswordAndShortRecords) {
  // The password record gives HESLO. The records that follow are decoded too, and their 42 01 01
  // sets the first binary input.
  EXPECT_EQ(Decode(Frame("05 51 48 31 01 02 03 04 05 51 21 00 51 48 30 42 01 01")), 1);
  EXPECT_EQ(Memo(), kMemoStart + "HESLO BI ");
  EXPECT_EQ(st().BinarInImage[0], 1);
  // A password record cut short by the frame ends the decoding.
  st().BinarInImage[0] = 0;
  // With the frame cut short, decoding stops and not even HESLO reaches the memo.
  EXPECT_EQ(Decode(Frame("05 51 48 31 01 02")), 1);
  EXPECT_EQ(Memo(), kMemoStart);
}

}  // namespace
}  // namespace tkdrv
