/*
 * Keeps the event list as a fixed ring of kEventListLines lines. Append overwrites the oldest line
 * once the ring is full, and readers walk the ring from First. Every method works under Lock, and
 * a change tells the observer only after the lock is released.
 */
#include "ui/event_list.h"

#include "ui/instance_ui.h"

namespace tkdrv {

void EventListControl::Append(std::string_view text) {
  {
    std::lock_guard lock(Lock);
    // When the ring is full, the oldest line is dropped by advancing First. With 12 lines and
    // First 0, First becomes 1 and the new line lands at index (1 + 11) % 12 = 0.
    if (Count >= kEventListLines) {
      First = (First + 1) % kEventListLines;
      --Count;
    }
    Lines[(First + Count) % kEventListLines].assign(text);
    ++Count;
  }
  Observer.Notify();
}

void EventListControl::Clear() {
  {
    std::lock_guard lock(Lock);
    First = 0;
    Count = 0;
  }
  Observer.Notify();
}

int EventListControl::size() const {
  std::lock_guard lock(Lock);
  return Count;
}

std::string EventListControl::Line(int i) const {
  std::lock_guard lock(Lock);
  if (i < 0 || i >= Count) return {};
  return std::string(Lines[(First + i) % kEventListLines].view());
}

std::string EventListControl::Joined() const {
  std::lock_guard lock(Lock);
  std::string out;
  for (int i = 0; i < Count; ++i) {
    if (i) out += "\r\n";
    out += Lines[(First + i) % kEventListLines].view();
  }
  return out;
}

void AddEventLine(InstanceUi& instance, std::string_view text) {
  if (instance.EventList == nullptr) return;
  instance.EventList->Append(text);
}

}  // namespace tkdrv
