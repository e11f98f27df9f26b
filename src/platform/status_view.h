// The status window on screen, where the system has a window toolkit (the
// Windows build): a real window that mirrors the headless model TDrvDialog,
// its texts and its window state. On POSIX there is none.
#pragma once

#include <memory>

namespace tkdrv {
class TDrvDialog;
}

namespace tkdrv::platform {

class StatusView {
 public:
  virtual ~StatusView() = default;
  // The model's texts changed; from any thread (redrawn on the window's thread).
  virtual void TextsChanged() = 0;
  // The model's window state changed (visible, enabled, minimised, bounds,
  // focus); from any thread.
  virtual void StateChanged() = 0;
  // The system's window handle (HWND on Windows).
  virtual void* NativeHandle() const = 0;
};

// Created hidden on the calling (UI) thread together with the model; nullptr
// where the system has no window toolkit or the window cannot be created.
std::unique_ptr<StatusView> CreateStatusView(TDrvDialog& dialog);

}  // namespace tkdrv::platform
