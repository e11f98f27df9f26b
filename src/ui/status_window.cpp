/*
 * Builds the status window's controls, ties them to the on-screen view, and keeps the visible,
 * enabled, minimized, focus and bounds state under stateLock_. The constructor sets the first
 * texts and centred bounds, fills StatusLabels through FormCreate, and then creates the view. Only
 * when a view exists do the controls' observers call its TextsChanged. The view reads texts back
 * through ViewText and bounds through ViewBounds. Each setter changes fields under the lock and
 * calls StateChanged after releasing it, so the view can read the state back without meeting the
 * held lock.
 */
#include "ui/status_window.h"

#include "base/win1250.h"

namespace tkdrv {

// Each entry gives the name, the kind, the parent's name (empty for the form) and left, top,
// width, height relative to that parent. Labels have zero width and height.
const DialogControlInfo TDrvDialog::kControls[] = {
    {"Image1", ControlKind::Picture, "", {251, 2, 80, 37}},
    {"LabelName", ControlKind::Label, "", {8, 8, 0, 0}},
    {"LabelVersion", ControlKind::Label, "", {8, 24, 0, 0}},
    {"EventList", ControlKind::MultiLineText, "", {8, 45, 321, 137}},
    {"GroupBox1", ControlKind::GroupBox, "", {8, 184, 321, 113}},
    {"LabelCOM", ControlKind::Label, "GroupBox1", {24, 16, 0, 0}},
    {"LabelIdle", ControlKind::Label, "GroupBox1", {24, 32, 0, 0}},
    {"LabelTransmit", ControlKind::Label, "GroupBox1", {24, 48, 0, 0}},
    {"LabelPacket", ControlKind::Label, "GroupBox1", {24, 64, 0, 0}},
    {"LabelPRN", ControlKind::Label, "GroupBox1", {24, 80, 0, 0}},
    {"LabelMem", ControlKind::Label, "GroupBox1", {24, 96, 0, 0}},
    {"Image2", ControlKind::Picture, "GroupBox1", {8, 17, 12, 12}},
    {"Image3", ControlKind::Picture, "GroupBox1", {8, 33, 12, 12}},
    {"Image4", ControlKind::Picture, "GroupBox1", {8, 49, 12, 12}},
    {"Image5", ControlKind::Picture, "GroupBox1", {8, 65, 12, 12}},
    {"Image6", ControlKind::Picture, "GroupBox1", {8, 81, 12, 12}},
    {"Image7", ControlKind::Picture, "GroupBox1", {8, 97, 12, 12}},
};
const int TDrvDialog::kControlCount = sizeof(kControls) / sizeof(kControls[0]);

TDrvDialog::TDrvDialog() {
  // These texts are set before any observer is attached, so they notify nobody.
  Caption.SetText("TK Driver");
  LabelName.SetText("Název:"_cp);
  LabelVersion.SetText("Verze:"_cp);
  EventList.Append("EventList");
  GroupBox1.SetText("Stav ovladače"_cp);
  LabelCOM.SetText("LabelCOM");
  LabelIdle.SetText("Interval hlavního threadu: "_cp);
  LabelTransmit.SetText("Nevyřízených požadavků:"_cp);
  LabelPacket.SetText("Komunikačních zpráv:"_cp);
  LabelPRN.SetText("Log:");
  LabelMem.SetText("LabelMem");
  // The window is centred on the nominal screen size, not the real one. Integer division drops an
  // odd remainder.
  bounds_ = {(kNominalScreenWidth - kClientWidth) / 2, (kNominalScreenHeight - kClientHeight) / 2,
             kClientWidth, kClientHeight};
  FormCreate();
  view_ = platform::CreateStatusView(*this, {kFontName, kFontHeight, kEventListFontName,
                                             kEventListFontHeight, kClientWidth, kClientHeight});
  // Without a view the observers stay empty, and text changes tell no one.
  if (view_ != nullptr) {
    // The observer's context is the view itself; the destructor clears every observer before view_
    // is reset.
    const TextObserver observer{
        [](void* v) { static_cast<platform::StatusView*>(v)->TextsChanged(); }, view_.get()};
    for (DialogLabel* label : {&Caption, &LabelName, &LabelVersion, &GroupBox1, &LabelCOM,
                               &LabelIdle, &LabelTransmit, &LabelPacket, &LabelPRN, &LabelMem})
      label->Observer = observer;
    EventList.Observer = observer;
  }
}

TDrvDialog::~TDrvDialog() {
  // The controls stop telling the window before it goes.
  for (DialogLabel* label : {&Caption, &LabelName, &LabelVersion, &GroupBox1, &LabelCOM, &LabelIdle,
                             &LabelTransmit, &LabelPacket, &LabelPRN, &LabelMem})
    label->Observer = {};
  EventList.Observer = {};
  view_.reset();
}

// Item numbers the view asks for: 0 is the caption, 1 to 9 are the labels in the order listed, and
// 10 is the event list joined by CR LF. Any other number gives an empty string.
std::string TDrvDialog::ViewText(int item) const {
  switch (item) {
    case 0:
      return Caption.Text();
    case 1:
      return LabelName.Text();
    case 2:
      return LabelVersion.Text();
    case 3:
      return GroupBox1.Text();
    case 4:
      return LabelCOM.Text();
    case 5:
      return LabelIdle.Text();
    case 6:
      return LabelTransmit.Text();
    case 7:
      return LabelPacket.Text();
    case 8:
      return LabelPRN.Text();
    case 9:
      return LabelMem.Text();
    case 10:
      return EventList.Joined();
    default:
      return {};
  }
}

// Takes one locked snapshot of the bounds and copies it into the platform's type field by field.
platform::StatusBounds TDrvDialog::ViewBounds() const {
  const DialogBounds b = Bounds();
  return {b.Left, b.Top, b.Width, b.Height};
}

void TDrvDialog::StateChanged() {
  if (view_ != nullptr) view_->StateChanged();
}

// Fills the StatusLabelIndex table. Its order (Idle first) differs from the layout order (COM
// first).
void TDrvDialog::FormCreate() {
  StatusLabels[kLabelIdle] = &LabelIdle;
  StatusLabels[kLabelTransmit] = &LabelTransmit;
  StatusLabels[kLabelPacket] = &LabelPacket;
  StatusLabels[kLabelPRN] = &LabelPRN;
  StatusLabels[kLabelCOM] = &LabelCOM;
  StatusLabels[kLabelMem] = &LabelMem;
}

// Each change is made under the state lock; the window on screen is told
// after the lock is released (it reads the state back).
void TDrvDialog::Show() {
  {
    std::lock_guard lock(stateLock_);
    visible_ = true;
  }
  StateChanged();
}

void TDrvDialog::Hide() {
  {
    std::lock_guard lock(stateLock_);
    visible_ = false;
    // Hiding also drops focus, since a hidden window cannot hold it.
    focused_ = false;
  }
  StateChanged();
}

void TDrvDialog::Minimize() {
  {
    std::lock_guard lock(stateLock_);
    minimized_ = true;
  }
  StateChanged();
}

void TDrvDialog::Restore() {
  {
    std::lock_guard lock(stateLock_);
    minimized_ = false;
  }
  StateChanged();
}

void TDrvDialog::SetFocus() {
  {
    std::lock_guard lock(stateLock_);
    // A hidden or disabled window cannot take the input focus.
    if (!visible_ || !enabled_) return;
    focused_ = true;
    // Counts every granted request, even when focused_ was already true, so a repeated request
    // still shows as a change in FocusRequests.
    ++focusRequests_;
  }
  StateChanged();
}

void TDrvDialog::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  {
    std::lock_guard lock(stateLock_);
    const DialogBounds b{left, top, width, height};
    // Unchanged bounds return before StateChanged, so the view is not told.
    if (b == bounds_) return;
    bounds_ = b;
  }
  StateChanged();
}

