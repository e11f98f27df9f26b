// Message encoding. A frame is LEN, the payload (station address, "L", the body
// of the request type) and the XOR of LEN and every payload byte. A request
// that cannot be served (a count or definition missing, a body too long for a
// frame) gives the empty frame, which the driver thread does not send.
#include "protocol/encoder.h"

#include <cmath>
#include <mutex>

#include "core/request_type.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "protocol/codec_data.h"
#include "protocol/conversions.h"
#include "protocol/frame_check.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

// A frame is held in a string[255]: LEN, payload, check byte.
constexpr std::size_t kMaxPayload = 253;

// The body of a request under construction; `error` set means nothing is sent.
struct Body {
  uint8_t bytes[512] = {};
  std::size_t size = 0;
  bool error = false;
  // An event to write once the station's images are released.
  std::string_view eventTag;
  ShortString<32> eventText;

  void Add(uint8_t b) {
    if (size < sizeof bytes)
      bytes[size++] = b;
    else
      error = true;
  }
  void Add(char c) { Add(static_cast<uint8_t>(c)); }
  void Add(std::string_view s) {
    for (char c : s) Add(c);
  }
  void AddWord(uint16_t w) {  // low byte first
    Add(static_cast<uint8_t>(w & 0xFF));
    Add(static_cast<uint8_t>(w >> 8));
  }
};

// Binary inputs and outputs: counts above 64 read or write all twelve groups (mask 00h).
uint8_t BinaryMask(uint8_t count) {
  return count > 64 ? 0 : GroupMask(count);
}

// Size in bytes of a memory-block item of the given type code; 0 for an unknown code.
uint8_t BlockItemSize(uint8_t typeCode) {
  switch (typeCode) {
    case 1:
      return 1;  // BYTE
    case 2:
      return 2;  // WORD
    case 3:
      return 2;  // INTEGER
    case 4:
      return 4;  // CARDINAL
    case 5:
      return 4;  // LONGINT
    case 6:
      return 3;  // REAL
    default:
      return 0;
  }
}

// Value clamped to 0..limit and truncated toward zero.
uint32_t ClampedUnsigned(long double value, uint32_t limit) {
  if (!(value > 0)) return 0;  // negative values (and NaN) give 0
  if (value >= limit) return limit;
  return static_cast<uint32_t>(value);
}

bool ValidItem(uint16_t k) {
  return k >= 1 && k <= kMemItems;
}

void BinarOutBody(const StationRecord& st, Body& body) {
  const uint8_t mask = BinaryMask(st.NumBinarOut);
  body.Add('b');
  body.Add(mask);
  if (st.NumBinarOut == 0) body.error = true;
  auto stateByte = [&](int group) {
    uint8_t b = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (st.BinarOutImage[group * 8 + bit] != 0) b = BitSet8(b, bit);
    return b;
  };
  if (mask == 0) {
    for (int group = 0; group < 12; ++group) body.Add(stateByte(group));
  } else {
    for (int group = 0; group < 8; ++group)
      if (BitTest(mask, group)) body.Add(stateByte(group));
  }
}

void MemoryOutBody(const StationRecord& st, uint16_t k, Body& body) {
  if (st.NumMemoryOut == 0 || !ValidItem(k)) {
    body.error = true;
    return;
  }
  const MemItem& item = st.MemoryOutDefs[k - 1];
  const long double value = Real48ToLongDouble(item.Value);
  switch (item.ValueType) {
    case 1:
      body.Add('n');
      body.AddWord(item.Addr);
      body.Add(uint8_t{1});
      body.Add(static_cast<uint8_t>(ClampedUnsigned(value, 255)));
      break;
    case 2:
      body.Add('n');
      body.AddWord(item.Addr);
      body.Add(uint8_t{2});
      body.AddWord(static_cast<uint16_t>(ClampedUnsigned(value, 65535)));
      break;
    case 3:
      body.Add('n');
      body.AddWord(item.Addr);
      body.Add(uint8_t{3});
      body.Add(Real3Encode(value).view());
      break;
    default:
      break;  // no value encoding: the frame carries only the address and "L"
  }
}

void MemoryInBody(const StationRecord& st, uint16_t k, Body& body) {
  if (st.NumMemoryIn == 0) body.error = true;
  uint16_t addr = 0;
  uint8_t n = 0;
  if (st.MemoryInBlockRead != 0) {
    addr = st.MemoryInDefs[0].Addr;
    n = static_cast<uint8_t>(st.NumMemoryIn * 3);
    body.eventTag = "CodeMess MI whole block, adr";
    body.eventText = FixedText(addr, 5, 0).view();
  } else if (ValidItem(k)) {
    addr = st.MemoryInDefs[k - 1].Addr;
    n = st.MemoryInDefs[k - 1].ValueType;
    body.eventTag = "CodeMess MI, adr";
    body.eventText = FixedText(addr, 5, 0).view();
  } else {
    body.error = true;
  }
  body.Add('N');
  body.AddWord(addr);
  body.Add(n);
}

void WriteKoBody(const StationRecord& st, Body& body) {
  body.Add('k');
  body.Add(uint8_t{0xFF});
  for (int i = 0; i < 8; ++i)
    body.Add(Real3Encode(Real48ToLongDouble(st.MemoryOutDefs[i].Value)).view());
}

