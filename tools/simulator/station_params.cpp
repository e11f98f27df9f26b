/*
 * Builds StationConfig values for the simulator from the text of a driver parameter file or from a
 * one-line command option. File text is first cut into blank-separated tokens, each with its line
 * number and with brace comments removed. StationParser then walks that token list with a single
 * cursor, pos_, shared by all its helpers. Most helpers leave the cursor on the last token they
 * used, and the step at the end of Station's loop moves past it. A [GLOBAL] DEF_ANALOG_IN_ADDR is
 * remembered for later FROM_GLOBAL values, so it must come before the stations that use it. The
 * command option is read separately from comma-separated key=value items, and ParseNumber serves
 * both paths.
 */
#include "simulator/station_params.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace tksim {

namespace {

// The upper-case form is used for keyword matching and the written form for names and error
// messages; line is the 1-based line the token starts on.
struct Token {
  std::string text;   // as written
  std::string upper;  // ASCII upper case
  int line = 0;
};

// ASCII-only upper-casing, so bytes above 0x7F, such as Windows-1250 letters, pass through
// unchanged.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Blank-separated items; comments are tokens in braces: a token starting with
// '{' opens one, a token ending with '}' closes it (and is dropped).
std::vector<Token> Tokenize(const std::string& text) {
  std::vector<Token> out;
  bool inComment = false;
  int line = 1;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // Lines are counted only on newlines met as whitespace, which is enough because a token never
    // contains one.
    if (c == '\n') ++line;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\r' &&
           text[j] != '\n')
      ++j;
    std::string t = text.substr(i, j - i);
    i = j;
    bool accept = !inComment;
    // A token such as {note} both opens and closes a comment and is dropped; a brace inside a
    // token, as in a{b, does not count.
    if (t.front() == '{') {
      inComment = true;
      accept = false;
    }
    if (t.back() == '}') {
      inComment = false;
      accept = false;
    }
    if (accept) out.push_back({t, Upper(t), line});
  }
  return out;
}

// The order gives the ItemType codes as index + 1, so BYTE is 1 and STRING is 7.
const char* const kItemTypes[] = {"BYTE",    "WORD", "INTEGER", "CARDINAL",
                                  "LONGINT", "REAL", "STRING"};

// Passing maxCode 6 leaves STRING out, as block items need; QQ variables pass 7. Any other word
// gives 0.
int TypeCode(const std::string& upperWord, int maxCode) {
  for (int k = 0; k < maxCode; ++k)
    if (upperWord == kItemTypes[k]) return k + 1;
  return 0;
}

class StationParser {
 public:
  StationParser(const std::vector<Token>& tokens, std::string& error) : t_(tokens), error_(error) {}

  // Walks the whole token list. Only a broken [STATION] section makes it fail; a bad BAUD or
  // global address value is ignored, and other words are skipped one at a time.
  bool Run(ParamFileInfo& out) {
    enum { kNone, kCom, kGlobal } section = kNone;
    while (pos_ < t_.size()) {
      const Token& tok = t_[pos_];
      if (tok.upper == "[COM]") {
        section = kCom;
      } else if (tok.upper == "[GLOBAL]") {
        section = kGlobal;
      } else if (tok.upper == "[STATION]") {
        ++pos_;
        StationConfig cfg;
        if (!Station(cfg)) return false;
        out.stations.push_back(std::move(cfg));
        section = kNone;
        continue;
      } else if (section == kCom && tok.upper == "BAUD" && pos_ + 1 < t_.size()) {
        long v;
        // The last BAUD given wins; the value token is consumed whether or not it parses.
        if (ParseNumber(t_[pos_ + 1].upper, v)) out.baud = static_cast<int>(v);
        ++pos_;
      } else if (section == kGlobal && tok.upper == "DEF_ANALOG_IN_ADDR" && pos_ + 1 < t_.size()) {
        long v;
        if (ParseNumber(t_[pos_ + 1].upper, v)) globalAnalogAddr_ = v & 0xFFFF;
        ++pos_;
      } else if (section != kNone &&
                 (tok.upper == "PREFIX" || tok.upper == "SUFFIX" || tok.upper == "PRESUFFIX" ||
                  tok.upper == "CUC_PATH" || tok.upper == "LOG_FILE")) {
        // These words are skipped only inside [COM] or [GLOBAL]. Their string and list values are
        // skipped whole so that their words are not taken for keywords.
        SkipRestOfLine();
        continue;
      }
      ++pos_;
    }
    return true;
  }

