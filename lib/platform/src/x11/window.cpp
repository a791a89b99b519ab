// X11 backend: window records, creation and destruction, the properties a window manager reads
// (class, titles, hints, state, Motif decorations, icon), the shapes of the taskbar stand-in,
// showing, placing and the geometry queries.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "icon.h"
#include "x11_backend.h"
#include "platform/names.h"

namespace plat {
namespace x11 {

WindowRecord* RecordOf(HWND h) { return RecordById(IdOf(h)); }

WindowRecord* RecordById(uint32_t id) {
  auto it = state.windows.find(id);
  return it == state.windows.end() ? nullptr : it->second.get();
}

WindowRecord* RecordOfXWindow(::Window xid) {
  auto it = state.window_by_xid.find(xid);
  return it == state.window_by_xid.end() ? nullptr : RecordById(it->second);
}

WindowRecord* TopLevelOf(WindowRecord* w) {
  while (w && w->parent) w = RecordById(w->parent);
  return w;
}

Point ScreenOriginOf(WindowRecord* w) {
  long long x = 0, y = 0;  // wide: deep offsets must not overflow on the way
  while (w) {
    x += w->rect.left;
    y += w->rect.top;
    w = w->parent ? RecordById(w->parent) : nullptr;
  }
  const auto to_int = [](long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); };
  return Point{to_int(x), to_int(y)};
}

bool IsShownWithAncestors(WindowRecord* w) {
  for (; w; w = w->parent ? RecordById(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return false;
  return true;
}

bool IsEnabledWithAncestors(WindowRecord* w) {
  for (; w; w = w->parent ? RecordById(w->parent) : nullptr)
    if (!w->enabled) return false;
  return true;
}

int ClampToWireCoordinate(long long v) { return static_cast<int>(std::clamp<long long>(v, -32768, 32767)); }

unsigned DeviceSize(int logical) { return static_cast<unsigned>(std::clamp(Dev(logical), 1, kMaxWindowSize)); }

Point DeviceScreenOriginOf(WindowRecord* w) {
  long long x = 0, y = 0;
  for (; w; w = w->parent ? RecordById(w->parent) : nullptr) {
    if (w->IsTopLevel()) {
      x += w->device_pos.x;
      y += w->device_pos.y;
    } else {
      x += Dev(w->rect.left);
      y += Dev(w->rect.top);
    }
  }
  const auto to_int = [](long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); };
  return Point{to_int(x), to_int(y)};
}

Point LogicalScreenPoint(int x_root, int y_root) {
  return Point{scaling::ToLogicalFloor(x_root, state.scale), scaling::ToLogicalFloor(y_root, state.scale)};
}

Point LogicalClientPoint(WindowRecord* w, int x_root, int y_root) {
  if (state.scale == 1.0) {
    const Point o = ScreenOriginOf(w);
    return Point{x_root - o.x, y_root - o.y};
  }
  const Point o = DeviceScreenOriginOf(w);
  return Point{scaling::ToLogicalFloor(static_cast<long long>(x_root) - o.x, state.scale),
               scaling::ToLogicalFloor(static_cast<long long>(y_root) - o.y, state.scale)};
}

Point LogicalScreenPointIn(WindowRecord* w, int x_root, int y_root) {
  if (state.scale == 1.0) return Point{x_root, y_root};
  const Point o = ScreenOriginOf(w), c = LogicalClientPoint(w, x_root, y_root);
  return Point{o.x + c.x, o.y + c.y};
}

void SetTopLevelDevicePosition(WindowRecord* w, int x_root, int y_root) {
  w->device_pos = Point{x_root, y_root};
  const int x = scaling::ToLogicalRound(x_root, state.scale), y = scaling::ToLogicalRound(y_root, state.scale);
  if (x != w->rect.left || y != w->rect.top) {
    const int cw = w->rect.Width(), ch = w->rect.Height();
    w->rect = Rect{x, y, x + cw, y + ch};
    SendMessage(HandleOf(w->id), WM_MOVE, 0, MAKELPARAM(x, y));
  }
}

void SetWmHints(WindowRecord* w, bool iconic) {
  XWMHints* h = XAllocWMHints();
  if (!h) return;  // out of memory: the window manager's defaults serve
  h->flags = InputHint | StateHint | WindowGroupHint;
  h->input = w->focus_via_leader ? False : True;  // see FocusHolderOf
  h->initial_state = iconic ? IconicState : NormalState;
  WindowRecord* leader = RecordById(state.group_leader);
  h->window_group = leader ? leader->xid : w->xid;
  XSetWMHints(state.display, w->xid, h);
  XFree(h);
}

void SetUtf8Property(HWND hwnd, const char* name, std::string_view value) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return;
  XChangeProperty(state.display, w->xid, InternAtom(name), state.atoms.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

namespace {

// The states the window asks for when it is mapped; a window manager removes the property when
// the window is withdrawn, so it is set again before every map from the withdrawn state.
void SetNetWmState(WindowRecord* w) {
  std::vector<Atom> st;
  if (w->modal_dialog) st.push_back(state.atoms.net_wm_state_modal);
  if (w->owner) st.push_back(state.atoms.net_wm_state_skip_taskbar);
  if (w->zero_size) st.push_back(state.atoms.net_wm_state_skip_pager);
  if (w->zoomed) {
    st.push_back(state.atoms.net_wm_state_maximized_vert);
    st.push_back(state.atoms.net_wm_state_maximized_horz);
  }
  XChangeProperty(state.display, w->xid, state.atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(st.data()), static_cast<int>(st.size()));
}

}  // namespace

void MarkModalDialog(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return;
  XChangeProperty(state.display, w->xid, state.atoms.net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&state.atoms.net_wm_window_type_dialog), 1);
  w->modal_dialog = true;
  SetNetWmState(w);
}

namespace {

// WM_NORMAL_HINTS: the program's position and a fixed size.
void SetNormalHints(WindowRecord* w) {
  XSizeHints* h = XAllocSizeHints();
  if (!h) return;  // out of memory: the window manager's defaults serve
  const int cw = static_cast<int>(DeviceSize(w->rect.Width())), ch = static_cast<int>(DeviceSize(w->rect.Height()));
  h->flags = PPosition | USPosition | PSize | PMinSize | PMaxSize;
  h->x = ClampToWireCoordinate(Dev(w->rect.left));
  h->y = ClampToWireCoordinate(Dev(w->rect.top));
  h->width = h->min_width = h->max_width = cw;
  h->height = h->min_height = h->max_height = ch;
  XSetWMNormalHints(state.display, w->xid, h);
  XFree(h);
}

void SetTitleProperties(WindowRecord* w) {
  XChangeProperty(state.display, w->xid, XA_WM_NAME, state.atoms.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(w->text.data()), static_cast<int>(w->text.size()));
  XChangeProperty(state.display, w->xid, state.atoms.net_wm_name, state.atoms.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(w->text.data()), static_cast<int>(w->text.size()));
}

void DestroyRecursively(WindowRecord* w, bool x_destroy) {
  for (uint32_t c : std::vector<uint32_t>(w->children))
    if (WindowRecord* cw = RecordById(c)) DestroyRecursively(cw, false);
  if (state.focus == w->id) state.focus = 0;
  if (state.capture == w->id) {
    state.capture = 0;
    XUngrabPointer(state.display, CurrentTime);
  }
  if (state.active == w->id) state.active = 0;
  for (uint32_t* ref : {&state.x_focus, &state.last_active, &state.pending_activation})
    if (*ref == w->id) *ref = 0;
  const uint32_t id = w->id;
  const ::Window xid = w->xid;
  if (x_destroy) XDestroyWindow(state.display, xid);
  state.window_by_xid.erase(xid);
  if (WindowRecord* p = RecordById(w->parent))
    p->children.erase(std::remove(p->children.begin(), p->children.end(), id), p->children.end());
  state.posted.erase(std::remove_if(state.posted.begin(), state.posted.end(),
                                    [&](const MSG& m) { return IdOf(m.hwnd) == id; }),
                     state.posted.end());
  if (state.group_leader == id) state.group_leader = 0;
  state.windows.erase(id);
}

// The window and its descendants, each parent before its children.
void CollectTree(WindowRecord* w, std::vector<uint32_t>* out) {
  out->push_back(w->id);
  for (uint32_t c : w->children)
    if (WindowRecord* cw = RecordById(c)) CollectTree(cw, out);
}

// Destroys the windows the top-level owns first, as Windows does. False: the top-level went
// with them.
bool DestroyOwnedWindows(uint32_t top) {
  std::vector<uint32_t> owned;
  for (auto& [id, o] : state.windows)
    if (o->owner == top) owned.push_back(id);
  for (uint32_t id : owned) DestroyWindow(HandleOf(id));
  return RecordById(top) != nullptr;
}

// True when the rectangle's size fits the protocol (and its arithmetic fits an int).
bool SizeFitsTheWire(const Rect& r) {
  const long long w = static_cast<long long>(r.right) - r.left, h = static_cast<long long>(r.bottom) - r.top;
  return w <= kMaxWindowSize && h <= kMaxWindowSize && w >= -kMaxWindowSize && h >= -kMaxWindowSize &&
         Dev(w) <= kMaxWindowSize && Dev(h) <= kMaxWindowSize;
}

}  // namespace
}  // namespace x11

using namespace x11;

namespace {

// _MOTIF_WM_HINTS, the property window managers read for decorations, as five CARD32 fields.
struct MotifWmHints {
  static constexpr long kDecorationsFlag = 1L << 1;  // the decorations field is set
  long flags = kDecorationsFlag;
  long functions = 0;
  long decorations = 0;  // 0: none; 1 (MWM_DECOR_ALL): the window manager's full frame
  long input_mode = 0;
  long status = 0;
};

// The X window of a new record: on the root or in its parent's window; on the screen's visual,
// or on our TrueColor visual with its colormap when the screen's is not TrueColor.
Window CreateXWindow(WindowRecord* w, const WindowRecord* parent, const Rect& rect) {
  XSetWindowAttributes at{};
  at.background_pixmap = None;  // the surface keeps what was on screen; paints blend over it
  at.bit_gravity = NorthWestGravity;
  at.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                  LeaveWindowMask | StructureNotifyMask;
  // Keys go to the top-level, which routes them to the focused child like Windows does.
  if (!parent) at.event_mask |= KeyPressMask | KeyReleaseMask | FocusChangeMask | PropertyChangeMask;
  const unsigned ww = DeviceSize(rect.Width());
  const unsigned wh = DeviceSize(rect.Height());
  // Without SHAPE the zero-size window cannot be made empty: it goes just off the screen's
  // top-left corner instead, where it shows nothing and no click reaches it, and stays mapped
  // so that taskbars still list it.
  const bool off_screen = w->zero_size && !state.has_shape;
  const int xx = off_screen ? -1 : ClampToWireCoordinate(Dev(rect.left));
  const int xy = off_screen ? -1 : ClampToWireCoordinate(Dev(rect.top));
  if (!parent) w->device_pos = Point{xx, xy};
  unsigned long mask = CWBackPixmap | CWBitGravity | CWEventMask;
  int depth = CopyFromParent;
  Visual* visual = nullptr;  // CopyFromParent
  if (!parent && state.own_colormap) {
    // Not the screen's visual: the screen's pixels cannot show through such a window, so it
    // starts black and the first paint blends over black.
    depth = state.depth;
    visual = state.visual;
    at.colormap = state.own_colormap;
    at.border_pixel = 0;
    at.background_pixel = 0;
    mask = (mask & ~static_cast<unsigned long>(CWBackPixmap)) | CWBackPixel | CWColormap | CWBorderPixel;
  }
  return XCreateWindow(state.display, parent ? parent->xid : state.root, xx, xy, ww, wh, 0, depth, InputOutput,
                       visual, mask, &at);
}

// What a window manager and a taskbar read of a new top-level: class, titles, protocols, process,
// type, decorations, owner, size, hints, state and the startup ID; the zero-size one is made
// empty.
void SetTopLevelProperties(WindowRecord* w, bool captioned) {
  if (!w->owner && !state.group_leader) state.group_leader = w->id;
  w->focus_via_leader = w->owner != 0 && state.group_leader != 0;
  XClassHint ch;
  std::string inst = ProgramName();
  ch.res_name = inst.data();
  ch.res_class = const_cast<char*>(w->class_name.c_str());
  XSetClassHint(state.display, w->xid, &ch);
  SetTitleProperties(w);
  Atom protos[] = {state.atoms.wm_delete_window, state.atoms.net_wm_ping, state.atoms.wm_take_focus};
  XSetWMProtocols(state.display, w->xid, protos, w->focus_via_leader ? 3 : 2);
  long pid = static_cast<long>(getpid());
  XChangeProperty(state.display, w->xid, state.atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XChangeProperty(state.display, w->xid, state.atoms.net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&state.atoms.net_wm_window_type_normal), 1);
  // No decorations unless there is a caption.
  MotifWmHints motif;
  motif.decorations = captioned && !w->zero_size ? 1 : 0;
  static_assert(sizeof motif == 5 * sizeof(long), "five 32-bit fields, as longs for Xlib");
  XChangeProperty(state.display, w->xid, state.atoms.motif_wm_hints, state.atoms.motif_wm_hints, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&motif), 5);
  if (WindowRecord* o = RecordById(w->owner)) XSetTransientForHint(state.display, w->xid, o->xid);
  SetNormalHints(w);
  SetWmHints(w, false);
  SetNetWmState(w);
  MarkStartupId(w);
  if (w->zero_size && state.has_shape) {
    // X has no zero-size windows: a 1x1 window that shows nothing and takes no input.
    XShapeCombineRectangles(state.display, w->xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XShapeCombineRectangles(state.display, w->xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }
}

}  // namespace

HWND CreateWindowEx(const CreateParams& p) {
  if (!state.display) return nullptr;
  // A window larger than X can describe is refused rather than cut to 16 bits.
  if (!SizeFitsTheWire(p.rect)) return nullptr;
  WindowRecord* parent = (p.style & WS_CHILD) ? RecordOf(p.parent) : nullptr;
  if ((p.style & WS_CHILD) && !parent) return nullptr;
  auto w = std::make_unique<WindowRecord>();
  w->id = state.next_window_id++;
  w->class_name = p.class_name;
  w->text = p.text;
  w->style = p.style & ~WS_VISIBLE;
  w->ex_style = p.ex_style;
  w->class_style = p.class_style;
  w->proc = p.proc;
  w->rect = p.rect;
  w->enabled = !(p.style & WS_DISABLED);
  if (parent) w->parent = parent->id;
  if (!parent && p.owner) {
    WindowRecord* o = TopLevelOf(RecordOf(p.owner));
    if (o) w->owner = o->id;
  }
  w->zero_size = !parent && (p.rect.Width() <= 0 || p.rect.Height() <= 0);
  w->xid = CreateXWindow(w.get(), parent, p.rect);
  if (!w->xid) return nullptr;
  WindowRecord* raw = w.get();
  state.window_by_xid[raw->xid] = raw->id;
  state.windows.emplace(raw->id, std::move(w));
  if (parent)
    parent->children.push_back(raw->id);
  else
    SetTopLevelProperties(raw, (p.style & WS_CAPTION) == WS_CAPTION);
  const HWND h = HandleOf(raw->id);
  SendMessage(h, WM_CREATE, 0, 0);
  if (p.style & WS_VISIBLE) ShowWindow(h, SW_SHOWNORMAL);
  return h;
}

BOOL DestroyWindow(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  if (w->IsTopLevel() && !DestroyOwnedWindows(w->id)) return 0;
  w = RecordOf(hwnd);
  if (state.focus && (state.focus == w->id || TopLevelOf(RecordById(state.focus)) == w || [&] {
        for (WindowRecord* f = RecordById(state.focus); f; f = RecordById(f->parent))
          if (f == w) return true;
        return false;
      }())) {
    const uint32_t f = state.focus;
    state.focus = 0;
    SendFocusChange(f, 0);
  }
  // WM_DESTROY to each window before its children, WM_NCDESTROY to the children first.
  std::vector<uint32_t> tree;
  if ((w = RecordOf(hwnd))) CollectTree(w, &tree);
  for (uint32_t id : tree)
    if (RecordById(id)) SendMessage(HandleOf(id), WM_DESTROY, 0, 0);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it)
    if (RecordById(*it)) SendMessage(HandleOf(*it), WM_NCDESTROY, 0, 0);
  if ((w = RecordOf(hwnd))) DestroyRecursively(w, true);
  XFlush(state.display);
  return 1;
}

namespace x11 {

void DestroyedByAnotherClient(WindowRecord* w) {
  const uint32_t top = w->id;
  if (w->IsTopLevel() && !DestroyOwnedWindows(top)) return;
  w = RecordById(top);
  if (!w) return;
  // The records go first: whatever the messages below make the program do with these handles
  // finds no window, and no request names a window that no longer exists. The procedures are
  // kept aside meanwhile, where SetWindowProc still reaches them: a handler that deletes a
  // control takes its procedure away, and the messages after that no longer go to it.
  std::vector<uint32_t> tree;
  CollectTree(w, &tree);
  for (uint32_t id : tree) {
    if (const WindowRecord* r = RecordById(id)) state.dying[id] = r->proc;
  }
  const uint32_t focus = state.focus;
  const bool had_focus = std::find(tree.begin(), tree.end(), focus) != tree.end();
  DestroyRecursively(w, false);
  const auto tell = [](uint32_t id, UINT msg, WPARAM wparam) {
    auto it = state.dying.find(id);
    if (it != state.dying.end() && it->second) it->second->OnWindowMessage(HandleOf(id), msg, wparam, 0);
  };
  if (had_focus) tell(focus, WM_KILLFOCUS, 0);
  for (uint32_t id : tree) tell(id, WM_DESTROY, 0);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) tell(*it, WM_NCDESTROY, 0);
  for (uint32_t id : tree) state.dying.erase(id);
}

}  // namespace x11

