// The read loops of safe_files.h, shared by the POSIX and Windows sides. A
// `read(p, n)` reads at most n bytes into p and returns how many came, 0 at
// the end of the file, or a negative number when the system refused.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/safe_files.h"

namespace tkdrv::platform {

// Fills buffer with up to size bytes; `got` tells how many came.
template <class Read>
FileResult ReadInto(void* buffer, std::size_t size, std::size_t& got, Read read) {
  got = 0;
  auto* p = static_cast<char*>(buffer);
  while (got < size) {
    const long long n = read(p + got, size - got);
    if (n < 0) return FileResult::kFailed;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return FileResult::kDone;
}

// Reads to the end into text, starting with room for `expected` bytes; a
// file that grows while it is read is read on, and one of more than maxBytes
// is refused (text is then empty).
template <class Read>
FileResult ReadToEnd(std::string& text, std::size_t expected, std::size_t maxBytes, Read read) {
  text.assign(std::min(expected, maxBytes), '\0');
  std::size_t got = 0;
  FileResult result = FileResult::kDone;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > maxBytes) {
        result = FileResult::kRefused;
        break;
      }
      text.resize(std::min(maxBytes + 1, text.size() + 4096));
    }
    const long long n = read(text.data() + got, text.size() - got);
    if (n < 0) {
      result = FileResult::kFailed;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(result == FileResult::kDone ? got : 0);
  return result;
}

}  // namespace tkdrv::platform
