/*
 * Tests CodeMess, which builds the frame for one EncodeRequest from the station record in the
 * request's slot of a DataBlock and writes it into a ShortString. A frame is a length byte, a
 * payload that starts with the station address, and an XOR check over all the bytes before it.
 * Framed rebuilds that layout from a hex payload, so the expected frames stay readable. An empty
 * result means there is nothing to send. The buffer starts as "stale", so every empty expectation
 * also shows that CodeMess cleared it.
 */
#include "protocol/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/allocation.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "host/data_block.h"
#include "protocol/conversions.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using test::FromHex;
using test::ToHex;

// The whole frame for a payload given in hex: LEN, payload, XOR of both.
std::string Framed(std::string_view payloadHex) {
  // LEN is the payload size, and the check is the XOR of LEN and the payload. For example, "05 4C"
  // gives 02 05 4C with check 02^05^4C = 4B.
  const std::string payload = FromHex(payloadHex);
  std::string frame(1, static_cast<char>(payload.size()));
  frame += payload;
  uint8_t check = 0;
  for (char c : frame) check ^= static_cast<uint8_t>(c);
  frame += static_cast<char>(check);
  return ToHex(frame);
}

class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One station at address 05 sits in slot 1 (Stations[0]). TearDown empties the slot before
    // deleting the record.
    station_ = New<StationRecord>();
    ASSERT_NE(station_, nullptr);
    station_->Address = 0x05;
    data_.Stations[0] = station_;
  }
  void TearDown() override {
    data_.Stations[0] = nullptr;
    Delete(station_);
  }

  std::string Encode(int32_t type, uint16_t param = 0, std::string_view dataBytes = {},
                     MemoryBlock* block = nullptr, uint16_t slot = 1) {
    EncodeRequest request;
    request.StationIndex = slot;
    request.RequestType = type;
    request.Param = param;
    request.Data = dataBytes;
    request.Block = block;
    // The buffer is pre-filled with "stale", so an empty result proves CodeMess cleared it.
    ShortString<255> frame("stale");
    CodeMess(data_, request, frame);
    return ToHex(frame.view());
  }

  DataBlock data_;
  StationRecord* station_ = nullptr;
};

TEST_F(EncoderTest, ReadBinaryInputsFrameAndMasks) {
  station_->NumBinarIn = 16;
  // With 16 binary inputs the check byte is 0C, the XOR of 04, 05, 4C, 42 and 03.
  EXPECT_EQ(Encode(0), "04 05 4C 42 03 0C");
  const struct {
    uint8_t count;
    const char* frame;  // "" = nothing is sent
  } cases[] = {
      {96, "05 4C 42 00"}, {64, "05 4C 42 FF"}, {5, "05 4C 42 00"},
      {65, "05 4C 42 00"}, {20, "05 4C 42 03"}, {0, ""},
  };
  // Each count gives the mask byte shown, and a count of zero gives no frame at all.
  for (const auto& c : cases) {
    station_->NumBinarIn = c.count;
    EXPECT_EQ(Encode(0), *c.frame ? Framed(c.frame) : "") << int{c.count};
  }
}

TEST_F(EncoderTest, CountersAndAnalogGroups) {
  const struct {
    int32_t type;
    uint8_t counters, analogs;
    const char* frame;
  } cases[] = {
      {2, 0, 0, ""},
      {2, 49, 0, ""},
      {3, 49, 0, ""},
      {2, 48, 0, "05 4C 43 3F"},
      {3, 48, 0, "05 4C 43 BF"},
      {3, 8, 0, "05 4C 43 81"},
      {7, 0, 16, "05 4C 41 03"},
      {7, 0, 64, "05 4C 41 FF"},
      {7, 0, 65, ""},
      {7, 0, 0, ""},
  };
  // Counter reads (types 2 and 3) send nothing for 0 or more than 48 counters. Analog groups (type
  // 7) send nothing for 0 or more than 64 inputs.
  for (const auto& c : cases) {
    station_->NumCounterIn = c.counters;
    station_->NumAnalogIn = c.analogs;
    EXPECT_EQ(Encode(c.type), *c.frame ? Framed(c.frame) : "")
        << c.type << " " << int{c.counters} << " " << int{c.analogs};
  }
}

