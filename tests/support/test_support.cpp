/*
 * Test helpers for bytes and files: hex text to bytes and back, a payload wrapped as a frame of a
 * length byte, the payload and an XOR check byte, and a scratch directory with binary file writing
 * and reading. FrameBytes parses its input with FromHex, and FrameHex prints the frame with ToHex,
 * so a payload given in hex goes through both. TempDir makes a new directory when it is built and
 * removes it, with everything in it, when it is destroyed.
 */
#include "test_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tkdrv::test {

// Every two digits make one byte. Blanks between the two digits of a pair are skipped too, so "4
// C" gives 0x4C. Any other character, or a digit left over at the end, throws.
std::string FromHex(std::string_view hex) {
  std::string out;
  int nibbles = 0;
  int value = 0;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c == ' ' || c == '\n' || c == '\t')
      continue;
    else
      throw std::invalid_argument("bad hex digit");
    // The high nibble comes first: "4C" gives 4, then 4*16+12 = 76.
    value = value * 16 + v;
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(value));
      nibbles = 0;
      value = 0;
    }
  }
  if (nibbles != 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::string FrameBytes(std::string_view payloadHex) {
  const std::string payload = FromHex(payloadHex);
  // LEN counts only the payload, not itself and not the check byte.
  std::string frame(1, static_cast<char>(payload.size()));
  frame += payload;
  uint8_t x = 0;
  // The XOR covers LEN and the payload. For the payload "05" the frame is 01 05, x = 01^05 = 04,
  // giving "01 05 04".
  for (const char c : frame) x ^= static_cast<uint8_t>(c);
  frame.push_back(static_cast<char>(x));
  return frame;
}

std::string FrameHex(std::string_view payloadHex) {
  return ToHex(FrameBytes(payloadHex));
}

// Upper-case digits with one space between bytes and none at the end; empty input gives "".
std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TempDir::TempDir() {
#if defined(_WIN32)
  // No mkdtemp: a random name, created only if it did not exist.
  std::random_device random;
  // The loop tries at most 101 random names before it gives up.
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                    ("tkdrv-test-" + std::to_string(random() % 100000000u));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      // The path ends in '/', so Write can simply append a file name.
      path_ = p.string() + "/";
      break;
    }
    if (attempt == 100) throw std::runtime_error("cannot create a temporary directory");
  }
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "tkdrv-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside tmpl's own buffer, so tmpl then holds the created name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, std::string_view contents) const {
  std::string p = path_ + name;
  std::ofstream f(p, std::ios::binary);
  f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace tkdrv::test
