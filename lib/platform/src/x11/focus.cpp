// X11 backend: activation of top-levels (WM_ACTIVATE), the keyboard focus among a top-level's
// windows (WM_SETFOCUS/WM_KILLFOCUS, remembered per top-level), the X keyboard focus and the
// window manager's part in it (WM_TAKE_FOCUS, _NET_ACTIVE_WINDOW, user times), and pointer
// capture.
//
// The X focus of the windows the application window owns stays on the application window
// itself, the one the taskbar shows: panels decide between activating and minimising an
// entry by whether its own window is the active one, as Windows' taskbar does for an owner and
// the windows it owns. The owned windows ask for WM_TAKE_FOCUS instead of the focus (their
// input hint is false); the program activates them itself, and keys reach the focused control
// whichever of its windows X delivers them to.
#include <X11/Xatom.h>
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
  state.last_active = top->id;
  SendMessage(HandleOf(top->id), WM_ACTIVATE, WA_INACTIVE, 0);
}

bool CanBeActive(WindowRecord* w) { return w && w->IsTopLevel() && IsShownWithAncestors(w) && !w->iconic; }

// While a modal window is up the others are disabled: activating one of them activates the
// enabled window of the program instead, as Windows does for a click on a disabled owner.
WindowRecord* EnabledStandIn(WindowRecord* w) {
  if (w->enabled) return w;
  for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it) {
    WindowRecord* o = it->second.get();
    if (o != w && o->enabled && CanBeActive(o) && !o->zero_size && FocusHolderOf(o) == FocusHolderOf(w)) return o;
  }
  return w;
}

// The top-level the program makes active once X has given the focus to `holder`: the window
// the window manager asked for, else the one active already or last, else the holder itself.
WindowRecord* ActivationTarget(WindowRecord* holder) {
  WindowRecord* const candidates[] = {RecordById(state.pending_activation), RecordById(state.active),
                                      RecordById(state.last_active)};
  state.pending_activation = 0;
  for (WindowRecord* c : candidates)
    if (CanBeActive(c) && FocusHolderOf(c) == holder) return EnabledStandIn(c);
  return EnabledStandIn(holder);
}

// Asks the window manager to activate the window, as a program asks (source 1) with the time
// of the user's latest activity.
void RequestActivation(WindowRecord* top) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = top->xid;
  ev.xclient.message_type = state.atoms.net_active_window;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 1;
  ev.xclient.data.l[1] = static_cast<long>(state.user_time);
  WindowRecord* current = RecordById(state.x_focus);
  ev.xclient.data.l[2] = current ? static_cast<long>(current->xid) : 0;
  XSendEvent(state.display, state.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

void SetUserTimeProperty(WindowRecord* w, unsigned long time) {
  long value = static_cast<long>(time);
  XChangeProperty(state.display, w->xid, state.atoms.net_wm_user_time, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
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

WindowRecord* FocusHolderOf(WindowRecord* top) {
  if (top && top->focus_via_leader) {
    WindowRecord* leader = RecordById(state.group_leader);
    if (leader && leader != top && IsShownWithAncestors(leader) && !leader->iconic) return leader;
  }
  return top;
}

void TakeXFocus(WindowRecord* top) {
  WindowRecord* holder = FocusHolderOf(top);
  if (!holder) return;
  // Once the holder has the X focus, this is the window the program activates.
  state.pending_activation = top->id;
  if (state.x_focus == holder->id) {  // keys reach the program already
    Activate(ActivationTarget(holder));
    return;
  }
  if (WindowManagerRunning()) {
    // A window being mapped is focused by the window manager's own rules (it compares the
    // window's user time with the user's activity elsewhere); asking as well would only have
    // a refusal marked as a demand for attention.
    if (top->mapped) RequestActivation(top);
    return;
  }
  if (!holder->mapped) {
    holder->activate_on_map = true;
    return;
  }
  XSetInputFocus(state.display, holder->xid, RevertToParent, CurrentTime);
}

void HandleFocusIn(WindowRecord* w) {
  state.x_focus = w->id;
  Activate(ActivationTarget(w));
}

void HandleFocusOut(WindowRecord* w) {
  if (state.x_focus == w->id) state.x_focus = 0;
  WindowRecord* active = RecordById(state.active);
  if (active && (active == w || FocusHolderOf(active) == w)) Deactivate(active);
}

void HandleTakeFocus(WindowRecord* w, unsigned long time) {
  // The window manager wants this window focused (a click on it, Alt+Tab, a new window): its
  // holder takes the X focus, and the program activates the window itself.
  WindowRecord* holder = FocusHolderOf(w);
  if (!holder) return;
  state.pending_activation = w->id;
  XSetInputFocus(state.display, holder->xid, RevertToParent, time);
  // X reports no change when the holder has the focus already.
  if (state.x_focus == holder->id) Activate(ActivationTarget(holder));
}

void NoteUserTime(WindowRecord* w, unsigned long time) {
  if (!w || time == 0 || time == state.user_time) return;
  state.user_time = time;
  // On the window that holds the focus, which the window manager compares with the user time of
  // windows that other programs map, and on the top-level that was pressed.
  WindowRecord* top = TopLevelOf(w);
  WindowRecord* holder = FocusHolderOf(top);
  if (holder) SetUserTimeProperty(holder, time);
  if (top && top != holder) SetUserTimeProperty(top, time);
}

void SetUserTimeForShow(WindowRecord* top, bool activate) {
  const bool leader = top->id == state.group_leader;
  if (!activate && !leader) {
    SetUserTimeProperty(top, 0);  // shown without activation: not focused on map
  } else if (state.user_time != 0) {
    SetUserTimeProperty(top, state.user_time);
  } else {
    XDeleteProperty(state.display, top->xid, state.atoms.net_wm_user_time);
  }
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
