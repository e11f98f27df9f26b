// 32-bit words of the host's transfer buffer that the host may read while the
// driver thread writes them (rows received, transfer state). An aligned word
// is stored atomically, so a host that loads it atomically (e.g.
// __atomic_load_n) sees either the old or the new count, never a torn one,
// and without a data race; an unaligned word is copied as before.
#pragma once

#include <cstdint>
#include <cstring>

namespace tkdrv {

inline void StoreHostWord(uint8_t* at, uint32_t value) {
  if (reinterpret_cast<std::uintptr_t>(at) % alignof(uint32_t) == 0)
    __atomic_store_n(reinterpret_cast<uint32_t*>(at), value, __ATOMIC_RELEASE);
  else
    std::memcpy(at, &value, sizeof value);
}

}  // namespace tkdrv
