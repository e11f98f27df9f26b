/*
 * Draws the tkhost terminal view with ncurses and turns keys into entered command lines. Print
 * keeps each message line in logical_, capped at kMaxOutputLines. It keeps the line's wrapped
 * pieces in display_, each tagged with a running logical number, so scroll positions survive
 * trimming and rewrapping. Redraw reads the terminal size, gets the channel table from the
 * session, lays out rows with Arrange, then draws the header, status, events, table, output and
 * prompt in that order. Poll waits for input or the wake descriptor, feeds keys through Key to the
 * line editor, and echoes each entered line so its answer shows from the top. Until Start
 * succeeds, Print and SetProgress only store text.
 */
#include "tkhost/screen.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tkhost/session.h"
#include "tkhost/trend.h"

namespace tkhost {
namespace {

constexpr size_t kMaxOutputLines = 5000;
const char kPrompt[] = "tkhost> ";
// sizeof counts the terminating NUL, hence the minus one: 8 columns.
constexpr int kPromptWidth = sizeof kPrompt - 1;

// Tabs and carriage returns would move the terminal's cursor: blanks instead.
std::string Clean(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\r') c = ' ';
  return s;
}

// Splits at '\n'.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(Clean(line));
  // An empty message still yields one empty line, so Print always adds at least one.
  if (out.empty()) out.emplace_back();
  return out;
}

// The text in `columns` display columns, with "…" where it is cut.
std::string Cut(const std::string& text, size_t columns) {
  if (DisplayWidth(text) <= columns) return text;
  if (columns == 0) return {};
  // One column is kept for the ellipsis: cutting to 10 columns gives 9 columns of text plus "…".
  return FitWidth(text, columns - 1) + "\u2026";
}

void Put(int row, int col, const std::string& text) {
  mvaddstr(row, col, text.c_str());
}

}  // namespace

bool Screen::Start() {
  if (started_) return true;
  // The texts are UTF-8 whatever the environment says; only the character
  // type follows the locale (numbers keep their decimal point).
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  // newterm rather than initscr: initscr exits the process when the terminal
  // is unknown; here the caller falls back to the plain output instead.
  SCREEN* s = newterm(nullptr, stdout, stdin);
  if (s == nullptr) return false;
  set_term(s);
  started_ = true;
  cbreak();  // Ctrl-C still interrupts
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  // Non-blocking reads: get_wch returns ERR at once when no key is queued, which ends Poll's read
  // loop.
  timeout(0);
  curs_set(1);
  getmaxyx(stdscr, rows_, cols_);
  Rewrap();
  Redraw();
  return true;
}

void Screen::Stop() {
  if (!started_) return;
  started_ = false;
  endwin();
}

void Screen::Print(const std::string& text) {
  for (const std::string& line : Lines(text)) {
    logical_.push_back(line);
    // The logical number counts dropped messages too, so it stays unique after the front is
    // trimmed.
    AddWrapped(line, logicalDropped_ + logical_.size() - 1);
  }
  while (logical_.size() > kMaxOutputLines) {
    logical_.pop_front();
    ++logicalDropped_;
  }
  size_t dropped = 0;
  // The wrapped pieces of trimmed messages go too; top_ and anchor_ index display_, so they move
  // back by as many pieces, stopping at 0.
  while (!display_.empty() && display_.front().logical < logicalDropped_) {
    display_.pop_front();
    ++dropped;
  }
  top_ = top_ > dropped ? top_ - dropped : 0;
  anchor_ = anchor_ > dropped ? anchor_ - dropped : 0;
  if (started_) Redraw();
}

void Screen::SetProgress(const std::string& text) {
  progress_ = text;
  if (started_) Redraw();
}

