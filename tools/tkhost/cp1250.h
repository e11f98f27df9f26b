// Windows-1250 <-> UTF-8 for the host tool. Every text the driver hands out
// (status window texts, event lines, Init's error text, channel texts) is
// Windows-1250; the terminal speaks UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tkhost {

// Unicode code point of a Windows-1250 byte; 0xFFFD for the five bytes the
// code page leaves undefined (81h, 83h, 88h, 90h, 98h).
uint32_t Cp1250CodePoint(uint8_t byte);

// Windows-1250 bytes -> UTF-8. Control characters other than TAB, CR and LF are
// shown as U+FFFD so that a broken text cannot steer the terminal.
std::string Cp1250ToUtf8(std::string_view text);

// UTF-8 -> Windows-1250; characters the code page lacks (and broken UTF-8)
// become '?'.
std::string Utf8ToCp1250(std::string_view text);

}  // namespace tkhost