 private:
  // Reports the line of the current token, or of the last token when the cursor has run past the
  // end (0 for empty text). Always returns false, so callers can return its result.
  bool Fail(const std::string& what) {
    int line = pos_ < t_.size() ? t_[pos_].line : (t_.empty() ? 0 : t_.back().line);
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }

  // Moves to the next item; false at the end of the text.
  bool Next() { return ++pos_ < t_.size(); }
  // No bounds check here: callers test pos_ first.
  const std::string& Cur() const { return t_[pos_].upper; }

  // A string or list value runs to the end of its line, unless it is NONE.
  void SkipRestOfLine() {
    // Expects pos_ on the keyword. NONE is taken as the whole value even when it sits on the next
    // line.
    int line = t_[pos_].line;
    ++pos_;
    if (pos_ < t_.size() && t_[pos_].upper == "NONE") {
      ++pos_;
      return;
    }
    while (pos_ < t_.size() && t_[pos_].line == line) ++pos_;
  }

  // Leaves pos_ on the number. FROM_GLOBAL is accepted for any number once [GLOBAL] has given an
  // address, and is a bad number otherwise.
  bool Number(long& v, const char* what) {
    if (pos_ >= t_.size()) return Fail(std::string("missing ") + what);
    if (Cur() == "FROM_GLOBAL" && globalAnalogAddr_ != 0xFFFF) {
      v = globalAnalogAddr_;
      return true;
    }
    if (!ParseNumber(Cur(), v))
      return Fail(std::string("bad ") + what + " '" + t_[pos_].text + "'");
    return true;
  }