void TDrvDialog::SetEnabled(bool enabled) {
  {
    std::lock_guard lock(stateLock_);
    enabled_ = enabled;
    // Disabling drops focus, and enabling does not restore it.
    if (!enabled) focused_ = false;
  }
  StateChanged();
}

bool TDrvDialog::Visible() const {
  std::lock_guard lock(stateLock_);
  return visible_;
}
bool TDrvDialog::Enabled() const {
  std::lock_guard lock(stateLock_);
  return enabled_;
}
bool TDrvDialog::Minimized() const {
  std::lock_guard lock(stateLock_);
  return minimized_;
}
bool TDrvDialog::Focused() const {
  std::lock_guard lock(stateLock_);
  return focused_;
}
DialogBounds TDrvDialog::Bounds() const {
  std::lock_guard lock(stateLock_);
  return bounds_;
}
uint32_t TDrvDialog::FocusRequests() const {
  std::lock_guard lock(stateLock_);
  return focusRequests_;
}

bool TDrvDialog::RequestClose() {
  CloseAction action = CloseAction::Hide;  // what a form does unless its handler says otherwise
  CloseWindow(action);
  // CloseWindow always sets None, so RequestClose returns false and the window is not hidden.
  if (action == CloseAction::None) return false;
  Hide();
  return true;
}

void TDrvDialog::CloseWindow(CloseAction& action) {
  action = CloseAction::None;
}

}  // namespace tkdrv
