// Helpers shared by the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tkdrv::test {

// "04 05 4C 42 03 0C" -> bytes; blanks are ignored.
std::string FromHex(std::string_view hex);
// bytes -> "04 05 4C 42 03 0C"
std::string ToHex(std::string_view bytes);

// A whole frame for a payload given in hex: LEN, the payload, the XOR check
// byte, computed here (not by the driver's codec).
std::string FrameBytes(std::string_view payloadHex);
// The same frame as hex.
std::string FrameHex(std::string_view payloadHex);

// A fresh empty directory under the system's temporary directory; removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // ends with '/'
  std::string Write(const std::string& name, std::string_view contents) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace tkdrv::test
