// The driver's own allocation helpers. Everything the driver allocates for its
// records, images, list nodes and queue entries goes through New/Delete (or
// AllocateBytes/FreeBytes) so that the status window can show the bytes
// currently allocated by the driver.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace tkdrv {

namespace allocation_detail {
inline std::atomic<int64_t> g_allocated{0};
}

inline int64_t AllocatedBytes() {
  return allocation_detail::g_allocated.load();
}

// nullptr when memory is exhausted; never throws.
template <class T, class... Args>
T* New(Args&&... args) {
  T* p = new (std::nothrow) T(std::forward<Args>(args)...);
  if (p) allocation_detail::g_allocated += static_cast<int64_t>(sizeof(T));
  return p;
}

template <class T>
void Delete(T*& p) {
  if (!p) return;
  delete p;
  allocation_detail::g_allocated -= static_cast<int64_t>(sizeof(T));
  p = nullptr;
}

// Zero-filled bytes; nullptr when memory is exhausted.
inline uint8_t* AllocateBytes(std::size_t n) {
  auto* p = new (std::nothrow) uint8_t[n]();
  if (p) allocation_detail::g_allocated += static_cast<int64_t>(n);
  return p;
}
inline void FreeBytes(uint8_t*& p, std::size_t n) {
  if (!p) return;
  delete[] p;
  allocation_detail::g_allocated -= static_cast<int64_t>(n);
  p = nullptr;
}

}  // namespace tkdrv
