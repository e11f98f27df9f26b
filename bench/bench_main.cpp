// Measurements of the driver's hot paths: frame encoding and decoding, queue
// insertion and merging, loading a 100-station configuration, the history
// files, and GetInput over every configured channel with the channel index and
// with the linear search side by side. Every benchmark also reports how many
// heap allocations one iteration made (operator new is counted in this binary).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/allocation.h"
#include "bench_support.h"
#include "core/request_queues.h"
#include "counting_allocator.h"
#include "encode_cases.h"
#include "history/history_read.h"
#include "history/history_store.h"
#include "host/channel_index.h"
#include "host/channel_io.h"
#include "protocol/decoder.h"
#include "tkdrv/tkdrv.h"

namespace tkdrv::bench {
namespace {

// One loaded 100-station driver for the benchmarks that only read it; freed
// (with its scratch directory) when the run ends.
std::unique_ptr<LoadedDriver> g_shared;

// Builds the 100-station driver on the first call and returns the same one afterwards. A failed
// load throws with the driver's ErrorText, and RegisterBenchmarks calls this first, so a bad
// parameter file ends the program before any benchmark runs.
LoadedDriver& Shared() {
  if (!g_shared) {
    g_shared = std::make_unique<LoadedDriver>(100);
    if (!g_shared->Load()) throw std::runtime_error(g_shared->data().ErrorText);
  }
  return *g_shared;
}

// Allocations per iteration, as a counter.
class AllocationCounter {
 public:
  // Takes the snapshot at construction. Everything that allocates from here to the end of the
  // enclosing function is counted, so fixtures are built before the counter is declared.
  explicit AllocationCounter(benchmark::State& state)
      : state_(state), start_(CurrentAllocations()) {}
  // kAvgIterations makes the framework divide the news by the iteration count: 500 news over 100
  // iterations shows as 5.
  ~AllocationCounter() {
    const AllocationCounts d = CurrentAllocations() - start_;
    state_.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(d.News), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  AllocationCounts start_;
};

// ---- Encoding -------------------------------------------------------------

void BM_CodeMess(benchmark::State& state, int which) {
  DataBlock& data = Shared().data();
  // The case is chosen by the registration index and copied, so the vector EncodeCases returns can
  // go before the loop.
  const EncodeCase c = EncodeCases(data)[which];
  // Every iteration writes into the same frame; frame_bytes below is the size the last encoding
  // left.
  ShortString<255> frame;
  AllocationCounter allocations(state);
  for (auto _ : state) {
    CodeMess(data, c.Request, frame);
    benchmark::DoNotOptimize(frame);
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

// ---- Decoding -------------------------------------------------------------

void BM_DecodeMess(benchmark::State& state, int which) {
  DataBlock& data = Shared().data();
  const DecodeCase c = DecodeCases(data)[which];
  AllocationCounter allocations(state);
  // DoNotOptimize on the result keeps the decode from being discarded.
  for (auto _ : state) benchmark::DoNotOptimize(DecodeMess(data, c.Answer, c.Request));
  state.counters["frame_bytes"] = static_cast<double>(c.Answer.size());
}

// ---- Queues ---------------------------------------------------------------

// A queue of n distinct entries (stations 1..100, parameters); the insertion
// walks all of them before appending, the removal takes the new tail.
void BM_InsertRemove(benchmark::State& state) {
  DataBlock& data = Shared().data();
  const int n = static_cast<int>(state.range(0));
  // Entry i gets station 1 + i % 100 and parameter 1 + i / 100. For n = 1000 that is stations
  // 1..100, each with parameters 1..10, and no two entries alike.
  for (int i = 0; i < n; ++i)
    InsertRequest(data, data.WriteQueue, static_cast<uint8_t>(1 + i % 100), nullptr, {},
                  static_cast<uint16_t>(1 + i / 100), 5);
  AllocationCounter allocations(state);
  for (auto _ : state) {
    // Parameter 60000 lies above every prefilled one, so the new entry duplicates none of them.
    // The queue grows by one and, after the tail is removed, is back to n entries.
    InsertRequest(data, data.WriteQueue, 1, nullptr, {}, 60000, 5);
    RequestEntry* tail = data.WriteQueue;
    while (tail->Next != nullptr) tail = tail->Next;
    RemoveRequest(data, data.WriteQueue, tail);
  }
  // Later benchmarks reuse the shared driver, so the write queue is emptied again.
  ClearQueue(data, data.WriteQueue);
}

// A read queue of n single-variable reads of 10 stations, in runs of 60 per
// station, merged into frames.
void BM_CompressReadQueue(benchmark::State& state) {
  DataBlock& data = Shared().data();
  const int n = static_cast<int>(state.range(0));
  AllocationCounter allocations(state);
  for (auto _ : state) {
    // Filling and clearing are kept out of the timing but not out of the allocation counter, so
    // allocs_per_iter includes the n insertions and the clear.
    state.PauseTiming();
    for (int i = 0; i < n; ++i) {
      // The item is a 1 followed by i as two bytes, high then low: i = 300 gives {1, 1, 44}. The
      // station changes every 60 items and cycles through 1..10, so n = 600 makes ten runs of 60.
      const uint8_t item[3] = {1, static_cast<uint8_t>(i / 256 % 256), static_cast<uint8_t>(i)};
      InsertRequest(data, data.ReadQueue, static_cast<uint8_t>(1 + (i / 60) % 10), nullptr,
                    std::string_view(reinterpret_cast<const char*>(item), 3), 1, 16);
    }
    state.ResumeTiming();
    CompressReadQueue(data);
    state.PauseTiming();
    ClearQueue(data, data.ReadQueue);
    state.ResumeTiming();
  }
}

// ---- Loading --------------------------------------------------------------

// Init's load: station defaults, the parameter file, the image reset and the
// channel index.
void BM_LoadParameterFile100(benchmark::State& state) {
  LoadedDriver driver(100);
  // The driver and its file are made once; each iteration repeats only Load, which starts again
  // from InitProms.
  for (auto _ : state)
    if (!driver.Load()) state.SkipWithError("parameter file did not load");
  state.counters["stations"] = driver.data().StationCount;
}

void BM_BuildChannelIndex(benchmark::State& state) {
  DataBlock& data = Shared().data();
  // Rebuilds the shared driver's index on every iteration; the returned flag is kept alive so the
  // call is not removed.
  for (auto _ : state) benchmark::DoNotOptimize(BuildChannelIndex(data));
}

// ---- History files --------------------------------------------------------

void BM_HistoryFiles(benchmark::State& state, bool save) {
  LoadedDriver driver(100);
  if (!driver.Load()) state.SkipWithError("parameter file did not load");
  DataBlock& data = driver.data();
  // Every slot n, held in Stations[n - 1], gets an image and a saved file before timing, so the
  // load variant finds a file for all 100 slots.
  for (int slot = 1; slot <= 100; ++slot) {
    EnsureHistoryImage(*data.Stations[slot - 1]);
    SaveHistoryFile(data, slot);
  }
  for (auto _ : state) {
    for (int slot = 1; slot <= 100; ++slot) {
      if (save) {
        SaveHistoryFile(data, slot);
      } else {
        StationRecord& s = *data.Stations[slot - 1];
        // The load variant first releases the station's history buffer, so each LoadHistoryFile
        // starts without one.
        FreeBytes(s.HistoryBuffer, kHistoryImageBytes);
        LoadHistoryFile(data, slot);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100 *
                          static_cast<int64_t>(kHistoryImageBytes));
}

// ---- GetInput -------------------------------------------------------------

struct ChannelSweep {
  std::vector<ChannelRequest> channels;
  // One buffer is shared by all records. A text channel gets the buffer's address copied bytewise
  // into value; other types leave value zeroed.
  char text[300] = {};
  TkValueRecord Record(const ChannelRequest& c) {
    TkValueRecord r{};
    r.type = c.Type;
    if (c.Type == TK_TYPE_TEXT) {
      char* p = text;
      std::memcpy(r.value, &p, sizeof p);
    }
    return r;
  }
};

ChannelSweep& Sweep() {
  // This static local is built once, from the shared driver, on first use; every GetInput
  // benchmark then sweeps the same list.
  static ChannelSweep sweep{ConfiguredChannels(Shared().data())};
  return sweep;
}

// Detaches the index for the linear-search variant and puts it back after.
class IndexMode {
 public:
  // Clears the pointer only for the linear variant. The destructor restores it on every exit,
  // because the driver is shared and a null left behind would make later index runs search
  // linearly.
  IndexMode(DataBlock& data, bool useIndex) : data_(data), saved_(data.ChannelMapIndex) {
    if (!useIndex) data_.ChannelMapIndex = nullptr;
  }
  ~IndexMode() { data_.ChannelMapIndex = saved_; }

 private:
  DataBlock& data_;
  ChannelIndex* saved_;
};

void BM_GetInputAllChannels(benchmark::State& state, bool useIndex) {
  LoadedDriver& driver = Shared();
  ChannelSweep& sweep = Sweep();
  IndexMode mode(driver.data(), useIndex);
  AllocationCounter allocations(state);
  for (auto _ : state) {
    for (const ChannelRequest& c : sweep.channels) {
      TkValueRecord r = sweep.Record(c);
      ChannelGetInput(driver.instance(), c.Channel, &r);
      benchmark::DoNotOptimize(r);
    }
  }
  // One item is one GetInput call, so items per second is calls per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(sweep.channels.size()));
  state.counters["channels"] = static_cast<double>(sweep.channels.size());
}

// The latency of single GetInput calls over all channels: percentiles of the
// per-call time (each call timed alone with the steady clock, whose own cost is
// included).
void BM_GetInputLatency(benchmark::State& state, bool useIndex) {
  LoadedDriver& driver = Shared();
  ChannelSweep& sweep = Sweep();
  IndexMode mode(driver.data(), useIndex);
  std::vector<double> ns;
  // There is room for at least four sweeps of samples. Recording stops when capacity is reached,
  // so push_back never reallocates inside the timed loop.
  ns.reserve(sweep.channels.size() * 4);
  for (auto _ : state) {
    for (const ChannelRequest& c : sweep.channels) {
      TkValueRecord r = sweep.Record(c);
      const auto t0 = std::chrono::steady_clock::now();
      ChannelGetInput(driver.instance(), c.Channel, &r);
      const auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(r);
      if (ns.size() < ns.capacity())
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
  }
  std::sort(ns.begin(), ns.end());
  // Index floor(p × (n − 1)) of the sorted samples: n = 1000 and p = 0.99 give index 989, and p =
  // 1.0 gives the largest. With no samples the result is 0.
  auto pct = [&ns](double p) {
    return ns.empty() ? 0.0 : ns[static_cast<std::size_t>(p * static_cast<double>(ns.size() - 1))];
  };
  state.counters["p50_ns"] = pct(0.50);
  state.counters["p90_ns"] = pct(0.90);
  state.counters["p99_ns"] = pct(0.99);
  state.counters["p999_ns"] = pct(0.999);
  state.counters["max_ns"] = pct(1.0);
}

}  // namespace

// Disposes the shared instance and removes its scratch directory; main calls this after Shutdown,
// ahead of static destruction.
void ReleaseShared() {
  g_shared.reset();
}

namespace {

void RegisterBenchmarks() {
  DataBlock& data = Shared().data();
  const auto encodeCases = EncodeCases(data);
  // The case index becomes the extra argument that BM_CodeMess receives as which.
  for (std::size_t i = 0; i < encodeCases.size(); ++i)
    benchmark::RegisterBenchmark((std::string("CodeMess/") + encodeCases[i].Name).c_str(),
                                 BM_CodeMess, static_cast<int>(i));
  const auto decodeCases = DecodeCases(data);
  for (std::size_t i = 0; i < decodeCases.size(); ++i)
    benchmark::RegisterBenchmark((std::string("DecodeMess/") + decodeCases[i].Name).c_str(),
                                 BM_DecodeMess, static_cast<int>(i));
  // Each Arg reaches the benchmark as state.range(0), the queue depth n.
  benchmark::RegisterBenchmark("InsertRemove", BM_InsertRemove)->Arg(10)->Arg(100)->Arg(1000);
  benchmark::RegisterBenchmark("CompressReadQueue", BM_CompressReadQueue)->Arg(60)->Arg(600);
  benchmark::RegisterBenchmark("LoadParameterFile/100_stations", BM_LoadParameterFile100)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BuildChannelIndex/100_stations", BM_BuildChannelIndex)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("HistoryFiles/load_100", BM_HistoryFiles, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("HistoryFiles/save_100", BM_HistoryFiles, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("GetInputAllChannels/index", BM_GetInputAllChannels, true)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("GetInputAllChannels/linear", BM_GetInputAllChannels, false)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("GetInputLatency/index", BM_GetInputLatency, true)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("GetInputLatency/linear", BM_GetInputLatency, false)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

void RegisterAll() {
  RegisterBenchmarks();
}

}  // namespace tkdrv::bench

int main(int argc, char** argv) {
  // Initialize takes the framework's flags out of argv. Anything left over ends the run with
  // status 1, before the shared driver loads.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tkdrv::bench::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tkdrv::bench::ReleaseShared();
  return 0;
}
