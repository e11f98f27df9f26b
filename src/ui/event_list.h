// The event list: the status window's rolling list of the last dozen lines
// for the operator (Windows-1250 texts).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/short_string.h"
#include "ui/dialog_label.h"

namespace tkdrv {

struct InstanceUi;

inline constexpr int kEventListLines = 12;

// The event-list control of the status window. Lines are kept in a fixed ring;
// the newest is at the bottom.
struct EventListControl {
  ShortString<255> Lines[kEventListLines];
  int First = 0;  // ring index of the oldest line
  int Count = 0;
  // Host threads read the lines through GetStatusText while the UI thread adds
  // them; the lock keeps a reader from seeing half a line.
  mutable std::mutex Lock;
  TextObserver Observer;  // told after every change

  void Append(std::string_view text);
  void Clear();
  int size() const;
  std::string Line(int i) const;  // 0 = oldest
  std::string Joined() const;     // lines joined by CR LF
};

// Adds a line to the instance's event list; does nothing while there is no
// window. Runs on the host's (UI) thread only: the driver thread uses AddToMemo.
void AddEventLine(InstanceUi& instance, std::string_view text);

}  // namespace tkdrv
