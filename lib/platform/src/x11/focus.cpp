// X11 backend: activation of top-levels (WM_ACTIVATE), the keyboard focus among a top-level's
// windows (WM_SETFOCUS/WM_KILLFOCUS, remembered per top-level) and pointer capture.
#include <X11/Xlib.h>

#include "x11_backend.h"

namespace plat {
namespace x11 {

void SendFocusChange(uint32_t old_id, uint32_t new_id) {
  if (old_id && RecordById(old_id))
    SendMessage(HandleOf(old_id), WM_KILLFOCUS, reinterpret_cast<WPARAM>(HandleOf(new_id)), 0);
  if (new_id && RecordById(new_id) && state.focus == new_id)
    SendMessage(HandleOf(new_id), WM_SETFOCUS, reinterpret_cast<WPARAM>(HandleOf(old_id)), 0);
}

void CancelCapture() {
  if (!state.capture) return;
  const uint32_t c = state.capture;
  SendMessage(HandleOf(c), WM_CANCELMODE, 0, 0);
  if (state.capture == c) ReleaseCapture();
}

namespace {

// The active top-level stops being active: it remembers its focused window, which loses the
// focus, then hears WM_ACTIVATE(WA_INACTIVE).
void EndActivation(WindowRecord* top) {
  top->saved_focus = state.focus;
  const uint32_t f = state.focus;
  state.focus = 0;
  SendFocusChange(f, 0);
  state.active = 0;
  SendMessage(HandleOf(top->id), WM_ACTIVATE, WA_INACTIVE, 0);
}

}  // namespace

void Activate(WindowRecord* top) {
  if (state.active == top->id) return;
  if (WindowRecord* old = RecordById(state.active)) EndActivation(old);
  state.active = top->id;
  SendMessage(HandleOf(top->id), WM_ACTIVATE, WA_ACTIVE, 0);
}

void Deactivate(WindowRecord* top) {
  if (state.active != top->id) return;
  CancelCapture();
  EndActivation(top);
}

void TakeXFocus(WindowRecord* top) {
  if (!top->mapped) {
    top->activate_on_map = true;
    return;
  }
  XSetInputFocus(state.display, top->xid, RevertToParent, CurrentTime);
}

}  // namespace x11

using namespace x11;

HWND SetFocus(HWND hwnd) {
  const HWND old = HandleOf(state.focus);
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return old;
  if (state.focus == w->id) return old;
  WindowRecord* top = TopLevelOf(w);
  if (!top) return old;
  if (state.active != top->id) {
    Activate(top);  // sends the activation; its default may already move the focus
    TakeXFocus(top);  // now, or as soon as the window is mapped
  }
  const uint32_t prev = state.focus;
  if (prev == w->id) return old;
  state.focus = w->id;
  top->saved_focus = w->id;
  SendFocusChange(prev, w->id);
  return old;
}

HWND GetFocus() { return HandleOf(state.focus); }
HWND GetActiveWindow() { return HandleOf(state.active); }

HWND SetCapture(HWND hwnd) {
  const HWND old = HandleOf(state.capture);
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return old;
  // A grab the server refuses (another client holds one, the window is not viewable) is no
  // capture: the old one, if any, stays, and the window gets no capture messages.
  if (XGrabPointer(state.display, w->xid, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime) != GrabSuccess)
    return old;
  state.capture = w->id;
  if (old && IdOf(old) != w->id) SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  if (!state.capture) return 1;
  const uint32_t c = state.capture;
  state.capture = 0;
  if (state.display) {
    XUngrabPointer(state.display, CurrentTime);
    XFlush(state.display);
  }
  if (RecordById(c)) SendMessage(HandleOf(c), WM_CAPTURECHANGED, 0, 0);
  return 1;
}

HWND GetCapture() { return HandleOf(state.capture); }

}  // namespace plat
