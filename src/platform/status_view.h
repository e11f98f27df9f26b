// The status window on screen, where the system has a window toolkit (the
// Windows build): a real window that mirrors the headless model TDrvDialog,
// its texts and its window state. On POSIX there is none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tkdrv::platform {

// Left, top, width, height in pixels.
struct StatusBounds {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// Fonts and client size of the window.
struct StatusLayout {
  const char* FontName;
  int FontHeight;
  const char* EventListFontName;
  int EventListFontHeight;
  int32_t ClientWidth;
  int32_t ClientHeight;
};

// What a view shows and where it sends the user's own actions: the status
// window's model (ui/status_window.h) implements it. Callable from any thread.
class StatusModel {
 public:
  // Texts, Windows-1250: 0 the caption, 1 LabelName, 2 LabelVersion, 3 the
  // caption of GroupBox1, 4 LabelCOM, 5 LabelIdle, 6 LabelTransmit, 7
  // LabelPacket, 8 LabelPRN, 9 LabelMem, 10 the event list joined by CR LF.
  virtual std::string ViewText(int item) const = 0;
  virtual bool Visible() const = 0;
  virtual bool Enabled() const = 0;
  virtual bool Minimized() const = 0;
  virtual bool Focused() const = 0;
  virtual StatusBounds ViewBounds() const = 0;
  // How often the window was given the focus (the view focuses the real
  // window once per request).
  virtual uint32_t FocusRequests() const = 0;
  // The user moved, minimised, restored or tried to close the window.
  virtual void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual bool RequestClose() = 0;

 protected:
  ~StatusModel() = default;
};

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
std::unique_ptr<StatusView> CreateStatusView(StatusModel& model, const StatusLayout& layout);

}  // namespace tkdrv::platform