void BlockItemBody(const EncodeRequest& request, Body& body) {
  const MemoryBlock* block = request.Block;
  if (block == nullptr) {
    body.error = true;
    return;
  }
  const uint16_t k = request.Param;
  if (k < 1 || k > block->ItemTypes.size()) {
    body.error = true;
    return;
  }
  uint16_t addr = block->Addr;
  for (uint16_t i = 1; i < k; ++i) {
    const uint8_t size = BlockItemSize(block->ItemTypes.byte(i - 1));
    if (size == 0) body.error = true;
    addr = static_cast<uint16_t>(addr + size);
  }
  const uint8_t size = BlockItemSize(block->ItemTypes.byte(k - 1));
  // An unknown item type, or fewer value bytes than the item holds, is not written.
  if (size == 0 || request.Data.size() < size) body.error = true;
  body.Add('n');
  body.AddWord(addr);
  body.Add(size);
  body.Add(request.Data.view().substr(0, size));
}

void BuildBody(const StationRecord& st, const EncodeRequest& request, Body& body) {
  const int32_t type = request.RequestType;
  switch (type) {
    case kReadBinarIn:
      body.Add('B');
      body.Add(BinaryMask(st.NumBinarIn));
      if (st.NumBinarIn == 0) body.error = true;
      return;
    case kReadAnalogInMemory:
      body.Add('N');
      body.AddWord(st.DefAnalogInAddr);
      body.Add(static_cast<uint8_t>(st.NumAnalogIn * 3));
      if (st.NumAnalogIn == 0) body.error = true;
      return;
    case kReadCounters:
    case kReadCountersReset: {
      uint8_t mask = GroupMask(st.NumCounterIn);
      if (type == kReadCountersReset) mask |= 0x80;
      body.Add('C');
      body.Add(mask);
      if (st.NumCounterIn == 0 || st.NumCounterIn > kMaxCounterIn) body.error = true;
      return;
    }
    case kWriteBinarOut:
      BinarOutBody(st, body);
      return;
    case kWriteMemoryOut:
      MemoryOutBody(st, request.Param, body);
      return;
    case kReadMemoryIn:
      MemoryInBody(st, request.Param, body);
      return;
    case kReadAnalogInGroups:
      body.Add('A');
      body.Add(GroupMask(st.NumAnalogIn));
      if (st.NumAnalogIn == 0 || st.NumAnalogIn > kMaxAnalogIn) body.error = true;
      return;
    case kReadKI:
      body.Add('K');
      body.Add(uint8_t{0xFF});
      return;
    case kWriteKO:
      WriteKoBody(st, body);
      return;
    case kTarvikWrite:
    case kTarvikRead:
      body.Add(type == kTarvikWrite ? "QQ" : "Qq");
      body.Add(request.Data.view());
      return;
    case kReadMemoryBlock:
      if (request.Block == nullptr) {
        body.error = true;
        return;
      }
      body.Add('N');
      body.AddWord(request.Block->Addr);
      body.Add(request.Block->ByteCount);
      return;
    case kWriteMemoryBlockItem:
      BlockItemBody(request, body);
      return;
    case kWriteOutputGroupOne:
      body.Add('b');
      body.Add(uint8_t{0x01});
      body.Add(uint8_t{0xFF});
      return;
    default:
      break;
  }
  if (IsHistoryBlockRead(type) || IsHdbRead(type)) {
    body.Add("QN");
    body.Add(static_cast<uint8_t>(type));
    body.AddWord(request.Param);
    if (IsHistoryBlockRead(type)) {
      body.Add(uint8_t{0xBA});  // one history block: 186 bytes
    } else if (request.Data.empty()) {
      body.error = true;  // no byte count to read
    } else {
      body.Add(request.Data.byte(0));
    }
  }
  // Every other type has an empty body.
}

}  // namespace

void CodeMess(CodecData& data, const EncodeRequest& request, ShortString<255>& frame) {
  frame.clear();
  const StationRecord* st = nullptr;
  if (request.StationIndex >= 1 && request.StationIndex <= kMaxStations)
    st = data.Stations[request.StationIndex - 1];
  const uint8_t address = st ? st->Address : 0;

  Body body;
  if (st) {
    // The host's thread changes output images and values; read them whole.
    std::lock_guard<std::mutex> lock(st->ImageLock);
    BuildBody(*st, request, body);
  } else {
    body.error = true;  // no station in that slot
  }
  if (!body.eventTag.empty()) Log(data, body.eventTag, body.eventText.view());
  // Address and "L" come before the body; a body that would not fit is not cut.
  if (2 + body.size > kMaxPayload) body.error = true;

  if (!body.error) {
    frame.push_byte(0);  // LEN, set below
    frame.push_byte(address);
    frame.push_back('L');
    frame.append(std::string_view(reinterpret_cast<const char*>(body.bytes), body.size));
    frame[0] = static_cast<char>(frame.size() - 1);
    frame.push_byte(FrameCheck(frame.view()));
  }

  ShortString<255> text("STadr:");
  text += ZeroPadded(address, 3);
  text += " typ:";
  text += ZeroPadded(static_cast<uint8_t>(request.RequestType & 0xFF), 3);
  Log(data, "CodeMess", text.view());
}

}  // namespace tkdrv