  // Parses one section, from the token after [STATION] up to END. NAME and the skipped-line keys
  // are already past their values when they continue.
  bool Station(StationConfig& cfg) {
    cfg.memoryIn.clear();
    while (pos_ < t_.size()) {
      // Copied, because pos_ moves on while key is still being compared.
      const std::string key = Cur();
      long v = 0;
      if (key == "END") {
        ++pos_;
        // Lists shorter than the NUM_MEMORY_* count are padded with default items (address 0,
        // 3-byte real), and longer lists are kept whole. For example, NUM_MEMORY_IN 5 with items
        // 1..3 defined gives two padded items.
        cfg.memoryIn.resize(std::max<size_t>(cfg.memoryIn.size(), cfg.numMemoryIn));
        cfg.memoryOut.resize(std::max<size_t>(cfg.memoryOut.size(), cfg.numMemoryOut));
        return true;
      }
      if (key == "ADDRESS") {
        Next();
        if (!Number(v, "ADDRESS")) return false;
        // Truncated to 8 bits: 300 becomes 44.
        cfg.address = static_cast<uint8_t>(v);
      } else if (key == "NAME") {
        // Every token on the NAME line belongs to the name. The tokens are joined with one blank
        // and their quotes are removed, so NAME "Pump  A" gives Pump A. The loop stops on the next
        // line's first token, hence the continue.
        int line = t_[pos_].line;
        std::string name;
        while (Next() && t_[pos_].line == line) {
          if (!name.empty()) name += ' ';
          name += t_[pos_].text;
        }
        name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
        cfg.name = name;
        continue;
      } else if (key == "NUM_BINAR_IN" || key == "NUM_BINAR_OUT" || key == "NUM_ANALOG_IN" ||
                 key == "NUM_COUNTER_IN" || key == "NUM_MEMORY_IN" || key == "NUM_MEMORY_OUT") {
        Next();
        if (!Number(v, key.c_str())) return false;
        // The value is masked to 8 bits first and then capped to the image sizes: 300 gives 44,
        // 100 analog inputs give 64, and -1 gives 255 before the cap.
        v &= 0xFF;
        if (key == "NUM_BINAR_IN") cfg.numBinarIn = std::min<int>(v, 96);
        if (key == "NUM_BINAR_OUT") cfg.numBinarOut = std::min<int>(v, 96);
        if (key == "NUM_ANALOG_IN") cfg.numAnalogIn = std::min<int>(v, 64);
        if (key == "NUM_COUNTER_IN") cfg.numCounterIn = std::min<int>(v, 48);
        if (key == "NUM_MEMORY_IN") cfg.numMemoryIn = std::min<int>(v, 45);
        if (key == "NUM_MEMORY_OUT") cfg.numMemoryOut = std::min<int>(v, 100);
      } else if (key == "DEF_ANALOG_IN_ADDR") {
        Next();
        if (!Number(v, "DEF_ANALOG_IN_ADDR")) return false;
        cfg.analogInAddr = static_cast<uint16_t>(v);
      } else if (key == "DEF_MEMORY_IN" || key == "DEF_MEMORY_OUT") {
        if (!MemoryList(key == "DEF_MEMORY_IN" ? cfg.memoryIn : cfg.memoryOut)) return false;
      } else if (key == "MEMORY_BLOCK") {
        if (!Block(cfg)) return false;
      } else if (key == "QQ") {
        if (!Variable(cfg)) return false;
      } else if (key == "BINAR_IN_XOR" || key == "BINAR_OUT_XOR") {
        SkipRestOfLine();
        continue;
      } else if (key == "DEF_COUNTER_IN" || key == "ANALOG_LIMITS") {
        const std::string endWord =
            key == "ANALOG_LIMITS" ? "ANALOG_LIMITS_END" : "DEF_COUNTER_END";
        // Without its end word this scans to the end of the text, and the section then fails for
        // lack of END.
        if (Next() && Cur() != "NONE")
          while (pos_ < t_.size() && Cur() != endWord) ++pos_;
      }
      ++pos_;
    }
    return Fail("station section without END");
  }

  bool MemoryList(std::vector<MemItemDef>& items) {
    // Replaces any earlier list for the same key. Here type is the item size in bytes (1 BYTE, 2
    // WORD, 3 REAL), not an ItemType code, and it defaults to 3.
    items.assign(100, MemItemDef{});
    size_t highest = 0;
    if (!Next()) return Fail("missing memory list");
    if (Cur() == "NONE") {
      items.clear();
      return true;
    }
    while (pos_ < t_.size() && Cur() != "DEF_MEMORY_END") {
      if (Cur() == "ARRAY") {
        Next();
        continue;
      }
      long n, a;
      if (!Number(n, "memory item index")) return false;
      Next();
      if (!Number(a, "memory item address")) return false;
      // The index is checked only after both numbers are read, so the error points at the address
      // token.
      if (n < 1 || n > 100) return Fail("memory item index out of 1..100");
      items[n - 1].addr = static_cast<uint16_t>(a);
      highest = std::max<size_t>(highest, n);
      Next();
      // The type word is optional; without it the item stays a 3-byte real. A repeated index
      // overwrites the earlier item.
      if (pos_ < t_.size() && (Cur() == "BYTE" || Cur() == "WORD" || Cur() == "REAL")) {
        items[n - 1].type = Cur() == "BYTE" ? 1 : Cur() == "WORD" ? 2 : 3;
        Next();
      }
    }
    // Running out of tokens between items fails here; a number missing at the end fails earlier,
    // in Number.
    if (pos_ >= t_.size()) return Fail("DEF_MEMORY_END missing");
    // Trimmed to the highest index given: items 1 and 4 give four items, with 2 and 3 left at
    // their defaults.
    items.resize(highest);
    return true;
  }

