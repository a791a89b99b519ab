// X11 backend: the display connection, atoms, X errors, the end-of-session signals and the
// screen facts (metrics, system colours, theme, start-up show state). SIGCHLD also comes
// through the signal pipe, for ShellExecuteA's openers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#if LAUNCHER_SHM_FD
#include <X11/Xlib-xcb.h>
#include <xcb/shm.h>
#endif
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>

#include "posix/shell_internal.h"
#include "x11_backend.h"
#include "platform/names.h"

namespace plat {
namespace x11 {

BackendState state;
std::atomic<bool> signal_arrived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

namespace {

// What Initialize changed in the process, so that Shutdown can put it back.
struct ProcessSettings {
  XErrorHandler error_handler = nullptr;
  XIOErrorHandler io_error_handler = nullptr;
  struct sigaction signal_actions[3];
  struct sigaction child_action;
  bool signals_installed = false;
};
ProcessSettings saved_settings;
constexpr int kEndSessionSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Set LAUNCHER_X_ERRORS=1 to see the first X error of each kind on stderr. Errors are expected
// in normal running (another client may destroy or unmap our windows under us), so the program
// is silent about them otherwise and carries on.
bool log_x_errors = false;
std::set<std::pair<int, int>> logged_x_errors;  // (error code, request code)

int OnXError(Display* dpy, XErrorEvent* e) {
  if (state.error_trap) state.error_trap->Record(e->error_code);
  if (log_x_errors && logged_x_errors.emplace(e->error_code, e->request_code).second) {
    char text[128] = {};
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    std::fprintf(stderr, "X error %d (%s), request %d.%d, resource 0x%lx\n", e->error_code, text,
                 e->request_code, e->minor_code, e->resourceid);
  }
  return 0;
}

// All atoms in one request and one reply: asked one by one they cost a round trip each.
void InternAtoms() {
  Atoms& a = state.atoms;
  const std::string xsettings_selection = "_XSETTINGS_S" + std::to_string(state.screen);
  const std::pair<const char*, Atom*> kAtoms[] = {
      {"WM_PROTOCOLS", &a.wm_protocols},
      {"WM_DELETE_WINDOW", &a.wm_delete_window},
      {"_NET_WM_PING", &a.net_wm_ping},
      {"_NET_WM_NAME", &a.net_wm_name},
      {"UTF8_STRING", &a.utf8_string},
      {"_NET_WM_ICON", &a.net_wm_icon},
      {"_MOTIF_WM_HINTS", &a.motif_wm_hints},
      {"_NET_WM_STATE", &a.net_wm_state},
      {"_NET_WM_STATE_SKIP_TASKBAR", &a.net_wm_state_skip_taskbar},
      {"_NET_WM_STATE_SKIP_PAGER", &a.net_wm_state_skip_pager},
      {"_NET_WM_STATE_MAXIMIZED_VERT", &a.net_wm_state_maximized_vert},
      {"_NET_WM_STATE_MAXIMIZED_HORZ", &a.net_wm_state_maximized_horz},
      {"_NET_WM_STATE_MODAL", &a.net_wm_state_modal},
      {"WM_STATE", &a.wm_state},
      {"_NET_WM_PID", &a.net_wm_pid},
      {"_NET_WM_MOVERESIZE", &a.net_wm_moveresize},
      {"_NET_SUPPORTING_WM_CHECK", &a.net_supporting_wm_check},
      {"_NET_ACTIVE_WINDOW", &a.net_active_window},
      {"_NET_WM_USER_TIME", &a.net_wm_user_time},
      {"_NET_WM_WINDOW_TYPE", &a.net_wm_window_type},
      {"_NET_WM_WINDOW_TYPE_DIALOG", &a.net_wm_window_type_dialog},
      {"_NET_WM_WINDOW_TYPE_NORMAL", &a.net_wm_window_type_normal},
      {"WM_TAKE_FOCUS", &a.wm_take_focus},
      {"_NET_STARTUP_ID", &a.net_startup_id},
      {"_NET_STARTUP_INFO_BEGIN", &a.net_startup_info_begin},
      {"_NET_STARTUP_INFO", &a.net_startup_info},
      {"MANAGER", &a.manager},
      {xsettings_selection.c_str(), &a.xsettings_selection},
      {"_XSETTINGS_SETTINGS", &a.xsettings_settings},
  };
  constexpr size_t kAtomCount = sizeof kAtoms / sizeof kAtoms[0];
  char* names[kAtomCount];
  Atom values[kAtomCount] = {};
  for (size_t i = 0; i < kAtomCount; ++i) names[i] = const_cast<char*>(kAtoms[i].first);
  XInternAtoms(state.display, names, static_cast<int>(kAtomCount), False, values);
  for (size_t i = 0; i < kAtomCount; ++i) *kAtoms[i].second = values[i];
}

// The desktop's scale, once: the primary monitor's logical size is its pixels over it.
void ReadScale() {
  state.scale = ReadDesktopScale();
  if (state.scale != 1.0) {
    const Rect& m = state.primary_monitor_device;
    const double s = state.scale;
    const int left = scaling::ToLogicalRound(m.left, s), top = scaling::ToLogicalRound(m.top, s);
    state.primary_monitor = Rect{left, top, left + scaling::ToLogicalRound(m.Width(), s),
                                 top + scaling::ToLogicalRound(m.Height(), s)};
  }
}

}  // namespace

XErrorTrap::XErrorTrap() : outer_(state.error_trap) { state.error_trap = this; }
XErrorTrap::~XErrorTrap() { state.error_trap = outer_; }

int XErrorTrap::Sync() {
  XSync(state.display, False);
  return error_;
}

namespace {

int OnXIOError(Display*) {
  std::fprintf(stderr, "%s: lost the connection to the X server\n", ProgramName().c_str());
  _exit(1);
}

// The byte written is the signal's number: the loop tells an opener's end from a session's.
void OnSignal(int sig) {
  const int saved = errno;
  signal_arrived.store(true);
  const char c = static_cast<char>(sig);
  if (write(state.signal_pipe[1], &c, 1) < 0) {
  }
  errno = saved;
}

void InstallSignalHandlers() {
  if (pipe2(state.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    state.signal_pipe[0] = state.signal_pipe[1] = -1;
    return;
  }
  struct sigaction sa{};
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kEndSessionSignals); ++i)
    sigaction(kEndSessionSignals[i], &sa, &saved_settings.signal_actions[i]);
  // The openers ShellExecuteA starts end on their own and are reaped from the loop. Never
  // SIG_IGN here, which every child would inherit.
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, &saved_settings.child_action);
  saved_settings.signals_installed = true;
}

void RemoveSignalHandlers() {
  if (saved_settings.signals_installed) {
    for (size_t i = 0; i < std::size(kEndSessionSignals); ++i)
      sigaction(kEndSessionSignals[i], &saved_settings.signal_actions[i], nullptr);
    sigaction(SIGCHLD, &saved_settings.child_action, nullptr);
    saved_settings.signals_installed = false;
  }
  for (int& fd : state.signal_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Picks the TrueColor visual for our windows (see ChooseVisual) and makes its colormap when
// it is not the default visual. False: the screen has no TrueColor visual.
bool ChooseWindowVisual() {
  Display* const dpy = state.display;
  XVisualInfo wanted{};
  wanted.screen = state.screen;
  int count = 0;
  XVisualInfo* infos = XGetVisualInfo(dpy, VisualScreenMask, &wanted, &count);
  if (!infos) return false;
  std::vector<VisualCandidate> candidates;
  int default_index = -1;
  for (int i = 0; i < count; ++i) {
    candidates.push_back(VisualCandidate{infos[i].c_class, infos[i].depth});
    if (infos[i].visual == DefaultVisual(dpy, state.screen) && default_index < 0) default_index = i;
  }
  const VisualChoice choice = ChooseVisual(candidates, default_index);
  if (choice.index >= 0) {
    const XVisualInfo& v = infos[choice.index];
    state.visual = v.visual;
    state.depth = v.depth;
    state.pixel_format = PixelFormat(static_cast<uint32_t>(v.red_mask), static_cast<uint32_t>(v.green_mask),
                                     static_cast<uint32_t>(v.blue_mask));
    if (choice.own_colormap) state.own_colormap = XCreateColormap(dpy, state.root, v.visual, AllocNone);
  }
  XFree(infos);
  return choice.index >= 0;
}

}  // namespace

Atom InternAtom(const char* name) { return XInternAtom(state.display, name, False); }

namespace {

// The window that a window's _NET_SUPPORTING_WM_CHECK names, 0 when it names none (or the
// window is gone).
::Window SupportingWmCheck(::Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  ::Window named = 0;
  if (XGetWindowProperty(state.display, w, state.atoms.net_supporting_wm_check, 0, 1, False, XA_WINDOW, &type,
                         &format, &n, &after, &data) == Success &&
      data && type == XA_WINDOW && format == 32 && n == 1)
    named = *reinterpret_cast<::Window*>(data);
  if (data) XFree(data);
  return named;
}

}  // namespace

// As EWMH defines the check: the root names a child window of the window manager, and that
// window names itself. A property left on the root by a window manager that has gone (or put
// there by anyone else) names a window that is gone or does not name itself.
bool WindowManagerRunning() {
  if (state.wm_running < 0) {
    const ::Window check = SupportingWmCheck(state.root);
    state.wm_running = check != 0 && check != state.root && SupportingWmCheck(check) == check ? 1 : 0;
  }
  return state.wm_running == 1;
}

void HandleSignals() {
  if (!signal_arrived.exchange(false)) return;
  char buf[64];
  bool end = false, child = false;
  for (ssize_t n; (n = read(state.signal_pipe[0], buf, sizeof buf)) > 0;)
    for (ssize_t i = 0; i < n; ++i) (buf[i] == SIGCHLD ? child : end) = true;
  if (child) ReapChildren();  // an opener that ShellExecuteA started has ended
  if (!end) return;
  // Windows' end of session: everyone is asked, then everyone is told the answer.
  std::vector<HWND> tops = GetTopLevelWindows();
  bool ok = true;
  for (HWND h : tops)
    if (IsWindow(h) && !SendMessage(h, WM_QUERYENDSESSION, 0, 0)) ok = false;
  for (HWND h : tops)
    if (IsWindow(h)) SendMessage(h, WM_ENDSESSION, ok ? 1 : 0, 0);
  if (ok) state.end_session = true;
  PostToQueue(MakeMessage(0, WM_NULL, 0, 0, Point{}));
}

bool EndSessionRequested() { return state.end_session; }

}  // namespace x11

using x11::state;

bool Initialize(std::string* error) {
  if (state.display) return true;
  const char* name = std::getenv("DISPLAY");
  state.display = XOpenDisplay(nullptr);
  if (!state.display) {
    if (error) *error = std::string("cannot open display '") + (name ? name : "") + "'";
    return false;
  }
  Display* const dpy = state.display;
  // Before anything else can fail, so that no descriptor leaks into the programs we start.
  fcntl(ConnectionNumber(dpy), F_SETFD, FD_CLOEXEC);
  const char* log_errors = std::getenv("LAUNCHER_X_ERRORS");
  x11::log_x_errors = log_errors && *log_errors && std::strcmp(log_errors, "0") != 0;
  x11::saved_settings.error_handler = XSetErrorHandler(&x11::OnXError);
  x11::saved_settings.io_error_handler = XSetIOErrorHandler(&x11::OnXIOError);
  state.screen = DefaultScreen(dpy);
  state.root = RootWindow(dpy, state.screen);
  if (!x11::ChooseWindowVisual()) {
    // No message box can be drawn here: the start-up failure path says it on stderr.
    if (error) *error = "This display has no TrueColor visual.";
    Shutdown();
    return false;
  }
  // A graphics context for drawables of the chosen depth, which need not be the root's.
  const Pixmap gc_template = XCreatePixmap(dpy, state.root, 1, 1, static_cast<unsigned>(state.depth));
  state.gc = XCreateGC(dpy, gc_template, 0, nullptr);
  XFreePixmap(dpy, gc_template);
  if (!state.gc) {
    if (error) *error = "cannot create a graphics context on display '" + std::string(DisplayString(dpy)) + "'";
    Shutdown();
    return false;
  }
  state.primary_monitor_device = x11::ReadPrimaryMonitor();
  state.primary_monitor = state.primary_monitor_device;
  int shape_event = 0, shape_error = 0;
  state.has_shape = XShapeQueryExtension(dpy, &shape_event, &shape_error) != 0;
  x11::InternAtoms();
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy, True, &supported);
  // Shared memory only reaches a server on this machine (a local socket).
  const char* ds = DisplayString(dpy);
  const bool local = ds && (ds[0] == ':' || std::strncmp(ds, "unix:", 5) == 0);
  state.use_shm = local && XShmQueryExtension(dpy);
#if LAUNCHER_SHM_FD
  // xcb keeps its own table of extensions: asked now, answered by the first paint's attach.
  if (state.use_shm) xcb_prefetch_extension_data(XGetXCBConnection(dpy), &xcb_shm_id);
#endif
  x11::InstallSignalHandlers();
  x11::StartSettingsWatch();
  x11::ReadScale();
  x11::TakeStartupId();
  x11::PrepareShmSegment();
  return true;
}

