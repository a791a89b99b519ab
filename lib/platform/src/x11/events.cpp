// X11 backend: the X event table that turns X events into Windows messages (mouse with hit test,
// double-clicks and capture; exposure; map, configure and window-manager state; protocols), the
// posted-message queue and the pump (GetMessage, PeekMessage, WaitMessage, SendMessage).
#include <array>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "x11_backend.h"

namespace plat {
namespace x11 {

void PostToQueue(const MSG& m) { state.posted.push_back(m); }

MSG MakeMessage(uint32_t id, UINT message, WPARAM w, LPARAM l, Point pt) {
  MSG m;
  m.hwnd = HandleOf(id);
  m.message = message;
  m.wParam = w;
  m.lParam = l;
  m.time = GetTickCount();
  m.pt = pt;
  return m;
}

namespace {

// The MK_ flags of a mouse message: the buttons and modifiers held, from an X event's state.
WPARAM MouseKeys(unsigned state) {
  WPARAM keys = 0;
  if (state & Button1Mask) keys |= MK_LBUTTON;
  if (state & Button2Mask) keys |= MK_MBUTTON;
  if (state & Button3Mask) keys |= MK_RBUTTON;
  if (state & ShiftMask) keys |= MK_SHIFT;
  if (state & ControlMask) keys |= MK_CONTROL;
  return keys;
}

// The message a button event becomes, decided when it is taken from the queue (as Windows does):
// the capture and the hit test are those of that moment, after every earlier message was
// handled. False: the press or release goes nowhere.
bool RouteButton(const XButtonEvent& ev, bool down, MSG* out) {
  WindowRecord* w = RecordOfXWindow(ev.window);
  if (!w) return false;
  const Point spt = LogicalScreenPointIn(w, ev.x_root, ev.y_root);
  static const UINT client_down[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
  static const UINT client_up[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
  static const UINT client_dbl[] = {WM_LBUTTONDBLCLK, WM_MBUTTONDBLCLK, WM_RBUTTONDBLCLK};
  static const UINT nc_down[] = {WM_NCLBUTTONDOWN, WM_NCMBUTTONDOWN, WM_NCRBUTTONDOWN};
  static const UINT nc_up[] = {WM_NCLBUTTONUP, WM_NCMBUTTONUP, WM_NCRBUTTONUP};
  const unsigned b = ev.button - 1;
  WPARAM keys = MouseKeys(ev.state);
  static const WPARAM bit[] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
  if (down) keys |= bit[b]; else keys &= ~bit[b];

  if (WindowRecord* c = RecordById(state.capture)) {
    const Point cp = LogicalClientPoint(c, ev.x_root, ev.y_root);
    *out = MakeMessage(c->id, down ? client_down[b] : client_up[b], keys, MAKELPARAM(cp.x, cp.y), spt);
    return true;
  }
  if (!IsEnabledWithAncestors(w) || !IsEnabledWithAncestors(TopLevelOf(w))) return false;
  const LRESULT hit = SendMessage(HandleOf(w->id), WM_NCHITTEST, 0, MAKELPARAM(spt.x, spt.y));
  if (!RecordById(w->id) || hit == HTNOWHERE || hit == HTTRANSPARENT || hit == HTERROR) return false;
  const bool client = hit == HTCLIENT;
  const Point cp = LogicalClientPoint(w, ev.x_root, ev.y_root);
  if (!down) {
    if (client)
      *out = MakeMessage(w->id, client_up[b], keys, MAKELPARAM(cp.x, cp.y), spt);
    else
      *out = MakeMessage(w->id, nc_up[b], static_cast<WPARAM>(hit), MAKELPARAM(spt.x, spt.y), spt);
    return true;
  }
  const uint32_t now = static_cast<uint32_t>(ev.time);
  const int box = GetSystemMetrics(SM_CXDOUBLECLK) / 2;
  const bool dbl = (w->class_style & CS_DBLCLKS) && state.last_click_window == w->id &&
                   state.last_click_button == ev.button && state.last_click_client == client &&
                   now - state.last_click_time <= 500 && std::abs(spt.x - state.last_click_point.x) <= box &&
                   std::abs(spt.y - state.last_click_point.y) <= box;
  if (dbl) {
    state.last_click_window = 0;  // a third press starts a new pair
  } else {
    state.last_click_window = w->id;
    state.last_click_button = ev.button;
    state.last_click_time = now;
    state.last_click_point = spt;
    state.last_click_client = client;
  }
  if (client)
    *out = MakeMessage(w->id, dbl ? client_dbl[b] : client_down[b], keys, MAKELPARAM(cp.x, cp.y), spt);
  else
    *out = MakeMessage(w->id, dbl && b == 0 ? WM_NCLBUTTONDBLCLK : nc_down[b], static_cast<WPARAM>(hit),
                       MAKELPARAM(spt.x, spt.y), spt);
  return true;
}

// Button events wait in the queue as they came, in order with everything else, and become
// messages when they reach its front: a press that sets the capture then sees its release go
// to the capture even when both were read from the server before the press was handled.
// The event travels inside the queued message: lParam the X window, wParam the modifier state,
// the button and press or release, time and pt as they came.

void HandleButton(XButtonEvent& ev, bool down) {
  if (down) NoteUserTime(RecordOfXWindow(ev.window), ev.time);
  if (ev.button > 3) return;  // wheel and extra buttons are not used
  MSG m = MakeMessage(0, kButtonEvent, (WPARAM{ev.state} << 8) | (WPARAM{ev.button} << 1) | (down ? 1 : 0),
                      static_cast<LPARAM>(ev.window), Point{ev.x_root, ev.y_root});
  m.time = static_cast<uint32_t>(ev.time);
  PostToQueue(m);
}

XButtonEvent QueuedButtonEvent(const MSG& m) {
  XButtonEvent ev{};
  ev.window = static_cast<::Window>(m.lParam);
  ev.state = static_cast<unsigned>(m.wParam >> 8);
  ev.button = static_cast<unsigned>((m.wParam >> 1) & 0x7F);
  ev.time = m.time;
  ev.x_root = m.pt.x;
  ev.y_root = m.pt.y;
  return ev;
}



void HandleMotion(XMotionEvent& ev) {
  WindowRecord* w = RecordById(state.capture);
  if (!w) w = RecordOfXWindow(ev.window);
  if (!w) return;
  if (!state.capture && (!IsEnabledWithAncestors(w) || !IsEnabledWithAncestors(TopLevelOf(w)))) return;
  const Point spt = LogicalScreenPointIn(w, ev.x_root, ev.y_root);
  const Point cp = LogicalClientPoint(w, ev.x_root, ev.y_root);
  const WPARAM keys = MouseKeys(ev.state);
  MSG m = MakeMessage(w->id, WM_MOUSEMOVE, keys, MAKELPARAM(cp.x, cp.y), spt);
  // Moves coalesce, as Windows keeps only the latest one in the queue.
  if (!state.posted.empty() && state.posted.back().message == WM_MOUSEMOVE && state.posted.back().hwnd == m.hwnd)
    state.posted.back() = m;
  else
    PostToQueue(m);
}

// WM_STATE as the window manager set it (IconicState, NormalState), -1 when absent.
long ReadWmState(::Window xid) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long wm_state = -1;
  if (XGetWindowProperty(state.display, xid, state.atoms.wm_state, 0, 2, False, state.atoms.wm_state, &type,
                         &format, &n, &after, &data) == Success &&
      data && format == 32 && n >= 1)
    wm_state = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return wm_state;
}

// Asks the server where a framed top-level is on the screen (a round trip).
void QueryTopLevelPosition(WindowRecord* w) {
  ::Window child;
  int x = 0, y = 0;
  if (XTranslateCoordinates(state.display, w->xid, state.root, 0, 0, &x, &y, &child))
    SetTopLevelDevicePosition(w, x, y);
}

void ForgetExposures(WindowRecord* w) {
  w->exposed = false;
  w->expose_series_open = false;
  for (uint32_t c : w->children)
    if (WindowRecord* cw = RecordById(c)) ForgetExposures(cw);
}

// True when a DestroyNotify of one of the window's ancestors is waiting among the events read:
// the server reports a window's inferiors before the window itself, and the whole tree then
// goes with the ancestor's report.
bool AncestorDestructionQueued(WindowRecord* w) {
  std::vector<::Window> ancestors;
  for (WindowRecord* a = RecordById(w->parent); a; a = RecordById(a->parent)) ancestors.push_back(a->xid);
  if (ancestors.empty()) return false;
  struct Look {
    std::vector<::Window>* ancestors;
    bool found;
  } look{&ancestors, false};
  XEvent unused;
  // The predicate never matches: the queue is only looked through, nothing is taken from it.
  XCheckIfEvent(
      state.display, &unused,
      [](Display*, XEvent* e, XPointer arg) -> Bool {
        auto* l = reinterpret_cast<Look*>(arg);
        if (e->type == DestroyNotify && e->xdestroywindow.event == e->xdestroywindow.window &&
            std::find(l->ancestors->begin(), l->ancestors->end(), e->xdestroywindow.window) != l->ancestors->end())
          l->found = true;
        return False;
      },
      reinterpret_cast<XPointer>(&look));
  return look.found;
}

// Handles the events Xlib holds, after one read of what the server has sent when `read` (a
// read that finds nothing still costs system calls). Handlers that wait for a reply may queue
// more events; they are handled too.
void HandlePendingXEvents(bool read) {
  if (!state.display) return;
  if (read) XEventsQueued(state.display, QueuedAfterFlush);
  else XFlush(state.display);
  while (XEventsQueued(state.display, QueuedAlready) > 0) {
    XEvent ev;
    XNextEvent(state.display, &ev);
    HandleEvent(ev);
  }
}

// A window manager's _NET_WM_PING (or a test's) queues behind the input that came before it and
// is answered when it reaches the front, so that an answer says: everything sent before the ping
// has been handled. Windows message numbers end at 0xFFFF; this one never leaves the queue.
constexpr UINT kAnswerPing = 0x10000;

// Answers the pings and turns the button and key events at the front of the queue into their messages,
// until a message for the program is at the front (or the queue is empty).
void ResolveQueueFront() {
  while (!state.posted.empty()) {
    MSG& front = state.posted.front();
    if (front.message == kButtonEvent) {
      const XButtonEvent ev = QueuedButtonEvent(front);
      const bool down = (front.wParam & 1) != 0;
      MSG routed;
      if (RouteButton(ev, down, &routed)) {
        state.posted.front() = routed;  // the hit test may have posted or destroyed: front again
      } else {
        state.posted.pop_front();
      }
      continue;
    }
    if (front.message == kKeyEvent) {
      MSG routed;
      if (RouteKey(front, &routed)) state.posted.front() = routed;
      else state.posted.pop_front();
      continue;
    }
    if (front.message != kAnswerPing) return;
    const MSG m = front;
    state.posted.pop_front();
    XEvent reply{};
    reply.xclient.type = ClientMessage;
    reply.xclient.window = state.root;
    reply.xclient.message_type = state.atoms.wm_protocols;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = static_cast<long>(state.atoms.net_wm_ping);
    reply.xclient.data.l[1] = static_cast<long>(m.wParam);  // the ping's timestamp
    reply.xclient.data.l[2] = static_cast<long>(m.lParam);  // the window it was sent to
    XSendEvent(state.display, state.root, False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
    XFlush(state.display);
  }
}

// The next message: posted ones first, then WM_QUIT, then paints.
bool TakeNextMessage(MSG* m, bool remove) {
  HandleSignals();
  // What the server sends now queues behind the posted messages anyway: the connection is read
  // when none is left, and always before a paint, so that a paint covers every exposure sent.
  const bool read = state.posted.empty();
  HandlePendingXEvents(read);
  ResolveQueueFront();
  if (!read && state.posted.empty()) {
    HandlePendingXEvents(true);
    ResolveQueueFront();
  }
  if (!state.posted.empty()) {
    *m = state.posted.front();
    if (remove) state.posted.pop_front();
    return true;
  }
  if (state.quit_posted) {
    *m = MakeMessage(0, WM_QUIT, static_cast<WPARAM>(state.quit_code), 0, Point{});
    if (remove) state.quit_posted = false;
    return true;
  }
  return NextPaint(m);
}

}  // namespace

// ---- the X event table ----

namespace {

void OnExpose(XEvent& ev) {
  if (WindowRecord* w = RecordOfXWindow(ev.xexpose.window)) {
    // The logical area that holds every exposed pixel.
    const XExposeEvent& e = ev.xexpose;
    InvalidateInternal(w, Rect{scaling::ToLogicalFloor(e.x, state.scale), scaling::ToLogicalFloor(e.y, state.scale),
                               scaling::ToLogicalCeil(static_cast<long long>(e.x) + e.width, state.scale),
                               scaling::ToLogicalCeil(static_cast<long long>(e.y) + e.height, state.scale)},
                       true);
    // The rectangles of one series may reach us in more than one read: the paint waits
    // for the last, so that one exposure is one paint.
    w->expose_series_open = ev.xexpose.count > 0;
    if (w->mapped && !w->expose_series_open) w->exposed = true;
  }
}

void OnButton(XEvent& ev) { HandleButton(ev.xbutton, ev.type == ButtonPress); }

void OnMotion(XEvent& ev) { HandleMotion(ev.xmotion); }

void OnKey(XEvent& ev) { HandleKey(ev.xkey, ev.type == KeyPress); }

void OnCrossing(XEvent& ev) {
  // Nothing to dispatch, but the idle work (hover tracking) runs after it.
  PostToQueue(MakeMessage(0, WM_NULL, 0, 0, LogicalScreenPoint(ev.xcrossing.x_root, ev.xcrossing.y_root)));
}

void OnFocusIn(XEvent& ev) {
  if (ev.xfocus.detail == NotifyPointer || ev.xfocus.detail == NotifyInferior) return;
  WindowRecord* w = RecordOfXWindow(ev.xfocus.window);
  if (w && w->IsTopLevel()) HandleFocusIn(w);
}

void OnFocusOut(XEvent& ev) {
  if (ev.xfocus.detail == NotifyPointer || ev.xfocus.detail == NotifyInferior) return;
  if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab) return;
  WindowRecord* w = RecordOfXWindow(ev.xfocus.window);
  if (w && w->IsTopLevel()) HandleFocusOut(w);
}

void OnMap(XEvent& ev) {
  WindowRecord* w = RecordOfXWindow(ev.xmap.window);
  if (!w) return;
  w->mapped = true;
  // Under a window manager the map comes before the frame's, which makes the window
  // viewable: the paint waits for the Expose that follows.
  w->exposed = false;
  if (w->IsTopLevel()) {
    // A window straight on the root is where it was put or last configured; only a
    // frame can have moved it without telling.
    if (w->reparented) QueryTopLevelPosition(w);
    if (w->activate_on_map) {
      w->activate_on_map = false;
      XSetInputFocus(state.display, w->xid, RevertToParent, CurrentTime);
    }
    if (!w->zero_size) CompleteStartup(w);
    // On a screen whose default visual is not TrueColor our windows have a colormap of
    // their own, which the screen shows only while it is installed. A window manager
    // installs the focused window's colormap; without one nobody else does.
    if (!w->zero_size && state.own_colormap && !WindowManagerRunning())
      XInstallColormap(state.display, state.own_colormap);
  }
}

void OnUnmap(XEvent& ev) {
  WindowRecord* w = RecordOfXWindow(ev.xunmap.window);
  if (!w) return;
  w->mapped = false;
  // Its windows stay mapped but are no longer viewable: they too wait for the Exposes
  // of the next map.
  ForgetExposures(w);
  if (state.capture && (state.capture == w->id || TopLevelOf(RecordById(state.capture)) == w)) CancelCapture();
}

void OnConfigure(XEvent& ev) {
  WindowRecord* w = RecordOfXWindow(ev.xconfigure.window);
  if (!w || !w->IsTopLevel() || w->zero_size) return;
  if (w->reparented) {
    QueryTopLevelPosition(w);
  } else {
    SetTopLevelDevicePosition(w, ev.xconfigure.x, ev.xconfigure.y);  // already root coordinates
  }
}

void OnDestroy(XEvent& ev) {
  // DestroyWindow drops a window's record before the server reports the destruction: a
  // window of ours that still has one was destroyed by another client.
  const XDestroyWindowEvent& d = ev.xdestroywindow;
  if (d.event != d.window) return;
  WindowRecord* w = RecordOfXWindow(d.window);
  if (w && !AncestorDestructionQueued(w)) DestroyedByAnotherClient(w);
}

void OnReparent(XEvent& ev) {
  if (WindowRecord* w = RecordOfXWindow(ev.xreparent.window)) w->reparented = ev.xreparent.parent != state.root;
}

void OnProperty(XEvent& ev) {
  WindowRecord* w = RecordOfXWindow(ev.xproperty.window);
  if (!w || !w->IsTopLevel() || ev.xproperty.atom != state.atoms.wm_state) return;
  const long st = ev.xproperty.state == PropertyDelete ? -1 : ReadWmState(w->xid);
  if (st == IconicState && !w->iconic) {
    w->iconic = true;
    // A window manager that iconifies a window with its group has iconified the group leader
    // too, though its notice may still be on the way: the program, following, must not ask
    // for that again once the user has already brought the group back.
    WindowRecord* leader = RecordById(state.group_leader);
    if (leader && leader != w && !leader->iconic && ReadWmState(leader->xid) == IconicState) leader->iconic = true;
    SendMessage(HandleOf(w->id), WM_SIZE, SIZE_MINIMIZED, 0);
  } else if (st == NormalState && w->iconic) {
    w->iconic = false;
    SendMessage(HandleOf(w->id), WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->rect.Width(), w->rect.Height()));
  }
}

void OnClientMessage(XEvent& ev) {
  WindowRecord* w = RecordOfXWindow(ev.xclient.window);
  if (!w || ev.xclient.message_type != state.atoms.wm_protocols) return;
  const Atom proto = static_cast<Atom>(ev.xclient.data.l[0]);
  if (proto == state.atoms.wm_delete_window) {
    if (IsEnabledWithAncestors(w)) PostToQueue(MakeMessage(w->id, WM_SYSCOMMAND, SC_CLOSE, 0, Point{}));
  } else if (proto == state.atoms.wm_take_focus) {
    if (w->IsTopLevel()) HandleTakeFocus(w, static_cast<unsigned long>(ev.xclient.data.l[1]));
  } else if (proto == state.atoms.net_wm_ping) {
    PostToQueue(MakeMessage(0, kAnswerPing, static_cast<WPARAM>(ev.xclient.data.l[1]),
                            static_cast<LPARAM>(ev.xclient.data.l[2]), Point{}));
  }
}

using EventHandler = void (*)(XEvent&);

// What each X event does; events with no entry are of no interest.
const std::array<EventHandler, LASTEvent>& EventHandlers() {
  static const std::array<EventHandler, LASTEvent> table = [] {
    std::array<EventHandler, LASTEvent> t{};
    t[Expose] = &OnExpose;
    t[ButtonPress] = &OnButton;
    t[ButtonRelease] = &OnButton;
    t[MotionNotify] = &OnMotion;
    t[KeyPress] = &OnKey;
    t[KeyRelease] = &OnKey;
    t[LeaveNotify] = &OnCrossing;
    t[EnterNotify] = &OnCrossing;
    t[FocusIn] = &OnFocusIn;
    t[FocusOut] = &OnFocusOut;
    t[MapNotify] = &OnMap;
    t[UnmapNotify] = &OnUnmap;
    t[ConfigureNotify] = &OnConfigure;
    t[DestroyNotify] = &OnDestroy;
    t[ReparentNotify] = &OnReparent;
    t[PropertyNotify] = &OnProperty;
    t[ClientMessage] = &OnClientMessage;
    return t;
  }();
  return table;
}

}  // namespace

void HandleEvent(XEvent& ev) {
  state.wm_running = -1;  // the window manager may have come or gone meanwhile
  if (HandleSettingsEvent(ev)) return;
  if (ev.type < 0 || ev.type >= LASTEvent) return;
  if (const EventHandler handler = EventHandlers()[static_cast<size_t>(ev.type)]) handler(ev);
}

Wakeup WaitForXOrSignal() {
  state.wm_running = -1;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({ConnectionNumber(state.display), POLLIN, 0});
    const bool with_pipe = state.signal_pipe[0] >= 0;
    if (with_pipe) fds.push_back({state.signal_pipe[0], POLLIN, 0});
    const size_t fixed = fds.size();
    // No timeout unless a call to the accessibility bus is under way: idle, the program sleeps.
    int timeout_ms = -1;
    AddAccessibilityPollFds(&fds, &timeout_ms);
    const int n = poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;  // a signal: its byte is in the pipe
      // Only ENOMEM can get here: the kernel is short of memory for a moment. Waiting a little
      // before the next try keeps the loop from spinning.
      const timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      continue;
    }
    bool bus = fds.size() > fixed && n == 0;  // a timeout of a call under way
    for (size_t i = fixed; i < fds.size(); ++i) bus = bus || fds[i].revents != 0;
    if (bus) HandleAccessibilityPoll(fds.data() + fixed, fds.size() - fixed);
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      XNoOp(state.display);
      XSync(state.display, False);  // the IO error handler ends the program
    }
    if (with_pipe && fds[1].revents) {
      if (fds[1].revents & POLLNVAL) {
        state.signal_pipe[0] = -1;  // closed under us: no more signals, but no spinning on it
        continue;
      }
      signal_arrived.store(true);  // a byte can come after HandleSignals took the flag
      return Wakeup::kSignal;
    }
    if (fds[0].revents) return Wakeup::kXEvents;
    if (bus) return Wakeup::kAccessibility;
  }
}

}  // namespace x11

