/*
 * Turns the parameter file into items and typed values, reading only forward through the text held
 * in ParserContext. ReadToken splits on TAB, LF, CR and blank and records the delimiter that ended
 * the token. NextItem drops brace comments and stores the upper-cased item in CurrentItem. Section
 * loaders call SetGroupPos to reach a header, FindKeyword to number each item, then a Load
 * function that parses CurrentItem and sets Seen[k]. LoadString alone reads past the item, through
 * ReadRestOfLine, which relies on the LastDelimiter that ReadToken left.
 */
#include "config/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/win1250.h"
#include "host/data_block.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

bool IsDelimiter(char c) {
  return c == 9 || c == 10 || c == 13 || c == 32;
}

// ASCII only: Windows-1250 letters above 127 are left as they are, so SameItem does not fold
// accented letters.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCut(std::string_view s) {
  std::string out(s.substr(0, kItemLength));
  for (char& c : out) c = Upper(c);
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The largest magnitude a Real48 holds: (2 − 2^−39) × 2^126.
const long double kReal48Max = std::ldexp(2.0L - std::ldexp(1.0L, -39), 126);

}  // namespace

void SetErrorText(DataBlock& data, std::string_view text) {
  const std::size_t n = text.size() < kItemLength ? text.size() : kItemLength;
  std::memcpy(data.ErrorText, text.data(), n);
  data.ErrorText[n] = '\0';
}

TextPosition LineAndColumn(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  TextPosition at{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    const char c = text[i];
    if (c == 10 || (c == 13 && (i + 1 >= text.size() || text[i + 1] != 10))) {
      ++at.Line;
      at.Column = 1;
    } else if (c != 13) {
      ++at.Column;
    }
  }
  return at;
}

// Leading delimiters are skipped, so blank runs or empty lines give no empty token; only the end
// of file does, with ItemStart then equal to the text size. The ending delimiter is consumed, and
// LastDelimiter stays 0 when the file ended the token.
std::string ReadToken(ParserContext& ctx, std::size_t maxLen) {
  std::string token;
  ctx.LastDelimiter = 0;
  const std::string& text = ctx.Text;
  while (ctx.Pos < text.size() && IsDelimiter(text[ctx.Pos])) ++ctx.Pos;
  ctx.ItemStart = ctx.Pos;
  while (ctx.Pos < text.size()) {
    const char c = text[ctx.Pos++];
    if (IsDelimiter(c)) {
      ctx.LastDelimiter = static_cast<unsigned char>(c);
      break;
    }
    if (token.size() < maxLen) token.push_back(c);
  }
  return token;
}

// After a token that ended at LF or at the end of file the rest is empty; after CR only a
// following LF is skipped. Setting LastDelimiter to 10 makes a second call return nothing.
std::string ReadRestOfLine(ParserContext& ctx) {
  std::string rest;
  const std::string& text = ctx.Text;
  const int last = ctx.LastDelimiter;
  ctx.LastDelimiter = 10;
  if (last == 0 || last == 10) return rest;  // already at the start of a line (or the end)
  if (last == 13) {
    if (ctx.Pos < text.size() && text[ctx.Pos] == 10) ++ctx.Pos;
    return rest;
  }
  while (ctx.Pos < text.size() && text[ctx.Pos] != 13 && text[ctx.Pos] != 10) {
    if (rest.size() < 255) rest.push_back(text[ctx.Pos]);
    ++ctx.Pos;
  }
  if (ctx.Pos < text.size() && text[ctx.Pos] == 13) ++ctx.Pos;
  if (ctx.Pos < text.size() && text[ctx.Pos] == 10) ++ctx.Pos;
  return rest;
}

// A token starting with { opens a comment and one ending with } closes it, and neither is
// returned: {note} alone is dropped, and { old } 5 yields 5. Braces count only at token ends.
void NextItem(ParserContext& ctx) {
  bool inComment = false;
  std::string t;
  for (;;) {
    t = ReadToken(ctx, 255);
    // Checked on every token, inside comments too, before upper-casing.
    if (t == "$DIAGS") EnableLog(ctx.Data);
    bool accept = !inComment;
    if (t.empty()) {
      accept = true;  // the end of the file ends an unclosed comment too
    } else {
      if (t.front() == '{') {
        inComment = true;
        accept = false;
      }
      if (t.back() == '}') {
        inComment = false;
        accept = false;
      }
    }
    if (accept) break;
  }
  const std::string upper = UpperCut(t);
  std::memcpy(ctx.CurrentItem, upper.data(), upper.size());
  ctx.CurrentItem[upper.size()] = '\0';
  ctx.RawItem.assign(t);
  Log(ctx.Data, "PARfile ITEM", upper);
}

