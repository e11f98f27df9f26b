/*
 * Models one station: InitStation seeds a StationState from its config, AdvanceStation moves the
 * data one tick, and HandleFrame turns one received frame into an answer payload. HandleFrame
 * reads the request, applies any writes to the state, builds the answer or refuses it, then adds
 * queued records and advances the state if it is animated. WriteImages copies the moving values
 * into the 64 KiB memory image, so memory reads see the same data as the dedicated requests.
 * Frames are a LEN byte, the payload and an XOR check byte, built by MakeFrame.
 */
#include "simulator/station.h"

#include <cmath>
#include <cstring>

namespace tksim {

namespace {

// Code carried in the "E" record that replaces the whole answer when a request is refused.
constexpr uint8_t kErrorBadRequest = 6;  // "wrong request from the PC"
// Largest payload built here; it bounds memory and history reads and the variable count so that
// answers fit.
constexpr size_t kMaxPayload = 253;
constexpr uint16_t kHistoryBase = 0x8000;
constexpr int kHistoryRows = 528;
constexpr int kHistoryRowBytes = 31;
// 50000 records of 10 bytes; offsets at or beyond this read as zero.
constexpr uint32_t kHdbBytes = 500000;

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Reads a byte as unsigned so values of 80h and above do not sign-extend; no bounds check, so
// callers check the length first.
uint8_t At(const std::string& s, size_t i) {
  return static_cast<uint8_t>(s[i]);
}

// Used for analog words and counters in "A" and "C" answers, unlike the memory words, which are
// stored low byte first.
void PutWordHighFirst(std::string& out, uint16_t w) {
  out.push_back(static_cast<char>(w >> 8));
  out.push_back(static_cast<char>(w & 0xFF));
}

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// memcpy copies the IEEE bit pattern without breaking aliasing rules.
uint32_t FloatBits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// Groups that a mask selects, in ascending order; mask 00h means groups 0..11
// for binary inputs and outputs.
std::vector<int> Groups(uint8_t mask, bool zeroMeansAll, int maxGroup = 7) {
  // Example: mask 05h gives {0, 2}; mask 00h gives 0..11 only when zeroMeansAll, otherwise an
  // empty list.
  std::vector<int> groups;
  if (mask == 0 && zeroMeansAll) {
    for (int g = 0; g < 12; ++g) groups.push_back(g);
    return groups;
  }
  for (int g = 0; g <= maxGroup; ++g)
    if (mask & (1u << g)) groups.push_back(g);
  return groups;
}

// Example: 26 gives 26h; only the last two decimal digits are kept.
uint8_t BcdOf(int v) {
  return static_cast<uint8_t>(((v / 10) % 10) * 16 + v % 10);
}

// The history table of 528 rows, 31 bytes each, as it lies from address 8000h:
// six BCD bytes (day, month, year, hour, minute, second), a status byte and
// eight 3-byte reals. Row r is hour r of December 2026.
uint8_t HistoryByte(uint8_t address, uint32_t offset) {
  // Example: offset 40 is row 1, column 9.
  uint32_t row = offset / kHistoryRowBytes;
  uint32_t col = offset % kHistoryRowBytes;
  // Rows past the table read as zero.
  if (row >= static_cast<uint32_t>(kHistoryRows)) return 0;
  switch (col) {
    case 0:
      // Example: row 30 is day 2, hour 6.
      return BcdOf(1 + static_cast<int>(row / 24));
    case 1:
      return BcdOf(12);
    case 2:
      return BcdOf(26);
    case 3:
      return BcdOf(static_cast<int>(row % 24));
    case 4:
      return 0;
    case 5:
      return 0;
    case 6:
      // Every third row carries status 1.
      return static_cast<uint8_t>(row % 3 == 0 ? 0x01 : 0x00);
    default: {
      // k picks one of the eight reals. Example: column 10 is real 1, byte 0, with value address +
      // 10 + 0.5 * row; the real is encoded in full and one byte is taken from it.
      uint32_t k = (col - 7) / 3;
      double v = address + 10.0 * k + 0.5 * row;
      return static_cast<uint8_t>(EncodeReal3(v)[(col - 7) % 3]);
    }
  }
}

// The history database: 50000 records of 10 bytes from address F00000h: kind,
// status, time (seconds since 1 January 2000, least significant byte first) and
// a single-precision value. Record i was taken one minute after record i - 1.
uint8_t HdbByte(uint32_t offset) {
  if (offset >= kHdbBytes) return 0;
  uint32_t rec = offset / 10;
  uint32_t col = offset % 10;
  if (col == 0) return 0x01;
  if (col == 1) return 0x00;
  // Bytes 2..5 are 850000000 + 60 * rec, least significant first, so consecutive records differ by
  // 60.
  if (col < 6) return static_cast<uint8_t>(((850000000u + 60u * rec) >> (8 * (col - 2))) & 0xFF);
  // The value cycles through 20.0, 20.1, ..., 29.9 every 100 records; bytes 6..9 hold its float
  // bits, least significant first.
  uint32_t f = FloatBits(static_cast<float>(20.0 + (rec % 100) / 10.0));
  return static_cast<uint8_t>((f >> (8 * (col - 6))) & 0xFF);
}

// The address is cut to 16 bits, so a write that runs past FFFFh continues at 0000h.
void PutMemory(StationState& st, uint16_t addr, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    st.memory[static_cast<uint16_t>(addr + i)] = static_cast<uint8_t>(bytes[i]);
}

// Type 1 gives one byte, types 2 and 3 two bytes and types 4 and 5 four bytes (least significant
// first, negatives in two's complement), type 6 a three-byte real; any other type gives nothing,
// so nothing is written.
std::string ItemBytes(uint8_t type, double v) {
  std::string out;
  switch (type) {
    case 1:
      out.push_back(static_cast<char>(static_cast<uint32_t>(v) & 0xFF));
      break;
    case 2:
    case 3: {
      uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(v));
      out.push_back(static_cast<char>(w & 0xFF));
      out.push_back(static_cast<char>((w >> 8) & 0xFF));
      break;
    }
    case 4:
    case 5:
      PutLe32(out, static_cast<uint32_t>(static_cast<int64_t>(v)));
      break;
    case 6:
      out = EncodeReal3(v);
      break;
    default:
      break;
  }
  return out;
}

// Writes the moving images into the memory image: the analog block, the
// memory inputs and the input items of the memory blocks.
void WriteImages(StationState& st) {
  const StationConfig& c = st.config;
  // Each analog channel takes 3 bytes from analogInAddr, at most 64 channels.
  for (int j = 0; j < c.numAnalogIn && j < 64; ++j)
    PutMemory(st, static_cast<uint16_t>(c.analogInAddr + 3 * j), EncodeReal3(st.analogValues[j]));
  // Only the first numMemoryIn defined items are written. Example: item 0 at tick 105 gets 15.
  // Config type 1 maps to kByte, type 2 to kWord, anything else to kReal plus 0.25.
  for (size_t i = 0; i < c.memoryIn.size() && static_cast<int>(i) < c.numMemoryIn; ++i) {
    const MemItemDef& item = c.memoryIn[i];
    double v = 10.0 * (i + 1) + static_cast<double>(st.tick % 100);
    uint8_t type = item.type == 1 ? kByte : item.type == 2 ? kWord : kReal;
    if (type == kReal) v += 0.25;
    PutMemory(st, item.addr, ItemBytes(type, v));
  }
  for (const MemoryBlockDef& block : c.blocks) {
    uint16_t addr = block.addr;
    for (size_t j = 0; j < block.types.size(); ++j) {
      // A missing direction counts as 1; items with any other direction are not overwritten, but
      // the address still moves past them so later items keep their offsets.
      uint8_t dir = j < block.directions.size() ? block.directions[j] : 1;
      if (dir == 1) {
        // Example: a real item j = 2 at tick 4 gets 2 + 2 = 4.0; another item j = 2 gets 300 +
        // tick.
        double v = (block.types[j] == kReal) ? j + 0.5 * static_cast<double>(st.tick)
                                             : static_cast<double>(100 * (j + 1) + st.tick);
        PutMemory(st, addr, ItemBytes(block.types[j], v));
      }
      addr = static_cast<uint16_t>(addr + ItemSize(block.types[j]));
    }
  }
}

// The whole answer becomes address, "E" and the code.
std::string ErrorAnswer(const StationState& st) {
  return Bytes({st.config.address, 'E', kErrorBadRequest});
}

// Keeps only the newest kMaxWriteLog entries.
template <typename T>
void PushCapped(std::deque<T>& log, T item) {
  log.push_back(std::move(item));
  while (log.size() > StationState::kMaxWriteLog) log.pop_front();
}

}  // namespace

