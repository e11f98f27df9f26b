// A text label of the status window. The driver thread's status texts are set
// on the UI thread; hosts read them through GetStatusText from any thread, so
// the text is guarded by a short lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/short_string.h"

namespace tkdrv {

// Told after a control's text changed, outside the control's lock: the status
// window on screen (where there is one) redraws it. Set once when the window
// is created, before any other thread sees the control.
struct TextObserver {
  void (*Changed)(void* context) = nullptr;
  void* Context = nullptr;
  void Notify() const {
    if (Changed != nullptr) Changed(Context);
  }
};

struct DialogLabel {
  void SetText(std::string_view text) {
    {
      std::lock_guard lock(mutex_);
      text_.assign(text);
    }
    Observer.Notify();
  }
  std::string Text() const {
    std::lock_guard lock(mutex_);
    return std::string(text_.view());
  }

  TextObserver Observer;

 private:
  mutable std::mutex mutex_;
  ShortString<255> text_;
};

}  // namespace tkdrv
