// Steady-state allocation check: after a warm-up, 100,000 iterations of each
// hot path are run with operator new counted. GetInput (through the channel
// index and through the linear search), CodeMess and DecodeMess must make no
// heap allocation at all. A queue insertion takes its entry from the heap (the
// queues are linked lists), so an insert + remove cycle must make exactly one allocation and one
// release and leave no bytes behind.
//
// Prints one line per path: name, iterations, news, deletes, net bytes, verdict.
// Exit status 1 when a path breaks its rule.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "bench_support.h"
#include "core/request_queues.h"
#include "counting_allocator.h"
#include "encode_cases.h"
#include "history/history_read.h"
#include "host/channel_index.h"
#include "host/channel_io.h"
#include "protocol/decoder.h"
#include "tkdrv/tkdrv.h"

namespace tkdrv::bench {
namespace {

constexpr int kIterations = 100000;

// Runs body kIterations times after a warm-up round; true when the counts
// follow the rule (newsPerIteration allocations, each released).
bool Check(const char* name, int newsPerIteration, const std::function<void(int)>& body) {
  for (int i = 0; i < 1000; ++i) body(i);  // warm-up: first-use allocations are not steady state
  const AllocationCounts before = CurrentAllocations();
  for (int i = 0; i < kIterations; ++i) body(i);
  const AllocationCounts d = CurrentAllocations() - before;
  const uint64_t expected = static_cast<uint64_t>(newsPerIteration) * kIterations;
  const bool ok = d.News == expected && d.Deletes == expected && d.LiveBytes == 0;
  std::printf("%-32s %7d %9llu %9llu %9lld  %s\n", name, kIterations,
              static_cast<unsigned long long>(d.News), static_cast<unsigned long long>(d.Deletes),
              static_cast<long long>(d.LiveBytes), ok ? "ok" : "FAILED");
  return ok;
}

int Run() {
  LoadedDriver driver(100);
  if (!driver.Load()) {
    std::fprintf(stderr, "parameter file did not load: %s\n", driver.data().ErrorText);
    return 2;
  }
  DataBlock& data = driver.data();
  const std::vector<ChannelRequest> channels = ConfiguredChannels(data);
  char text[300] = {};
  auto getInput = [&](int i) {
    const ChannelRequest& c = channels[static_cast<std::size_t>(i) % channels.size()];
    TkValueRecord r{};
    r.type = c.Type;
    char* p = text;
    if (c.Type == TK_TYPE_TEXT) std::memcpy(r.value, &p, sizeof p);
    ChannelGetInput(driver.instance(), c.Channel, &r);
  };
  const std::vector<EncodeCase> encodeCases = EncodeCases(data);
  const std::vector<DecodeCase> decodeCases = DecodeCases(data);
  ShortString<255> frame;

  std::printf("%-32s %7s %9s %9s %9s\n", "path", "iters", "news", "deletes", "net bytes");
  bool ok = true;
  ok &= Check("GetInput (index)", 0, getInput);
  ChannelIndex* index = data.ChannelMapIndex;
  data.ChannelMapIndex = nullptr;
  ok &= Check("GetInput (linear search)", 0, getInput);
  data.ChannelMapIndex = index;
  ok &= Check("CodeMess (all request types)", 0, [&](int i) {
    CodeMess(data, encodeCases[static_cast<std::size_t>(i) % encodeCases.size()].Request, frame);
  });
  ok &= Check("DecodeMess (all record kinds)", 0, [&](int i) {
    const DecodeCase& c = decodeCases[static_cast<std::size_t>(i) % decodeCases.size()];
    DecodeMess(data, c.Answer, c.Request);
  });
  for (int i = 0; i < 100; ++i)
    InsertRequest(data, data.ReadQueue, static_cast<uint8_t>(1 + i), nullptr, {}, 1, 7);
  ok &= Check("queue insert + remove (100 deep)", 1, [&](int) {
    InsertRequest(data, data.ReadQueue, 1, nullptr, {}, 2, 7);
    RequestEntry* tail = data.ReadQueue;
    while (tail->Next != nullptr) tail = tail->Next;
    RemoveRequest(data, data.ReadQueue, tail);
  });
  ClearQueue(data, data.ReadQueue);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace tkdrv::bench

int main() {
  return tkdrv::bench::Run();
}
