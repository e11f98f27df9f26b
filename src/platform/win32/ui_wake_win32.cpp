// The synchronised calls on Windows: each dispatcher has a hidden message-only
// window on its UI thread. Posting a call posts a message to it, so the host's
// own message loop (GetMessage/DispatchMessage) runs the call; ProcessMessages
// pumps the library's windows for hosts that have no loop.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/ui_dispatch.h"
#include "platform/win32/library_windows.h"

namespace tkdrv::platform {

namespace win32 {

namespace {
std::mutex g_windowsMutex;
std::vector<HWND>& Windows() {
  static std::vector<HWND> windows;
  return windows;
}
// Pending calls run by the message windows of this thread while it pumps.
thread_local uint32_t t_callsRun = 0;
}  // namespace

HINSTANCE ModuleInstance() {
  static HINSTANCE module = [] {
    HMODULE m = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&ModuleInstance), &m);
    return static_cast<HINSTANCE>(m);
  }();
  return module;
}

void RegisterLibraryWindow(HWND window) {
  std::lock_guard lock(g_windowsMutex);
  Windows().push_back(window);
}

void UnregisterLibraryWindow(HWND window) {
  std::lock_guard lock(g_windowsMutex);
  auto& w = Windows();
  w.erase(std::remove(w.begin(), w.end(), window), w.end());
}

bool OwnsWindow(HWND window) {
  return window != nullptr && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

std::wstring WideFromCp1250(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(1250, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(1250, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

}  // namespace win32

namespace {

constexpr UINT kRunPendingMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"TkdrvSyncWindow";

LRESULT CALLBACK SyncWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunPendingMessage) {
    auto* dispatcher = reinterpret_cast<UiDispatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (dispatcher != nullptr) win32::t_callsRun += dispatcher->RunPending();
    return 0;
  }
  if (message == WM_NCDESTROY) win32::UnregisterLibraryWindow(window);
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterSyncClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = SyncWindowProc;
    wc.hInstance = win32::ModuleInstance();
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

struct UiWaker {
  HWND window = nullptr;
};

UiWaker* CreateUiWaker(UiDispatcher& dispatcher) {
  if (!RegisterSyncClass()) return nullptr;
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                win32::ModuleInstance(), nullptr);
  if (window == nullptr) return nullptr;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dispatcher));
  win32::RegisterLibraryWindow(window);
  return new UiWaker{window};
}

void WakeUiThread(UiWaker* waker) {
  if (waker != nullptr) PostMessageW(waker->window, kRunPendingMessage, 0, 0);
}

int UiWakerFd(const UiWaker*) {
  return -1;
}

void ClearUiWaker(UiWaker*) {}

void DestroyUiWaker(UiWaker* waker) {
  if (waker == nullptr) return;
  // From now on the window runs nothing, even for a message still queued.
  SetWindowLongPtrW(waker->window, GWLP_USERDATA, 0);
  if (win32::OwnsWindow(waker->window)) {
    DestroyWindow(waker->window);
  } else {
    // Only the owning thread can destroy it: its loop closes it.
    PostMessageW(waker->window, WM_CLOSE, 0, 0);
  }
  delete waker;
}

uint32_t PumpLibraryWindows() {
  std::vector<HWND> mine;
  {
    std::lock_guard lock(win32::g_windowsMutex);
    for (HWND w : win32::Windows())
      if (win32::OwnsWindow(w)) mine.push_back(w);
  }
  win32::t_callsRun = 0;
  for (HWND w : mine) {
    MSG msg;
    // A bounded number per window, so that a window that keeps posting to
    // itself cannot hold the caller.
    for (int i = 0; i < 64 && PeekMessageW(&msg, w, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return win32::t_callsRun;
}

}  // namespace tkdrv::platform
