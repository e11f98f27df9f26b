// DecodeMess over arbitrary answer frames. The input chooses the station
// configuration, the history-database state of the data block, the request
// frame that was sent last, and up to four answer frames decoded in turn
// (so that exchanges spanning several answers are reached).
//
// Input: config, HdbState index, flags, CentralAddress, HdbUserPos (2),
// HdbTop (2), HdbStationUserPos (2), request length + request, then
// [length + frame] ... . Flags: bit 0 host transfer buffer present, bit 1 set
// the LEN byte of request and answers to their real length, bits 2-3
// HistoryKind, bits 4-5 HdbKind, bit 6 HdbStation is slot 2 (else slot 1),
// bit 7 HdbStation lies outside 1..100.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/request_queues.h"
#include "core/station_definitions.h"
#include "fuzz_support.h"
#include "host/data_block.h"
#include "protocol/decoder.h"

namespace {

using namespace tkdrv;

// The frame in a string[255]. The characters past its length are set from
// `tail`: the decoder must never look at them, so two runs that differ only
// there must leave the same state.
ShortString<255> Frame(const std::vector<uint8_t>& bytes, bool fixLength, int tail) {
  ShortString<255> f(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (fixLength && f.size() >= 2) f[0] = static_cast<char>(f.size() - 2);
  for (std::size_t i = f.size(); i < f.kCapacity; ++i)
    f.data()[i] =
        tail == 0 ? '\0' : static_cast<char>(f.empty() ? 0x51 : f.byte(i % f.size()) ^ 0x5A);
  return f;
}

bool KnownHdbState(int32_t s) {
  for (int32_t k : fuzz::kHdbStates)
    if (s == k) return true;
  return false;
}

// A pair of drivers per configuration, built once: the first decodes the
// frames with the unused characters set one way, the second the other way,
// in lockstep.
struct Pair {
  explicit Pair(int which) : a(Built(which)), b(Built(which)), sa(*a), sb(*b) {}
  static std::unique_ptr<fuzz::FuzzDriver> Built(int which) {
    auto driver = std::make_unique<fuzz::FuzzDriver>();
    driver->BuildConfiguration(which);
    return driver;
  }
  std::unique_ptr<fuzz::FuzzDriver> a, b;
  fuzz::DriverSnapshot sa, sb;  // taken of the configuration as built
};

Pair& GetPair(int which) {
  static std::unique_ptr<Pair> pairs[fuzz::kConfigurationCount];
  if (!pairs[which]) pairs[which] = std::make_unique<Pair>(which);
  return *pairs[which];
}

struct Settings {
  int32_t hdbState;
  uint8_t flags;
  uint8_t centralAddress;
  uint16_t userPos, top, stationUserPos;
};

void Prepare(fuzz::FuzzDriver& driver, fuzz::DriverSnapshot& snapshot, const Settings& s) {
  snapshot.Restore();
  DataBlock& d = driver.data();
  d.HdbState = s.hdbState;
  if (s.flags & 1)
    driver.AttachHostBuffer();
  else
    driver.DetachHostBuffer();
  d.HistoryKind = static_cast<uint8_t>((s.flags >> 2) & 3);
  d.HdbKind = (s.flags >> 4) & 3;
  d.HdbStation = (s.flags & 0x80) ? ((s.flags & 0x40) ? 101 : 0) : ((s.flags & 0x40) ? 2 : 1);
  d.CentralAddress = s.centralAddress;
  d.HdbUserPos = s.userPos;
  d.HdbTop = s.top;
  d.HdbStationUserPos = s.stationUserPos;
}

void Check(DataBlock& d, int32_t stateBefore, uint8_t result) {
  FUZZ_CHECK(result == 0 || result == 1);
  // The decoder moves the exchange only to states the driver knows.
  FUZZ_CHECK(d.HdbState == stateBefore || d.HdbState == 2 || d.HdbState == 4 || d.HdbState == 255);
  FUZZ_CHECK(KnownHdbState(d.HdbState));
  FUZZ_CHECK(d.HdbWriting == 0);
  if (d.AckPending) FUZZ_CHECK(!d.AckMessage.empty());
  // Queued history-database reads stay inside the station's 500000 bytes.
  for (const RequestEntry* e = d.ReadQueue; e; e = e->Next) {
    if (e->RequestType < 0xF0 || e->RequestType > 0xF7) continue;
    FUZZ_CHECK(e->Data.size() == 1);
    const uint32_t offset = (static_cast<uint32_t>(e->RequestType - 0xF0) << 16) + e->Param;
    FUZZ_CHECK(e->Data.byte(0) >= 1 && e->Data.byte(0) <= 192);
    FUZZ_CHECK(offset + e->Data.byte(0) <= kHistoryImageBytes);
  }
}

void Differs(std::size_t answer, const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::fprintf(stderr, "answer %zu: the state depends on bytes past the frame (offset %zu)\n",
               answer, at);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  fuzz::InputReader in(bytes, size);
  Pair& pair = GetPair(in.Byte() % fuzz::kConfigurationCount);
  Settings s;
  s.hdbState = fuzz::kHdbStates[in.Byte() % std::size(fuzz::kHdbStates)];
  s.flags = in.Byte();
  s.centralAddress = in.Byte();
  s.userPos = in.Word();
  s.top = in.Word();
  s.stationUserPos = in.Word();
  Prepare(*pair.a, pair.sa, s);
  Prepare(*pair.b, pair.sb, s);
  const bool fixLength = s.flags & 2;
  const std::vector<uint8_t> requestBytes = in.Bytes(in.Byte());
  const ShortString<255> requestA = Frame(requestBytes, fixLength, 0);
  const ShortString<255> requestB = Frame(requestBytes, fixLength, 1);

  DataBlock& da = pair.a->data();
  DataBlock& db = pair.b->data();
  for (std::size_t i = 0; i < 4 && in.Remaining() > 0; ++i) {
    const std::vector<uint8_t> answerBytes = in.Bytes(in.Byte());
    const int32_t stateBefore = da.HdbState;
    const uint8_t ra = DecodeMess(da, Frame(answerBytes, fixLength, 0), requestA);
    Check(da, stateBefore, ra);
    const uint8_t rb = DecodeMess(db, Frame(answerBytes, fixLength, 1), requestB);
    // DecodeMess changes the first station with the answer's address only.
    int slot = 0;
    for (int st = 1; answerBytes.size() >= 2 && st <= da.StationCount && !slot; ++st)
      if (da.Stations[st - 1]->Address == answerBytes[1]) slot = st;
    const std::string stateA = fuzz::CodecState(*pair.a, ra, slot);
    const std::string stateB = fuzz::CodecState(*pair.b, rb, slot);
    if (stateA != stateB) Differs(i + 1, stateA, stateB);
    if (!fuzz::SameHistoryBuffers(*pair.a, *pair.b)) {
      std::fprintf(stderr,
                   "answer %zu: history rows or transfer buffer depend on bytes past the frame\n",
                   i + 1);
      std::abort();
    }
  }
  if (!fuzz::SameHistoryImages(*pair.a, *pair.b)) {
    std::fprintf(stderr, "a history image depends on bytes past the frames\n");
    std::abort();
  }
  return 0;
}
