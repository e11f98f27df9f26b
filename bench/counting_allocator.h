// Counts every call of the global operator new and delete in the program that
// links counting_allocator.cpp (the benchmark and the allocation check), so
// that a piece of code can be shown to allocate nothing in its steady state.
#pragma once

#include <cstdint>

namespace tkdrv::bench {

struct AllocationCounts {
  uint64_t News = 0;
  uint64_t Deletes = 0;
  int64_t LiveBytes = 0;  // bytes allocated minus bytes freed (sized deletes)
};

AllocationCounts CurrentAllocations();

// The difference between two snapshots.
inline AllocationCounts operator-(const AllocationCounts& a, const AllocationCounts& b) {
  return {a.News - b.News, a.Deletes - b.Deletes, a.LiveBytes - b.LiveBytes};
}

}  // namespace tkdrv::bench