using namespace x11;

BOOL GetMessage(MSG* msg) {
  for (;;) {
    if (TakeNextMessage(msg, true)) return msg->message != WM_QUIT;
    WaitMessage();
  }
}

BOOL PeekMessage(MSG* msg, UINT remove) { return TakeNextMessage(msg, (remove & PM_REMOVE) != 0); }

BOOL WaitMessage() {
  if (!state.display) return 0;
  if (!state.posted.empty() || state.quit_posted) return 1;
  MSG m;
  if (NextPaint(&m)) return 1;
  if (XEventsQueued(state.display, QueuedAfterFlush) > 0) return 1;
  // Its round trips may have queued events: the loop takes them before any wait.
  if (StartAccessibilityWhenDue()) return 1;
  WaitForXOrSignal();
  return 1;
}

BOOL TranslateMessage(const MSG* msg) {
  if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && msg->ch) {
    MSG c = *msg;
    c.message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    c.wParam = static_cast<WPARAM>(msg->ch);
    c.ch = 0;
    state.posted.push_front(c);  // the character comes right after its key
    return 1;
  }
  return 0;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg->hwnd) return 0;
  return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (hwnd && !RecordOf(hwnd)) return 0;
  PostToQueue(MakeMessage(IdOf(hwnd), msg, wparam, lparam, Point{}));
  return 1;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  if (w->proc) return w->proc->OnWindowMessage(hwnd, msg, wparam, lparam);
  return DefWindowProc(hwnd, msg, wparam, lparam);
}

void PostQuitMessage(int exit_code) {
  state.quit_posted = true;
  state.quit_code = exit_code;
}

BOOL GetCursorPos(Point* pt) {
  if (!state.display || !pt) return 0;
  ::Window r = 0, c = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // False: the pointer is on another screen, where our coordinates mean nothing.
  if (!XQueryPointer(state.display, state.root, &r, &c, &rx, &ry, &wx, &wy, &mask)) return 0;
  *pt = LogicalScreenPoint(rx, ry);
  if (state.scale != 1.0) {
    // Over one of our windows, the point its events would carry (see LogicalScreenPointIn): the
    // hover that the idle work finds agrees with where a press would go.
    for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it) {
      WindowRecord* w = it->second.get();
      if (!w->IsTopLevel() || !(w->style & WS_VISIBLE) || w->zero_size || w->iconic) continue;
      const Point o = w->device_pos;
      if (rx >= o.x && ry >= o.y && rx < o.x + static_cast<int>(DeviceSize(w->rect.Width())) &&
          ry < o.y + static_cast<int>(DeviceSize(w->rect.Height()))) {
        *pt = LogicalScreenPointIn(w, rx, ry);
        break;
      }
    }
  }
  return 1;
}

}  // namespace plat
