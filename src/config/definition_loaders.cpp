// The nested station definitions: inversion lists, memory items, counters,
// analog limits, TARVIK-2 variables (QQ) and memory blocks.
#include <array>
#include <string>

#include "base/allocation.h"
#include "config/config_data.h"
#include "config/loaders.h"
#include "config/reader.h"
#include "core/station_definitions.h"

namespace tkdrv {

namespace {

// The counter kinds, positions 1..8 (entry 0 unused, as in a keyword table
// without a header).
constexpr std::array<std::string_view, 9> kCounterKinds = {
    "", "REAL", "HOUR", "SHIFT", "DAY", "WEEKEND", "MONTH", "QUARTER", "YEAR"};

// Position 1..size-1 of the item in the list (case-insensitive), 0 when absent.
template <std::size_t N>
int Position(std::string_view item, const std::array<std::string_view, N>& words) {
  // Starts at 1, so the empty entry 0 is never matched and 0 can mean absent.
  for (std::size_t i = 1; i < N; ++i)
    if (SameItem(item, words[i])) return static_cast<int>(i);
  return 0;
}

// Walks to the last Next link and attaches the node there, which keeps file order. A null node, as
// from a failed allocation, leaves the list unchanged and returns false.
template <class Node>
bool Append(Node*& head, Node* node) {
  if (node == nullptr) return false;
  Node** tail = &head;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = node;
  return true;
}

}  // namespace

void LoadBinarXOR(ParserContext& ctx, int k, uint8_t (&flags)[kMaxBinarIn]) {
  // All flags are cleared first, so NONE leaves every flag 0 and still counts as accepted.
  for (uint8_t& f : flags) f = 0;
  if (SameItem(ctx.Item(), "NONE")) {
    ctx.Seen[k] = true;
    return;
  }
  // The current item plus the rest of the line is the list of input numbers: "3 5" sets flags[2]
  // and flags[4].
  std::string s(ctx.Item());
  s += ' ';
  s += ReadRestOfLine(ctx);
  ctx.Log("LoadBinarXOR", s);
  for (std::string word = NextWord(s); !word.empty(); word = NextWord(s)) {
    int64_t n = 0;
    // Any word that is not a number in 1..kMaxBinarIn marks the line unusable, but flags set by
    // earlier words stay set.
    if (!ParseInteger(word, n) || n < 1 || n > kMaxBinarIn) {
      ctx.Seen[k] = false;
      return;
    }
    flags[n - 1] = 1;
  }
  ctx.Seen[k] = true;
}

void LoadMemoryOutCfg(ParserContext& ctx, int k, MemItem (&items)[kMemItems], uint8_t& blockFlag) {
  ctx.Log("LoadMemoryOutCfg", ctx.Item());
  blockFlag = 0;
  // Defaults for every item: address 0, value 0 and type 3, the position of REAL in kTypes below.
  for (MemItem& item : items) {
    item.Addr = 0;
    item.Value = Real48{};
    item.ValueType = 3;
  }
  bool ok = true;
  if (!SameItem(ctx.Item(), "NONE")) {
    // Each entry is an index, an address and an optional type word. ARRAY may appear between
    // entries, and reading stops at DEF_MEMORY_END or end of file.
    while (!SameItem(ctx.Item(), "DEF_MEMORY_END") && !ctx.Eof()) {
      if (SameItem(ctx.Item(), "ARRAY")) {
        blockFlag = 1;
        ctx.Log("LoadMem", "ARRAY found: memory inputs are read as one block");
        NextItem(ctx);
        continue;
      }
      uint8_t n = 0;
      LoadByte(ctx, k, n);
      NextItem(ctx);
      uint16_t addr = 0;
      // An address that is no number makes the line unusable.
      const bool addrOk = LoadWord(ctx, k, addr);
      NextItem(ctx);
      // An index outside 1..kMemItems marks the section not ok, but reading goes on.
      if (n >= 1 && n <= kMemItems) {
        MemItem& item = items[n - 1];
        item.Addr = addr;
        static constexpr std::string_view kTypes[] = {"BYTE", "WORD", "REAL"};
        // When no type word matches, the item keeps its type and the word is not consumed, so the
        // next pass reads it as the next index.
        for (uint8_t t = 0; t < 3; ++t) {
          if (SameItem(ctx.Item(), kTypes[t])) {
            item.ValueType = static_cast<uint8_t>(t + 1);
            NextItem(ctx);
            break;
          }
        }
        if (!addrOk) ok = false;
      } else {
        ok = false;
      }
    }
  }
  ctx.Seen[k] = ok;
  ctx.Log("LoadMem", ok ? "OK=true" : "OK=false !!!");
}

void LoadCounterInCfg(ParserContext& ctx, int k, CounterItem (&counters)[kMaxCounterIn]) {
  ctx.Log("LoadCounterInCfg", ctx.Item());
  // Defaults for every counter: multiplier 1, value 0 and kind 1 (REAL).
  for (CounterItem& c : counters) {
    c.InitialValue = Real48{};
    c.Multiplier = Real48FromDouble(1.0);
    c.Value = Real48{};
    c.Kind = 1;
  }
  bool ok = true;
  if (!SameItem(ctx.Item(), "NONE")) {
    while (!SameItem(ctx.Item(), "DEF_COUNTER_END") && !ctx.Eof()) {
      uint8_t n = 0;
      LoadByte(ctx, k, n);
      NextItem(ctx);
      // The kind is the word's position in kCounterKinds, so DAY gives 4; an unknown word gives 0
      // and rejects the entry at the check below.
      const int kind = Position(ctx.Item(), kCounterKinds);
      NextItem(ctx);
      Real48 multiplier, initial;
      LoadReal(ctx, k, multiplier);
      NextItem(ctx);
      LoadReal(ctx, k, initial);
      NextItem(ctx);
      if (n >= 1 && n <= kMaxCounterIn && kind != 0) {
        CounterItem& c = counters[n - 1];
        c.Kind = static_cast<uint8_t>(kind);
        c.Multiplier = multiplier;
        c.InitialValue = initial;
      } else {
        ok = false;
      }
    }
  }
  ctx.Seen[k] = ok;
}

void LoadAnalogLimits(ParserContext& ctx, int k, AnalogLimit (&limits)[kMaxAnalogIn]) {
  ctx.Log("Load analogs", ctx.Item());
  // Defaults for every input: low 0, high 155.08 and offset 0.
  for (AnalogLimit& a : limits) {
    a.High = Real48FromDouble(155.08);
    a.Low = Real48{};
    a.Offset = Real48{};
  }
  bool ok = true;
  if (!SameItem(ctx.Item(), "NONE")) {
    while (!SameItem(ctx.Item(), "ANALOG_LIMITS_END") && !ctx.Eof()) {
      uint8_t n = 0;
      LoadByte(ctx, k, n);
      NextItem(ctx);
      Real48 a, b, c;
      LoadReal(ctx, k, a);
      NextItem(ctx);
      LoadReal(ctx, k, b);
      NextItem(ctx);
      LoadReal(ctx, k, c);
      NextItem(ctx);
      // A real that did not parse reads as kRealNotGiven, so any unparsed value rejects the whole
      // entry.
      if (n >= 1 && n <= kMaxAnalogIn && a != kRealNotGiven && b != kRealNotGiven &&
          c != kRealNotGiven) {
        AnalogLimit& limit = limits[n - 1];
        // The order on the line is low, high, offset.
        limit.Low = a;
        limit.High = b;
        limit.Offset = c;
        ctx.Log("load analogs index", std::to_string(n));
      } else {
        ok = false;
      }
    }
  }
  ctx.Seen[k] = ok;
  ctx.Log("Load analogs", "end");
}

void LoadTarvikVar(ParserContext& ctx, int k, TarvikVarNode*& list) {
  static constexpr std::array<std::string_view, 4> kDirections = {"", "READ", "WRITE", "BIDIR"};
  static constexpr std::array<std::string_view, 8> kTypes = {
      "", "BYTE", "WORD", "INTEGER", "CARDINAL", "LONGINT", "REAL", "STRING"};
  TarvikVar var;
  // The line reads as direction, channel, three address bytes and type. Direction and type are
  // 1-based positions in the word lists, so 0 means unknown.
  var.Direction = static_cast<uint8_t>(Position(ctx.Item(), kDirections));
  if (var.Direction == 0) {
    ctx.Seen[k] = false;
    return;
  }
  NextItem(ctx);
  // A channel that is no number makes the line unusable.
  const bool channelOk = LoadWord(ctx, k, var.Channel);
  NextItem(ctx);
  LoadByte(ctx, k, var.Addr1);
  NextItem(ctx);
  LoadByte(ctx, k, var.Addr2);
  NextItem(ctx);
  LoadByte(ctx, k, var.Addr3);
  NextItem(ctx);
  var.VarType = static_cast<uint8_t>(Position(ctx.Item(), kTypes));
  // A bad address byte does not reject the line; only an unknown type or a channel that is not a
  // number does.
  if (var.VarType == 0 || !channelOk) {
    ctx.Seen[k] = false;
    return;
  }
  var.Value = 0;
  // The text starts as 33 spaces.
  var.Text.assign(std::string(33, ' '));
  TarvikVarNode* node = New<TarvikVarNode>();
  if (node != nullptr) node->Var = var;
  // Seen is true only when the node was allocated and appended; on a failed allocation the
  // variable is dropped.
  ctx.Seen[k] = Append(list, node);
}

void LoadMemoryBlock(ParserContext& ctx, int k, MemoryBlockNode*& list) {
  // The node is allocated up front and freed at the end unless the block is accepted.
  MemoryBlockNode* node = New<MemoryBlockNode>();
  if (node == nullptr) {
    ctx.Seen[k] = false;
    return;
  }
  MemoryBlock& block = node->Block;
  // 65535 means no address was given; the check after the loop rejects a block that keeps it.
  block.Addr = 65535;
  block.Channel = 0;
  block.ChannelRead = 0;
  block.ByteCount = 0;
  block.ItemTypes.clear();
  block.ItemDirections.clear();
  for (ShortString<4>& v : block.ItemValues) v.assign(std::string_view("\0\0\0\0", 4));

  // The words of a type list are compared exactly as written.
  static constexpr std::string_view kTypes[] = {"BYTE",     "WORD",    "INTEGER",
                                                "CARDINAL", "LONGINT", "REAL"};
  // ByteCount sums these sizes over the listed types: WORD then LONGINT gives 6.
  static constexpr uint8_t kSizes[] = {1, 2, 2, 4, 4, 3};
  static constexpr std::string_view kDirections[] = {"INPUT", "OUTPUT", "BIDIR"};

  bool ok = true;
  // Each pass tests ADDR, CHANNEL, CHANNEL_READ and TYPES in that order, then advances one item.
  for (;;) {
    if (SameItem(ctx.Item(), "ADDR")) {
      NextItem(ctx);
      LoadWord(ctx, k, block.Addr);
    }
    if (SameItem(ctx.Item(), "CHANNEL")) {
      NextItem(ctx);
      LoadWord(ctx, k, block.Channel);
    }
    if (SameItem(ctx.Item(), "CHANNEL_READ")) {
      NextItem(ctx);
      LoadWord(ctx, k, block.ChannelRead);
    }
    if (SameItem(ctx.Item(), "TYPES")) {
      for (;;) {
        NextItem(ctx);
        // RawItem is compared exactly, so TYPES_END and the type and direction words must match in
        // case.
        if (ctx.RawItem.view() == "TYPES_END") break;
        if (ctx.Eof() && ctx.RawItem.empty()) break;
        const std::string type(ctx.RawItem.view());
        NextItem(ctx);
        const std::string_view direction = ctx.RawItem.view();
        int t = -1, dir = -1;
        for (int i = 0; i < 6; ++i)
          if (type == kTypes[i]) t = i;
        for (int i = 0; i < 3; ++i)
          if (direction == kDirections[i]) dir = i;
        if (t < 0 || dir < 0) {
          ok = false;
          break;
        }
        block.ItemTypes.push_byte(static_cast<uint8_t>(t + 1));
        block.ByteCount = static_cast<uint8_t>(block.ByteCount + kSizes[t]);
        block.ItemDirections.push_byte(static_cast<uint8_t>(dir + 1));
        if (ctx.Eof()) break;
      }
    }
    // Steps past TYPES_END or past an item that no keyword matched.
    NextItem(ctx);
    if (!ok || SameItem(ctx.Item(), "MEMORY_BLOCK_END") || ctx.Eof()) break;
  }
  // A block is kept only when every type pair was valid, address, channel, read channel and at
  // least one type were given, and MEMORY_BLOCK_END was reached.
  if (ok && block.Addr != 65535 && block.Channel != 0 && block.ChannelRead != 0 &&
      block.ByteCount > 0 && SameItem(ctx.Item(), "MEMORY_BLOCK_END")) {
    Append(list, node);
    ctx.Seen[k] = true;
  } else {
    // Delete frees the node and sets the pointer to null.
    Delete(node);
    ctx.Seen[k] = false;
  }
}

}  // namespace tkdrv
