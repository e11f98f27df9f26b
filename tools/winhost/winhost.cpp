// winhost: a small Windows host for tkdrv.dll, as a process-control host
// would use it: LoadLibrary, GetProcAddress by the plain export names, the
// __stdcall interface of tkdrv.h, a message loop on the thread that called
// Init. It drives the end-to-end test under Wine and the screenshot of the
// status window.
//
//   winhost [options] PARAMFILE
//     --dll PATH            the driver (default: tkdrv.dll beside winhost.exe)
//     --name NAME           the driver's name in the host (default TKWIN)
//     --bi CH=V             expect binary input channel CH to read V (0/1)
//     --ai CH=V             expect analog input channel CH to read V (±0.01)
//     --wait SECONDS        how long the expected values may take (default 20)
//     --bo CH=V             then write V to binary output channel CH
//     --loop-only SECONDS   then run only the message loop (no export calls) and
//                           expect the driver thread's event lines and status
//                           texts to reach the status window through it
//     --show                show the status window (DriverProc 1) at LEFT,TOP
//     --at LEFT,TOP         where --show puts the window (default 20,20)
//     --hold SECONDS        at the end keep the window up (message loop only)
//
// Prints what it sees; exits 0 when every expectation held, 1 otherwise.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tkdrv/tkdrv.h"

namespace {

// The exports, as a host finds them.
struct Driver {
  int32_t(TKDRV_CALL* Version)();
  uint8_t(TKDRV_CALL* Check)();
  int32_t(TKDRV_CALL* GetDriverInfo)(int32_t, char*);
  void*(TKDRV_CALL* MakeDriver)();
  void(TKDRV_CALL* DisposeDriver)(void*);
  uint8_t(TKDRV_CALL* Init)(void*, int32_t, const char*, void*, char*, uint32_t, void*, uint32_t,
                            uint32_t);
  void(TKDRV_CALL* Done)(void*);
  uint8_t(TKDRV_CALL* BufferInfo)(void*, uint32_t, uint8_t, uint32_t);
  void(TKDRV_CALL* SetBufferAddr)(void*, uint32_t, void*);
  void(TKDRV_CALL* DriverProc)(void*, uint32_t, int32_t, int32_t, int32_t, int32_t);
  void(TKDRV_CALL* QueryProc)(void*, uint32_t, const char*, void*, TkQueryReply*);
  void(TKDRV_CALL* GetInput)(void*, uint32_t, TkValueRecord*);
  void(TKDRV_CALL* InputRequest)(void*, uint32_t);
  void(TKDRV_CALL* InputRequestCompleted)(void*);
  uint8_t(TKDRV_CALL* InputFinalized)(void*, void*, int32_t*);
  void(TKDRV_CALL* OutputRequest)(void*, uint32_t, uint32_t, uint64_t);
  void(TKDRV_CALL* OutputRequestCompleted)(void*);
  uint8_t(TKDRV_CALL* OutputFinalized)(void*, void*, int32_t*);
  uint32_t(TKDRV_CALL* GetStatusText)(void*, uint32_t, char*, uint32_t);
};

template <class F>
bool Find(HMODULE dll, const char* name, F& f) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  if (f == nullptr) std::printf("missing export: %s\n", name);
  return f != nullptr;
}

bool Load(HMODULE dll, Driver& d) {
  bool ok = true;
  ok &= Find(dll, "Version", d.Version);
  ok &= Find(dll, "Check", d.Check);
  ok &= Find(dll, "GetDriverInfo", d.GetDriverInfo);
  ok &= Find(dll, "MakeDriver", d.MakeDriver);
  ok &= Find(dll, "DisposeDriver", d.DisposeDriver);
  ok &= Find(dll, "Init", d.Init);
  ok &= Find(dll, "Done", d.Done);
  ok &= Find(dll, "BufferInfo", d.BufferInfo);
  ok &= Find(dll, "SetBufferAddr", d.SetBufferAddr);
  ok &= Find(dll, "DriverProc", d.DriverProc);
  ok &= Find(dll, "QueryProc", d.QueryProc);
  ok &= Find(dll, "GetInput", d.GetInput);
  ok &= Find(dll, "InputRequest", d.InputRequest);
  ok &= Find(dll, "InputRequestCompleted", d.InputRequestCompleted);
  ok &= Find(dll, "InputFinalized", d.InputFinalized);
  ok &= Find(dll, "OutputRequest", d.OutputRequest);
  ok &= Find(dll, "OutputRequestCompleted", d.OutputRequestCompleted);
  ok &= Find(dll, "OutputFinalized", d.OutputFinalized);
  ok &= Find(dll, "GetStatusText", d.GetStatusText);
  return ok;
}

