// The prompt's line editor: the text being typed, the cursor, the history of
// entered lines and what part of the line fits the prompt's width. It knows
// no terminal; the screen feeds it keys and draws what it returns.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tkhost {

class LineEditor {
 public:
  enum class Key {
    kLeft,
    kRight,
    kHome,
    kEnd,
    kBackspace,
    kDelete,
    kUp,    // older history entry
    kDown,  // newer history entry
    kKillToEnd,
    kKillToStart,
    kKillWord,
  };

  void Insert(wchar_t c);
  void Press(Key key);
  // The line as UTF-8; it is added to the history (unless empty or the same
  // as the last entry) and the editor starts a new, empty line.
  std::string Enter();

  const std::wstring& Text() const { return text_; }
  size_t Cursor() const { return cursor_; }
  const std::vector<std::wstring>& History() const { return history_; }

  // What to show in `width` columns (one character per column): the text
  // from `first` and the cursor's column. The view scrolls so that the
  // cursor always stays visible.
  struct View {
    std::wstring text;
    size_t cursorColumn = 0;
  };
  View Visible(size_t width);

 private:
  std::wstring text_;
  size_t cursor_ = 0;
  size_t first_ = 0;  // first character shown
  std::vector<std::wstring> history_;
  size_t historyPos_ = 0;  // history_.size(): the line being typed
  std::wstring draft_;     // the line being typed while the history is browsed
};

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
// Display columns of a UTF-8 text (wide characters count two, control
// characters one).
size_t DisplayWidth(const std::string& utf8);
// The longest start of `utf8` that fits `columns`, padded with blanks to
// exactly `columns` when `pad`.
std::string FitWidth(const std::string& utf8, size_t columns, bool pad = false);

}  // namespace tkhost
