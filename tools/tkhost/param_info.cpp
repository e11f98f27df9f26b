/*
 * Scans a parameter file's text word by word for the [COM] DRIVER port and the [GLOBAL] CUC_PATH
 * folder. The current section is any bracketed word seen anywhere on a line, and END leaves it.
 * Brace comments are stripped first, with their state carried across lines, so keywords inside
 * them never count. ReadParamLookup loads the whole file and hands it to ParseParamLookup, and a
 * later match overwrites an earlier one.
 */
#include "tkhost/param_info.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tkhost {
namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A number as the parameter file writes it: decimal, or hexadecimal after '$'.
bool ParseNumber(const std::string& text, long& value) {
  // '$1F' reads as 31; a lone '$' or an empty text leaves no digits and fails without touching
  // value.
  const bool hex = !text.empty() && text[0] == '$';
  const std::string digits = hex ? text.substr(1) : text;
  if (digits.empty()) return false;
  char* end = nullptr;
  value = std::strtol(digits.c_str(), &end, hex ? 16 : 10);
  // Trailing characters fail the parse, so "12x" is rejected, though value then already holds 12.
  return *end == '\0';
}

}  // namespace

ParamLookup ParseParamLookup(const std::string& text) {
  ParamLookup out;
  std::string section;
  std::istringstream lines(text);
  std::string line;
  bool inComment = false;
  while (std::getline(lines, line)) {
    // Comments in braces, also over several lines.
    std::string clean;
    for (char c : line) {
      if (inComment) {
        inComment = c != '}';
      } else if (c == '{') {
        inComment = true;
      } else {
        clean += c;
      }
    }
    std::istringstream words(clean);
    std::string word;
    while (words >> word) {
      const std::string up = Upper(word);
      // The size test keeps "[]" from counting as a section; everything compares uppercased, so
      // "[com]" and "driver" match too.
      if (up.size() > 2 && up.front() == '[' && up.back() == ']') {
        section = up;
      } else if (up == "END") {
        section.clear();
      } else if (section == "[COM]" && up == "DRIVER") {
        std::string kind, port;
        long v = 0;
        // DRIVER takes the next two words, a kind and the port, and the port is kept only when it
        // parses: "DRIVER x $3" gives 3.
        if (words >> kind >> port && ParseNumber(port, v)) out.comPort = static_cast<int>(v);
      } else if (section == "[GLOBAL]" && up == "CUC_PATH") {
        // The value is the rest of the line; quotes removed.
        std::string rest;
        // Reads on from the stream's position, so the words after CUC_PATH on the same line form
        // the value, with brace comments already removed.
        std::getline(words, rest);
        const size_t a = rest.find_first_not_of(" \t\r");
        rest = a == std::string::npos ? "" : rest.substr(a, rest.find_last_not_of(" \t\r") - a + 1);
        // Keeps the text up to the next quote; with no closing quote, find gives npos and substr
        // takes the rest.
        if (rest.size() >= 2 && rest.front() == '"') rest = rest.substr(1, rest.find('"', 1) - 1);
        out.cucPath = rest;
      }
    }
  }
  return out;
}

bool ReadParamLookup(const std::string& path, ParamLookup& out, std::string& error) {
  // The whole file is read unchanged; a '\r' left by getline is whitespace to the word reader and
  // is trimmed from CUC_PATH.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  out = ParseParamLookup(text.str());
  return true;
}

}  // namespace tkhost