// Unknown types count as 0 bytes, so ByteCount adds nothing for them.
int ItemSize(uint8_t type) {
  switch (type) {
    case kByte:
      return 1;
    case kWord:
    case kInteger:
      return 2;
    case kCardinal:
    case kLongint:
      return 4;
    case kReal:
      return 3;
    default:
      return 0;
  }
}

int MemoryBlockDef::ByteCount() const {
  int n = 0;
  for (uint8_t t : types) n += ItemSize(t);
  return n;
}

// Low byte first; the high byte of FFFFh is read from 0000h.
uint16_t StationState::Word(uint16_t addr) const {
  return static_cast<uint16_t>(memory[addr] | (memory[static_cast<uint16_t>(addr + 1)] << 8));
}

double StationState::Real3At(uint16_t addr) const {
  uint8_t b[3] = {memory[addr], memory[static_cast<uint16_t>(addr + 1)],
                  memory[static_cast<uint16_t>(addr + 2)]};
  return DecodeReal3(b);
}

// n is 1-based; out-of-range n gives 0. Type 1 reads a byte, type 2 a word and any other type a
// three-byte real.
double StationState::MemoryOutValue(int n) const {
  if (n < 1 || n > static_cast<int>(config.memoryOut.size())) return 0;
  const MemItemDef& item = config.memoryOut[n - 1];
  if (item.type == 1) return Byte(item.addr);
  if (item.type == 2) return Word(item.addr);
  return Real3At(item.addr);
}

