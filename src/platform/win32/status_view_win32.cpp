// The status window on Windows: a real top-level window that shows the model
// (StatusModel, implemented by ui/status_window.h). It is created hidden on the UI thread with
// the controls, positions, fonts and texts of the model; it refuses the close; it
// follows the model's window state (DriverProc), and hands the user's own
// minimising and moving back to the model.
//
// The model tells the view of every change. On the window's thread the view
// updates at once; from another thread it posts a message, and the host's
// message loop (or ProcessMessages) updates the window.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/status_view.h"
#include "platform/win32/library_windows.h"

namespace tkdrv::platform {

namespace {

using win32::WideFromCp1250;

constexpr UINT kTextsMessage = WM_APP + 10;
constexpr UINT kStateMessage = WM_APP + 11;
constexpr UINT kDestroyMessage = WM_APP + 12;
constexpr wchar_t kClassName[] = L"TkdrvStatusWindow";

// Positions of the layout (client area; group members relative to
// GroupBox1, which lies at 8, 184).
constexpr int kGroupLeft = 8;
constexpr int kGroupTop = 184;
constexpr int kLabelHeight = 13;

enum ControlId : int {
  kIdImage1 = 100,
  kIdLabelName,
  kIdLabelVersion,
  kIdEventList,
  kIdGroupBox1,
  kIdLabelCOM,
  kIdLabelIdle,
  kIdLabelTransmit,
  kIdLabelPacket,
  kIdLabelPRN,
  kIdLabelMem,
  kIdBullet,  // Image2 … Image7: kIdBullet + 0 … 5
};

class Win32StatusView final : public StatusView {
 public:
  Win32StatusView(StatusModel& dialog, const StatusLayout& layout)
      : dialog_(dialog), layout_(layout) {}
  ~Win32StatusView() override;

  bool Create();
  void TextsChanged() override;
  void StateChanged() override;
  void* NativeHandle() const override { return window_; }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  HWND AddControl(const wchar_t* cls, DWORD style, DWORD exStyle, int id, int left, int top,
                  int width, int height, HFONT font);
  void RefreshTexts();
  void ApplyState();
  void SetText(HWND control, std::wstring& shown, const std::string& text);
  void DrawPicture(const DRAWITEMSTRUCT& item);

