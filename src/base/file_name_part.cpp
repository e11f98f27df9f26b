/*
 * Builds one file-name component: it copies the text, then turns separators, forbidden and control
 * characters, and every dot of a run of two or more dots, into underscores.
 */
#include "base/file_name_part.h"

namespace tkdrv {

std::string FileNamePart(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        out[i] = '_';
        break;
      default:
        if (c < 0x20 || c == 0x7F) out[i] = '_';
        break;
    }
  }
  // Runs of dots ("..") become underscores as well.
  for (std::size_t i = 0; i < out.size();) {
    std::size_t j = i;
    while (j < out.size() && out[j] == '.') ++j;
    if (j - i >= 2)
      for (std::size_t k = i; k < j; ++k) out[k] = '_';
    // Jumps past a dot run, or by one for any other character: "a...b" becomes "a___b", while
    // "a.b" keeps its dot.
    i = j > i ? j : i + 1;
  }
  return out;
}

}  // namespace tkdrv
