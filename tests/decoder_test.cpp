/*
 * Drives DecodeMess with frames for a two-station fixture and checks what each record does to the
 * addressed station, the memo line and the acknowledgement. A payload starts with the station
 * address, followed by records each headed by a letter byte (42h is B, 62h is b, and so on).
 * Decoding walks the records in order, updates the station, appends a word to MemoLine and returns
 * 1. It returns 0 and changes nothing when no station within StationCount has that address. An
 * unknown letter or a record cut short ends the walk but keeps what came before.
 */
#include "protocol/decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/allocation.h"
#include "base/real48.h"
#include "base/win1250.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "decoder_stations.h"
#include "host/data_block.h"
#include "test_support.h"

namespace tkdrv {
namespace {

using test::Frame;
using test::FromHex;
using test::ToHex;

// Shorthands between Real48 and double, so expected values can be written as plain numbers.
double D(const Real48& r) {
  return Real48ToDouble(r);
}
Real48 R(double v) {
  return Real48FromDouble(v);
}

// Two stations: slot 1 with address 05h ("ST5"), slot 2 with address 07h.
class DecoderTest : public test::DecoderStations {
 protected:
  // Every test passes the same second argument to DecodeMess, so only the frame varies between
  // calls.
  uint8_t Decode(const ShortString<255>& frame) {
    return DecodeMess(*data_, frame, ShortString<255>(FromHex("04 05 4C 42 03 0C")));
  }
};

// One table row: an optional setup run on the station before decoding, a check run after it, and
// the exact memo text the records should add.
struct RecordCase {
  const char* name;
  const char* payload;  // hex, without LEN and check byte
  std::function<void(StationRecord&)> setup;
  std::function<void(const StationRecord&)> check;
  std::string memo;  // what the records append to the event line (Windows-1250)
};

// Each case runs on a fresh fixture, so no case sees another's changes. The timers and ErrCounter
// are made non-zero beforehand, so the shared checks show that an accepted frame clears
// SilenceTimer, SleepTimer and ErrCounter.
TEST_F(DecoderTest, EachRecordKindUpdatesTheStation) {
  const RecordCase cases[] = {
      {"B mask 00h: groups 0 to 11", "05 42 00 01 00 00 00 00 00 00 00 00 00 00 80", nullptr,
       [](const StationRecord& s) {
         // Mask 00h takes all twelve group bytes: bit 0 of the first byte gives input 0, and 80h
         // in the twelfth gives input 11·8 + 7 = 95.
         EXPECT_EQ(s.BinarInImage[0], 1);
         EXPECT_EQ(s.BinarInImage[1], 0);
         EXPECT_EQ(s.BinarInImage[94], 0);
         EXPECT_EQ(s.BinarInImage[95], 1);
         EXPECT_EQ(s.NewBinarIn, 1);
       },
       "BI "},
      {"B mask 05h: groups 0 and 2", "05 42 05 FF 81",
       [](StationRecord& s) {
         for (int i = 8; i < 16; ++i) s.BinarInImage[i] = 1;
       },
       [](const StationRecord& s) {
         // Mask 05h selects groups 0 and 2 only. So FFh sets inputs 0 to 7, and 81h sets inputs 16
         // and 23, while group 1 keeps its preset ones.
         for (int i = 0; i < 8; ++i) EXPECT_EQ(s.BinarInImage[i], 1) << i;
         for (int i = 8; i < 16; ++i) EXPECT_EQ(s.BinarInImage[i], 1) << "group 1 untouched";
         EXPECT_EQ(s.BinarInImage[16], 1);
         for (int i = 17; i < 23; ++i) EXPECT_EQ(s.BinarInImage[i], 0) << i;
         EXPECT_EQ(s.BinarInImage[23], 1);
       },
       "BI "},
      {"b skipped by its length", "05 62 03 FF FF 42 01 01", nullptr,
       [](const StationRecord& s) {
         // The b record is skipped whole, and the B record after it is still decoded.
         EXPECT_EQ(s.BinarOutImage[0], 0);
         EXPECT_EQ(s.BinarInImage[0], 1);
       },
       "BO BI "},
      {"A scaling", "05 41 01 8F FF 00 FF 01 00 00 05 00 80 87 FF 00 00 80 00",
       [](StationRecord& s) {
         for (int i = 0; i < 8; ++i) s.AnalogLimits[i].High = R(100);
         s.AnalogLimits[3].Low = R(20);
         s.AnalogLimits[3].High = R(50);
         s.AnalogLimits[3].Offset = R(-10);
         s.AnalogLimits[7].Offset = R(-10);
       },
       [](const StationRecord& s) {
         // The expected values follow Low + raw / range · (High − Low). Words with 8000h set are
         // read on a 4095 range and the others on 255. The raw value, after its offset, is clamped
         // to that range and to 0.
         const struct {
           int channel;
           uint16_t raw;
           double value;
         } expected[] = {
             {1, 4095, 100},                  // 8FFFh: range 4095
             {2, 255, 100},                   // 00FFh
             {3, 255, 100},                   // 0100h clamped to 255
             {4, 0, 20},                      // 5 + offset −10 → 0 → Low
             {5, 128, 100.0 * 128 / 255},     // 0080h
             {6, 2047, 100.0 * 2047 / 4095},  // 87FFh
             {7, 0, 0},                       // 0000h
         };
         for (const auto& e : expected) {
           EXPECT_EQ(s.AnalogLimits[e.channel - 1].Raw, e.raw) << e.channel;
           EXPECT_NEAR(D(s.AnalogInImage[e.channel - 1]), e.value, 1e-9) << e.channel;
         }
         EXPECT_EQ(s.AnalogLimits[7].Raw, 0);  // word 8000h: 0 − 10 clamps to 0
         EXPECT_EQ(D(s.AnalogInImage[7]), 0);
         EXPECT_EQ(s.NewAnalogIn, 1);
       },
       "AImeldor "},
      {"C 81h: reset acknowledged, no data bytes", "05 43 81 42 01 03",
       [](StationRecord& s) {
         s.Counters[0] = {R(0), R(2), R(7), 1, 10};    // REAL
         s.Counters[1] = {R(0), R(0.5), R(3), 2, 10};  // HOUR
         s.Counters[8] = {R(0), R(1), R(5), 2, 4};     // group 1: not in the mask
       },
       [](const StationRecord& s) {
         // The numbers trace as 2 · 10 = 20 for the REAL counter, which keeps its raw count. For
         // the HOUR counter they give 3 + 0.5 · 10 = 8, and its raw count is cleared. Counter 8
         // lies in group 1, outside mask 81h, and keeps 5 and 4.
         EXPECT_EQ(D(s.Counters[0].Value), 20);
         EXPECT_EQ(s.Counters[0].RawCount, 10);
         EXPECT_EQ(D(s.Counters[1].Value), 8);
         EXPECT_EQ(s.Counters[1].RawCount, 0);
         EXPECT_EQ(D(s.Counters[8].Value), 5);
         EXPECT_EQ(s.Counters[8].RawCount, 4);
         EXPECT_EQ(s.NewCounterIn, 1);
         EXPECT_EQ(s.BinarInImage[1], 1) << "the next record follows the mask";
       },
       "CTC/nulování BI "},
      {"C 80h: only the flag", "05 43 80",
       [](StationRecord& s) {
         s.Counters[0] = {R(0), R(2), R(7), 2, 10};
       },
       [](const StationRecord& s) {
         EXPECT_EQ(D(s.Counters[0].Value), 7);
         EXPECT_EQ(s.Counters[0].RawCount, 10);
         EXPECT_EQ(s.NewCounterIn, 1);
       },
       "CTC/nulování "},
      {"C 01h: raw counts", "05 43 01 01 02 00 03 00 00 00 00 00 00 00 00 00 00 FF FF",
       [](StationRecord& s) {
         s.Counters[0] = {R(0), R(2), R(7), 2, 10};
       },
       [](const StationRecord& s) {
         // Raw counts arrive as high-byte-first words, 01h 02h giving 0102h, and are only stored,
         // leaving the values and NewCounterIn alone.
         EXPECT_EQ(s.Counters[0].RawCount, 0x0102);
         EXPECT_EQ(s.Counters[1].RawCount, 3);
         EXPECT_EQ(s.Counters[7].RawCount, 0xFFFF);
         EXPECT_EQ(D(s.Counters[0].Value), 7) << "values wait for the reset";
         EXPECT_EQ(s.NewCounterIn, 0);
       },
       "CTC "},
      {"C 01h of a dial-up station: accumulated at once",
       "05 43 01 00 0A 00 03 00 00 00 00 00 00 00 00 00 00 00 00",
       [](StationRecord& s) {
         s.Phone = "0123";
         s.Counters[0] = {R(0), R(2), R(7), 2, 0};
         s.Counters[1] = {R(0), R(1), R(7), 1, 0};
       },
       [](const StationRecord& s) {
         // With a phone number set the counts are applied at once: 7 + 2 · 10 = 27 for the HOUR
         // counter, whose raw count is cleared, and 1 · 3 = 3 for the REAL counter, whose raw
         // count stays.
         EXPECT_EQ(D(s.Counters[0].Value), 27);
         EXPECT_EQ(s.Counters[0].RawCount, 0);
         EXPECT_EQ(D(s.Counters[1].Value), 3);
         EXPECT_EQ(s.Counters[1].RawCount, 3);
         EXPECT_EQ(s.NewCounterIn, 1);
       },
       "CTC "},
      {"K: KI values", "05 4B 05 40 00 00 43 40 00", nullptr,
       [](const StationRecord& s) {
         EXPECT_EQ(D(s.MemoryOutDefs[0].Value), 1.0);
         EXPECT_EQ(D(s.MemoryOutDefs[1].Value), 0.0);
         EXPECT_EQ(D(s.MemoryOutDefs[2].Value), 10.0);
         EXPECT_EQ(s.NewMemoryIn, 1);
       },
       "KI "},
      {"k skipped", "05 6B 03 40 00 00 43 40 00 42 01 01", nullptr,
       [](const StationRecord& s) {
         EXPECT_EQ(D(s.MemoryOutDefs[0].Value), 0.0);
         EXPECT_EQ(s.BinarInImage[0], 1);
       },
       "KO BI "},
      {"N: analog and memory inputs at one address", "05 4E 34 12 06 40 00 00 43 40 00",
       [](StationRecord& s) {
         s.DefAnalogInAddr = 0x1234;
         s.NumMemoryIn = 2;
         s.MemoryInBlockRead = 1;
         s.MemoryInDefs[0].Addr = 0x1234;
       },
       [](const StationRecord& s) {
         // The N address equals DefAnalogInAddr, and the memory inputs are block-read from the
         // same address, so the same two three-byte reals fill both AnalogInImage and
         // MemoryInDefs.
         EXPECT_EQ(D(s.AnalogInImage[0]), 1.0);
         EXPECT_EQ(D(s.AnalogInImage[1]), 10.0);
         EXPECT_EQ(D(s.MemoryInDefs[0].Value), 1.0);
         EXPECT_EQ(D(s.MemoryInDefs[1].Value), 10.0);
         EXPECT_EQ(s.NewAnalogIn, 1);
         EXPECT_EQ(s.NewMemoryIn, 1);
       },
       "AI MI/block"},
      {"N: one memory input", "05 4E 00 02 02 34 12",
       [](StationRecord& s) {
         s.DefAnalogInAddr = 0xFFFF;
         s.NumMemoryIn = 3;
         s.MemoryInDefs[1] = {0x0200, R(0), 2};
         s.MemoryInDefs[2] = {0x0200, R(0), 2};  // only the first match
       },
       [](const StationRecord& s) {
         // The address 00h 02h is 0200h, low byte first, and the value 34h 12h becomes 1234h the
         // same way.
         EXPECT_EQ(D(s.MemoryInDefs[1].Value), 0x1234);
         EXPECT_EQ(D(s.MemoryInDefs[2].Value), 0);
         EXPECT_EQ(s.NewMemoryIn, 1);
       },
       "MI2 "},
      {"N: memory block items", "05 4E 00 03 05 AA 40 00 00 01",
       [](StationRecord& s) {
         s.DefAnalogInAddr = 0xFFFF;
         auto* node = New<MemoryBlockNode>();
         node->Block.Addr = 0x0300;
         node->Block.ItemTypes = FromHex("01 06 02");
         node->Block.ItemValues[2] = FromHex("EE EE");
         s.MemoryBlockList = node;
       },
       [](const StationRecord& s) {
         const MemoryBlock& b = s.MemoryBlockList->Block;
         // Data bytes are spread over the block's items by type: types 01h and 06h take one and
         // three bytes here. The third item, not covered by the single remaining byte, keeps its
         // old contents.
         EXPECT_EQ(ToHex(b.ItemValues[0].view()), "AA");
         EXPECT_EQ(ToHex(b.ItemValues[1].view()), "40 00 00");
         EXPECT_EQ(ToHex(b.ItemValues[2].view()), "EE EE") << "not covered whole";
       },
       "MB(0300) "},
      {"n: write acknowledged", "05 6E 00 03 01 55 42 01 01", nullptr,
       [](const StationRecord& s) { EXPECT_EQ(s.BinarInImage[0], 1); }, "zápis na adr. 0300 BI "},
      {"E 3", "05 45 03", nullptr,
       [](const StationRecord& s) {
         // Each E record counts one message error; code 3 also counts a retry and leaves CommError
         // set.
         EXPECT_EQ(s.ErrorInMessCount, 1);
         EXPECT_EQ(s.RetryCount, 1);
         EXPECT_EQ(s.CommError, 1);
       },
       "chyba č.3 (Chyba spoj. PC-CENTRÁLA) "},
      {"E 8 and E 9", "05 45 08 45 09", nullptr,
       [](const StationRecord& s) { EXPECT_EQ(s.ErrorInMessCount, 2); },
       "chyba č.8 (Chyba HESLA ve zprávě !) chyba č.9 (neznámý kód) "},
      {"H", "05 42 01 01 48", nullptr,
       [](const StationRecord& s) {
         // An H record marks the station active and its modem connected.
         EXPECT_EQ(s.ActiveMessage, 1);
         EXPECT_EQ(s.ModemConnected, 1);
       },
       "BI AH "},
      {"X", "05 58", nullptr, [](const StationRecord& s) { EXPECT_EQ(s.NewErrControl, 1); },
       "chyba řízení "},
      {"L, R, Y, y skipped", "05 4C 01 52 02 59 01 02 03 79 04 05 06 42 01 01", nullptr,
       [](const StationRecord& s) { EXPECT_EQ(s.BinarInImage[0], 1); }, "BI "},
      {"Q records skipped by their length", "05 51 21 00 51 4E 48 00 80 01 AA 00 42 01 01", nullptr,
       [](const StationRecord& s) { EXPECT_EQ(s.BinarInImage[0], 1); }, "BI "},
      {"unknown letter stops", "05 42 01 01 5A 42 01 FF", nullptr,
       [](const StationRecord& s) {
         EXPECT_EQ(s.BinarInImage[0], 1);
         EXPECT_EQ(s.BinarInImage[1], 0);
       },
       "BI "},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown, a new block and SetUp together give each case a fresh fixture.
    TearDown();
    data_ = std::make_unique<DataBlock>();
    SetUp();
    st().SilenceTimer = R(12);
    st().SleepTimer = R(3);
    st().ErrCounter = 4;
    st().CommError = 1;
    if (c.setup) c.setup(st());
    EXPECT_EQ(Decode(Frame(c.payload)), 1);
    EXPECT_EQ(D(st().SilenceTimer), 0);
    EXPECT_EQ(D(st().SleepTimer), 0);
    EXPECT_EQ(st().ErrCounter, 0);
    c.check(st());
    // MemoLine is held in Windows-1250, so it is converted before being compared with the UTF-8
    // memo texts.
    EXPECT_EQ(Cp1250ToUtf8(data_->MemoLine.view()), test::kMemoStart + c.memo);
  }
}

// An H record leaves a reply pending: the received frame itself, wrapped in Prefix and Suffix. A
// later frame without H clears AckPending again.
TEST_F(DecoderTest, ActiveMessageRepliesWithTheFrameItself) {
  data_->Prefix = FromHex("02");
  data_->Suffix = FromHex("03 0D");
  const ShortString<255> frame = Frame("05 42 01 01 48");
  EXPECT_EQ(Decode(frame), 1);
  EXPECT_EQ(data_->AckPending, 1);
  EXPECT_EQ(ToHex(data_->AckMessage.view()), "02 " + ToHex(frame.view()) + " 03 0D");

  EXPECT_EQ(Decode(Frame("05 42 01 01")), 1);
  EXPECT_EQ(data_->AckPending, 0) << "no reply is due";
}

// Y and y frames are accepted only when the LEN byte equals CentralAddress. Otherwise DecodeMess
// returns 0 without touching the memo, the timers or the station.
TEST_F(DecoderTest, YFramesNeedTheCentralAddressInTheLengthByte) {
  const ShortString<255> frame = Frame("05 59 11 22 33 48");  // LEN 06h
  for (const char* payload : {"05 59 11 22 33 48", "05 79 11 22 33 48"}) {
    data_->CentralAddress = 0x07;
    data_->MemoLine = "unchanged";
    st().SilenceTimer = R(5);
    EXPECT_EQ(Decode(Frame(payload)), 0) << payload;
    EXPECT_EQ(data_->MemoLine, "unchanged");
    EXPECT_EQ(D(st().SilenceTimer), 5);
    EXPECT_EQ(st().ActiveMessage, 0);
  }

  data_->CentralAddress = 0x06;
  data_->Prefix = FromHex("AA");
  // With CentralAddress 06h the frame is taken and the reply is built from its bytes. The reply's
  // last byte traces as 11h ^ 06h ^ 79h ^ 00h ^ 33h ^ 00h ^ 48h = 15h.
  EXPECT_EQ(Decode(frame), 1);
  EXPECT_EQ(st().ActiveMessage, 1);
  // Byte 4, length, "y", 00h, byte 6, 00h, bytes 7 on, XOR of the body.
  EXPECT_EQ(ToHex(data_->AckMessage.view()), "AA 11 06 79 00 33 00 48 15");
}

// An address that matches no station returns 0 and leaves the memo, the pending acknowledgement
// and both stations as they were.
TEST_F(DecoderTest, UnknownStationChangesNothing) {
  data_->MemoLine = "unchanged";
  data_->AckPending = 1;
  EXPECT_EQ(Decode(Frame("09 42 01 FF 48")), 0);
  EXPECT_EQ(data_->MemoLine, "unchanged");
  EXPECT_EQ(data_->AckPending, 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(data_->Stations[i]->BinarInImage[0], 0);
    EXPECT_EQ(data_->Stations[i]->ActiveMessage, 0);
  }
  // A station beyond StationCount is not looked at.
  data_->StationCount = 1;
  // Address 07h belongs to slot 2, which StationCount 1 now hides from the search.
  EXPECT_EQ(Decode(Frame("07 42 01 FF")), 0);
  EXPECT_EQ(data_->Stations[1]->BinarInImage[0], 0);
  EXPECT_EQ(Decode(ShortString<255>(FromHex("01"))), 0) << "too short for an address";
}

// A record whose claimed length runs past the payload is dropped whole. The B record before it is
// still applied, the frame returns 1, and the memo shows only BI.
TEST_F(DecoderTest, RecordCutShortKeepsTheEarlierRecords) {
  const char* cases[] = {
      "05 42 01 01 41 01 00 10",           // A claims 16 bytes, 2 remain
      "05 42 01 01 42 03 FF",              // B claims two group bytes
      "05 42 01 01 4E 00 03 09 01",        // N claims 9 data bytes
      "05 42 01 01 45",                    // E without its code
      "05 42 01 01 59 01",                 // Y claims three bytes
      "05 42 01 01 51 4E 48 00 80 05 01",  // QN claims five data bytes
  };
  for (const char* payload : cases) {
    SCOPED_TRACE(payload);
    // Reset before each payload so every case starts from the same station state.
    st().BinarInImage[0] = 0;
    st().BinarInImage[1] = 0;
    st().AnalogLimits[0].Raw = 77;
    st().ErrorInMessCount = 0;
    EXPECT_EQ(Decode(Frame(payload)), 1);
    EXPECT_EQ(st().BinarInImage[0], 1);
    EXPECT_EQ(st().BinarInImage[1], 0);
    EXPECT_EQ(st().AnalogLimits[0].Raw, 77);
    EXPECT_EQ(st().ErrorInMessCount, 0);
    EXPECT_EQ(Cp1250ToUtf8(data_->MemoLine.view()), test::kMemoStart + "BI ");
  }
  // A LEN byte that claims more than the string holds: the last byte is taken
  // as the check byte and nothing beyond the string is read.
  ShortString<255> shortFrame(FromHex("40 05 42 00 FF FF 00"));
  // LEN 40h claims far more than the seven bytes present. The final 00h is taken as the check
  // byte, leaving a B record with mask 00h and only two group bytes.
  EXPECT_EQ(Decode(shortFrame), 1);
  EXPECT_EQ(st().BinarInImage[0], 1) << "B with twelve groups does not fit: unchanged";
  EXPECT_EQ(Cp1250ToUtf8(data_->MemoLine.view()), test::kMemoStart);
}

}  // namespace
}  // namespace tkdrv
