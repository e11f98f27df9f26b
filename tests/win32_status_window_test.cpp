// The status window on Windows (under Wine with a display): the real window
// that mirrors the model, with the controls, texts and fonts of the model; it
// refuses the close and follows the model's state, and the user's minimising
// and moving go back to the model.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "base/win1250.h"
#include "platform/platform.h"
#include "platform/ui_dispatch.h"
#include "ui/status_window.h"

namespace tkdrv {
namespace {

struct Child {
  HWND window;
  std::wstring cls;
  std::wstring text;
  RECT rect;  // in the parent's client coordinates
};

std::wstring TextOf(HWND window) {
  wchar_t buffer[4096];
  int n = GetWindowTextW(window, buffer, 4096);
  return std::wstring(buffer, n > 0 ? n : 0);
}

std::vector<Child> Children(HWND parent) {
  std::vector<Child> children;
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    Child child{c, {}, TextOf(c), {}};
    wchar_t cls[64];
    child.cls.assign(cls, GetClassNameW(c, cls, 64));
    GetWindowRect(c, &child.rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&child.rect), 2);
    children.push_back(child);
  }
  return children;
}

const Child* At(const std::vector<Child>& children, int left, int top) {
  for (const Child& c : children)
    if (c.rect.left == left && c.rect.top == top) return &c;
  return nullptr;
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

HWND WindowOf(const TDrvDialog& dialog) {
  return dialog.View() == nullptr ? nullptr : static_cast<HWND>(dialog.View()->NativeHandle());
}

TEST(Win32StatusWindow, ControlsPositionsFontsAndTexts) {
  TDrvDialog dialog;
  HWND window = WindowOf(dialog);
  ASSERT_NE(window, nullptr) << "no window: is a display set (Xvfb)?";
  EXPECT_FALSE(IsWindowVisible(window));  // created hidden
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 337);
  EXPECT_EQ(client.bottom, 301);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);  // fixed single border
  // The model's bounds are the real window's.
  RECT wr;
  GetWindowRect(window, &wr);
  const DialogBounds b = dialog.Bounds();
  EXPECT_EQ(b.Left, wr.left);
  EXPECT_EQ(b.Top, wr.top);
  EXPECT_EQ(b.Width, wr.right - wr.left);
  EXPECT_EQ(b.Height, wr.bottom - wr.top);
  // Centred on the screen.
  EXPECT_LE(std::abs(wr.left * 2 + (wr.right - wr.left) - GetSystemMetrics(SM_CXSCREEN)), 1);

  EXPECT_EQ(TextOf(window), L"TK Driver");
  const auto children = Children(window);
  struct Expected {
    int left, top, width, height;
    const wchar_t* cls;
    const wchar_t* text;
  };
  const Expected expected[] = {
      {251, 2, 80, 37, L"Static", L""},
      {8, 8, -1, -1, L"Static", L"Název:"},
      {8, 24, -1, -1, L"Static", L"Verze:"},
      {8, 45, 321, 137, L"Edit", L"EventList"},
      {8, 184, 321, 113, L"Button", L"Stav ovladače"},
      {8 + 24, 184 + 16, -1, -1, L"Static", L"LabelCOM"},
      {8 + 24, 184 + 32, -1, -1, L"Static", L"Interval hlavního threadu: "},
      {8 + 24, 184 + 48, -1, -1, L"Static", L"Nevyřízených požadavků:"},
      {8 + 24, 184 + 64, -1, -1, L"Static", L"Komunikačních zpráv:"},
      {8 + 24, 184 + 80, -1, -1, L"Static", L"Log:"},
      {8 + 24, 184 + 96, -1, -1, L"Static", L"LabelMem"},
  };
  for (const Expected& e : expected) {
    const Child* c = At(children, e.left, e.top);
    ASSERT_NE(c, nullptr) << e.left << "," << e.top;
    EXPECT_EQ(_wcsicmp(c->cls.c_str(), e.cls), 0) << e.left << "," << e.top;
    EXPECT_EQ(c->text, e.text) << e.left << "," << e.top;
    if (e.width >= 0) {
      EXPECT_EQ(c->rect.right - c->rect.left, e.width);
      EXPECT_EQ(c->rect.bottom - c->rect.top, e.height);
    }
  }
  for (int i = 0; i < 6; ++i) {  // the bullets, 12 × 12
    const Child* c = At(children, 8 + 8, 184 + 17 + 16 * i);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->rect.right - c->rect.left, 12);
    EXPECT_EQ(c->rect.bottom - c->rect.top, 12);
  }
  // The group box lies below its members, which are drawn over it.
  EXPECT_EQ(GetWindow(window, GW_CHILD) != nullptr
                ? GetWindow(GetWindow(window, GW_CHILD), GW_HWNDLAST)
                : nullptr,
            At(children, 8, 184)->window);
  // Fonts: MS Sans Serif 10 px for the window, Small Fonts 9 px for the list.
  auto fontOf = [](HWND control) {
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    return lf;
  };
  const LOGFONTW list = fontOf(At(children, 8, 45)->window);
  EXPECT_STREQ(list.lfFaceName, L"Small Fonts");
  EXPECT_EQ(list.lfHeight, -9);
  const LOGFONTW label = fontOf(At(children, 8, 8)->window);
  EXPECT_STREQ(label.lfFaceName, L"MS Sans Serif");
  EXPECT_EQ(label.lfHeight, -10);
  // The event list is read-only.
  EXPECT_TRUE(GetWindowLongW(At(children, 8, 45)->window, GWL_STYLE) & ES_READONLY);
}