void Screen::AddWrapped(const std::string& line, size_t logical) {
  // At least 10 columns, so the pane still wraps when cols_ is tiny or still 0 before Start.
  const size_t width = static_cast<size_t>(std::max(cols_, 10));
  std::string rest = line;
  do {
    std::string part = FitWidth(rest, width);
    // Without this, an empty part would never shorten rest and the loop would not end; an empty
    // line still gives one empty piece.
    if (part.empty()) part = rest.substr(0, 1);  // a character wider than the pane
    rest.erase(0, part.size());
    display_.push_back({part, logical});
  } while (!rest.empty());
}

void Screen::Rewrap() {
  // The first message shown stays the first one shown.
  const size_t topLogical = !follow_ && top_ < display_.size() ? display_[top_].logical : 0;
  const size_t anchorLogical = anchor_ < display_.size() ? display_[anchor_].logical : 0;
  display_.clear();
  for (size_t i = 0; i < logical_.size(); ++i) AddWrapped(logical_[i], logicalDropped_ + i);
  if (!follow_) {
    top_ = 0;
    while (top_ < display_.size() && display_[top_].logical < topLogical) ++top_;
  }
  if (anchored_) {
    size_t a = 0;
    while (a < display_.size() && display_[a].logical < anchorLogical) ++a;
    anchor_ = a;
  }
}

void Screen::FollowTerminalSize() {
  // ncurses learns a new size only when it reads the keys; a long command
  // reads none, so the size is asked for at every redraw.
  winsize ws{};
  // ncurses is resized only when the kernel reports a real size that differs; resizeterm then
  // updates what getmaxyx returns.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
      (ws.ws_row != LINES || ws.ws_col != COLS))
    resizeterm(ws.ws_row, ws.ws_col);
  int rows, cols;
  getmaxyx(stdscr, rows, cols);
  if (rows != rows_ || cols != cols_) {
    rows_ = rows;
    cols_ = cols;
    Rewrap();
    // Forces the next refresh to repaint the whole screen, since the old contents no longer line
    // up.
    clearok(stdscr, TRUE);
  }
}

Screen::Layout Screen::Arrange(size_t tableWanted) const {
  Layout l;
  int row = 0;
  l.header = row++;
  // Small terminals: the header, the output and the prompt only.
  const bool small = rows_ < 14 || cols_ < 40;
  l.statusLines = small ? 0 : 4;
  l.status = row;
  row += l.statusLines;
  const int rest = rows_ - row - 1 /* prompt */ - (small ? 1 : 3) /* titles */;
  if (!small) {
    l.eventLines = std::clamp(rest / 5, 1, 10);
    int table = std::clamp((rest - l.eventLines) / 2, 1, 40);
    // The table never takes more rows than it has lines, but keeps one even when empty; rows it
    // leaves go to the output.
    table = std::min(table, std::max(1, static_cast<int>(tableWanted)));
    l.tableLines = table;
    l.eventsTitle = row++;
    l.events = row;
    row += l.eventLines;
    l.tableTitle = row++;
    l.table = row;
    row += l.tableLines;
  }
  l.outputTitle = row++;
  l.output = row;
  // The output takes every row left above the prompt, at least one.
  l.outputLines = std::max(1, rows_ - 1 - row);
  l.prompt = rows_ - 1;
  return l;
}

void Screen::DrawTitle(int row, const std::string& text, bool focused) {
  const size_t width = static_cast<size_t>(cols_);
  std::string line = "\u2500\u2500 " + text + " ";
  line = Cut(line, width);
  const size_t used = DisplayWidth(line);
  // Pads with rule characters to the full width, so each title spans the row.
  for (size_t i = used; i < width; ++i) line += "\u2500";
  if (focused) attron(A_BOLD);
  Put(row, 0, line);
  if (focused) attroff(A_BOLD);
}

