/*
 * Keeps the edited line as wide characters, with a cursor index into it, a history browsed through
 * historyPos_, and a scroll offset first_ that Visible adjusts. Enter converts the line to UTF-8
 * and resets everything except the history. The free functions convert between UTF-8 and wchar_t,
 * one code point per wchar_t, and measure or cut a UTF-8 text by terminal columns using wcwidth.
 */
#include "tkhost/line_editor.h"

#include <cwchar>

namespace tkhost {

void LineEditor::Insert(wchar_t c) {
  if (c < 0x20 || c == 0x7F) return;  // control characters never enter the line
  text_.insert(cursor_, 1, c);
  ++cursor_;
}

void LineEditor::Press(Key key) {
  switch (key) {
    case Key::kLeft:
      if (cursor_ > 0) --cursor_;
      break;
    case Key::kRight:
      if (cursor_ < text_.size()) ++cursor_;
      break;
    case Key::kHome:
      cursor_ = 0;
      break;
    case Key::kEnd:
      cursor_ = text_.size();
      break;
    case Key::kBackspace:
      if (cursor_ > 0) text_.erase(--cursor_, 1);
      break;
    case Key::kDelete:
      if (cursor_ < text_.size()) text_.erase(cursor_, 1);
      break;
    case Key::kKillToEnd:
      text_.erase(cursor_);
      break;
    case Key::kKillToStart:
      text_.erase(0, cursor_);
      cursor_ = 0;
      break;
    // Removes first the blanks just left of the cursor, then the word before them. With "ab cd  "
    // and the cursor at 7, start stops at 3, so "cd  " is cut and "ab " remains.
    case Key::kKillWord: {
      size_t start = cursor_;
      while (start > 0 && text_[start - 1] == L' ') --start;
      while (start > 0 && text_[start - 1] != L' ') --start;
      text_.erase(start, cursor_ - start);
      cursor_ = start;
      break;
    }
    // historyPos_ equals history_.size() while a new line is typed. Stepping up from there first
    // saves that line in draft_, and kDown gives it back when it moves past the newest entry.
    case Key::kUp:
      if (historyPos_ == 0) break;
      if (historyPos_ == history_.size()) draft_ = text_;
      text_ = history_[--historyPos_];
      cursor_ = text_.size();
      break;
    case Key::kDown:
      if (historyPos_ >= history_.size()) break;
      ++historyPos_;
      text_ = historyPos_ == history_.size() ? draft_ : history_[historyPos_];
      cursor_ = text_.size();
      break;
  }
}

std::string LineEditor::Enter() {
  const std::string line = WideToUtf8(text_);
  // An empty line, or one equal to the last entry, is not stored. Once there are more than 500
  // entries the oldest is dropped, so the history never exceeds 500.
  if (!text_.empty() && (history_.empty() || history_.back() != text_)) history_.push_back(text_);
  constexpr size_t kMaxHistory = 500;
  if (history_.size() > kMaxHistory) history_.erase(history_.begin());
  historyPos_ = history_.size();
  text_.clear();
  draft_.clear();
  cursor_ = first_ = 0;
  return line;
}

LineEditor::View LineEditor::Visible(size_t width) {
  View v;
  if (width == 0) return v;
  // Keep the cursor inside the window; the last column stays free for the
  // cursor at the end of the line.
  if (cursor_ < first_) first_ = cursor_;
  // Example: width 10, cursor 15, first_ 0 gives first_ 6, which puts the cursor in column 9, the
  // last one.
  if (cursor_ >= first_ + width) first_ = cursor_ - width + 1;
  if (first_ > text_.size()) first_ = text_.size();
  v.text = text_.substr(first_, width);
  v.cursorColumn = cursor_ - first_;
  return v;
}

// Each wchar_t is encoded as one code point: one byte below 0x80, two below 0x800, three below
// 0x10000, else four. For example, U+00E9 becomes C3 A9.
std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    const auto c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the number of continuation bytes: 110xxxxx one, 1110xxxx two, 11110xxx
    // three. Any other byte with the top bit set, such as a stray continuation byte, gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    uint32_t c = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
    // The whole sequence must lie inside the text and each continuation byte must be 10xxxxxx.
    // Otherwise one U+FFFD is emitted and decoding resumes at the next byte, so each bad byte
    // becomes its own replacement.
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; ok && k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((n & 0xC0) != 0x80) ok = false;
      c = c << 6 | (n & 0x3F);
    }
    if (!ok) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

namespace {
// wcwidth returns -1 for characters it cannot print. These count as one column, as DisplayWidth
// promises for control characters.
size_t CharWidth(wchar_t c) {
  const int w = ::wcwidth(c);
  return w < 0 ? 1 : static_cast<size_t>(w);
}
}  // namespace

size_t DisplayWidth(const std::string& utf8) {
  size_t w = 0;
  for (wchar_t c : Utf8ToWide(utf8)) w += CharWidth(c);
  return w;
}

std::string FitWidth(const std::string& utf8, size_t columns, bool pad) {
  std::wstring out;
  size_t w = 0;
  for (wchar_t c : Utf8ToWide(utf8)) {
    const size_t cw = CharWidth(c);
    // Stops at the first character that would cross the width. With 5 columns and "abcd" followed
    // by a double-width character, that character is left out and, with pad, one blank fills
    // column 5.
    if (w + cw > columns) break;
    out += c;
    w += cw;
  }
  std::string s = WideToUtf8(out);
  if (pad) s.append(columns - w, ' ');
  return s;
}

}  // namespace tkhost
