// CodeMess over arbitrary requests against the fuzz configurations. Every
// frame it builds must be one the receiver of a station can take: LEN is the
// payload length (size − 2), the last byte is the XOR of all others, the
// whole frame fits 255 bytes, and it is addressed to the requested station.
//
// Input: config, output-image seed (1 byte, then 8 bytes of a double for the
// memory outputs when bit 0 is set), then requests of: station slot (2),
// type, param (2), data length + data, block selector.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/station_definitions.h"
#include "fuzz_support.h"
#include "host/data_block.h"
#include "protocol/encoder.h"

namespace {

using namespace tkdrv;

// The n-th memory block of the configuration (counted over all stations),
// or nullptr for 0 or past the last one.
MemoryBlock* NthBlock(DataBlock& d, uint8_t n) {
  if (n == 0) return nullptr;
  int seen = 0;
  for (StationRecord* st : d.Stations)
    for (MemoryBlockNode* node = st->MemoryBlockList; node; node = node->Next)
      if (++seen == n) return &node->Block;
  return nullptr;
}

// CodeMess only reads the station records, so each configuration is built
// once; the output images the input sets are put back on every run.
struct Fixture {
  std::unique_ptr<fuzz::FuzzDriver> driver;
  std::vector<std::array<uint8_t, kMaxBinarOut>> outputBits;
  std::vector<std::array<Real48, kMemItems>> outputValues;
};

Fixture& GetFixture(int which) {
  static Fixture fixtures[fuzz::kConfigurationCount];
  Fixture& f = fixtures[which];
  if (!f.driver) {
    f.driver = std::make_unique<fuzz::FuzzDriver>();
    f.driver->BuildConfiguration(which);
    for (const StationRecord* st : f.driver->data().Stations) {
      auto& bits = f.outputBits.emplace_back();
      auto& values = f.outputValues.emplace_back();
      for (int i = 0; i < kMaxBinarOut; ++i) bits[i] = st->BinarOutImage[i];
      for (int i = 0; i < kMemItems; ++i) values[i] = st->MemoryOutDefs[i].Value;
    }
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  fuzz::InputReader in(bytes, size);
  Fixture& fixture = GetFixture(in.Byte() % fuzz::kConfigurationCount);
  DataBlock& d = fixture.driver->data();
  const uint8_t seed = in.Byte();
  double value = 0;
  if (seed & 1) {
    // The host's writes: output bits and memory-output values of any double.
    uint8_t raw[8];
    for (uint8_t& b : raw) b = in.Byte();
    std::memcpy(&value, raw, sizeof value);
  }
  // The values are converted once per input (the conversion is slow under the
  // sanitizers) and only the stations the configuration has are set.
  std::array<Real48, kMemItems> written;
  if (seed & 1)
    for (int i = 0; i < kMemItems; ++i) written[i] = Real48FromDouble(i % 2 ? value : -value * i);
  const int stations = std::max<int>(d.StationCount, 1);
  for (int s = 0; s < stations; ++s) {
    StationRecord* st = d.Stations[s];
    for (int i = 0; i < kMaxBinarOut; ++i)
      st->BinarOutImage[i] = (seed & 1) ? (i * seed >> 3) & 1 : fixture.outputBits[s][i];
    for (int i = 0; i < kMemItems; ++i)
      st->MemoryOutDefs[i].Value = (seed & 1) ? written[i] : fixture.outputValues[s][i];
  }

  while (in.Remaining() > 0) {
    EncodeRequest request;
    request.StationIndex = in.Word();
    request.RequestType = in.Byte();
    request.Param = in.Word();
    const std::vector<uint8_t> data = in.Bytes(in.Byte());
    request.Data.assign(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    request.Block = NthBlock(d, in.Byte());

    ShortString<255> frame("left over");
    CodeMess(d, request, frame);
    // The characters of Data past its length are no part of the request: the
    // frame must not change when they do.
    EncodeRequest other = request;
    for (std::size_t i = other.Data.size(); i < other.Data.kCapacity; ++i)
      other.Data.data()[i] = static_cast<char>(0xA5 ^ i);
    ShortString<255> otherFrame;
    CodeMess(d, other, otherFrame);
    FUZZ_CHECK(frame.view() == otherFrame.view());
    if (frame.empty()) continue;
    FUZZ_CHECK(frame.size() >= 4);  // LEN, address, "L", check byte
    FUZZ_CHECK(frame.byte(0) == frame.size() - 2);
    uint8_t check = 0;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) check ^= frame.byte(i);
    FUZZ_CHECK(frame.byte(frame.size() - 1) == check);
    FUZZ_CHECK(request.StationIndex >= 1 && request.StationIndex <= kMaxStations);
    FUZZ_CHECK(frame.byte(1) == d.Stations[request.StationIndex - 1]->Address);
    FUZZ_CHECK(frame[2] == 'L');
  }
  return 0;
}