bool IsInitialized() { return state.display != nullptr; }

// Puts the process back as it was before Initialize: no windows, no connection, the signal
// handlers and X error handlers that were there before, no pipe, a fresh state.
void Shutdown() {
  if (!state.display) return;
  x11::CompleteStartup(nullptr);  // a launch that never showed a window ends its busy cursor too
  x11::StopAccessibility();
  while (!state.windows.empty()) DestroyWindow(x11::HandleOf(state.windows.rbegin()->first));
  x11::ReleaseShmSegment();
  if (state.gc) XFreeGC(state.display, state.gc);
  if (state.own_colormap) XFreeColormap(state.display, state.own_colormap);
  XCloseDisplay(state.display);
  x11::RemoveSignalHandlers();
  XSetErrorHandler(x11::saved_settings.error_handler);
  XSetIOErrorHandler(x11::saved_settings.io_error_handler);
  x11::logged_x_errors.clear();
  // Test overrides outlive a session; everything else starts afresh.
  const int startup_show = state.startup_show_override, theme_active = state.theme_active_override;
  state = x11::BackendState{};
  state.startup_show_override = startup_show;
  state.theme_active_override = theme_active;
}

int GetSystemMetrics(int index) {
  switch (index) {
    // The primary monitor's size, as Windows reports it.
    case SM_CXSCREEN: return state.display ? state.primary_monitor.Width() : 0;
    case SM_CYSCREEN: return state.display ? state.primary_monitor.Height() : 0;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    default: return 0;
  }
}

Rect GetPrimaryMonitorRect() { return state.display ? state.primary_monitor : Rect{}; }

uint32_t GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return 0xFFFFFF;
    case COLOR_WINDOWTEXT: return 0x000000;
    case COLOR_BTNFACE: return 0xF0F0F0;
    case COLOR_BTNSHADOW: return 0xA0A0A0;
    case COLOR_BTNTEXT: return 0x000000;
    case COLOR_BTNHIGHLIGHT: return 0xFFFFFF;
    case COLOR_3DDKSHADOW: return 0x696969;
    default: return 0x000000;
  }
}

int GetStartupShowCommand() {
  return state.startup_show_override >= 0 ? state.startup_show_override : SW_SHOWDEFAULT;
}
void SetStartupShowCommandForTesting(int cmd) { state.startup_show_override = cmd; }

}  // namespace plat
