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

#include "engine/request_queue.h"
#include "fuzz_support.h"
#include "host/data_block.h"
#include "protocol/decoder.h"

namespace {

using namespace tkdrv;

#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

ShortString<255> Frame(const std::vector<uint8_t>& bytes, bool fixLength) {
  ShortString<255> f(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (fixLength && f.size() >= 2) f[0] = static_cast<char>(f.size() - 2);
  return f;
}

bool KnownHdbState(int32_t s) {
  for (int32_t k : fuzz::kHdbStates)
    if (s == k) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  fuzz::InputReader in(bytes, size);
  fuzz::FuzzDriver driver;
  DataBlock& d = driver.data();
  driver.BuildConfiguration(in.Byte() % fuzz::kConfigurationCount);
  constexpr std::size_t kStates = std::size(fuzz::kHdbStates);
  d.HdbState = fuzz::kHdbStates[in.Byte() % kStates];
  const uint8_t flags = in.Byte();
  if (flags & 1) driver.AttachHostBuffer();
  const bool fixLength = flags & 2;
  d.HistoryKind = static_cast<uint8_t>((flags >> 2) & 3);
  d.HdbKind = (flags >> 4) & 3;
  d.HdbStation = (flags & 0x80) ? ((flags & 0x40) ? 101 : 0) : ((flags & 0x40) ? 2 : 1);
  d.CentralAddress = in.Byte();
  d.HdbUserPos = in.Word();
  d.HdbTop = in.Word();
  d.HdbStationUserPos = in.Word();
  const ShortString<255> request = Frame(in.Bytes(in.Byte()), fixLength);

  for (int i = 0; i < 4 && in.Remaining() > 0; ++i) {
    const ShortString<255> answer = Frame(in.Bytes(in.Byte()), fixLength);
    const int32_t stateBefore = d.HdbState;
    const uint8_t result = DecodeMess(d, answer, request);
    FUZZ_CHECK(result == 0 || result == 1);
    // The decoder moves the exchange only to states the driver knows.
    FUZZ_CHECK(d.HdbState == stateBefore || d.HdbState == 2 || d.HdbState == 4 ||
               d.HdbState == 255);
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
  return 0;
}
