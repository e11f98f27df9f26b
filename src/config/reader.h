// The single-pass reader of the parameter file. It turns the file into a
// stream of items (blank-separated tokens with brace comments removed), finds
// section headers, looks items up in a section's keyword table and parses
// typed values into their destination fields, recording which keywords of the
// section were loaded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/real48.h"
#include "base/short_string.h"

namespace tkdrv {

struct DataBlock;
struct LoadNotes;

// Items are compared and kept upper case, cut to this many characters.
inline constexpr std::size_t kItemLength = 80;
// Seen[0..57]: one flag per keyword index of the section being read.
inline constexpr int kSeenFlags = 58;

// An ordered table of names: entry 0 is the section header (or unused), entries
// 1..N-1 are keywords, entry N is END. A keyword's position is its identity.
using KeywordTable = std::span<const std::string_view>;

// The state of one load: the file's bytes, the read position, the current
// item and the flags the section loaders share.
struct ParserContext {
  DataBlock& Data;
  std::string Text;  // the whole file, read once
  std::size_t Pos = 0;
  // The delimiter that ended the last token: 0 (end of file), 9, 10, 13 or 32.
  // Reading "the rest of the line" after a token that ended the line yields
  // nothing, whatever the file's line ends are.
  int LastDelimiter = 0;
  char CurrentItem[256] = {};  // upper case, cut to 80 characters
  ShortString<255> RawItem;    // exactly as read
  bool Seen[kSeenFlags] = {};
  bool StopLoading = false;
  bool EndFound = false;
  // Offset in Text where the last token read starts (Text.size() when the
  // reader reached the end): where the reader stands for error positions.
  std::size_t ItemStart = 0;
  // What a parameter-file check wants to know besides the verdict; nil at Init.
  LoadNotes* Notes = nullptr;

  ParserContext(DataBlock& data, std::string text) : Data(data), Text(std::move(text)) {}
  bool Eof() const { return Pos >= Text.size(); }
  std::string_view Item() const { return CurrentItem; }
};

// A position in the text: 1-based line and column (in bytes). LF, CR LF and a
// lone CR each end a line.
struct TextPosition {
  uint32_t Line = 0;
  uint32_t Column = 0;
};
TextPosition LineAndColumn(std::string_view text, std::size_t offset);

// Sets DataBlock::ErrorText, cut to 80 characters and zero-terminated.
void SetErrorText(DataBlock& data, std::string_view text);

// The next blank-delimited token (TAB, LF, CR and blank delimit); empty at the
// end of the file. Characters beyond maxLen are read and dropped.
std::string ReadToken(ParserContext& ctx, std::size_t maxLen = 255);
// Advances to the next item outside comments; fills CurrentItem and RawItem.
void NextItem(ParserContext& ctx);
// The rest of the current line (at most 255 characters, case kept); reading
// moves to the start of the next line.
std::string ReadRestOfLine(ParserContext& ctx);

// Case-insensitive (ASCII letters only) equality of the first 80 characters.
bool SameItem(std::string_view a, std::string_view b);
// 1..N for the entry matching CurrentItem, N+1 when none matches (N = size-1).
int FindKeyword(const ParserContext& ctx, KeywordTable table);
// Moves forward to the section header; on failure sets StopLoading and ErrorText.
void SetGroupPos(ParserContext& ctx, std::string_view header);

// Integer: [+|-]decimal, or $hex, Xhex, 0Xhex (upper case); must fit 32 bits.
bool ParseInteger(std::string_view item, int64_t& value);
// Real: [+|-]digits[.digits][E[+|-]digits]; the decimal separator is '.'.
bool ParseReal(std::string_view item, Real48& value);

// Value loaders: parse CurrentItem into dest and set Seen[k] on success.
bool LoadByte(ParserContext& ctx, int k, uint8_t& dest);
bool LoadWord(ParserContext& ctx, int k, uint16_t& dest);
bool LoadWordToLong(ParserContext& ctx, int k, int32_t& dest);
bool LoadReal(ParserContext& ctx, int k, Real48& dest);
bool LoadSwitch(ParserContext& ctx, int k, uint8_t& dest);
// A string value takes the rest of its line: quoted text is kept verbatim,
// $hh adds one character, everything else outside quotes is ignored.
bool LoadString(ParserContext& ctx, int k, std::string& value);
template <std::size_t N>
bool LoadString(ParserContext& ctx, int k, ShortString<N>& dest, std::size_t maxLen = N) {
  std::string value;
  if (!LoadString(ctx, k, value)) return false;
  if (value.size() > maxLen) value.resize(maxLen);
  dest.assign(value);
  return true;
}

// Removes and returns the first word of s (words separated by blanks or TABs).
std::string NextWord(std::string& s);

}  // namespace tkdrv
