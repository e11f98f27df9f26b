// The status window of a driver instance, TDrvDialog, as a headless model: the
// controls of the status window with their texts, positions and the window state that the
// host steers through DriverProc (visible, enabled, minimised, bounds, focus).
// Hosts read the texts through GetStatusText and draw them themselves; where
// the system has a window toolkit (Windows), a real window mirrors the model
// (platform/status_view.h).
//
// The window belongs to the host's UI thread: Init creates it, DriverProc and
// the event list change it there, Done frees it. The texts may be read from any
// thread (each label and the event list carry their own lock; the window state
// is guarded by one more).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/status_view.h"
#include "ui/dialog_label.h"
#include "ui/event_list.h"
#include "ui/instance_ui.h"

namespace tkdrv {

// Left, top, width, height in pixels.
struct DialogBounds {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const DialogBounds&, const DialogBounds&) = default;
};

enum class ControlKind { Picture, Label, MultiLineText, GroupBox };

// Static description of one control: where it lies (within the client area, or
// within GroupBox1 when Parent is "GroupBox1"). Labels have no size of their own.
struct DialogControlInfo {
  const char* Name;
  ControlKind Kind;
  const char* Parent;  // "" for the client area
  DialogBounds Position;
};

// What the window does with a request to close it.
enum class CloseAction { None, Hide, Free, Minimize };

class TDrvDialog final : public platform::StatusModel {
 public:
  static constexpr int32_t kClientWidth = 337;
  static constexpr int32_t kClientHeight = 301;
  // There is no screen here: the window is centred on a nominal 1024 × 768 one.
  static constexpr int32_t kNominalScreenWidth = 1024;
  static constexpr int32_t kNominalScreenHeight = 768;
  static constexpr const char* kFontName = "MS Sans Serif";
  static constexpr int kFontHeight = 10;
  static constexpr const char* kEventListFontName = "Small Fonts";
  static constexpr int kEventListFontHeight = 9;

  TDrvDialog();  // runs FormCreate, then creates the window on screen (if any)
  ~TDrvDialog();
  TDrvDialog(const TDrvDialog&) = delete;
  TDrvDialog& operator=(const TDrvDialog&) = delete;

  DialogLabel Caption;
  DialogLabel LabelName;
  DialogLabel LabelVersion;
  EventListControl EventList;  // read-only for the user
  DialogLabel GroupBox1;       // the group box's caption
  DialogLabel LabelCOM;
  DialogLabel LabelIdle;
  DialogLabel LabelTransmit;
  DialogLabel LabelPacket;
  DialogLabel LabelPRN;
  DialogLabel LabelMem;

  // LabelIdle, LabelTransmit, LabelPacket, LabelPRN, LabelCOM, LabelMem (filled by FormCreate).
  DialogLabel* StatusLabels[kStatusLabelCount] = {};

  // Every control of the window, in its layout.
  static const DialogControlInfo kControls[];
  static const int kControlCount;

  // Window state (DriverProc commands 0 to 6).
  void Show();
  void Hide();
  void Minimize() override;
  void Restore() override;
  void SetFocus();
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
  void SetEnabled(bool enabled);

  bool Visible() const override;
  bool Enabled() const override;
  bool Minimized() const override;
  bool Focused() const override;
  DialogBounds Bounds() const;
  // How often SetFocus gave the window the focus (the view focuses the real
  // window once per request).
  uint32_t FocusRequests() const override;

  // The texts by number (platform::StatusModel): 0 the caption, 1 LabelName,
  // 2 LabelVersion, 3 GroupBox1, 4 LabelCOM, 5 LabelIdle, 6 LabelTransmit,
  // 7 LabelPacket, 8 LabelPRN, 9 LabelMem, 10 the event list joined by CR LF;
  // empty for any other number.
  std::string ViewText(int item) const override;
  platform::StatusBounds ViewBounds() const override;

  // The window on screen; nullptr where there is none.
  platform::StatusView* View() const { return view_.get(); }

  // A close request from the user (title-bar button, keyboard): the window
  // stays. Returns true when the window was closed, which never happens.
  bool RequestClose() override;
  // The close handler: sets the action to "do nothing".
  void CloseWindow(CloseAction& action);

 private:
  void FormCreate();
  void StateChanged();

  mutable std::mutex stateLock_;
  bool visible_ = false;  // created hidden
  bool enabled_ = true;
  bool minimized_ = false;
  bool focused_ = false;
  uint32_t focusRequests_ = 0;
  DialogBounds bounds_;
  // Last member: created after the controls, destroyed before them.
  std::unique_ptr<platform::StatusView> view_;
};

}  // namespace tkdrv
