// The station side of the line: the configuration and the state of one
// simulated telemetry station, and the building of its answers.
//
// This code is written on its own from the frame and record layouts: it shares
// nothing with the driver's encoder and decoder, so that a fault on either side
// shows up as a difference on the wire.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tksim {

// Memory item of DEF_MEMORY_IN / DEF_MEMORY_OUT: station address and size in
// bytes (1 BYTE, 2 WORD, 3 REAL as a 3-byte real).
struct MemItemDef {
  uint16_t addr = 0;
  uint8_t type = 3;
};

// Item types of a memory block and of a station variable.
enum ItemType : uint8_t {
  kByte = 1,
  kWord = 2,
  kInteger = 3,
  kCardinal = 4,
  kLongint = 5,
  kReal = 6,
  kString = 7,  // station variables only
};

// Size in the station's memory of a block item type; 0 for an unknown type.
int ItemSize(uint8_t type);

struct MemoryBlockDef {
  uint16_t addr = 0;
  std::vector<uint8_t> types;       // ItemType per item
  std::vector<uint8_t> directions;  // 1 INPUT, 2 OUTPUT, 3 BIDIR per item (INPUT when missing)
  int ByteCount() const;
};

// A station variable, found by its three address bytes. A STRING variable
// covers a3 .. a3 + 7, four characters each.
struct VariableDef {
  uint8_t a1 = 0, a2 = 0, a3 = 0;
  uint8_t type = kWord;
  uint8_t direction = 3;  // 1 READ, 2 WRITE, 3 BIDIR
};

struct StationConfig {
  uint8_t address = 1;
  std::string name;
  int numBinarIn = 0;
  int numBinarOut = 0;
  int numAnalogIn = 0;
  int numCounterIn = 0;
  int numMemoryIn = 0;
  int numMemoryOut = 0;
  uint16_t analogInAddr = 0;  // start of the analog inputs as 3-byte reals
  std::vector<MemItemDef> memoryIn;
  std::vector<MemItemDef> memoryOut;
  std::vector<MemoryBlockDef> blocks;
  std::vector<VariableDef> variables;
  // Initial values of the eight KI values (the rest ramp from 0).
  std::vector<double> kiValues;
  // History database positions the station reports through its variables
  // (00 00 01: capacity flag, BA 01 0D, BA 01 0E: top, BA 01 05..0C: user positions).
  uint32_t hdbTop = 100;
  uint32_t hdbUserPos = 0;
  bool hdbLarge = true;  // 50000 records (variable 00 00 01 = 1), else 6500
  bool animate = true;   // the station's inputs move on after each answer
};

struct MemoryWrite {
  uint16_t addr = 0;
  std::string bytes;
};

struct VariableWrite {
  uint8_t a1 = 0, a2 = 0, a3 = 0;
  uint32_t value = 0;  // the four value bytes, least significant first
};

// The current images of a station. Copies of it are handed to tests.
struct StationState {
  StationConfig config;
  bool animate = true;  // inputs, analogs, counters and KI values move on after each answer
  uint64_t tick = 0;    // answers given so far

  std::array<uint8_t, 96> binaryInputs{};   // 0/1 per input 1..96
  std::array<uint8_t, 96> binaryOutputs{};  // as last written, 0/1 per output 1..96
  int binaryOutputWrites = 0;
  std::array<uint16_t, 64> analogWords{};  // words of the "A" record (bit 15: 12-bit range)
  std::array<double, 64> analogValues{};   // values of the analog block in memory
  std::array<uint16_t, 48> counters{};
  int counterResets = 0;
  std::array<double, 8> kiValues{};
  std::array<double, 8> koValues{};  // as last written by a "k" request
  int koWrites = 0;

  std::vector<uint8_t> memory = std::vector<uint8_t>(65536, 0);
  std::deque<MemoryWrite> memoryWrites;      // newest last, at most kMaxWriteLog
  std::map<uint32_t, uint32_t> variables;    // key a1<<16|a2<<8|a3 -> four value bytes
  std::deque<VariableWrite> variableWrites;  // newest last, at most kMaxWriteLog

  int requests = 0;                      // well-formed requests addressed to this station
  int acknowledgements = 0;              // echoes of an answer that carried "H" or "X"
  std::string awaitingAck;               // the answer whose echo is expected
  bool repeatUntilAcknowledged = false;  // repeat "H"/"X" in later answers until echoed
  int repeatedMessages = 0;
  std::vector<std::string> pendingRecords;  // appended to the next answer ("H", "X", "E" c)
  std::string replaceNextAnswer;            // records sent instead of the next answer

  static constexpr size_t kMaxWriteLog = 1000;
  static constexpr size_t kMaxPendingRecords = 100;

  // Little helpers for tests.
  uint8_t Byte(uint16_t addr) const { return memory[addr]; }
  uint16_t Word(uint16_t addr) const;  // low byte first
  double Real3At(uint16_t addr) const;
  // Value of the memory output item n (1-based) as the station holds it.
  double MemoryOutValue(int n) const;
  std::string VariableText(uint8_t a1, uint8_t a2, uint8_t a3) const;  // a STRING variable
};

// 3-byte real of the wire: sign, 7-bit exponent excess 64, 16-bit fraction
// (truncated). Magnitudes outside the format are clamped to its range.
std::string EncodeReal3(double x);
double DecodeReal3(const uint8_t* p);

// XOR of all bytes, starting from 0.
uint8_t XorOf(const std::string& bytes);
// LEN + payload + XOR.
std::string MakeFrame(const std::string& payload);

uint32_t VariableKey(uint8_t a1, uint8_t a2, uint8_t a3);

// Sets up the images of a new station from its configuration.
void InitStation(StationState& st);
// Moves the changing inputs on by one step and writes them into the memory image.
void AdvanceStation(StationState& st);

// Result of handing one received frame to a station.
struct Reply {
  bool answer = false;  // false: the station stays silent
  std::string payload;  // address + records (without LEN and XOR)
  std::string note;     // what the request was, for the log
};

// Handles a complete, check-verified frame addressed to st (payload = the
// bytes between LEN and the check byte). The caller has already verified that
// payload[0] is the station's address.
Reply HandleFrame(StationState& st, const std::string& frame);

}  // namespace tksim