BOOL IsWindow(HWND hwnd) { return RecordOf(hwnd) != nullptr; }
HWND GetParent(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  return w ? HandleOf(w->parent) : nullptr;
}
HWND GetOwner(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  return w ? HandleOf(w->owner) : nullptr;
}
HWND GetAncestorRoot(HWND hwnd) {
  WindowRecord* w = TopLevelOf(RecordOf(hwnd));
  return w ? HandleOf(w->id) : nullptr;
}
uint32_t GetWindowStyle(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  return w ? w->style | (w->enabled ? 0u : static_cast<uint32_t>(WS_DISABLED)) : 0u;
}
void SetWindowProc(HWND hwnd, WindowProc* proc) {
  if (WindowRecord* w = RecordOf(hwnd)) w->proc = proc;
  if (auto it = state.dying.find(IdOf(hwnd)); it != state.dying.end()) it->second = proc;
}
std::vector<HWND> GetTopLevelWindows() {
  std::vector<HWND> out;
  for (auto& [id, w] : state.windows)
    if (w->IsTopLevel()) out.push_back(HandleOf(id));
  return out;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  const bool was = (w->style & WS_VISIBLE) != 0;
  if (!w->IsTopLevel()) {
    if (cmd == SW_HIDE) {
      w->style &= ~WS_VISIBLE;
      XUnmapWindow(state.display, w->xid);
      if (state.focus == w->id) {
        state.focus = 0;
        SendFocusChange(w->id, 0);
      }
    } else {
      w->style |= WS_VISIBLE;
      XMapWindow(state.display, w->xid);
      // Showing a shown window paints nothing again, as on Windows.
      if (!was) InvalidateInternal(w, Rect{0, 0, w->rect.Width(), w->rect.Height()}, true);
    }
    XFlush(state.display);
    return was;
  }
  const bool wm = WindowManagerRunning();
  const bool activate = cmd == SW_SHOWNORMAL || cmd == SW_SHOW || cmd == SW_RESTORE ||
                        cmd == SW_SHOWMAXIMIZED || cmd == SW_SHOWDEFAULT;
  switch (cmd) {
    case SW_HIDE:
      if (!was) return 0;
      w->style &= ~WS_VISIBLE;
      if (state.active == w->id) Deactivate(w);
      XWithdrawWindow(state.display, w->xid, state.screen);
      w->iconic = false;
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      w->style |= WS_VISIBLE;
      if (!w->iconic) {
        w->iconic = true;
        if (wm) {
          if (w->mapped) {
            XIconifyWindow(state.display, w->xid, state.screen);
          } else {
            SetWmHints(w, true);
            if (!was) SetNetWmState(w);
            XMapWindow(state.display, w->xid);
          }
        }
        // Without a window manager an iconic window simply stays off the screen.
        if (state.active == w->id) Deactivate(w);
      }
      break;
    default: {
      w->style |= WS_VISIBLE;
      if (cmd == SW_SHOWMAXIMIZED && !w->zoomed && !w->zero_size) {
        w->zoomed = true;
        w->restore_rect = w->rect;
        w->rect = state.primary_monitor;  // maximized on the primary monitor
        SetNormalHints(w);
        SetNetWmState(w);
        w->device_pos = Point{ClampToWireCoordinate(Dev(w->rect.left)), ClampToWireCoordinate(Dev(w->rect.top))};
        XMoveResizeWindow(state.display, w->xid, w->device_pos.x, w->device_pos.y, DeviceSize(w->rect.Width()),
                          DeviceSize(w->rect.Height()));
        InvalidateInternal(w, Rect{0, 0, w->rect.Width(), w->rect.Height()}, true);
        SendMessage(hwnd, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(w->rect.Width(), w->rect.Height()));
        if (!(w = RecordOf(hwnd))) return was;
      }
      const bool was_iconic = w->iconic;
      w->iconic = false;
      SetWmHints(w, false);
      if (!was) SetNetWmState(w);
      SetUserTimeForShow(w, activate);
      XMapRaised(state.display, w->xid);
      // Showing a shown window paints nothing again, as on Windows: a second paint would blend
      // over the first.
      if (!w->zero_size && (!was || was_iconic)) InvalidateInternal(w, Rect{0, 0, w->rect.Width(), w->rect.Height()}, true);
      if (activate && !wm) TakeXFocus(w);
      if (was_iconic) SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->rect.Width(), w->rect.Height()));
      break;
    }
  }
  if (RecordOf(hwnd)) SendMessage(hwnd, WM_SHOWWINDOW, cmd != SW_HIDE, 0);
  XFlush(state.display);
  return was;
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  // Computed wide: a position or size whose far edge does not fit an int, or a size that X
  // cannot carry, is refused.
  const long long left = (flags & SWP_NOMOVE) ? w->rect.left : x;
  const long long top = (flags & SWP_NOMOVE) ? w->rect.top : y;
  const long long width = (flags & SWP_NOSIZE) ? w->rect.Width() : cx;
  const long long height = (flags & SWP_NOSIZE) ? w->rect.Height() : cy;
  const auto fits_int = [](long long v) { return v >= INT_MIN && v <= INT_MAX; };
  if (width > kMaxWindowSize || height > kMaxWindowSize || !fits_int(left + width) || !fits_int(top + height))
    return 0;
  const Rect r{static_cast<int>(left), static_cast<int>(top), static_cast<int>(left + width),
               static_cast<int>(top + height)};
  const bool resized = r.Width() != w->rect.Width() || r.Height() != w->rect.Height();
  w->rect = r;
  if (w->IsTopLevel()) {
    w->zero_size = w->zero_size && (r.Width() <= 0 || r.Height() <= 0);
    SetNormalHints(w);
  }
  const bool off_screen = w->zero_size && !state.has_shape;  // see CreateWindowEx
  const int dx = off_screen ? -1 : ClampToWireCoordinate(Dev(r.left));
  const int dy = off_screen ? -1 : ClampToWireCoordinate(Dev(r.top));
  if (w->IsTopLevel()) w->device_pos = Point{dx, dy};
  XMoveResizeWindow(state.display, w->xid, dx, dy, DeviceSize(r.Width()), DeviceSize(r.Height()));
  if (resized) InvalidateInternal(w, Rect{0, 0, r.Width(), r.Height()}, true);
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  XFlush(state.display);
  return 1;
}

