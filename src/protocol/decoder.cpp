// Decoding of one answer frame into the answering station's record.
//
// Positions below are 0-based into the frame string: [0] is LEN, [1] the
// station address, records start at [2], and the check byte lies at
// FrameCheckPos. A record that claims more bytes than remain before the check
// byte ends the decoding: nothing outside the frame is read, and the records
// before it keep their effect.
#include "protocol/decoder.h"

#include <bit>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "base/real48.h"
#include "base/win1250.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "protocol/codec_data.h"
#include "protocol/conversions.h"
#include "protocol/frame_check.h"
#include "protocol/history_answers.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

// Texts for the code of an "E" record, indexed by the code itself. Error checks the code against
// the size of this table, so any code of 9 or above gets the generic unknown-code text instead.
constexpr std::string_view kErrorTexts[] = {
    "Příjem pasiv. hlášení OK"_cp, "Spojení nenavázáno"_cp,       "Chyba přenosu podstanice"_cp,
    "Chyba spoj. PC-CENTRÁLA"_cp,  "Příjem aktiv. hlášení OK"_cp, "Spojení přerušeno"_cp,
    "Chybný požadavek z PC"_cp,    "Chyba řízení na stanici"_cp,  "Chyba HESLA ve zprávě !"_cp,
};

long double Real(const Real48& r) {
  return Real48ToLongDouble(r);
}

// Each set bit of a record's group mask stands for one group carried in the record, so mask 05h
// means two groups.
int SetBits(uint8_t mask) {
  return std::popcount(mask);
}

// Analog and counter words arrive high byte first: bytes 01h 2Ch give 012Ch, which is 300.
uint16_t WordHighFirst(const ShortString<255>& f, std::size_t p) {
  return static_cast<uint16_t>(f.byte(p) << 8 | f.byte(p + 1));
}

// A counter takes its raw count into its value: REAL counters show
// Multiplier × RawCount, the others add it up and start the raw count again.
void AccumulateCounter(CounterItem& c) {
  // Example: Multiplier 0.5 and RawCount 300 give t = 150. A Kind 1 counter's value becomes 150
  // each time. Any other kind adds 150 to its old value and zeroes the raw count, so the same
  // count is not added twice.
  const long double t = Real(c.Multiplier) * c.RawCount;
  if (c.Kind == 1) {
    c.Value = Real48FromLongDouble(t);
  } else {
    c.Value = Real48FromLongDouble(Real(c.Value) + t);
    c.RawCount = 0;
  }
}

// Decodes the records of one frame in order. It holds references to the shared codec data, the
// frame, the request and the matched station. The check-byte position is computed once, so every
// length check stops before it.
class Decoder {
 public:
  Decoder(CodecData& data, const ShortString<255>& frame, const ShortString<255>& request,
          StationRecord& station, int slot)
      : data_(data),
        f_(frame),
        request_(request),
        st_(station),
        slot_(slot),
        end_(FrameCheckPos(frame)) {}

  // Runs the record loop; returns whether a reply is due.
  bool Run() {
    // Records begin after LEN and the station address. Each handler returns the position after its
    // record. The loop ends at the check byte, or when a handler returns p unchanged.
    std::size_t p = 2;
    while (p < end_) {
      const std::size_t next = Record(p);
      if (next <= p) break;  // unknown letter or a record cut short
      p = next;
    }
    return replyDue_;
  }

 private:
  // Bytes from p on before the check byte.
  std::size_t Remaining(std::size_t p) const { return p < end_ ? end_ - p : 0; }
  // Handlers call Fits twice: first on the header, before reading the mask or count byte, and then
  // on the full record length that this byte implies.
  bool Fits(std::size_t p, std::size_t length) const { return length <= Remaining(p); }
  void Memo(std::string_view text) { data_.MemoLine += text; }

