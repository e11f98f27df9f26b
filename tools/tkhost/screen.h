// The full-screen view of tkhost on a terminal, drawn with ncurses: a header
// with the status window's caption, the status window's texts, its event
// list, the watched channels (a scrollable table, with a trend of the last
// minute for analog, counter and memory channels), the output of the commands
// (a pane with scrollback) and a prompt with line editing and history. It
// fits the terminal's size and follows its resizing. Only the thread that
// runs the session uses it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "tkhost/line_editor.h"

namespace tkhost {

class Session;

class Screen {
 public:
  explicit Screen(Session& session) : session_(session) {}
  ~Screen() { Stop(); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Takes the terminal over; false when ncurses cannot (then nothing changed).
  bool Start();
  // Gives the terminal back as it was.
  void Stop();

  // Adds a message (may hold several lines) to the output pane.
  void Print(const std::string& text);
  // The running operation's progress, shown in the output pane's title.
  void SetProgress(const std::string& text);
  // Redraws everything (the status, table and trends change all the time).
  void Redraw();
  // Reads the keys that came within `ms` milliseconds; returns the lines
  // entered (each also shown in the output pane after the prompt).
  // Waits up to ms for keys (or until wakeFd, when given, is readable).
  std::vector<std::string> Poll(int ms, int wakeFd = -1);
  // Ctrl-D on an empty line.
  bool EndOfInput() const { return eof_; }

 private:
  enum class Pane { kOutput, kTable };
  struct Layout {
    int header = 0, status = 0, statusLines = 0;
    int eventsTitle = -1, events = 0, eventLines = 0;
    int tableTitle = -1, table = 0, tableLines = 0;
    int outputTitle = 0, output = 0, outputLines = 0;
    int prompt = 0;
  };
  Layout Arrange(size_t tableWanted) const;
  void FollowTerminalSize();
  void DrawPrompt();
  void DrawTitle(int row, const std::string& text, bool focused);
  void Rewrap();
  void AddWrapped(const std::string& line, size_t logical);
  void Key(int kind, unsigned int code, std::vector<std::string>& lines);
  void ScrollOutput(long lines);

  Session& session_;
  bool started_ = false;
  bool eof_ = false;
  int rows_ = 0, cols_ = 0;
  LineEditor editor_;
  std::string progress_;
  Pane focus_ = Pane::kOutput;

  // The output pane: the messages as given and as wrapped to the width.
  std::deque<std::string> logical_;
  size_t logicalDropped_ = 0;  // messages dropped from the front so far
  struct Display {
    std::string text;
    size_t logical;  // logicalDropped_ + index in logical_ when added
  };
  std::deque<Display> display_;
  bool follow_ = true;     // the pane shows the newest lines
  size_t top_ = 0;         // first display line shown when not following
  bool anchored_ = false;  // the last command's answer is shown from its start
  size_t anchor_ = 0;      // display line of that command
  int outputHeight_ = 1;
  size_t tableTop_ = 0;  // first table line shown
  int tableHeight_ = 0;
};

}  // namespace tkhost