bool SameItem(std::string_view a, std::string_view b) {
  a = a.substr(0, kItemLength);
  b = b.substr(0, kItemLength);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The search starts at 1, so the header in entry 0 never matches; END returns n, and no match
// returns n + 1.
int FindKeyword(const ParserContext& ctx, KeywordTable table) {
  const int n = static_cast<int>(table.size()) - 1;
  for (int k = 1; k <= n; ++k)
    if (SameItem(ctx.Item(), table[k])) return k;
  return n + 1;
}

// Seen and StopLoading are reset for the new section, then every item before the header is read
// and discarded; a header that is the last item of the file still counts.
void SetGroupPos(ParserContext& ctx, std::string_view header) {
  for (bool& s : ctx.Seen) s = false;
  ctx.StopLoading = false;
  bool found = false;
  do {
    NextItem(ctx);
    found = SameItem(ctx.Item(), header);
  } while (!found && !ctx.Eof());
  if (found) {
    Log(ctx.Data, "SetGroupPos", std::string("ok ").append(header));
    return;
  }
  ctx.StopLoading = true;
  SetErrorText(ctx.Data, std::string("Chybí definice skupiny "_cp).append(header));
  Log(ctx.Data, "SetGroupPos", std::string("ERR! ").append(header));
}

// A sign is allowed only before decimal digits, so -$1 fails. $FF gives 255, 0x10 gives 16 and -5
// gives -5; the range is -2^31 to 4294967295.
bool ParseInteger(std::string_view item, int64_t& value) {
  if (item.empty()) return false;
  std::size_t i = 0;
  bool hex = false;
  bool negative = false;
  if (item[0] == '$' || item[0] == 'X' || item[0] == 'x') {
    hex = true;
    i = 1;
  } else if (item.size() >= 2 && item[0] == '0' && (item[1] == 'X' || item[1] == 'x')) {
    hex = true;
    i = 2;
  } else if (item[0] == '+' || item[0] == '-') {
    negative = item[0] == '-';
    i = 1;
  }
  if (i >= item.size()) return false;
  const uint64_t limit = negative ? (uint64_t{1} << 31) : 0xFFFFFFFFu;
  uint64_t acc = 0;
  for (; i < item.size(); ++i) {
    int d = hex ? HexDigit(item[i]) : (item[i] >= '0' && item[i] <= '9' ? item[i] - '0' : -1);
    if (d < 0) return false;
    acc = acc * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // Checked after each digit, so acc stays below 2^37 and the 64-bit arithmetic cannot overflow.
    if (acc > limit) return false;
  }
  value = negative ? -static_cast<int64_t>(acc) : static_cast<int64_t>(acc);
  return true;
}

// The grammar is checked before from_chars, which sees the text without its sign. 5. and .5 are
// accepted, 1E is not; an underflow gives 0, and 1E39, within long double but beyond kReal48Max,
// fails.
bool ParseReal(std::string_view item, Real48& value) {
  std::size_t i = 0;
  const std::size_t n = item.size();
  if (i < n && (item[i] == '+' || item[i] == '-')) ++i;
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < n && item[i] >= '0' && item[i] <= '9') ++i, ++digits;
  if (i < n && item[i] == '.') {
    ++i;
    while (i < n && item[i] >= '0' && item[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (item[i] == 'E' || item[i] == 'e')) {
    ++i;
    if (i < n && (item[i] == '+' || item[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < n && item[i] >= '0' && item[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  // from_chars takes no '+' and is independent of the locale.
  std::string_view body = item.substr(mantissa);
  std::string text(body);
  if (!text.empty() && text[0] == '.') text.insert(text.begin(), '0');
  long double v = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
  if (result.ec == std::errc::result_out_of_range) {
    // Too small for the type: it is 0 in a Real48 too; too large: no value.
    const std::size_t e = text.find_first_of("Ee");
    if (e != std::string::npos && e + 1 < text.size() && text[e + 1] == '-')
      v = 0;
    else
      return false;
  } else if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return false;
  }
  if (std::fabs(v) > kReal48Max) return false;
  if (item[0] == '-') v = -v;
  value = Real48FromLongDouble(v);
  return true;
}

bool LoadByte(ParserContext& ctx, int k, uint8_t& dest) {
  int64_t v = 0;
  if (!ParseInteger(ctx.Item(), v)) {
    dest = 0;
    return false;
  }
  // Only the low 8 bits are kept: 300 gives 44 and -1 gives 255; a bad value sets dest to 0.
  dest = static_cast<uint8_t>(static_cast<uint64_t>(v) & 0xFF);
  ctx.Seen[k] = true;
  return true;
}

bool LoadWord(ParserContext& ctx, int k, uint16_t& dest) {
  // FROM_GLOBAL copies GlobalDefAnalogInAddr; 65535 there means it was never set, and the load
  // fails.
  if (SameItem(ctx.Item(), "FROM_GLOBAL")) {
    if (ctx.Data.GlobalDefAnalogInAddr == 65535) return false;
    dest = ctx.Data.GlobalDefAnalogInAddr;
    ctx.Seen[k] = true;
    return true;
  }
  int64_t v = 0;
  if (!ParseInteger(ctx.Item(), v)) return false;
  // Low 16 bits: 70000 gives 4464 and -1 gives 65535; a bad value leaves dest unchanged.
  dest = static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF);
  ctx.Seen[k] = true;
  return true;
}

bool LoadWordToLong(ParserContext& ctx, int k, int32_t& dest) {
  int64_t v = 0;
  if (!ParseInteger(ctx.Item(), v)) return false;
  // Also only 16 bits, so -1 gives 65535, not -1.
  dest = static_cast<int32_t>(static_cast<uint64_t>(v) & 0xFFFF);
  ctx.Seen[k] = true;
  return true;
}

bool LoadReal(ParserContext& ctx, int k, Real48& dest) {
  Real48 v;
  if (!ParseReal(ctx.Item(), v)) {
    dest = kRealNotGiven;
    return false;
  }
  dest = v;
  ctx.Seen[k] = true;
  return true;
}

bool LoadSwitch(ParserContext& ctx, int k, uint8_t& dest) {
  Log(ctx.Data, "LoadSwitch", "in");
  if (SameItem(ctx.Item(), "ON")) {
    dest = 1;
  } else if (SameItem(ctx.Item(), "OFF")) {
    dest = 0;
  } else {
    return false;
  }
  ctx.Seen[k] = true;
  Log(ctx.Data, "LoadSwitchOK", ctx.Item());
  return true;
}

// value is cleared first, so a failure leaves it empty. The current item, upper case and cut to
// 80, is joined with the rest of its line: PREFIX "ab cd" yields AB cd.
bool LoadString(ParserContext& ctx, int k, std::string& value) {
  value.clear();
  if (SameItem(ctx.Item(), "NONE")) {
    ctx.Seen[k] = true;
    return true;
  }
  std::string s(ctx.Item());
  s += ' ';
  s += ReadRestOfLine(ctx);
  Log(ctx.Data, "LoadString", s);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') out.push_back(s[i++]);
      if (i < s.size()) ++i;  // the closing quote
    } else if (c == '$') {
      // $41 adds the character 65; a $ with fewer than two characters after it, or a non-hex pair,
      // fails the whole string.
      if (i + 2 >= s.size()) return false;  // fewer than two characters after '$'
      int64_t v = 0;
      if (!ParseInteger(std::string_view(s).substr(i, 3), v)) return false;
      out.push_back(static_cast<char>(v & 0xFF));
      i += 3;
    } else {
      ++i;
    }
  }
  value = out;
  ctx.Seen[k] = true;
  return true;
}

// Leading blanks and TABs are skipped and the separator after the word is removed too: "  ab cd"
// returns ab and leaves cd.
std::string NextWord(std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::size_t j = i;
  while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
  std::string word = s.substr(i, j - i);
  s.erase(0, j < s.size() ? j + 1 : j);
  return word;
}

}  // namespace tkdrv