  // Handles the record at p; returns the position after it, or p to stop.
  std::size_t Record(std::size_t p) {
    // For B and K, the upper-case letter carries inputs to store in the image. The lower-case
    // letter is an echo of outputs, which is only noted and skipped.
    const char letter = f_[p];
    switch (letter) {
      case 'B':
      case 'b':
        return Binary(p, letter == 'B');
      case 'A':
        return Analog(p);
      case 'C':
        return Counters(p);
      case 'K':
      case 'k':
        return KValues(p, letter == 'K');
      case 'N':
        return MemoryRead(p);
      case 'n': {
        // The write acknowledgement carries an address (low byte first), a count byte and that
        // many data bytes. It is only noted in MemoLine; the station record is left unchanged.
        if (!Fits(p, 4) || !Fits(p, 4 + f_.byte(p + 3))) return p;
        const auto a = static_cast<uint16_t>(f_.byte(p + 1) | f_.byte(p + 2) << 8);
        Memo("zápis na adr. "_cp);
        Memo(HexWord(a));
        Memo(" ");
        return p + 4 + f_.byte(p + 3);
      }
      case 'E':
        return Error(p);
      case 'H': {
        // An active message from the station sets replyDue_, so DecodeMess builds an
        // acknowledgement. The flags change under ImageLock, like every other change to the
        // station's image.
        replyDue_ = true;
        std::lock_guard<std::mutex> lock(st_.ImageLock);
        st_.ActiveMessage = 1;
        st_.ModemConnected = 1;
        Memo("AH ");
        return p + 1;
      }
      case 'X': {
        replyDue_ = true;
        std::lock_guard<std::mutex> lock(st_.ImageLock);
        st_.NewErrControl = 1;
        Memo("chyba řízení "_cp);
        return p + 1;
      }
      case 'L':
      case 'R':
        // These records have a fixed length and carry nothing the driver keeps: two bytes for L
        // and R, four for Y and y.
        return Fits(p, 2) ? p + 2 : p;
      case 'Y':
      case 'y':
        return Fits(p, 4) ? p + 4 : p;
      case 'Q': {
        // DecodeQRecord returns the position after the Q record. A result not past p stops the
        // decoding, like any other record cut short.
        const std::size_t next = DecodeQRecord(data_, f_, p, slot_, request_);
        return next > p ? next : p;
      }
      default:
        return p;
    }
  }

  std::size_t Binary(std::size_t p, bool inputs) {
    if (!Fits(p, 2)) return p;
    const uint8_t mask = f_.byte(p + 1);
    // Mask 00h means all twelve groups follow, one state byte each. Otherwise there is one byte
    // per set bit: mask 05h gives groups 0 and 2, a 4-byte record.
    const std::size_t groups = mask == 0 ? 12 : SetBits(mask);
    if (!Fits(p, 2 + groups)) return p;
    if (!inputs) {
      Memo("BO ");
      return p + 2 + groups;
    }
    Memo("BI ");
    std::lock_guard<std::mutex> lock(st_.ImageLock);
    std::size_t q = p + 2;
    for (int g = 0; g < 12; ++g) {
      // With a nonzero mask, groups 8..11 are never present, and groups with a clear bit keep
      // their old states. Each state byte spreads its bits, bit 0 first, over eight consecutive
      // inputs.
      if (mask != 0 && (g >= 8 || !(mask & (1 << g)))) continue;
      const uint8_t states = f_.byte(q++);
      for (int b = 0; b < 8; ++b) st_.BinarInImage[8 * g + b] = (states >> b) & 1;
      st_.NewBinarIn = 1;
    }
    return q;
  }

  std::size_t Analog(std::size_t p) {
    if (!Fits(p, 2)) return p;
    const uint8_t mask = f_.byte(p + 1);
    // Each set mask bit brings eight channels of two bytes each, so 16 bytes per group.
    if (!Fits(p, 2 + 16 * static_cast<std::size_t>(SetBits(mask)))) return p;
    Memo("AImeldor ");
    std::size_t q = p + 2;
    for (int g = 0; g < 8; ++g) {
      if (!(mask & (1 << g))) continue;
      for (int i = 1; i <= 8; ++i, q += 2) {
        const int j = 8 * g + i;
        AnalogLimit& limit = st_.AnalogLimits[j - 1];
        uint16_t w = WordHighFirst(f_, q);
        Log(data_, "AI Word", FixedText(w, 5, 0));
        long double range = 255;
        // The top bit of the word selects the 0..4095 range; otherwise the range is 0..255.
        // Example: word 8800h gives w = 2048. With offset 0, Low 0 and High 100, raw is 2048 and
        // value is about 50.01.
        if (w & 0x8000) {
          range = 4095;
          w &= 0x7FFF;
        }
        long double v = w + Real(limit.Offset);
        if (v > range) v = range;
        if (v < 0) v = 0;
        const auto raw = static_cast<uint16_t>(v);
        const long double low = Real(limit.Low), high = Real(limit.High);
        const long double value = low + (high - low) * raw / range;
        {
          std::lock_guard<std::mutex> lock(st_.ImageLock);
          limit.Raw = raw;
          st_.AnalogInImage[j - 1] = Real48FromLongDouble(value);
        }
        ShortString<255> tag("ADSM ");
        tag += FixedText(low, 10, 2);
        ShortString<255> text("ADHM ");
        text += FixedText(high, 10, 2);
        Log(data_, tag, text);
        tag = "AI ";
        tag += FixedText(j, 2, 0);
        Log(data_, tag, FixedText(value, 10, 2));
      }
    }
    // NewAnalogIn is set even for mask 00h, which carries no channels.
    std::lock_guard<std::mutex> lock(st_.ImageLock);
    st_.NewAnalogIn = 1;
    return q;
  }

