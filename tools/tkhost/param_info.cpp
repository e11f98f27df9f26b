#include "tkhost/param_info.h"

#include <cctype>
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

bool Same(const std::string& a, const char* b) {
  return Upper(a) == Upper(b);
}

// A number as the parameter file writes it: decimal, or hexadecimal after '$'.
bool ParseNumber(const std::string& text, long& value) {
  if (text.empty()) return false;
  const char* p = text.c_str();
  int base = 10;
  if (*p == '$') {
    base = 16;
    ++p;
  } else if (text.size() > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (*p == '\0') return false;
  char* end = nullptr;
  value = std::strtol(p, &end, base);
  return end != nullptr && *end == '\0';
}

struct Token {
  std::string text;
  size_t lineEnd = 0;  // offset of the end of the token's line in the text
  size_t end = 0;      // offset just behind the token
};

// Blank-separated tokens with {comments} removed, as the driver's reader sees them.
std::vector<Token> Tokenize(const std::string& text) {
  std::vector<Token> tokens;
  bool inComment = false;
  size_t i = 0;
  auto isDelim = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < text.size()) {
    while (i < text.size() && isDelim(text[i])) ++i;
    if (i >= text.size()) break;
    const size_t start = i;
    while (i < text.size() && !isDelim(text[i])) ++i;
    std::string t = text.substr(start, i - start);
    bool accept = !inComment;
    if (t.front() == '{') {
      inComment = true;
      accept = false;
    }
    if (t.back() == '}') {
      inComment = false;
      accept = false;
    }
    if (!accept) continue;
    size_t lineEnd = text.find('\n', i);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    tokens.push_back({t, lineEnd, i});
  }
  return tokens;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

uint32_t ElementType(const std::string& word) {
  if (word == "BYTE") return kTypeU8;
  if (word == "WORD") return kTypeU16;
  if (word == "INTEGER") return kTypeI16;
  if (word == "CARDINAL") return kTypeU32;
  if (word == "LONGINT") return kTypeI32;
  if (word == "REAL") return kTypeDouble;
  return kTypeNone;
}

const char* const kRangeKeywords[6] = {"CHANNEL_BI", "CHANNEL_BO", "CHANNEL_AI",
                                       "CHANNEL_CT", "CHANNEL_MI", "CHANNEL_MO"};
const char* const kCountKeywords[6] = {"NUM_BINAR_IN",   "NUM_BINAR_OUT", "NUM_ANALOG_IN",
                                       "NUM_COUNTER_IN", "NUM_MEMORY_IN", "NUM_MEMORY_OUT"};
const int kCountLimits[6] = {96, 96, 64, 48, 45, 100};
// Standard layout: first channel of each range minus (slot - 1) * 500.
const int kStandardBase[6] = {1, 97, 193, 257, 405, 305};

void SetNamed(StationInfo& st, const NamedKeyword& kw, uint16_t channel) {
  for (NamedChannel& n : st.named)
    if (n.name == kw.name) {
      n.channel = channel;
      return;
    }
  st.named.push_back({kw.name, channel, kw.type, kw.count});
}

}  // namespace

const std::vector<NamedKeyword>& NamedKeywords() {
  static const std::vector<NamedKeyword> kKeywords = {
      {"ErrorNoAnswer", kTypeDouble, 1, 450},     {"ErrorInMess", kTypeDouble, 1, 451},
      {"SilenceTime", kTypeDouble, 1, 452},       {"SleepTime", kTypeDouble, 1, 453},
      {"ErrCount", kTypeDouble, 1, 454},          {"Video", kTypeText, 4, 456},
      {"out_read_AImeldor", kTypeNone, 1, 460},   {"out_read_CT", kTypeNone, 1, 461},
      {"out_write_BO", kTypeNone, 1, 462},        {"out_write_MO", kTypeNone, 1, 463},
      {"in_now_comm", kTypeBool, 1, 464},         {"in_last_com_err", kTypeBool, 1, 465},
      {"bi_new_BI", kTypeBool, 1, 466},           {"bi_new_AI", kTypeBool, 1, 467},
      {"bi_new_CT", kTypeBool, 1, 468},           {"bi_new_MI", kTypeBool, 1, 469},
      {"bi_new_err_control", kTypeBool, 1, 470},  {"out_write_restart", kTypeNone, 1, 471},
      {"out_read_BI", kTypeNone, 1, 472},         {"out_read_KI", kTypeNone, 1, 473},
      {"out_write_KO", kTypeNone, 1, 474},        {"out_read_AI", kTypeNone, 1, 475},
      {"out_connect_modem", kTypeNone, 1, 476},   {"in_connecting_modem", kTypeBool, 1, 477},
      {"in_connected_modem", kTypeBool, 1, 478},  {"in_active_message", kTypeBool, 1, 479},
      {"out_write_all_BO_MO", kTypeNone, 1, 480}, {"MsgCounter", kTypeDouble, 1, 481},
      {"name_channel", kTypeText, 1, 0},          {"CallCode", kTypeNone, 1, 0},
  };
  return kKeywords;
}

const char* RangeName(int kind) {
  static const char* const kNames[6] = {"BI", "BO", "AI", "CT", "MI", "MO"};
  return kind >= 0 && kind < 6 ? kNames[kind] : "?";
}

uint32_t RangeType(int kind) {
  return kind == kBI || kind == kBO ? kTypeBool : kTypeDouble;
}

const NamedChannel* StationInfo::Named(const std::string& wanted) const {
  for (const NamedChannel& n : named)
    if (Upper(n.name) == Upper(wanted)) return &n;
  return nullptr;
}