  // Reads ADDR and a TYPES ... TYPES_END list of type/direction pairs, up to MEMORY_BLOCK_END,
  // where pos_ is left. Other words inside the block are ignored, a repeated ADDR wins, and a
  // second TYPES list is appended.
  bool Block(StationConfig& cfg) {
    MemoryBlockDef block;
    bool haveAddr = false;
    while (Next() && Cur() != "MEMORY_BLOCK_END") {
      if (Cur() == "ADDR") {
        Next();
        long a;
        if (!Number(a, "block address")) return false;
        block.addr = static_cast<uint16_t>(a);
        haveAddr = true;
      } else if (Cur() == "TYPES") {
        while (Next() && t_[pos_].text != "TYPES_END") {
          // STRING is not a block item type.
          int type = TypeCode(t_[pos_].text, 6);
          if (!Next()) break;
          const std::string& d = t_[pos_].text;
          int dir = d == "INPUT" ? 1 : d == "OUTPUT" ? 2 : d == "BIDIR" ? 3 : 0;
          if (type == 0 || dir == 0)
            return Fail("bad block item '" + t_[pos_ - 1].text + " " + d + "'");
          block.types.push_back(static_cast<uint8_t>(type));
          block.directions.push_back(static_cast<uint8_t>(dir));
        }
      }
    }
    if (pos_ >= t_.size()) return Fail("MEMORY_BLOCK_END missing");
    if (!haveAddr || block.types.empty()) return Fail("memory block without ADDR or TYPES");
    cfg.blocks.push_back(std::move(block));
    return true;
  }

  // Reads QQ direction channel a1 a2 a3 type. The channel must be a number but is not stored, and
  // the three address values are cut to 8 bits. pos_ is left on the type word.
  bool Variable(StationConfig& cfg) {
    VariableDef v;
    if (!Next()) return Fail("QQ without definition");
    v.direction = Cur() == "READ" ? 1 : Cur() == "WRITE" ? 2 : Cur() == "BIDIR" ? 3 : 0;
    if (v.direction == 0) return Fail("bad QQ direction '" + t_[pos_].text + "'");
    long channel, a1, a2, a3;
    Next();
    if (!Number(channel, "QQ channel")) return false;
    Next();
    if (!Number(a1, "QQ address")) return false;
    Next();
    if (!Number(a2, "QQ address")) return false;
    Next();
    if (!Number(a3, "QQ address")) return false;
    if (!Next()) return Fail("QQ without type");
    v.type = static_cast<uint8_t>(TypeCode(Cur(), 7));
    if (v.type == 0) return Fail("bad QQ type '" + t_[pos_].text + "'");
    v.a1 = static_cast<uint8_t>(a1);
    v.a2 = static_cast<uint8_t>(a2);
    v.a3 = static_cast<uint8_t>(a3);
    cfg.variables.push_back(v);
    return true;
  }

  // The parser holds references, so the tokens and the error string must outlive it.
  const std::vector<Token>& t_;
  std::string& error_;
  size_t pos_ = 0;
  // 0xFFFF until [GLOBAL] DEF_ANALOG_IN_ADDR is read; while it holds that value, Number treats
  // FROM_GLOBAL as unavailable.
  long globalAnalogAddr_ = 0xFFFF;
};

// std::getline drops a trailing empty field and yields nothing for an empty string: "a,,b," gives
// a, an empty field, and b.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

}  // namespace