  std::size_t Counters(std::size_t p) {
    if (!Fits(p, 2)) return p;
    const uint8_t mask = f_.byte(p + 1);
    // Bit 7 acknowledges a counter reset. The groups in bits 0..5 have their raw counts taken into
    // their values. No words follow, so the record is two bytes long.
    if (mask & 0x80) {
      Memo("CTC/nulování "_cp);
      std::lock_guard<std::mutex> lock(st_.ImageLock);
      for (int g = 0; g < 6; ++g)
        if (mask & (1 << g))
          for (int i = 0; i < 8; ++i) AccumulateCounter(st_.Counters[8 * g + i]);
      st_.NewCounterIn = 1;
      return p + 2;
    }
    // Bits 0..5 select groups of eight counters, each carried as a high-first word. Bit 6 is not
    // used. A station without a phone number only stores the raw counts here; its values change
    // when a reset acknowledgement arrives.
    const uint8_t scanned = mask & 0x3F;
    if (!Fits(p, 2 + 16 * static_cast<std::size_t>(SetBits(scanned)))) return p;
    Memo("CTC ");
    const bool dialUp = !st_.Phone.empty();
    std::lock_guard<std::mutex> lock(st_.ImageLock);
    std::size_t q = p + 2;
    for (int g = 0; g < 6; ++g) {
      if (!(scanned & (1 << g))) continue;
      for (int i = 0; i < 8; ++i, q += 2) {
        CounterItem& c = st_.Counters[8 * g + i];
        c.RawCount = WordHighFirst(f_, q);
        if (dialUp) AccumulateCounter(c);
      }
    }
    // A dial-up station's counts are taken into the values at once, as after
    // a reset acknowledgement, so the host learns of them the same way.
    if (dialUp) st_.NewCounterIn = 1;
    return q;
  }

  std::size_t KValues(std::size_t p, bool inputs) {
    if (!Fits(p, 2)) return p;
    const uint8_t mask = f_.byte(p + 1);
    const std::size_t length = 2 + 3 * static_cast<std::size_t>(SetBits(mask));
    if (!Fits(p, length)) return p;
    if (!inputs) {
      Memo("KO ");
      return p + length;
    }
    Memo("KI ");
    std::lock_guard<std::mutex> lock(st_.ImageLock);
    std::size_t q = p + 2;
    for (int g = 0; g < 8; ++g) {
      if (!(mask & (1 << g))) continue;
      // KI values go to the MemoryOutDefs entry whose index is the group bit, as 3-byte wire
      // reals.
      st_.MemoryOutDefs[g].Value = Real48FromLongDouble(Real3Decode(f_.view().substr(q, 3)));
      q += 3;
    }
    st_.NewMemoryIn = 1;
    return q;
  }

