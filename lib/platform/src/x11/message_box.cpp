// X11 backend: the modal message box: our own dialog window (owned, centred on its owner, marked
// modal for the window manager, its text readable in _LAUNCHER_MESSAGE_TEXT), run in a nested
// message loop while every other window of the program is disabled.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "message_box_window.h"
#include "modal.h"
#include "x11_backend.h"

namespace plat {

using namespace x11;

namespace {

struct WindowCalls {
  static bool IsVisible(HWND h) { return IsWindowVisible(h); }
  static bool IsEnabled(HWND h) { return IsWindowEnabled(h); }
  static bool Exists(HWND h) { return IsWindow(h); }
  static void Enable(HWND h, bool on) { EnableWindow(h, on ? 1 : 0); }
};

}  // namespace

int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT) {
  if (!IsInitialized()) return IDOK;
  MessageBoxWindow box(Utf8ToUtf16(text), Font::Create(FontRequest{"MS Sans Serif", -11}));
  box.Layout();
  HWND top_owner = owner ? GetAncestorRoot(owner) : nullptr;
  const Rect monitor = GetPrimaryMonitorRect();
  int x = monitor.left + (monitor.Width() - box.width) / 2, y = monitor.top + (monitor.Height() - box.height) / 2;
  Rect orect;
  if (top_owner && IsWindowVisible(top_owner) && GetWindowRect(top_owner, &orect) && !orect.Empty()) {
    x = orect.left + (orect.Width() - box.width) / 2;
    y = orect.top + (orect.Height() - box.height) / 2;
  }
  x = std::max(monitor.left, x);
  y = std::max(monitor.top, y);
  const HWND prev_focus = GetFocus();
  auto modal = std::make_optional<DisabledWhileModal<HWND, WindowCalls>>(GetTopLevelWindows());
  CreateParams p;
  p.class_name = "#32770";
  p.text = std::string(caption);
  p.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
  p.ex_style = WS_EX_DLGMODALFRAME;
  p.rect = Rect{x, y, x + box.width, y + box.height};
  p.owner = top_owner;
  p.proc = &box;
  HWND hwnd = CreateWindowEx(p);
  bool quit = false;
  int quit_code = 0;
  if (hwnd) {
    SetUtf8Property(hwnd, "_LAUNCHER_MESSAGE_TEXT", text);
    MarkModalDialog(hwnd);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetFocus(hwnd);
    MSG m;
    while (!box.done && IsWindow(hwnd) && !EndSessionRequested()) {
      if (!GetMessage(&m)) {
        quit = true;
        quit_code = static_cast<int>(m.wParam);
        break;
      }
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  }
  modal.reset();  // before the box goes, so that the focus can return to its owner
  if (hwnd && IsWindow(hwnd)) {
    SetWindowProc(hwnd, nullptr);
    DestroyWindow(hwnd);
  }
  if (prev_focus && IsWindow(prev_focus) && IsWindowVisible(prev_focus)) SetFocus(prev_focus);
  if (quit) PostQuitMessage(quit_code);  // the outer loop must see the quit too
  return IDOK;
}

}  // namespace plat