// A sign is taken only for decimal; the hexadecimal forms have none. Fails on an empty digit part
// ("$", "0x", "-"), on any other character, or on a magnitude above 0xFFFFFFFF. For example, "$1f"
// gives 31, "-12" gives -12, and "12A" fails.
bool ParseNumber(const std::string& text, long& value) {
  std::string s = Upper(text);
  if (s.empty()) return false;
  int base = 10;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '$') {
    base = 16;
    i = 1;
  } else if (s.rfind("0X", 0) == 0) {
    base = 16;
    i = 2;
  } else if (s[0] == 'X') {
    base = 16;
    i = 1;
  } else if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    int d;
    if (s[i] >= '0' && s[i] <= '9')
      d = s[i] - '0';
    else if (base == 16 && s[i] >= 'A' && s[i] <= 'F')
      d = s[i] - 'A' + 10;
    else
      return false;
    v = v * base + d;
    // Checked after every digit, so the running value in long long cannot overflow.
    if (v > 0xFFFFFFFFLL) return false;
  }
  value = static_cast<long>(neg ? -v : v);
  return true;
}

// Appends to out.stations and sets out.baud only when BAUD is read, so out keeps whatever it held
// before.
bool ParseParameterText(const std::string& text, ParamFileInfo& out, std::string& error) {
  std::vector<Token> tokens = Tokenize(text);
  StationParser parser(tokens, error);
  return parser.Run(out);
}

bool LoadParameterFile(const std::string& path, ParamFileInfo& out, std::string& error) {
  // Read in binary so that bytes reach the tokenizer unchanged; CR is then treated as a blank.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseParameterText(text.str(), out, error);
}

