// X11 backend: the default window procedure (hit test, caption move, Alt+F4 and the system
// commands, close, paint, activation, cancel mode) and the caption move: the window manager's
// own move when one runs, else our move loop on a pointer grab.
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>

#include "x11_backend.h"

namespace plat {
namespace x11 {
namespace {

// Own move loop for when no window manager runs: the pointer is grabbed and the window follows
// the drag exactly until the button goes up. It waits in the same poll() as the main loop and
// ends early when the grab is lost (the release then never comes), when a signal arrives (left
// in the pipe for the main loop) or when a handler destroys or hides the window.
void RunOwnMoveLoop(WindowRecord* top, Point start) {
  if (XGrabPointer(state.display, top->xid, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                   GrabModeAsync, None, None, CurrentTime) != GrabSuccess)
    return;
  const uint32_t top_id = top->id;
  // The drag is followed in root pixels (the pointer's), the window placed at the logical
  // position nearest to where that puts it.
  const Point p0 = top->device_pos, start_px{Dev(start.x), Dev(start.y)};
  const auto move_to = [&](int x, int y) {
    const auto to_int = [](long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2)); };
    SetWindowPos(HandleOf(top_id), nullptr,
                 scaling::ToLogicalRound(to_int(static_cast<long long>(p0.x) + x - start_px.x), state.scale),
                 scaling::ToLogicalRound(to_int(static_cast<long long>(p0.y) + y - start_px.y), state.scale), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  bool done = false;
  while (!done) {
    while (!done && XPending(state.display)) {
      XEvent ev;
      XNextEvent(state.display, &ev);
      switch (ev.type) {
        case MotionNotify:
          if (!(ev.xmotion.state & Button1Mask)) {
            done = true;  // released where we could not see it
            break;
          }
          move_to(ev.xmotion.x_root, ev.xmotion.y_root);
          break;
        case ButtonRelease:
          move_to(ev.xbutton.x_root, ev.xbutton.y_root);
          done = true;
          break;
        case EnterNotify:
        case LeaveNotify:
          if (ev.xcrossing.mode == NotifyUngrab) done = true;  // the grab is gone
          HandleEvent(ev);
          break;
        case UnmapNotify:
        case DestroyNotify:
          if (ev.xany.window == top->xid) done = true;
          HandleEvent(ev);
          break;
        default:
          HandleEvent(ev);
          break;
      }
      if (!RecordById(top_id)) return;  // destroyed by a handler: its grab went with it
    }
    if (done || state.end_session) break;
    if (WaitForXOrSignal() == Wakeup::kSignal) break;
  }
  XUngrabPointer(state.display, CurrentTime);
  XFlush(state.display);
}

}  // namespace

void StartCaptionMove(WindowRecord* w, Point screen_point) {
  WindowRecord* top = TopLevelOf(w);
  if (!top || top->zoomed) return;
  // A quick click may have ended before we got here: then there is nothing to drag.
  ::Window r, c;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  if (!XQueryPointer(state.display, state.root, &r, &c, &rx, &ry, &wx, &wy, &mask) || !(mask & Button1Mask))
    return;
  XEvent peek;
  if (XCheckTypedEvent(state.display, ButtonRelease, &peek)) {
    XPutBackEvent(state.display, &peek);
    return;
  }
  if (WindowManagerRunning()) {
    XUngrabPointer(state.display, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = top->xid;
    ev.xclient.message_type = state.atoms.net_wm_moveresize;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = Dev(screen_point.x);  // root pixels
    ev.xclient.data.l[1] = Dev(screen_point.y);
    ev.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
    ev.xclient.data.l[3] = Button1;
    ev.xclient.data.l[4] = 1;  // a normal application asks
    XSendEvent(state.display, state.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(state.display);
  } else {
    RunOwnMoveLoop(top, screen_point);
  }
}

}  // namespace x11

using namespace x11;

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCHITTEST: {
      Rect r;
      GetWindowRect(hwnd, &r);
      return r.Contains(Point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) ? HTCLIENT : HTNOWHERE;
    }
    case WM_NCLBUTTONDOWN:
      if (wparam == static_cast<WPARAM>(HTCAPTION))
        StartCaptionMove(w, Point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level, as the system menu's Close would.
      if (wparam == static_cast<WPARAM>(VK_F4) && (lparam & (LPARAM{1} << 29)) && !(lparam & (LPARAM{1} << 30)))
        if (WindowRecord* top = TopLevelOf(w)) PostMessage(HandleOf(top->id), WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      switch (wparam & 0xFFF0) {
        case SC_CLOSE: return SendMessage(hwnd, WM_CLOSE, 0, 0);
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        default: return 0;
      }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return 1;
    case WM_PAINT: {
      PaintStruct ps;
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && w->IsTopLevel()) {
        WindowRecord* f = RecordById(w->saved_focus);
        SetFocus(f && TopLevelOf(f) == w && IsShownWithAncestors(f) ? HandleOf(f->id) : hwnd);
      }
      return 0;
    case WM_CANCELMODE:
      if (state.capture == w->id) ReleaseCapture();
      return 0;
    default:
      return 0;
  }
}

}  // namespace plat