BOOL GetWindowRect(HWND hwnd, Rect* rect) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  const Point o = ScreenOriginOf(w);
  *rect = Rect{o.x, o.y, o.x + w->rect.Width(), o.y + w->rect.Height()};
  return 1;
}

BOOL GetClientRect(HWND hwnd, Rect* rect) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  *rect = Rect{0, 0, w->rect.Width(), w->rect.Height()};
  return 1;
}

BOOL IsWindowVisible(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  return w && IsShownWithAncestors(w);
}
BOOL IsIconic(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  return w && w->iconic;
}
BOOL IsZoomed(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  return w && w->zoomed;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  const bool was_disabled = !w->enabled;
  if (w->enabled != (enable != 0)) {
    w->enabled = enable != 0;
    if (!enable && state.capture && TopLevelOf(RecordById(state.capture)) == TopLevelOf(w)) CancelCapture();
    SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  }
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  return w && w->enabled;
}

BOOL SetWindowText(HWND hwnd, std::string_view utf8) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  w->text = std::string(utf8);
  if (w->IsTopLevel()) SetTitleProperties(w);
  XFlush(state.display);
  return 1;
}

std::string GetWindowText(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  return w ? w->text : std::string();
}

BOOL SetWindowIconFromIco(HWND hwnd, const uint8_t* ico, size_t size) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  std::vector<unsigned long> prop = NetWmIconFromIco(ico, size);
  if (prop.empty()) return 0;
  XChangeProperty(state.display, w->xid, state.atoms.net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(prop.data()), static_cast<int>(prop.size()));
  XFlush(state.display);
  return 1;
}

HWND WindowFromPoint(Point pt) {
  std::function<WindowRecord*(WindowRecord*, Point)> deepest = [&](WindowRecord* w, Point local) -> WindowRecord* {
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
      WindowRecord* c = RecordById(*it);
      if (c && (c->style & WS_VISIBLE) && c->rect.Contains(local))
        return deepest(c, Point{local.x - c->rect.left, local.y - c->rect.top});
    }
    return w;
  };
  for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it) {
    WindowRecord* w = it->second.get();
    if (!w->IsTopLevel() || !(w->style & WS_VISIBLE) || w->zero_size || w->iconic) continue;
    if (w->rect.Contains(pt)) return HandleOf(deepest(w, Point{pt.x - w->rect.left, pt.y - w->rect.top})->id);
  }
  return nullptr;
}

BOOL ScreenToClient(HWND hwnd, Point* pt) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  const Point o = ScreenOriginOf(w);
  pt->x -= o.x;
  pt->y -= o.y;
  return 1;
}

BOOL ClientToScreen(HWND hwnd, Point* pt) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  const Point o = ScreenOriginOf(w);
  pt->x += o.x;
  pt->y += o.y;
  return 1;
}

}  // namespace plat
