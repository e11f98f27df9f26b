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
#include <functional>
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

template <class T>
void Put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
template <std::size_t N>
void PutString(std::string& out, const ShortString<N>& s) {
  out.push_back(static_cast<char>(s.size()));
  out.append(s.view());
}

// Everything the decoder may change, as bytes: the driver-wide answer state,
// the history rows and transfer buffer, the queue, and every station's images,
// counters, flags, variables, blocks and history image.
std::string StateOf(fuzz::FuzzDriver& driver, uint8_t result) {
  DataBlock& d = driver.data();
  std::string out;
  Put(out, result);
  PutString(out, d.MemoLine);
  PutString(out, d.AckMessage);
  Put(out, d.AckPending);
  for (int32_t v : {d.HdbStation, d.HdbKind, d.HdbStationUserPos, d.HdbTop, d.HdbVar13,
                    d.HdbCapacity, d.HdbState.load()})
    Put(out, v);
  Put(out, d.HdbElapsed);
  Put(out, d.HdbUserPos);
  Put(out, d.HdbPosDateTime);
  Put(out, d.HistoryBusy.load());
  for (int i = 0; i < kHistoryRowCount; ++i) {
    Put(out, d.HistoryRows[i].DateTime);
    for (const auto& v : d.HistoryRows[i].Values) PutString(out, v);
  }
  if (d.HostBuffer) out.append(reinterpret_cast<const char*>(d.HostBuffer), kHostBufferSize);
  for (const RequestEntry* e = d.ReadQueue; e; e = e->Next) {
    Put(out, e->StationIndex);
    Put(out, e->RequestType);
    Put(out, e->Param);
    PutString(out, e->Data);
  }
  for (const StationRecord* st : d.Stations) {
    Put(out, st->BinarInImage);
    Put(out, st->AnalogInImage);
    for (const AnalogLimit& a : st->AnalogLimits) Put(out, a.Raw);
    for (const CounterItem& c : st->Counters) {
      Put(out, c.Value);
      Put(out, c.RawCount);
    }
    for (const MemItem& m : st->MemoryInDefs) Put(out, m.Value);
    for (const MemItem& m : st->MemoryOutDefs) Put(out, m.Value);
    for (int32_t v : {st->MessageCount, st->NoAnswerCount, st->ErrorInMessCount}) Put(out, v);
    for (uint8_t v :
         {st->RetryCount, st->NewBinarIn, st->NewAnalogIn, st->NewCounterIn, st->NewMemoryIn,
          st->ActiveMessage, st->CommError, st->NewErrControl, st->ModemConnected})
      Put(out, v);
    for (const TarvikVarNode* n = st->TarvikVarList; n; n = n->Next) {
      Put(out, n->Var.Value);
      PutString(out, n->Var.Text);
    }
    for (const MemoryBlockNode* n = st->MemoryBlockList; n; n = n->Next)
      for (const auto& v : n->Block.ItemValues) PutString(out, v);
    if (st->HistoryBuffer) {
      Put(out, std::hash<std::string_view>{}(std::string_view(
                   reinterpret_cast<const char*>(st->HistoryBuffer), kHistoryImageBytes)));
    } else {
      out.push_back('-');
    }
  }
  return out;
}

bool KnownHdbState(int32_t s) {
  for (int32_t k : fuzz::kHdbStates)
    if (s == k) return true;
  return false;
}

// One run over the whole input with the frames' unused characters set from
// `tail`; returns the state after each answer.
std::vector<std::string> Run(const uint8_t* bytes, std::size_t size, int tail) {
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
  const ShortString<255> request = Frame(in.Bytes(in.Byte()), fixLength, tail);

  std::vector<std::string> states;
  for (int i = 0; i < 4 && in.Remaining() > 0; ++i) {
    const ShortString<255> answer = Frame(in.Bytes(in.Byte()), fixLength, tail);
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
    states.push_back(StateOf(driver, result));
  }
  return states;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  const std::vector<std::string> a = Run(bytes, size, 0);
  const std::vector<std::string> b = Run(bytes, size, 1);
  FUZZ_CHECK(a.size() == b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    std::size_t at = 0;
    while (at < a[i].size() && at < b[i].size() && a[i][at] == b[i][at]) ++at;
    std::fprintf(stderr, "answer %zu: the state depends on bytes past the frame (offset %zu)\n",
                 i + 1, at);
    std::abort();
  }
  return 0;
}