struct Expectation {
  uint32_t channel;
  double value;
  bool analog;
};

bool ParsePair(const char* text, uint32_t& channel, double& value) {
  char* end = nullptr;
  channel = static_cast<uint32_t>(std::strtoul(text, &end, 10));
  if (end == text || *end != '=') return false;
  const char* v = end + 1;
  value = std::strtod(v, &end);
  return end != v && *end == '\0';
}

// Runs the thread's message loop for the given time, calling nothing of the driver.
void RunMessageLoop(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

double ReadValue(const Driver& d, void* inst, const Expectation& e) {
  TkValueRecord r{};
  r.type = e.analog ? TK_TYPE_DOUBLE : TK_TYPE_BOOL;
  d.GetInput(inst, e.channel, &r);
  if (e.analog) {
    double v;
    std::memcpy(&v, r.value, sizeof v);
    return v;
  }
  return r.value[0];
}

// The status window of this process, found as any program would find it.
struct WindowTexts {
  HWND window = nullptr;
  std::wstring caption, events, packets;
};

BOOL CALLBACK FindOwnWindow(HWND window, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t cls[64];
  GetClassNameW(window, cls, 64);
  if (pid == GetCurrentProcessId() && std::wcscmp(cls, L"TkdrvStatusWindow") == 0) {
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
  }
  return TRUE;
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

WindowTexts ReadWindow() {
  WindowTexts t;
  EnumWindows(FindOwnWindow, reinterpret_cast<LPARAM>(&t.window));
  if (t.window == nullptr) return t;
  t.caption = TextOf(t.window);
  for (HWND c = GetWindow(t.window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, t.window, reinterpret_cast<POINT*>(&r), 2);
    if (r.left == 8 && r.top == 45) t.events = TextOf(c);          // EventList
    if (r.left == 32 && r.top == 184 + 64) t.packets = TextOf(c);  // LabelPacket
  }
  return t;
}

void PrintWide(const char* label, const std::wstring& text) {
  // As UTF-8, for the log of the test.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  for (char& c : out)
    if (c == '\r') c = ' ';
  std::printf("%s: %s\n", label, out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  std::string dllPath, paramFile, name = "TKWIN";
  std::vector<Expectation> expect;
  std::vector<std::pair<uint32_t, double>> writes;
  double waitSeconds = 20, loopOnly = 0, hold = 0;
  bool show = false;
  int left = 20, top = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::printf("winhost: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    uint32_t ch;
    double v;
    if (a == "--dll") {
      dllPath = next();
    } else if (a == "--name") {
      name = next();
    } else if (a == "--bi" || a == "--ai") {
      if (!ParsePair(next(), ch, v)) return 2;
      expect.push_back({ch, v, a == "--ai"});
    } else if (a == "--bo") {
      if (!ParsePair(next(), ch, v)) return 2;
      writes.emplace_back(ch, v);
    } else if (a == "--wait") {
      waitSeconds = std::atof(next());
    } else if (a == "--loop-only") {
      loopOnly = std::atof(next());
    } else if (a == "--hold") {
      hold = std::atof(next());
    } else if (a == "--show") {
      show = true;
    } else if (a == "--at") {
      if (std::sscanf(next(), "%d,%d", &left, &top) != 2) return 2;
    } else if (!a.empty() && a[0] != '-' && paramFile.empty()) {
      paramFile = a;
    } else {
      std::printf("winhost: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (paramFile.empty()) {
    std::printf("usage: winhost [options] PARAMFILE\n");
    return 2;
  }
  {
    // The driver resolves a relative path against the host directory; on the
    // command line it means the working directory.
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(paramFile.c_str(), MAX_PATH, full, nullptr);
    if (n > 0 && n < MAX_PATH) paramFile = full;
  }
  if (dllPath.empty()) {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir(self, n);
    dllPath = dir.substr(0, dir.find_last_of("\\/") + 1) + "tkdrv.dll";
  }

  HMODULE dll = LoadLibraryA(dllPath.c_str());
  if (dll == nullptr) {
    std::printf("cannot load %s (error %lu)\n", dllPath.c_str(), GetLastError());
    return 1;
  }
  Driver d{};
  if (!Load(dll, d)) return 1;
  char info[256] = {};
  d.GetDriverInfo(0, info);
  std::printf("Version %ld, Check %u, GetDriverInfo \"%s\"\n", static_cast<long>(d.Version()),
              d.Check(), info);

  bool ok = true;
  void* inst = d.MakeDriver();
  char nameAndError[256] = {};
  std::snprintf(nameAndError, sizeof nameAndError, "%s", name.c_str());
  const uint8_t init =
      d.Init(inst, 255, paramFile.c_str(), nullptr, nameAndError, 5, nullptr, 0, 0);
  std::printf("Init %u%s%s\n", init, init ? "" : ": ", init ? "" : nameAndError);
  if (!init) ok = false;
  if (show) {
    d.DriverProc(inst, 1, 0, 0, 0, 0);
    RECT r{0, 0, 0, 0};
    WindowTexts t = ReadWindow();
    if (t.window != nullptr) GetWindowRect(t.window, &r);
    d.DriverProc(inst, 5, left, top, r.right - r.left, r.bottom - r.top);
    if (t.window != nullptr) GetWindowRect(t.window, &r);
    std::printf("window at %ld,%ld size %ldx%ld\n", r.left, r.top, r.right - r.left,
                r.bottom - r.top);
  }

  // The values of the simulated stations, read as a polling host reads them.
  if (init && !expect.empty()) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(waitSeconds * 1000);
    bool all = false;
    while (!all && GetTickCount64() < deadline) {
      RunMessageLoop(100);
      all = true;
      for (const Expectation& e : expect) {
        const double v = ReadValue(d, inst, e);
        if (e.analog ? std::fabs(v - e.value) > 0.01 : v != e.value) all = false;
      }
    }
    for (const Expectation& e : expect) {
      const double v = ReadValue(d, inst, e);
      const bool match = e.analog ? std::fabs(v - e.value) <= 0.01 : v == e.value;
      std::printf("%s %u = %g (expected %g)%s\n", e.analog ? "AI" : "BI", e.channel, v, e.value,
                  match ? "" : "  MISMATCH");
      if (!match) ok = false;
    }
  }

  for (const auto& [channel, value] : writes) {
    d.OutputRequest(inst, channel, TK_TYPE_BOOL, value != 0 ? 1u : 0u);
    std::printf("BO %u := %g\n", channel, value);
  }

  // The driver thread's synchronised calls through the host's own loop.
  if (init && loopOnly > 0) {
    const WindowTexts before = ReadWindow();
    if (before.window == nullptr) {
      std::printf("no status window found\n");
      ok = false;
    } else {
      RunMessageLoop(static_cast<DWORD>(loopOnly * 1000));
      const WindowTexts after = ReadWindow();
      PrintWide("caption", after.caption);
      PrintWide("packets before", before.packets);
      PrintWide("packets after", after.packets);
      PrintWide("events after", after.events);
      const bool newLines =
          after.events != before.events && after.events.find(L"<<<--") != std::wstring::npos;
      const bool newStatus = after.packets != before.packets;
      std::printf("message loop only: event list %s, status texts %s\n",
                  newLines ? "updated" : "NOT updated", newStatus ? "updated" : "NOT updated");
      if (!newLines || !newStatus) ok = false;
    }
  }

  if (hold > 0) RunMessageLoop(static_cast<DWORD>(hold * 1000));

  char text[1024];
  d.GetStatusText(inst, 10, text, sizeof text);
  d.Done(inst);
  d.DisposeDriver(inst);
  FreeLibrary(dll);
  std::printf("%s\n", ok ? "winhost: OK" : "winhost: FAILED");
  return ok ? 0 : 1;
}
