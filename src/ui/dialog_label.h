// A text label of the status window. The driver thread's status texts are set
// on the UI thread; hosts read them through GetStatusText from any thread, so
// the text is guarded by a short lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/short_string.h"

namespace tkdrv {

struct DialogLabel {
  void SetText(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.assign(text);
  }
  std::string Text() const {
    std::lock_guard lock(mutex_);
    return std::string(text_.view());
  }

 private:
  mutable std::mutex mutex_;
  ShortString<255> text_;
};

}  // namespace tkdrv
