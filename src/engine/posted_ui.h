// What the driver thread hands to the host's UI thread without waiting for
// it: event-list lines and the status texts. They wait here until the UI
// thread runs them (the instance's dispatcher calls RunPostedUi); Done runs
// what is left. A host that does not pump for a long time loses nothing it
// could see: only the last kEventListLines lines are kept (the list shows no
// more) and only the newest status texts. The log gets every line at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/short_string.h"
#include "ui/event_list.h"

namespace tkdrv {

struct EngineInstance;

struct PostedUi {
  std::mutex Lock;
  ShortString<255> Lines[kEventListLines];
  int First = 0;
  int Count = 0;
  bool TextsPending = false;
  ShortString<255> Idle, Transmit, Packet, Mem;
  // Something was queued since the UI thread was last woken.
  bool WakeDue = false;
};

// From the driver thread: queue a line or the status texts (on the UI thread
// itself, they are applied at once). The UI thread is woken by
// WakeUiForPosted, which the driver thread calls before it waits: a line
// decoded between an answer and the next request does not cost that
// request the wake-up of the host.
void PostEventLine(EngineInstance& instance, std::string_view line);
void PostStatusTexts(EngineInstance& instance, std::string_view idle, std::string_view transmit,
                     std::string_view packet, std::string_view mem);
void WakeUiForPosted(EngineInstance& instance);
// Applies what waits to the event list and the status labels; returns whether
// anything did.
bool RunPostedUi(EngineInstance& instance);

}  // namespace tkdrv