  StatusModel& dialog_;
  const StatusLayout layout_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  HFONT listFont_ = nullptr;
  HBRUSH listBrush_ = nullptr;
  HWND labels_[10] = {};    // LabelName, LabelVersion, GroupBox1, LabelCOM … LabelMem
  std::wstring shown_[12];  // caption, the ten above, the event list
  HWND eventList_ = nullptr;
  std::atomic<bool> textsPosted_{false};
  std::atomic<bool> statePosted_{false};
  uint32_t focusRequestsSeen_ = 0;
  bool applying_ = false;
};

bool RegisterStatusClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Win32StatusView::WindowProc;
    wc.hInstance = win32::ModuleInstance();
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

HFONT MakeFont(const char* face, int pixelHeight) {
  LOGFONTW lf{};
  lf.lfHeight = -pixelHeight;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = EASTEUROPE_CHARSET;  // the Czech texts
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  const std::wstring wide = WideFromCp1250(face);
  lstrcpynW(lf.lfFaceName, wide.c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&lf);
}

bool Win32StatusView::Create() {
  if (!RegisterStatusClass()) return false;
  font_ = MakeFont(layout_.FontName, layout_.FontHeight);
  listFont_ = MakeFont(layout_.EventListFontName, layout_.EventListFontHeight);
  listBrush_ = CreateSolidBrush(GetSysColor(COLOR_WINDOW));

  // Fixed single border, system menu and minimise only; the client area has
  // the model's size; centred on the screen.
  // (No WS_CLIPCHILDREN: the group box does not paint its inside; the window
  // paints the face colour under it.)
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT r{0, 0, layout_.ClientWidth, layout_.ClientHeight};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  window_ = CreateWindowExW(0, kClassName, L"", style, left, top, width, height, nullptr, nullptr,
                            win32::ModuleInstance(), this);
  if (window_ == nullptr) return false;
  win32::RegisterLibraryWindow(window_);

  const DWORD label = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
  const DWORD picture = WS_CHILD | WS_VISIBLE | SS_OWNERDRAW;
  AddControl(L"STATIC", picture, 0, kIdImage1, 251, 2, 80, 37, nullptr);
  labels_[0] = AddControl(L"STATIC", label, 0, kIdLabelName, 8, 8, 240, kLabelHeight, font_);
  labels_[1] = AddControl(L"STATIC", label, 0, kIdLabelVersion, 8, 24, 240, kLabelHeight, font_);
  eventList_ = AddControl(L"EDIT",
                          WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                              ES_AUTOVSCROLL | ES_NOHIDESEL,
                          WS_EX_CLIENTEDGE, kIdEventList, 8, 45, 321, 137, listFont_);
  labels_[2] = AddControl(L"BUTTON", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, kIdGroupBox1,
                          kGroupLeft, kGroupTop, 321, 113, font_);
  // The group's members are siblings laid over the group box (placed below).
  const int labelWidth = 321 - 24 - 6;
  for (int i = 0; i < 6; ++i)
    labels_[3 + i] = AddControl(L"STATIC", label, 0, kIdLabelCOM + i, kGroupLeft + 24,
                                kGroupTop + 16 + 16 * i, labelWidth, kLabelHeight, font_);
  for (int i = 0; i < 6; ++i)
    AddControl(L"STATIC", picture, 0, kIdBullet + i, kGroupLeft + 8, kGroupTop + 17 + 16 * i, 12,
               12, nullptr);

  // The group box goes to the bottom of the order, so that its members are
  // drawn above it.
  SetWindowPos(labels_[2], HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  // The model now describes this window: its bounds are the real ones.
  RECT wr;
  GetWindowRect(window_, &wr);
  applying_ = true;
  dialog_.SetBounds(wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top);
  applying_ = false;
  focusRequestsSeen_ = dialog_.FocusRequests();
  RefreshTexts();
  ApplyState();
  return true;
}

HWND Win32StatusView::AddControl(const wchar_t* cls, DWORD style, DWORD exStyle, int id, int left,
                                 int top, int width, int height, HFONT font) {
  HWND control = CreateWindowExW(exStyle, cls, L"", style | WS_CLIPSIBLINGS, left, top, width,
                                 height, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 win32::ModuleInstance(), nullptr);
  if (control != nullptr && font != nullptr)
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

Win32StatusView::~Win32StatusView() {
  HWND window = window_;
  const bool owned = window == nullptr || win32::OwnsWindow(window);
  if (window != nullptr) {
    // The window no longer refers to this view, even for queued messages.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (win32::OwnsWindow(window)) {
      DestroyWindow(window);
    } else {
      PostMessageW(window, kDestroyMessage, 0, 0);
    }
  }
  // The controls keep the fonts until they are destroyed: a window destroyed
  // later (by its own thread) falls back to the system font, which is harmless.
  if (owned) {
    if (font_) DeleteObject(font_);
    if (listFont_) DeleteObject(listFont_);
    if (listBrush_) DeleteObject(listBrush_);
  }
}

void Win32StatusView::TextsChanged() {
  if (window_ == nullptr) return;
  if (win32::OwnsWindow(window_)) {
    RefreshTexts();
  } else if (!textsPosted_.exchange(true)) {
    PostMessageW(window_, kTextsMessage, 0, 0);
  }
}

void Win32StatusView::StateChanged() {
  if (window_ == nullptr) return;
  if (win32::OwnsWindow(window_)) {
    ApplyState();
  } else if (!statePosted_.exchange(true)) {
    PostMessageW(window_, kStateMessage, 0, 0);
  }
}

void Win32StatusView::SetText(HWND control, std::wstring& shown, const std::string& text) {
  std::wstring wide = WideFromCp1250(text);
  if (wide == shown) return;
  shown = std::move(wide);
  SetWindowTextW(control, shown.c_str());
}

void Win32StatusView::RefreshTexts() {
  textsPosted_ = false;
  SetText(window_, shown_[0], dialog_.ViewText(0));
  // labels_[0..8] show the model's texts 1..9 (LabelName .. LabelMem).
  for (int i = 0; i < 9; ++i)
    if (labels_[i] != nullptr) SetText(labels_[i], shown_[1 + i], dialog_.ViewText(1 + i));
  std::wstring lines = WideFromCp1250(dialog_.ViewText(10));
  if (lines != shown_[11]) {
    shown_[11] = std::move(lines);
    SetWindowTextW(eventList_, shown_[11].c_str());
    // The newest line (at the bottom) in view.
    SendMessageW(eventList_, EM_LINESCROLL, 0, SendMessageW(eventList_, EM_GETLINECOUNT, 0, 0));
  }
}

void Win32StatusView::ApplyState() {
  statePosted_ = false;
  if (applying_) return;
  applying_ = true;
  const bool visible = dialog_.Visible();
  const bool minimized = dialog_.Minimized();
  EnableWindow(window_, dialog_.Enabled() ? TRUE : FALSE);
  if (!visible) {
    if (IsWindowVisible(window_)) ShowWindow(window_, SW_HIDE);
  } else if (minimized) {
    if (!IsWindowVisible(window_) || !IsIconic(window_)) ShowWindow(window_, SW_SHOWMINNOACTIVE);
  } else if (!IsWindowVisible(window_) || IsIconic(window_)) {
    ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOWNA);
  }
  if (!IsIconic(window_)) {
    const StatusBounds b = dialog_.ViewBounds();
    RECT wr;
    GetWindowRect(window_, &wr);
    if (b.Left != wr.left || b.Top != wr.top || b.Width != wr.right - wr.left ||
        b.Height != wr.bottom - wr.top)
      SetWindowPos(window_, nullptr, b.Left, b.Top, b.Width, b.Height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  const uint32_t focusRequests = dialog_.FocusRequests();
  if (focusRequests != focusRequestsSeen_) {
    focusRequestsSeen_ = focusRequests;
    if (dialog_.Focused() && IsWindowVisible(window_)) {
      SetForegroundWindow(window_);
      ::SetFocus(window_);
    }
  }
  applying_ = false;
}

// The emblem and the bullets: small neutral pictures drawn on the face colour.
void Win32StatusView::DrawPicture(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT r = item.rcItem;
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
  if (item.CtlID == kIdImage1) {
    SetDCPenColor(dc, RGB(0, 64, 128));
    SetDCBrushColor(dc, RGB(0, 96, 160));
    RoundRect(dc, r.left + 2, r.top + 2, r.right - 2, r.bottom - 2, 10, 10);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    HGDIOBJ oldFont = SelectObject(dc, font_ != nullptr ? font_ : GetStockObject(DEFAULT_GUI_FONT));
    RECT text = r;
    DrawTextW(dc, L"TK", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, oldFont);
  } else {
    SetDCPenColor(dc, RGB(0, 64, 0));
    SetDCBrushColor(dc, RGB(0, 160, 0));
    Ellipse(dc, r.left + 2, r.top + 2, r.right - 2, r.bottom - 2);
  }
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
}

LRESULT CALLBACK Win32StatusView::WindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == kDestroyMessage) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_NCDESTROY) win32::UnregisterLibraryWindow(window);
  auto* view = reinterpret_cast<Win32StatusView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view == nullptr || view->window_ == nullptr) {
    // Detached from its model (or still being created): a close request is
    // refused all the same.
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return view->Handle(message, wParam, lParam);
}

LRESULT Win32StatusView::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // The model's close handler decides (it refuses, so the window stays;
      // a close it allowed would hide the model, and the window with it).
      dialog_.RequestClose();
      return 0;
    case kTextsMessage:
      RefreshTexts();
      return 0;
    case kStateMessage:
      ApplyState();
      return 0;
    case WM_DRAWITEM:
      DrawPicture(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_CTLCOLORSTATIC:
      // The read-only event list keeps the window colour and black text.
      if (reinterpret_cast<HWND>(lParam) == eventList_) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(listBrush_);
      }
      break;
    case WM_SIZE:
      // The user minimised or restored the window: the model follows.
      if (!applying_) {
        applying_ = true;
        if (wParam == SIZE_MINIMIZED)
          dialog_.Minimize();
        else if (wParam == SIZE_RESTORED)
          dialog_.Restore();
        applying_ = false;
      }
      break;
    case WM_MOVE:
      if (!applying_ && !IsIconic(window_)) {
        RECT wr;
        GetWindowRect(window_, &wr);
        applying_ = true;
        dialog_.SetBounds(wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top);
        applying_ = false;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace

std::unique_ptr<StatusView> CreateStatusView(StatusModel& model, const StatusLayout& layout) {
  auto view = std::make_unique<Win32StatusView>(model, layout);
  if (!view->Create()) return nullptr;
  return view;
}

}  // namespace tkdrv::platform