ParamInfo ParseParamInfo(const std::string& text) {
  ParamInfo info;
  const std::vector<Token> tokens = Tokenize(text);
  enum Section { kNone, kCom, kGlobal, kStation } section = kNone;
  long globalAnalogAddr = 65535;
  StationInfo* st = nullptr;
  size_t i = 0;
  auto next = [&]() -> std::string { return i + 1 < tokens.size() ? tokens[++i].text : ""; };
  auto word = [&](long& v) {
    const std::string t = next();
    if (Same(t, "FROM_GLOBAL")) {
      v = globalAnalogAddr;
      return true;
    }
    return ParseNumber(t, v);
  };
  for (; i < tokens.size(); ++i) {
    const std::string& t = tokens[i].text;
    if (Same(t, "[COM]")) {
      section = kCom;
      continue;
    }
    if (Same(t, "[GLOBAL]")) {
      section = kGlobal;
      continue;
    }
    if (Same(t, "[STATION]")) {
      section = kStation;
      info.stations.emplace_back();
      st = &info.stations.back();
      st->slot = static_cast<int>(info.stations.size());
      st->name = "NAME_" + std::to_string(st->slot);
      continue;
    }
    long v = 0;
    if (section == kCom) {
      if (Same(t, "DRIVER")) {
        next();
        if (ParseNumber(next(), v)) info.comPort = static_cast<int>(v);
      } else if (Same(t, "END")) {
        section = kNone;
      }
    } else if (section == kGlobal) {
      if (Same(t, "DEF_ANALOG_IN_ADDR") && ParseNumber(next(), v)) globalAnalogAddr = v;
      if (Same(t, "CUC_PATH")) {
        std::string rest = Trim(text.substr(tokens[i].end, tokens[i].lineEnd - tokens[i].end));
        if (rest.size() >= 2 && rest.front() == '"') rest = rest.substr(1, rest.find('"', 1) - 1);
        info.cucPath = rest;
        while (i + 1 < tokens.size() && tokens[i + 1].end <= tokens[i].lineEnd) ++i;
        continue;
      }
      if (Same(t, "END")) section = kNone;
    } else if (section == kStation && st != nullptr) {
      if (Same(t, "END")) {
        section = kNone;
        continue;
      }
      if (Same(t, "ADDRESS")) {
        if (ParseNumber(next(), v)) st->address = static_cast<int>(v);
        continue;
      }
      if (Same(t, "NAME")) {
        // The value is the rest of the line, quotes removed.
        std::string rest = Trim(text.substr(tokens[i].end, tokens[i].lineEnd - tokens[i].end));
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
          rest = rest.substr(1, rest.size() - 2);
        st->name = rest.substr(0, 80);
        while (i + 1 < tokens.size() && tokens[i + 1].end <= tokens[i].lineEnd) ++i;
        continue;
      }
      if (Same(t, "PHONE")) {
        st->phone = next();
        continue;
      }
      bool done = false;
      for (int k = 0; k < 6 && !done; ++k) {
        if (Same(t, kCountKeywords[k])) {
          if (ParseNumber(next(), v))
            st->count[k] = static_cast<int>(std::min<long>(v, kCountLimits[k]));
          done = true;
        } else if (Same(t, kRangeKeywords[k])) {
          if (word(v)) st->base[k] = static_cast<uint16_t>(v);
          done = true;
        }
      }
      if (done) continue;
      if (Same(t, "ORIGINAL_CHANNELS")) {
        const int b = (st->slot - 1) * 500;
        for (int k = 0; k < 6; ++k) st->base[k] = static_cast<uint16_t>(b + kStandardBase[k]);
        for (const NamedKeyword& kw : NamedKeywords())
          SetNamed(*st, kw, static_cast<uint16_t>(kw.standardOffset ? b + kw.standardOffset : 0));
        continue;
      }
      if (Same(t, "QQ")) {
        VariableInfo var;
        const std::string dir = Upper(next());
        var.direction = dir == "READ" ? 1 : dir == "WRITE" ? 2 : 3;
        long ch = 0, a1 = 0, a2 = 0, a3 = 0;
        word(ch);
        ParseNumber(next(), a1);
        ParseNumber(next(), a2);
        ParseNumber(next(), a3);
        var.channel = static_cast<uint16_t>(ch);
        var.a1 = static_cast<uint8_t>(a1);
        var.a2 = static_cast<uint8_t>(a2);
        var.a3 = static_cast<uint8_t>(a3);
        var.typeName = Upper(next());
        st->variables.push_back(var);
        continue;
      }
      if (Same(t, "MEMORY_BLOCK")) {
        BlockInfo block;
        while (i + 1 < tokens.size()) {
          const std::string item = next();
          if (Same(item, "MEMORY_BLOCK_END")) break;
          if (Same(item, "CHANNEL")) {
            if (word(v)) block.channel = static_cast<uint16_t>(v);
          } else if (Same(item, "CHANNEL_READ")) {
            if (word(v)) block.channelRead = static_cast<uint16_t>(v);
          } else if (Same(item, "TYPES")) {
            while (i + 1 < tokens.size()) {
              const std::string type = next();
              if (type == "TYPES_END") break;
              next();  // direction
              block.elementTypes.push_back(ElementType(type));
            }
          }
        }
        st->blocks.push_back(block);
        continue;
      }
      for (const NamedKeyword& kw : NamedKeywords()) {
        if (Same(t, kw.name)) {
          if (word(v)) SetNamed(*st, kw, static_cast<uint16_t>(v));
          break;
        }
      }
    }
  }
  return info;
}

bool ReadParamInfo(const std::string& path, ParamInfo& info, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  info = ParseParamInfo(text.str());
  return true;
}

}  // namespace tkhost