void Screen::Redraw() {
  if (!started_) return;
  FollowTerminalSize();
  const size_t width = static_cast<size_t>(cols_);
  // Trend lines: name, value, and the last minute in what is left (at most
  // one column a second).
  const size_t nameWidth = std::clamp<size_t>(width / 3, 12, 36), valueWidth = 12;
  const size_t trendWidth = std::clamp<size_t>(
      width > nameWidth + valueWidth + 5 ? width - nameWidth - valueWidth - 5 : 1, 1, 60);
  // The session is told a chart width of the screen less 16 columns (4 on 20 columns or fewer)
  // before the table is asked for.
  session_.SetChartWidth(width > 20 ? width - 16 : 4);
  const std::vector<TableLine> table = session_.TableLines(width, trendWidth);
  const Layout l = Arrange(table.size());
  erase();

  // Header: the status window's caption and group caption, the run's time.
  char uptime[32];
  std::snprintf(uptime, sizeof uptime, " %.0f s ", session_.Uptime());
  std::string caption = " " + session_.StatusText(0);
  const std::string group = session_.StatusText(3);
  if (!group.empty()) caption += "  [" + group + "]";
  const size_t timeWidth = DisplayWidth(uptime);
  // The uptime sits at the right; the caption is cut and padded to the columns the time leaves.
  const size_t capWidth = width > timeWidth ? width - timeWidth : 0;
  attron(A_REVERSE);
  Put(l.header, 0, FitWidth(Cut(caption, capWidth), capWidth, true) + FitWidth(uptime, width));
  attroff(A_REVERSE);

  // The status window's labels in two columns.
  if (l.statusLines > 0) {
    // Status text numbers for the left and the right column of each of the four rows.
    const uint32_t left[4] = {1, 4, 5, 6}, right[4] = {2, 9, 8, 7};
    size_t leftWidth = 0;
    std::string lt[4], rt[4];
    for (int i = 0; i < 4; ++i) {
      lt[i] = Clean(session_.StatusText(left[i]));
      rt[i] = Clean(session_.StatusText(right[i]));
      leftWidth = std::max(leftWidth, DisplayWidth(lt[i]));
    }
    // The left column is as wide as its longest label plus one, but never more than three fifths
    // of the screen.
    leftWidth = std::min(leftWidth + 1, width * 3 / 5);
    for (int i = 0; i < 4 && i < l.statusLines; ++i) {
      Put(l.status + i, 0, " " + FitWidth(Cut(lt[i], leftWidth), leftWidth, true));
      if (width > leftWidth + 4)
        Put(l.status + i, static_cast<int>(leftWidth) + 2,
            "\u2502 " + Cut(rt[i], width - leftWidth - 5));
    }
  }

  // The event list: its last lines.
  if (l.eventsTitle >= 0) {
    DrawTitle(l.eventsTitle, "events", false);
    std::vector<std::string> events = Lines(session_.StatusText(10));
    // Trailing blank lines are dropped, so the list ends with its last real event.
    while (!events.empty() && events.back().find_first_not_of(' ') == std::string::npos)
      events.pop_back();
    const size_t n = std::min(events.size(), static_cast<size_t>(l.eventLines));
    for (size_t i = 0; i < n; ++i) {
      // Answers come right-aligned: on a narrow screen their indent gives way.
      std::string e = events[events.size() - n + i];
      while (DisplayWidth(e) > width - 1 && e.size() > 2 && e[0] == ' ' && e[1] == ' ')
        e.erase(0, 1);
      Put(l.events + static_cast<int>(i), 1, Cut(e, width - 1));
    }
  }

  // The channel table.
  if (l.tableTitle >= 0) {
    tableHeight_ = l.tableLines;
    // When the table shrinks or PgDn went past its end, tableTop_ is pulled back so the last page
    // is full.
    if (tableTop_ + static_cast<size_t>(tableHeight_) > table.size())
      tableTop_ =
          table.size() > static_cast<size_t>(tableHeight_) ? table.size() - tableHeight_ : 0;
    std::string title = table.empty() ? "channels: none watched (watch CHANNELS)" : "channels";
    if (table.size() > static_cast<size_t>(tableHeight_))
      title += " " + std::to_string(tableTop_ + 1) + "-" +
               std::to_string(std::min(table.size(), tableTop_ + tableHeight_)) + " of " +
               std::to_string(table.size()) + (focus_ == Pane::kTable ? ", PgUp/PgDn" : ", Tab");
    DrawTitle(l.tableTitle, title, focus_ == Pane::kTable);
    for (int i = 0; i < tableHeight_ && tableTop_ + i < table.size(); ++i) {
      const TableLine& t = table[tableTop_ + i];
      const int row = l.table + i;
      if (!t.trend) {
        Put(row, 1, Cut(t.text, width - 1));
        continue;
      }
      std::string value = Cut(t.value, valueWidth);
      // Values are right-aligned in 12 columns; the sparkline starts at name + value + 3, after
      // the leading column and the two blanks.
      value = std::string(valueWidth - DisplayWidth(value), ' ') + value;
      Put(row, 1, FitWidth(Cut(t.text, nameWidth), nameWidth, true) + value + "  ");
      Put(row, static_cast<int>(nameWidth + valueWidth + 3), Sparkline(t.values));
    }
  }

  // The output pane.
  outputHeight_ = l.outputLines;
  const size_t h = static_cast<size_t>(outputHeight_);
  // last is the top that shows the newest lines: 100 lines in a 6-line pane give 94.
  const size_t last = display_.size() > h ? display_.size() - h : 0;
  if (follow_) {
    top_ = last;
  } else if (anchored_) {
    // The last command's answer from its first line, once it fills the pane.
    top_ = std::min(anchor_, last);
  } else if (top_ >= last) {
    // Scrolling down to the end by hand switches back to following new output.
    follow_ = true;
    top_ = last;
  }
  std::string title = "output";
  // top_ + h may pass the end of display_, hence the min.
  const size_t below = display_.size() - std::min(display_.size(), top_ + h);
  if (top_ > 0 || below > 0)
    title +=
        below > 0 ? " (" + std::to_string(below) + " more lines below: PgDn)" : " (PgUp: older)";
  if (!progress_.empty()) title += " \u2500 " + progress_;
  // The output title is shown bold for focus only when a table pane exists to switch focus to.
  DrawTitle(l.outputTitle, title, focus_ == Pane::kOutput && l.tableTitle >= 0);
  for (size_t i = 0; i < h && top_ + i < display_.size(); ++i)
    Put(l.output + static_cast<int>(i), 0, display_[top_ + i].text);

  DrawPrompt();
}