TEST(Win32StatusWindow, RefusesTheCloseAndFollowsTheModel) {
  TDrvDialog dialog;
  HWND window = WindowOf(dialog);
  ASSERT_NE(window, nullptr);
  dialog.Show();
  EXPECT_TRUE(IsWindowVisible(window));
  // The title-bar button and Alt+F4 send these; the window stays.
  SendMessageW(window, WM_CLOSE, 0, 0);
  SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(dialog.Visible());

  dialog.SetEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(window));
  dialog.SetEnabled(true);
  EXPECT_TRUE(IsWindowEnabled(window));
  dialog.Minimize();
  EXPECT_TRUE(IsIconic(window));
  dialog.Restore();
  EXPECT_FALSE(IsIconic(window));
  dialog.SetBounds(40, 50, 360, 340);
  RECT wr;
  GetWindowRect(window, &wr);
  EXPECT_EQ(wr.left, 40);
  EXPECT_EQ(wr.top, 50);
  EXPECT_EQ(wr.right - wr.left, 360);
  EXPECT_EQ(wr.bottom - wr.top, 340);
  dialog.Hide();
  EXPECT_FALSE(IsWindowVisible(window));

  // The user's own minimising and moving reach the model.
  dialog.Show();
  ShowWindow(window, SW_MINIMIZE);
  EXPECT_TRUE(dialog.Minimized());
  ShowWindow(window, SW_RESTORE);
  EXPECT_FALSE(dialog.Minimized());
  SetWindowPos(window, nullptr, 70, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(dialog.Bounds().Left, 70);
  EXPECT_EQ(dialog.Bounds().Top, 80);
}

TEST(Win32StatusWindow, TextsFromAnotherThreadArriveThroughTheMessageLoop) {
  TDrvDialog dialog;
  HWND window = WindowOf(dialog);
  ASSERT_NE(window, nullptr);
  HWND list = nullptr;
  HWND idle = nullptr;
  for (const Child& c : Children(window)) {
    if (c.rect.left == 8 && c.rect.top == 45) list = c.window;
    if (c.rect.left == 32 && c.rect.top == 216) idle = c.window;
  }
  ASSERT_NE(list, nullptr);
  ASSERT_NE(idle, nullptr);
  // On the window's thread: at once.
  dialog.EventList.Append("Inicializace OK");
  EXPECT_EQ(TextOf(list), L"EventList\r\nInicializace OK");
  // From another thread: posted, shown when the loop runs.
  std::thread([&] {
    dialog.LabelIdle.SetText("Interval hlavního threadu: 10 ms"_cp);
    dialog.EventList.Append("Stanice 1 - BI"_cp);
  }).join();
  EXPECT_EQ(TextOf(idle), L"Interval hlavního threadu: ");
  Pump();
  EXPECT_EQ(TextOf(idle), L"Interval hlavního threadu: 10 ms");
  EXPECT_EQ(TextOf(list), L"EventList\r\nInicializace OK\r\nStanice 1 - BI");
  // ProcessMessages does the same for a host without a loop.
  std::thread([&] { dialog.Caption.SetText("TKHOST: ZELMOR/ZAR485, v.5.016"); }).join();
  platform::ProcessMessages();
  EXPECT_EQ(TextOf(window), L"TKHOST: ZELMOR/ZAR485, v.5.016");
  // The list keeps its last dozen lines.
  for (int i = 0; i < 20; ++i) dialog.EventList.Append("line " + std::to_string(i));
  EXPECT_EQ(TextOf(list).substr(0, 7), L"line 8\r");
}

TEST(Win32StatusWindow, FreeingTheModelDestroysTheWindow) {
  HWND window;
  {
    TDrvDialog dialog;
    window = WindowOf(dialog);
    ASSERT_NE(window, nullptr);
    dialog.Show();
  }
  EXPECT_FALSE(IsWindow(window));
  // Freed on another thread (a host that calls Done elsewhere): the window's
  // own thread destroys it when its loop runs; nothing refers to the model.
  auto* dialog = new TDrvDialog;
  window = WindowOf(*dialog);
  std::thread([&] { delete dialog; }).join();
  EXPECT_TRUE(IsWindow(window));
  Pump();
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace tkdrv