  // One N answer is matched in turn against the default analog address, the memory-in block, the
  // single memory items and the memory blocks. Each match works on its own, so the same bytes can
  // feed more than one target.
  std::size_t MemoryRead(std::size_t p) {
    if (!Fits(p, 4)) return p;
    const auto a = static_cast<uint16_t>(f_.byte(p + 1) | f_.byte(p + 2) << 8);
    const std::size_t n = f_.byte(p + 3);
    if (!Fits(p, 4 + n)) return p;
    const std::string_view bytes = f_.view().substr(p + 4, n);

    if (a == st_.DefAnalogInAddr) {
      Memo("AI ");
      std::lock_guard<std::mutex> lock(st_.ImageLock);
      // Each analog value takes three bytes, and leftover bytes are ignored. For example, n = 10
      // gives three values. The count is capped at kMaxAnalogIn.
      const std::size_t count = n / 3 < kMaxAnalogIn ? n / 3 : kMaxAnalogIn;
      for (std::size_t i = 0; i < count; ++i)
        st_.AnalogInImage[i] = Real48FromLongDouble(Real3Decode(bytes.substr(3 * i, 3)));
      st_.NewAnalogIn = 1;
    }

    const std::size_t numMemoryIn = st_.NumMemoryIn < kMemItems ? st_.NumMemoryIn : kMemItems;
    // The block read matches only when n is exactly three bytes per configured item and the
    // address is the first item's address.
    if (n == 3u * st_.NumMemoryIn && st_.MemoryInBlockRead && a == st_.MemoryInDefs[0].Addr) {
      Memo("MI/block");
      std::lock_guard<std::mutex> lock(st_.ImageLock);
      const std::size_t count = n / 3 < numMemoryIn ? n / 3 : numMemoryIn;
      for (std::size_t i = 0; i < count; ++i)
        st_.MemoryInDefs[i].Value = Real48FromLongDouble(Real3Decode(bytes.substr(3 * i, 3)));
      st_.NewMemoryIn = 1;
    }

    // Only the first item with this address is filled. Type 1 takes one byte. Type 2 takes a
    // low-first word (bytes 34h 12h give 4660; a missing second byte counts as 0). Type 3 takes a
    // 3-byte real. Any other type stores 0.
    if (n >= 1 && n <= 3 && numMemoryIn > 0) {
      for (std::size_t i = 0; i < numMemoryIn; ++i) {
        MemItem& item = st_.MemoryInDefs[i];
        if (item.Addr != a) continue;
        Memo("MI");
        Memo(NumberText(static_cast<int64_t>(i + 1), 10));
        Memo(" ");
        long double value = 0;
        if (item.ValueType == 1) {
          value = static_cast<uint8_t>(bytes[0]);
        } else if (item.ValueType == 2) {
          value =
              static_cast<uint8_t>(bytes[0]) | (n >= 2 ? static_cast<uint8_t>(bytes[1]) << 8 : 0);
        } else if (item.ValueType == 3) {
          value = Real3Decode(bytes);
        }
        {
          std::lock_guard<std::mutex> lock(st_.ImageLock);
          item.Value = Real48FromLongDouble(value);
          st_.NewMemoryIn = 1;
        }
        ShortString<255> text("index ");
        text += FixedText(static_cast<long double>(i + 1), 3, 0);
        text += " adr ";
        text += HexWord(a);
        text += " value ";
        text += FixedText(value, 6, 1);
        Log(data_, "decodeMess MI", text);
        break;
      }
    }

    // Each block with this address has its items cut in order from the data, using the type-code
    // sizes, and stored as raw bytes.
    for (MemoryBlockNode* node = st_.MemoryBlockList; node; node = node->Next) {
      MemoryBlock& block = node->Block;
      if (block.Addr != a) continue;
      Memo("MB(");
      Memo(HexWord(a));
      Memo(") ");
      std::lock_guard<std::mutex> lock(st_.ImageLock);
      std::size_t q = 0;
      for (std::size_t j = 0; j < block.ItemTypes.size(); ++j) {
        std::size_t size;
        switch (block.ItemTypes.byte(j)) {
          case 1:
            size = 1;
            break;
          case 2:
          case 3:
            size = 2;
            break;
          case 4:
          case 5:
            size = 4;
            break;
          case 6:
            size = 3;
            break;
          default:
            size = 0;
            break;
        }
        // An unknown type, or an item the data does not cover whole, ends the distribution.
        if (size == 0 || q + size > n) break;
        block.ItemValues[j] = bytes.substr(q, size);
        q += size;
      }
    }
    // The record is skipped whole even when nothing matched its address, so decoding goes on.
    return p + 4 + n;
  }