void Screen::DrawPrompt() {
  // The last column of the last row stays empty: writing there would scroll.
  const size_t width = cols_ > kPromptWidth + 2 ? static_cast<size_t>(cols_ - kPromptWidth - 1) : 1;
  const LineEditor::View v = editor_.Visible(width);
  const int row = rows_ - 1;
  move(row, 0);
  clrtoeol();
  attron(A_BOLD);
  Put(row, 0, kPrompt);
  attroff(A_BOLD);
  Put(row, kPromptWidth, WideToUtf8(v.text));
  // Leaves the terminal cursor at the editor's cursor, where curs_set(1) makes it visible.
  move(row, kPromptWidth + static_cast<int>(v.cursorColumn));
  refresh();
}

void Screen::ScrollOutput(long lines) {
  const long h = outputHeight_;
  const long size = static_cast<long>(display_.size());
  // When following, scrolling starts from the bottom page; the result stays between 0 and the last
  // page's top, and reaching that top resumes following.
  long top = follow_ ? std::max(0L, size - h) : static_cast<long>(top_);
  top = std::clamp(top + lines, 0L, std::max(0L, size - h));
  top_ = static_cast<size_t>(top);
  follow_ = top + h >= size;
  anchored_ = false;
}

void Screen::Key(int kind, unsigned int code, std::vector<std::string>& lines) {
  using K = LineEditor::Key;
  if (kind == KEY_CODE_YES) {
    switch (code) {
      case KEY_LEFT:
        editor_.Press(K::kLeft);
        break;
      case KEY_RIGHT:
        editor_.Press(K::kRight);
        break;
      case KEY_HOME:
        editor_.Press(K::kHome);
        break;
      case KEY_END:
        editor_.Press(K::kEnd);
        break;
      case KEY_UP:
        editor_.Press(K::kUp);
        break;
      case KEY_DOWN:
        editor_.Press(K::kDown);
        break;
      case KEY_BACKSPACE:
        editor_.Press(K::kBackspace);
        break;
      case KEY_DC:
        editor_.Press(K::kDelete);
        break;
      case KEY_ENTER:
        lines.push_back(editor_.Enter());
        break;
      case KEY_PPAGE:
      case KEY_NPAGE: {
        const long dir = code == KEY_PPAGE ? -1 : 1;
        if (focus_ == Pane::kTable) {
          // Pages overlap by one line; tableTop_ may pass the end here, and Redraw pulls it back.
          const long step = std::max(1, tableHeight_ - 1);
          tableTop_ = static_cast<size_t>(std::max(0L, static_cast<long>(tableTop_) + dir * step));
        } else {
          ScrollOutput(dir * std::max(1, outputHeight_ - 1));
        }
        Redraw();
        return;
      }
      case KEY_RESIZE:
        Redraw();
        return;
      default:
        return;
    }
    // Only the prompt changed, so the panes are not redrawn.
    DrawPrompt();
    return;
  }
  switch (code) {
    case '\r':
    case '\n':
      lines.push_back(editor_.Enter());
      break;
    case '\t':
      focus_ = focus_ == Pane::kOutput ? Pane::kTable : Pane::kOutput;
      Redraw();
      return;
    case 1:  // Ctrl-A
      editor_.Press(K::kHome);
      break;
    case 2:  // Ctrl-B
      editor_.Press(K::kLeft);
      break;
    case 4:  // Ctrl-D: end of input on an empty line
      if (editor_.Text().empty())
        eof_ = true;
      else
        editor_.Press(K::kDelete);
      break;
    case 5:  // Ctrl-E
      editor_.Press(K::kEnd);
      break;
    case 6:  // Ctrl-F
      editor_.Press(K::kRight);
      break;
    case 8:  // Ctrl-H
    case 127:
      editor_.Press(K::kBackspace);
      break;
    case 11:  // Ctrl-K
      editor_.Press(K::kKillToEnd);
      break;
    case 12:  // Ctrl-L
      clearok(stdscr, TRUE);
      Redraw();
      return;
    case 14:  // Ctrl-N
      editor_.Press(K::kDown);
      break;
    case 16:  // Ctrl-P
      editor_.Press(K::kUp);
      break;
    case 21:  // Ctrl-U
      editor_.Press(K::kKillToStart);
      break;
    case 23:  // Ctrl-W
      editor_.Press(K::kKillWord);
      break;
    default:
      // Every other code is inserted into the line as a character.
      editor_.Insert(static_cast<wchar_t>(code));
      break;
  }
  DrawPrompt();
}

std::vector<std::string> Screen::Poll(int ms, int wakeFd) {
  std::vector<std::string> lines;
  if (!started_) return lines;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  // ready is 1 only when poll returned with an event on stdin; a wake on wakeFd alone gives 0.
  const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, ms) > 0 && fds[0].revents != 0 ? 1 : 0;
  wint_t code = 0;
  int kind;
  bool read = false;
  // Drains every queued key, since timeout(0) makes get_wch return ERR once none is left.
  while ((kind = get_wch(&code)) != ERR) {
    read = true;
    Key(kind, static_cast<unsigned int>(code), lines);
  }
  // A terminal that went away: no more keys will come.
  if (ready > 0 && !read && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) eof_ = true;
  for (const std::string& line : lines) {
    // The command after its prompt; its output follows it. A long answer
    // (help, a chart) is shown from its first line.
    const size_t first = display_.size();
    Print(kPrompt + line);
    follow_ = false;
    anchored_ = true;
    // first is the display line where the echoed prompt lands, so the answer shows from the
    // command on until the user scrolls; with several lines entered at once, the last one keeps
    // the anchor.
    anchor_ = top_ = first;
  }
  return lines;
}

}  // namespace tkhost