TEST_F(EncoderTest, ReadAnalogInputsFromMemory) {
  station_->DefAnalogInAddr = 0x1234;
  station_->NumAnalogIn = 10;
  // The address goes low byte first. The length byte is three per input: 10 inputs give 1Eh (30),
  // and 64 give C0h (192).
  EXPECT_EQ(Encode(1), Framed("05 4C 4E 34 12 1E"));
  station_->NumAnalogIn = 64;
  EXPECT_EQ(Encode(1), Framed("05 4C 4E 34 12 C0"));
  station_->NumAnalogIn = 0;
  EXPECT_EQ(Encode(1), "");
}

TEST_F(EncoderTest, BinaryOutputStates) {
  station_->BinarOutImage[0] = 1;   // output 1: group 0 bit 0
  station_->BinarOutImage[9] = 7;   // output 10: group 1 bit 1 (any non-zero is on)
  station_->BinarOutImage[16] = 1;  // output 17: group 2 bit 0
  station_->BinarOutImage[95] = 1;  // output 96: group 11 bit 7
  // Mask 00h always carries twelve state bytes, whatever the count.
  for (uint8_t count : {96, 65, 5}) {
    station_->NumBinarOut = count;
    EXPECT_EQ(Encode(4), Framed("05 4C 62 00 01 02 01 00 00 00 00 00 00 00 00 80")) << int{count};
  }
  station_->NumBinarOut = 24;
  EXPECT_EQ(Encode(4), Framed("05 4C 62 07 01 02 01"));
  station_->NumBinarOut = 16;
  EXPECT_EQ(Encode(4), Framed("05 4C 62 03 01 02"));
  station_->NumBinarOut = 0;
  EXPECT_EQ(Encode(4), "");
}

TEST_F(EncoderTest, MemoryOutputValuesAreClamped) {
  station_->NumMemoryOut = 3;
  // Param picks the item 1-based, so Param 2 uses MemoryOutDefs[1].
  MemItem& item = station_->MemoryOutDefs[1];  // Param 2
  item.Addr = 0x0180;
  // Values are clamped to 0–255 for type 1 and to 0–65535 for type 2, cut to whole numbers and
  // written low byte first. So 42.99 gives 2Ah (42), 4660.7 gives 34 12 (0x1234 = 4660), and −1
  // gives 00 00.
  const struct {
    uint8_t valueType;
    long double value;
    const char* frame;
  } cases[] = {
      {1, -3.7L, "05 4C 6E 80 01 01 00"},
      {1, 300.0L, "05 4C 6E 80 01 01 FF"},
      {1, 255.9L, "05 4C 6E 80 01 01 FF"},
      {1, 42.99L, "05 4C 6E 80 01 01 2A"},
      {2, 70000.0L, "05 4C 6E 80 01 02 FF FF"},
      {2, 4660.7L, "05 4C 6E 80 01 02 34 12"},
      {2, -1.0L, "05 4C 6E 80 01 02 00 00"},
      {3, 1.5L, "05 4C 6E 80 01 03 40 80 00"},
      {3, -0.5L, "05 4C 6E 80 01 03 BF 00 00"},
      {0, 1.0L, "05 4C"},  // no value encoding: empty body, still sent
      {4, 1.0L, "05 4C"},
  };
  for (const auto& c : cases) {
    item.ValueType = c.valueType;
    item.Value = Real48FromLongDouble(c.value);
    EXPECT_EQ(Encode(5, 2), Framed(c.frame))
        << int{c.valueType} << " " << static_cast<double>(c.value);
  }
  item.ValueType = 1;
  EXPECT_EQ(Encode(5, 0), "");    // no item 0
  EXPECT_EQ(Encode(5, 101), "");  // beyond the 100 items
  station_->NumMemoryOut = 0;
  EXPECT_EQ(Encode(5, 2), "");
}

TEST_F(EncoderTest, MemoryInputReads) {
  station_->NumMemoryIn = 4;
  station_->MemoryInDefs[0] = {0x0200, {}, 3};
  station_->MemoryInDefs[1] = {0x0300, {}, 2};
  // Item 2 reads from its own address 0x0300 with its length 2, and item 1 reads from 0x0200 with
  // length 3.
  EXPECT_EQ(Encode(6, 2), Framed("05 4C 4E 00 03 02"));
  EXPECT_EQ(Encode(6, 1), Framed("05 4C 4E 00 02 03"));
  EXPECT_EQ(Encode(6, 0), "");
  station_->MemoryInBlockRead = 1;  // all inputs at once, from item 1's address
  EXPECT_EQ(Encode(6, 2), Framed("05 4C 4E 00 02 0C"));
  station_->NumMemoryIn = 0;
  EXPECT_EQ(Encode(6, 1), "");
}

