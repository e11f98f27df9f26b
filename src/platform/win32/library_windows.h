// Windows of the library on the host's UI thread: the hidden message windows
// of the synchronised calls and the status windows. ProcessMessages pumps the
// messages of those of the calling thread, for hosts without a message loop.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tkdrv::platform::win32 {

// The module handle of the library itself (the DLL, or the program it is
// linked into), for registering window classes.
HINSTANCE ModuleInstance();

void RegisterLibraryWindow(HWND window);
void UnregisterLibraryWindow(HWND window);

// True when the calling thread created the window.
bool OwnsWindow(HWND window);

// Windows-1250 bytes -> UTF-16, for the W functions of the window system.
std::wstring WideFromCp1250(std::string_view text);

}  // namespace tkdrv::platform::win32