// Builds into a local config and assigns out only on success, so out is untouched on any error.
// Keys are case-sensitive, and later items override earlier ones, except block and var, which
// accumulate.
bool ParseStationOption(const std::string& spec, StationConfig& out, std::string& error) {
  StationConfig cfg;
  std::string addr = spec.substr(0, spec.find(':'));
  long v;
  if (!ParseNumber(addr, v) || v < 0 || v > 255) {
    error = "bad station address '" + addr + "'";
    return false;
  }
  cfg.address = static_cast<uint8_t>(v);
  // Defaults when no options are given: analog inputs at 0x100, memory inputs from 0x200 and
  // outputs from 0x300, each a 3-byte real.
  cfg.analogInAddr = 0x0100;
  long miAddr = 0x0200, moAddr = 0x0300;
  int miType = 3, moType = 3;
  auto typeOf = [](const std::string& w) {
    std::string u = Upper(w);
    return u == "BYTE" ? 1 : u == "WORD" ? 2 : u == "REAL" ? 3 : 0;
  };
  if (spec.find(':') != std::string::npos) {
    for (const std::string& item : Split(spec.substr(spec.find(':') + 1), ',')) {
      // Empty items, as in "5:,bi=4", are skipped. An item without '=' has an empty value, which
      // the numeric keys reject.
      if (item.empty()) continue;
      size_t eq = item.find('=');
      std::string key = item.substr(0, eq);
      std::string val = eq == std::string::npos ? "" : item.substr(eq + 1);
      auto num = [&](long& dest) {
        if (!ParseNumber(val, dest)) {
          error = "bad value in '" + item + "'";
          return false;
        }
        return true;
      };
      long n = 0;
      if (key == "name") {
        cfg.name = val;
      } else if (key == "static") {
        cfg.animate = false;
      } else if (key == "hdbsmall") {
        cfg.hdbLarge = false;
      } else if (key == "bi" || key == "bo" || key == "ai" || key == "ct" || key == "mi" ||
                 key == "mo" || key == "aiaddr" || key == "miaddr" || key == "moaddr" ||
                 key == "hdbtop" || key == "hdbuser") {
        if (!num(n)) return false;
        // Counts are clamped here, not masked as in the file reader: bi=200 gives 96, and bi=-3
        // gives 0.
        if (key == "bi") cfg.numBinarIn = std::clamp<int>(n, 0, 96);
        if (key == "bo") cfg.numBinarOut = std::clamp<int>(n, 0, 96);
        if (key == "ai") cfg.numAnalogIn = std::clamp<int>(n, 0, 64);
        if (key == "ct") cfg.numCounterIn = std::clamp<int>(n, 0, 48);
        if (key == "mi") cfg.numMemoryIn = std::clamp<int>(n, 0, 45);
        if (key == "mo") cfg.numMemoryOut = std::clamp<int>(n, 0, 100);
        if (key == "aiaddr") cfg.analogInAddr = static_cast<uint16_t>(n);
        if (key == "miaddr") miAddr = n & 0xFFFF;
        if (key == "moaddr") moAddr = n & 0xFFFF;
        if (key == "hdbtop") cfg.hdbTop = static_cast<uint32_t>(n);
        if (key == "hdbuser") cfg.hdbUserPos = static_cast<uint32_t>(n);
      } else if (key == "mitype" || key == "motype") {
        int t = typeOf(val);
        if (t == 0) {
          error = "bad type in '" + item + "'";
          return false;
        }
        (key == "mitype" ? miType : moType) = t;
      } else if (key == "block") {
        MemoryBlockDef block;
        std::vector<std::string> parts = Split(val, '/');
        if (parts.size() != 2 || !ParseNumber(parts[0], n)) {
          error = "bad block '" + val + "' (ADDR/TYPE+TYPE...)";
          return false;
        }
        block.addr = static_cast<uint16_t>(n);
        for (std::string t : Split(parts[1], '+')) {
          uint8_t dir = 1;
          // A trailing !out, in any case, marks an output; every other item is an input. For
          // example, block=0x500/WORD+REAL!out gives types 2 and 6 with directions 1 and 2.
          if (t.size() > 4 && Upper(t.substr(t.size() - 4)) == "!OUT") {
            dir = 2;
            t.resize(t.size() - 4);
          }
          int code = TypeCode(Upper(t), 6);
          if (code == 0) {
            error = "bad block item type '" + t + "'";
            return false;
          }
          block.types.push_back(static_cast<uint8_t>(code));
          block.directions.push_back(dir);
        }
        cfg.blocks.push_back(std::move(block));
      } else if (key == "var") {
        std::vector<std::string> parts = Split(val, '/');
        std::vector<std::string> a =
            parts.empty() ? std::vector<std::string>{} : Split(parts[0], '.');
        long a1, a2, a3;
        if (a.size() != 3 || !ParseNumber(a[0], a1) || !ParseNumber(a[1], a2) ||
            !ParseNumber(a[2], a3)) {
          error = "bad variable '" + val + "' (A1.A2.A3[/TYPE])";
          return false;
        }
        // Direction stays BIDIR, and the type stays WORD unless /TYPE is given; STRING is allowed
        // here.
        VariableDef var;
        var.a1 = static_cast<uint8_t>(a1);
        var.a2 = static_cast<uint8_t>(a2);
        var.a3 = static_cast<uint8_t>(a3);
        if (parts.size() > 1) {
          var.type = static_cast<uint8_t>(TypeCode(Upper(parts[1]), 7));
          if (var.type == 0) {
            error = "bad variable type '" + parts[1] + "'";
            return false;
          }
        }
        cfg.variables.push_back(var);
      } else {
        error = "unknown station option '" + key + "'";
        return false;
      }
    }
  }
  // Memory items are laid out only now, so miaddr and mitype apply wherever they stand in the
  // text. Each item follows the previous one by its size: mi=3,mitype=WORD,miaddr=0x400 gives
  // 0x400, 0x402 and 0x404.
  for (int i = 0; i < cfg.numMemoryIn; ++i) {
    cfg.memoryIn.push_back({static_cast<uint16_t>(miAddr), static_cast<uint8_t>(miType)});
    miAddr += miType;
  }
  for (int i = 0; i < cfg.numMemoryOut; ++i) {
    cfg.memoryOut.push_back({static_cast<uint16_t>(moAddr), static_cast<uint8_t>(moType)});
    moAddr += moType;
  }
  out = std::move(cfg);
  return true;
}

}  // namespace tksim