TEST_F(EncoderTest, KiAndKoValues) {
  // Type 8 has a fixed body, and its check F9 is 04^05^4C^4B^FF.
  EXPECT_EQ(Encode(8), "04 05 4C 4B FF F9");
  const long double values[8] = {1.0L, -1.0L, 10.0L, 0.75L, -2.0L, 0.0L, 1.5L, -0.5L};
  // KO sends FF and then the first eight MemoryOutDefs values, three bytes each. The ninth is left
  // out.
  for (int i = 0; i < 8; ++i) station_->MemoryOutDefs[i].Value = Real48FromLongDouble(values[i]);
  station_->MemoryOutDefs[8].Value = Real48FromLongDouble(99.0L);  // not part of KO
  EXPECT_EQ(Encode(9), Framed("05 4C 6B FF 40 00 00 C0 00 00 43 40 00 3F 80 00 C1 00 00 00 00 00 "
                              "40 80 00 BF 00 00"));
}

TEST_F(EncoderTest, StationVariableTextsAndTheFrameLimit) {
  EXPECT_EQ(Encode(15, 0, "AB"), Framed("05 4C 51 51 41 42"));
  EXPECT_EQ(Encode(16, 0, FromHex("01 02 03 00")), Framed("05 4C 51 71 01 02 03 00"));
  EXPECT_EQ(Encode(16, 0, ""), Framed("05 4C 51 71"));
  // 249 data bytes make a 255-byte frame; one more would leave no room for the check byte.
  const std::string fits = Encode(15, 0, std::string(249, 'x'));
  ASSERT_EQ(FromHex(fits).size(), 255u);
  EXPECT_EQ(fits.substr(0, 14), "FD 05 4C 51 51");
  EXPECT_EQ(fits, Framed("05 4C 51 51" + ToHex(std::string(249, 'x'))));
  EXPECT_EQ(Encode(15, 0, std::string(250, 'x')), "");
  EXPECT_EQ(Encode(16, 0, std::string(255, 'x')), "");
}

TEST_F(EncoderTest, MemoryBlockReadAndItemAddress) {
  MemoryBlock block;
  block.Addr = 0x0100;
  block.ItemTypes = FromHex("01 06 02");  // BYTE, REAL, WORD
  block.ByteCount = 6;
  // A block read sends the start address low byte first and then ByteCount 6. Without a block
  // nothing is sent.
  EXPECT_EQ(Encode(17, 0, "", &block), Framed("05 4C 4E 00 01 06"));
  EXPECT_EQ(Encode(17, 0, "", nullptr), "");

  // Item 3 lies at start + 1 + 3, two bytes.
  EXPECT_EQ(Encode(18, 3, FromHex("34 12 00 00"), &block), Framed("05 4C 6E 04 01 02 34 12"));
  EXPECT_EQ(Encode(18, 2, FromHex("40 80 00"), &block), Framed("05 4C 6E 01 01 03 40 80 00"));
  EXPECT_EQ(Encode(18, 1, FromHex("7F 00 00 00"), &block), Framed("05 4C 6E 00 01 01 7F"));
  EXPECT_EQ(Encode(18, 3, FromHex("34"), &block), "");           // fewer value bytes than the item
  EXPECT_EQ(Encode(18, 4, FromHex("00 00 00 00"), &block), "");  // no item 4
  EXPECT_EQ(Encode(18, 0, FromHex("00 00 00 00"), &block), "");
  EXPECT_EQ(Encode(18, 1, FromHex("00 00 00 00"), nullptr), "");
  // Every size: INTEGER 2, CARDINAL 4, LONGINT 4.
  block.ItemTypes = FromHex("03 04 05 05");
  // 2 + 4 + 4 = 10, so item 4 sits at 0x10A.
  EXPECT_EQ(Encode(18, 4, FromHex("01 02 03 04"), &block), Framed("05 4C 6E 0A 01 04 01 02 03 04"));
  // An unknown type before the item makes its address unknown.
  block.ItemTypes = FromHex("01 09 02");
  // Type 09h has no known size, so neither item 3 after it nor item 2 itself gets an address.
  EXPECT_EQ(Encode(18, 3, FromHex("34 12 00 00"), &block), "");
  EXPECT_EQ(Encode(18, 2, FromHex("34 12 00 00"), &block), "");
}