// Joins the eight variables at a3..a3+7, four bytes each and least significant first, into 32
// characters; a missing part reads as four spaces.
std::string StationState::VariableText(uint8_t a1, uint8_t a2, uint8_t a3) const {
  std::string text;
  for (int p = 0; p < 8; ++p) {
    auto it = variables.find(VariableKey(a1, a2, static_cast<uint8_t>(a3 + p)));
    uint32_t v = it == variables.end() ? 0x20202020u : it->second;
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return text;
}

// Layout: byte 0 is sign bit plus exponent biased by 64; bytes 1 and 2 are the fraction after an
// implied leading 1, truncated rather than rounded. Example: 10.0 gives frexp 0.625 and e 4, then
// e 3 and f 0.25, so the bytes are 43h 40h 00h.
std::string EncodeReal3(double x) {
  if (x == 0 || std::isnan(x)) return std::string(3, '\0');
  uint8_t sign = x < 0 ? 0x80 : 0x00;
  double m = std::fabs(x);
  int e = 0;
  double frac = std::frexp(m, &e);  // m = frac * 2^e, frac in [0.5, 1)
  e -= 1;                           // m = (2 * frac) * 2^e, 2 * frac in [1, 2)
  double f = 2 * frac - 1;
  // The exponent byte stays at 1 or more; zero keeps its all-zero encoding.
  if (e < -63) {  // below the format: the smallest magnitude
    e = -63;
    f = 0;
  }
  uint32_t fraction = static_cast<uint32_t>(std::floor(f * 65536.0));
  // The exponent byte is capped at 127 with fraction FFFFh.
  if (e > 63) {  // above the format: the largest magnitude
    e = 63;
    fraction = 0xFFFF;
  }
  std::string out;
  out.push_back(static_cast<char>(sign | (e + 64)));
  out.push_back(static_cast<char>(fraction >> 8));
  out.push_back(static_cast<char>(fraction & 0xFF));
  return out;
}

// Value is (1 + fraction / 65536) * 2^(exponent byte - 64). Only three zero bytes decode as 0; 80h
// 00h 00h gives -2^-64.
double DecodeReal3(const uint8_t* p) {
  if (p[0] == 0 && p[1] == 0 && p[2] == 0) return 0;
  double m = 1.0 + (p[1] * 256 + p[2]) / 65536.0;
  int e = (p[0] & 0x7F) - 64;
  double v = std::ldexp(m, e);
  return (p[0] & 0x80) ? -v : v;
}

uint8_t XorOf(const std::string& bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

// LEN is the payload size cut to 8 bits, and the check byte is the XOR of LEN and the payload.
// Example: payload 05h gives 01h 05h 04h.
std::string MakeFrame(const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>(payload.size() & 0xFF));
  frame += payload;
  frame.push_back(static_cast<char>(XorOf(frame)));
  return frame;
}

// Packs the three address bytes into 24 bits, a1 highest.
uint32_t VariableKey(uint8_t a1, uint8_t a2, uint8_t a3) {
  return (static_cast<uint32_t>(a1) << 16) | (static_cast<uint32_t>(a2) << 8) | a3;
}

void InitStation(StationState& st) {
  const StationConfig& c = st.config;
  st.tick = 0;
  st.animate = c.animate;
  st.binaryInputs.fill(0);
  // Inputs 0, 3, 6, ... start on.
  for (int j = 0; j < c.numBinarIn && j < 96; ++j) st.binaryInputs[j] = (j % 3 == 0) ? 1 : 0;
  for (int j = 0; j < 64; ++j) {
    // Bit 15 is set on each word; the low 12 bits are the raw value, and the real value is it as a
    // percentage of 4095. Example: channel 3 has raw 768, about 18.75.
    st.analogWords[j] = static_cast<uint16_t>(0x8000 | ((j * 256) % 4096));
    st.analogValues[j] = (st.analogWords[j] & 0x0FFF) * 100.0 / 4095.0;
  }
  for (int j = 0; j < 48; ++j) st.counters[j] = static_cast<uint16_t>(j * 10);
  for (int g = 0; g < 8; ++g)
    st.kiValues[g] = g < static_cast<int>(c.kiValues.size()) ? c.kiValues[g] : 1.0 + g;

  // Station variables: plausible non-zero values, a name for STRING ones.
  int index = 0;
  // index is 1-based. STRING variables get "STANICE <address>" padded to 32 bytes and split over
  // eight a3 keys; REAL gets the float bits of 20.5 + index; others 100 + index.
  for (const VariableDef& v : c.variables) {
    ++index;
    if (v.type == kString) {
      std::string text = "STANICE " + std::to_string(c.address);
      text.resize(32, ' ');
      for (int p = 0; p < 8; ++p) {
        uint32_t part = 0;
        for (int i = 0; i < 4; ++i)
          part |= static_cast<uint32_t>(static_cast<uint8_t>(text[4 * p + i])) << (8 * i);
        st.variables[VariableKey(v.a1, v.a2, static_cast<uint8_t>(v.a3 + p))] = part;
      }
    } else if (v.type == kReal) {
      st.variables[VariableKey(v.a1, v.a2, v.a3)] = FloatBits(20.5f + static_cast<float>(index));
    } else {
      st.variables[VariableKey(v.a1, v.a2, v.a3)] = static_cast<uint32_t>(100 + index);
    }
  }
  // History database positions.
  st.variables.emplace(VariableKey(0x00, 0x00, 0x01), c.hdbLarge ? 1u : 0u);
  // emplace leaves configured variables at these keys untouched.
  st.variables.emplace(VariableKey(0xBA, 0x01, 0x0D), 13u);
  st.variables.emplace(VariableKey(0xBA, 0x01, 0x0E), c.hdbTop);
  for (uint8_t k = 0x05; k <= 0x0C; ++k)
    st.variables.emplace(VariableKey(0xBA, 0x01, k), c.hdbUserPos);
  WriteImages(st);
}

// Each tick flips one binary input, going round the first min(numBinarIn, 96); analog raws step by
// 37 modulo 4096; counter j grows by j + 1 and wraps at 16 bits.
void AdvanceStation(StationState& st) {
  const StationConfig& c = st.config;
  ++st.tick;
  if (c.numBinarIn > 0) {
    int j = static_cast<int>((st.tick - 1) % std::min(c.numBinarIn, 96));
    st.binaryInputs[j] ^= 1;
  }
  for (int j = 0; j < 64; ++j) {
    uint16_t raw = static_cast<uint16_t>((j * 256 + st.tick * 37) % 4096);
    st.analogWords[j] = static_cast<uint16_t>(0x8000 | raw);
    st.analogValues[j] = raw * 100.0 / 4095.0;
  }
  for (int j = 0; j < 48; ++j) st.counters[j] = static_cast<uint16_t>(st.counters[j] + j + 1);
  for (int g = 0; g < 8; ++g) st.kiValues[g] += 0.5;
  WriteImages(st);
}

Reply HandleFrame(StationState& st, const std::string& frame) {
  Reply r;
  // Payload leaves out the LEN and check bytes: byte 0 is the address, byte 1 is "L" for a
  // request, and the body follows.
  const std::string payload = frame.substr(1, frame.size() - 2);
  const uint8_t addr = st.config.address;
  if (payload.size() < 2 || At(payload, 1) != 'L') {
    // Not a request: the echo of an answer that asked for a reply, or noise.
    if (!st.awaitingAck.empty() && frame == st.awaitingAck) {
      ++st.acknowledgements;
      st.awaitingAck.clear();
      r.note = "acknowledgement";
    } else {
      r.note = "not a request, ignored";
    }
    return r;
  }
  ++st.requests;
  const std::string body = payload.substr(2);
  std::string out = Bytes({addr});
  bool bad = false;
  // need sets a flag that stays set, so every later check fails once one has.
  auto need = [&](size_t n) {
    if (body.size() < n) bad = true;
    return !bad;
  };

  char letter = body.empty() ? '\0' : body[0];
  switch (letter) {
    case 'B':
      r.note = "read binary inputs";
      if (need(2)) {
        uint8_t mask = At(body, 1);
        out += Bytes({'B', mask});
        // Example: mask 03h answers two group bytes; mask 00h answers 12. Bits past input 95 stay
        // 0.
        for (int g : Groups(mask, true)) {
          uint8_t v = 0;
          for (int b = 0; b < 8; ++b)
            if (8 * g + b < 96 && st.binaryInputs[8 * g + b]) v |= static_cast<uint8_t>(1u << b);
          out.push_back(static_cast<char>(v));
        }
      }
      break;
    case 'b':
      r.note = "write binary outputs";
      if (need(2)) {
        uint8_t mask = At(body, 1);
        std::vector<int> groups = Groups(mask, true);
        // The answer repeats letter, mask and data. Mask 00h means 12 group bytes.
        if (need(2 + groups.size())) {
          for (size_t i = 0; i < groups.size(); ++i) {
            uint8_t v = At(body, 2 + i);
            for (int b = 0; b < 8; ++b) st.binaryOutputs[8 * groups[i] + b] = (v >> b) & 1;
          }
          ++st.binaryOutputWrites;
          out += body.substr(0, 2 + groups.size());
        }
      }
      break;
    case 'A':
      r.note = "read analog inputs (groups)";
      if (need(2)) {
        uint8_t mask = At(body, 1);
        out += Bytes({'A', mask});
        // Mask 00h selects no group here, so only "A" and the mask are answered; each group is 16
        // bytes.
        for (int g : Groups(mask, false))
          for (int i = 0; i < 8; ++i) PutWordHighFirst(out, st.analogWords[8 * g + i]);
      }
      break;
    case 'C':
      if (need(2)) {
        uint8_t mask = At(body, 1);
        // Bit 80h zeroes the groups in bits 0..5 and answers only the letter and the original
        // mask; otherwise bits 6 and 7 are cleared in the echoed mask and the values follow.
        if (mask & 0x80) {
          r.note = "read counters with reset";
          for (int g : Groups(mask & 0x3F, false))
            for (int i = 0; i < 8; ++i) st.counters[8 * g + i] = 0;
          ++st.counterResets;
          out += Bytes({'C', mask});
        } else {
          r.note = "read counters";
          out += Bytes({'C', mask & 0x3F});
          for (int g : Groups(mask & 0x3F, false))
            for (int i = 0; i < 8; ++i) PutWordHighFirst(out, st.counters[8 * g + i]);
        }
      }
      break;
    case 'K':
      r.note = "read KI";
      if (need(2)) {
        uint8_t mask = At(body, 1);
        out += Bytes({'K', mask});
        for (int g : Groups(mask, false)) out += EncodeReal3(st.kiValues[g]);
      }
      break;
    case 'k':
      r.note = "write KO";
      if (need(2)) {
        uint8_t mask = At(body, 1);
        std::vector<int> groups = Groups(mask, false);
        // Three bytes per selected group; the answer repeats the request body.
        if (need(2 + 3 * groups.size())) {
          for (size_t i = 0; i < groups.size(); ++i)
            st.koValues[groups[i]] =
                DecodeReal3(reinterpret_cast<const uint8_t*>(body.data()) + 2 + 3 * i);
          ++st.koWrites;
          out += body.substr(0, 2 + 3 * groups.size());
        }
      }
      break;
    case 'N':
      r.note = "read memory";
      if (need(4)) {
        uint16_t a = static_cast<uint16_t>(At(body, 1) | (At(body, 2) << 8));
        uint8_t n = At(body, 3);
        // 248 keeps address, "N", two address bytes, count and data within 253 bytes.
        if (n > kMaxPayload - 5) {
          bad = true;
          break;
        }
        out += body.substr(0, 4);
        // Address is low byte first; reads wrap from FFFFh to 0000h.
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(st.memory[(a + i) & 0xFFFF]));
      }
      break;
    case 'n':
      r.note = "write memory";
      if (need(4)) {
        uint16_t a = static_cast<uint16_t>(At(body, 1) | (At(body, 2) << 8));
        uint8_t n = At(body, 3);
        // Only the body length limits n; the answer repeats header and data.
        if (need(4u + n)) {
          std::string data = body.substr(4, n);
          PutMemory(st, a, data);
          PushCapped(st.memoryWrites, MemoryWrite{a, data});
          out += body.substr(0, 4u + n);
        }
      }
      break;
    case 'Q': {
      char sub = body.size() > 1 ? body[1] : '\0';
      if (sub == 'N' && need(6)) {
        uint8_t code = At(body, 2);
        uint16_t a = static_cast<uint16_t>(At(body, 3) | (At(body, 4) << 8));
        uint8_t n = At(body, 5);
        // Codes F0h..F7h select a 64 KiB page of the database. Example: code F1h, address 0010h
        // gives offset 65552, record 6555, column 2.
        bool hdb = code >= 0xF0 && code <= 0xF7;
        bool history = (code == 'H' || code == 'L' || code == 'P' || code == 0x88 || code == 0x8C ||
                        code == 0x90) &&
                       a >= kHistoryBase;
        // n up to 245 keeps address, six echoed bytes, data and the trailing zero byte within 253.
        if ((!hdb && !history) || n > kMaxPayload - 8) {
          bad = true;
          break;
        }
        r.note = hdb ? "read history database" : "read history block";
        out += body.substr(0, 6);
        for (int i = 0; i < n; ++i) {
          out.push_back(static_cast<char>(
              hdb ? HdbByte(static_cast<uint32_t>(code - 0xF0) * 65536u + a + i)
                  : HistoryByte(addr, static_cast<uint32_t>(a - kHistoryBase + i))));
        }
        out.push_back('\0');
      } else if (sub == 'q') {
        r.note = "read station variables";
        // Triples follow "Qq"; leftover bytes are ignored. The limit allows at most 61 variables;
        // unknown keys answer BEBEBEBEh, and four zero bytes end the answer.
        size_t count = (body.size() - 2) / 3;
        if (count == 0 || 1 + 2 + 4 * count + 4 > kMaxPayload) {
          bad = true;
          break;
        }
        out += "Qq";
        for (size_t i = 0; i < count; ++i) {
          uint32_t key = VariableKey(At(body, 2 + 3 * i), At(body, 3 + 3 * i), At(body, 4 + 3 * i));
          auto it = st.variables.find(key);
          PutLe32(out, it == st.variables.end() ? 0xBEBEBEBEu : it->second);
        }
        out += std::string(4, '\0');
      } else if (sub == 'Q') {
        r.note = "write station variables";
        size_t count = (body.size() - 2) / 7;
        // Each entry is three key bytes and a value, least significant first; the body must be an
        // exact multiple of 7.
        if (count == 0 || (body.size() - 2) % 7 != 0) {
          bad = true;
          break;
        }
        for (size_t i = 0; i < count; ++i) {
          size_t p = 2 + 7 * i;
          VariableWrite w{At(body, p), At(body, p + 1), At(body, p + 2), 0};
          for (int k = 0; k < 4; ++k)
            w.value |= static_cast<uint32_t>(At(body, p + 3 + k)) << (8 * k);
          st.variables[VariableKey(w.a1, w.a2, w.a3)] = w.value;
          PushCapped(st.variableWrites, w);
        }
        out += "QQ";
      } else {
        bad = true;
      }
      break;
    }
    default:
      bad = true;
      break;
  }
  // A refusal drops anything already built and sends only the "E" record.
  if (bad) {
    if (r.note.empty()) r.note = "unknown request";
    r.note += " (refused)";
    out = ErrorAnswer(st);
  }

  // An injected replacement wins over any answer, refused or not, and is used once.
  if (!st.replaceNextAnswer.empty()) {
    out = Bytes({addr}) + st.replaceNextAnswer;
    st.replaceNextAnswer.clear();
    r.note += ", replaced by injected records";
  }
  bool wantsReply = false;
  // An active message that was never acknowledged is said again.
  if (st.repeatUntilAcknowledged && !st.awaitingAck.empty() && out.size() < kMaxPayload) {
    // Size - 2 is the last payload byte of the stored frame.
    out += st.awaitingAck[st.awaitingAck.size() - 2];  // its last record letter, "H" or "X"
    wantsReply = true;
    ++st.repeatedMessages;
  }
  // Records go in order while they fit; one that does not fit holds back the rest until a later
  // answer.
  while (!st.pendingRecords.empty() &&
         out.size() + st.pendingRecords.front().size() <= kMaxPayload) {
    const std::string& rec = st.pendingRecords.front();
    if (rec == "H" || rec == "X") wantsReply = true;
    out += rec;
    st.pendingRecords.erase(st.pendingRecords.begin());
  }
  // Kept framed so the driver's echo can be compared byte for byte.
  if (wantsReply) st.awaitingAck = MakeFrame(out);

  r.answer = true;
  r.payload = out;
  // Advancing after the answer is built means this answer shows the values from before the tick.
  if (st.animate) AdvanceStation(st);
  return r;
}

}  // namespace tksim
