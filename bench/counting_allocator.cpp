// Replacement of the global allocation functions: malloc-backed, with a size
// header so that unsized deletes can count the freed bytes too.
#include "counting_allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tkdrv::bench {
namespace {

// Relaxed counters: each is exact on its own, but a snapshot reads the three one after another,
// not as one.
std::atomic<uint64_t> g_news{0};
std::atomic<uint64_t> g_deletes{0};
std::atomic<int64_t> g_live{0};

// The header's last two words hold the header size and the request size, so it must be at least
// two size_t wide.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size, std::size_t alignment) {
  // Alignment 0, as plain new passes, and any alignment below kHeader use kHeader. A larger
  // alignment becomes the header size, and since posix_memalign aligns raw to it, bytes + header
  // is aligned too. A failed posix_memalign returns null and is not counted.
  const std::size_t header = alignment > kHeader ? alignment : kHeader;
  void* raw = nullptr;
  if (posix_memalign(&raw, header, header + size) != 0) return nullptr;
  auto* bytes = static_cast<unsigned char*>(raw);
  *reinterpret_cast<std::size_t*>(bytes + header - sizeof(std::size_t) * 2) = header;
  *reinterpret_cast<std::size_t*>(bytes + header - sizeof(std::size_t)) = size;
  g_news.fetch_add(1, std::memory_order_relaxed);
  g_live.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
  return bytes + header;
}

void Free(void* p) {
  if (p == nullptr) return;
  auto* bytes = static_cast<unsigned char*>(p);
  // Reads the two words Allocate wrote in front of p to find the size and the block's start; null
  // is neither freed nor counted.
  const std::size_t size = *reinterpret_cast<std::size_t*>(bytes - sizeof(std::size_t));
  const std::size_t header = *reinterpret_cast<std::size_t*>(bytes - sizeof(std::size_t) * 2);
  g_deletes.fetch_add(1, std::memory_order_relaxed);
  g_live.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
  std::free(bytes - header);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = Allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

AllocationCounts CurrentAllocations() {
  return {g_news.load(), g_deletes.load(), g_live.load()};
}

}  // namespace tkdrv::bench

using tkdrv::bench::Allocate;
using tkdrv::bench::AllocateOrThrow;
using tkdrv::bench::Free;

// Every new form reaches Allocate, the throwing ones through AllocateOrThrow. Every delete form
// goes to Free and ignores the size and alignment passed, because the header holds both.
void* operator new(std::size_t n) {
  return AllocateOrThrow(n, 0);
}
void* operator new[](std::size_t n) {
  return AllocateOrThrow(n, 0);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, 0);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
  Free(p);
}
void operator delete[](void* p) noexcept {
  Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  Free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  Free(p);
}