  std::size_t Error(std::size_t p) {
    if (!Fits(p, 2)) return p;
    const uint8_t code = f_.byte(p + 1);
    {
      std::lock_guard<std::mutex> lock(st_.ImageLock);
      // DecodeMess clears CommError before the records run, so an E record in the same frame sets
      // it again.
      ++st_.ErrorInMessCount;
      ++st_.RetryCount;
      st_.CommError = 1;
    }
    Memo("chyba č."_cp);
    Memo(NumberText(code, 10));
    if (static_cast<std::size_t>(code) < std::size(kErrorTexts)) {
      Memo(" (");
      Memo(kErrorTexts[code]);
      Memo(") ");
    } else {
      Memo(" (neznámý kód) "_cp);
    }
    return p + 2;
  }

  CodecData& data_;
  const ShortString<255>& f_;
  const ShortString<255>& request_;
  StationRecord& st_;
  int slot_;
  std::size_t end_;
  bool replyDue_ = false;
};

// The reply to an active message: for "Y" frames a re-addressed copy with its
// own length and check byte, otherwise the received frame itself.
ShortString<255> ReplyBody(const ShortString<255>& f) {
  // A non-Y frame is answered with itself, check byte included. A Y frame's copy is built from
  // byte 3, a length byte, "y", byte 5 and bytes 6 onward; positions at or past the check byte
  // read as 0.
  if (f.size() < 3 || f[2] != 'Y') return f;
  const std::size_t end = FrameCheckPos(f);
  auto at = [&](std::size_t i) { return i < end ? f.byte(i) : uint8_t{0}; };
  ShortString<255> body;
  body.push_byte(at(3)).push_byte(0).push_back('y').push_byte(0).push_byte(at(5)).push_byte(0);
  for (std::size_t i = 6; i < end; ++i) body.push_byte(f.byte(i));
  body.truncate(254);  // room for the check byte
  body[1] = static_cast<char>(body.size() - 1);
  body.push_byte(FrameCheck(body.view()));
  return body;
}

}  // namespace

uint8_t DecodeMess(CodecData& data, const ShortString<255>& answer,
                   const ShortString<255>& request) {
  // Y and y frames must carry the central's address in byte 0, or they are rejected.
  if (answer.size() < 2) return 0;
  if (answer.size() >= 3 && (answer[2] == 'Y' || answer[2] == 'y') &&
      answer.byte(0) != data.CentralAddress)
    return 0;

  int slot = 0;
  // The station is found by byte 1 among the first StationCount slots, capped at kMaxStations.
  // Empty slots are skipped, and the first match wins.
  for (int i = 1; i <= data.StationCount && i <= kMaxStations; ++i) {
    const StationRecord* s = data.Stations[i - 1];
    if (s && s->Address == answer.byte(1)) {
      slot = i;
      break;
    }
  }
  if (slot == 0) return 0;
  StationRecord& station = *data.Stations[slot - 1];

  LogHex(data, "Decode Received Message", answer.view());
  {
    // Any accepted frame resets the silence and sleep timers, the error counter and the comm error
    // before its records are decoded.
    std::lock_guard<std::mutex> lock(station.ImageLock);
    station.SilenceTimer = Real48{};
    station.SleepTimer = Real48{};
    station.ErrCounter = 0;
    station.CommError = 0;
  }
  // 60 blanks start the event line (from a constant: decoding allocates nothing).
  static constexpr std::string_view kBlanks60 =
      "                                                            ";
  static_assert(kBlanks60.size() == 60);
  // The records append their texts after this fixed head of the event line: the blanks, the arrow
  // and the station name.
  data.MemoLine.assign(kBlanks60);
  data.MemoLine += "<<<-- ";
  data.MemoLine += station.Name.view();
  data.MemoLine += " - ";

  const bool replyDue = Decoder(data, answer, request, station, slot).Run();
  // The reply to an active message is Prefix, body and Suffix, stored in AckMessage with
  // AckPending set. Any other frame clears AckPending. Both cases return 1.
  if (!replyDue) {
    data.AckPending = 0;
    return 1;
  }
  Log(data, "Answer", "AH");
  ShortString<255> reply(data.Prefix.view());
  reply += ReplyBody(answer).view();
  reply += data.Suffix.view();
  Log(data, "SEND", HexBytes(reply.view()));
  data.AckMessage = reply;
  data.AckPending = 1;
  return 1;
}

}  // namespace tkdrv