TEST_F(EncoderTest, HistoryAndHdbReads) {
  const struct {
    int32_t type;
    uint16_t param;
    const char* data;
    const char* frame;
  } cases[] = {
      {72, 0x8000, "", "05 4C 51 4E 48 00 80 BA"},
      {76, 0x8174, "", "05 4C 51 4E 4C 74 81 BA"},  // block 2
      {80, 0x8000 + 186 * 87, "", "05 4C 51 4E 50 36 BF BA"},
      {136, 0x8000, "", "05 4C 51 4E 88 00 80 BA"},
      {140, 0x8000, "", "05 4C 51 4E 8C 00 80 BA"},
      {144, 0x8000, "", "05 4C 51 4E 90 00 80 BA"},
      {240, 0x0000, "C0", "05 4C 51 4E F0 00 00 C0"},
      {243, 0x1234, "10 99", "05 4C 51 4E F3 34 12 10"},
      {247, 0xFFFF, "01", "05 4C 51 4E F7 FF FF 01"},
      {241, 0x0000, "", ""},  // no byte count
  };
  // Param goes low byte first, so 0x8000 + 186 × 87 = 48950 = 0xBF36 gives 36 BF. Only the first
  // data byte follows, and 241 without data gives nothing.
  for (const auto& c : cases)
    EXPECT_EQ(Encode(c.type, c.param, FromHex(c.data)), *c.frame ? Framed(c.frame) : "") << c.type;
}

TEST_F(EncoderTest, ConstantAndEmptyBodies) {
  EXPECT_EQ(Encode(255), Framed("05 4C 62 01 FF"));
  // Types without a body: LEN 02h, payload address and "L".
  for (int32_t type : {10, 11, 12, 13, 14, 19, 20, 71, 100, 239, 248, 254, 256, -1})
    EXPECT_EQ(Encode(type), "02 05 4C 4B") << type;
}

TEST_F(EncoderTest, NoStationNoFrame) {
  station_->NumBinarIn = 16;
  // Slot 2 is empty, and 0 and 101 lie outside the slots. The station in slot 1 still encodes.
  EXPECT_EQ(Encode(8, 0, "", nullptr, 2), "");  // empty slot
  EXPECT_EQ(Encode(8, 0, "", nullptr, 0), "");
  EXPECT_EQ(Encode(8, 0, "", nullptr, 101), "");
  EXPECT_EQ(Encode(0, 0, "", nullptr, 1), "04 05 4C 42 03 0C");
}

TEST_F(EncoderTest, WritesTheCodeMessEvent) {
  // The log goes to a temporary file, and each Encode writes to it while LogEnabled is set.
  test::TempDir dir;
  data_.LogEnabled = 1;
  data_.LogFileName = dir.path() + "codec.log";
  station_->Address = 12;
  station_->NumMemoryIn = 2;
  station_->MemoryInDefs[1] = {768, {}, 1};
  Encode(6, 2);
  Encode(2);  // no counters: nothing to send, the event is written all the same
  Encode(0x106);
  station_->MemoryInBlockRead = 1;
  station_->MemoryInDefs[0].Addr = 40000;
  Encode(6, 1);
  const std::string log = test::ReadFile(dir.path() + "codec.log");
  const char* expected[] = {
      " CodeMess MI, adr :   768\r\n",
      " CodeMess : STadr:012 typ:006\r\n",
      " CodeMess : STadr:012 typ:002\r\n",
      " CodeMess : STadr:012 typ:006\r\n",  // type 106h, logged by its low byte
      " CodeMess MI whole block, adr : 40000\r\n",
  };
  std::size_t pos = 0;
  // Each line is searched from one past the last match, so the lines must appear in this order.
  // Six newlines in all mean one logged line beyond the five listed.
  for (const char* line : expected) {
    const std::size_t found = log.find(line, pos);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    pos = found + 1;
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6) << log;
}

}  // namespace
}  // namespace tkdrv
