// The X11 backend's shared state and the helpers its files call across one another. One struct
// holds everything the backend keeps between calls; each file owns one concern:
//   display.cpp   connection, atoms, X errors, signals, screen facts
//   window.cpp    window records, creation, properties, shapes, showing and placing
//   icon.cpp      .ico images to _NET_WM_ICON data (a pure function)
//   monitors.cpp  the primary monitor (RandR 1.5, Xinerama, the root)
//   visual.cpp    the TrueColor visual the windows use and its pixel format (pure functions)
//   keyboard.cpp  key events to virtual keys and characters, key state
//   events.cpp    the X event table, mouse messages, the message queue and pump
//   focus.cpp     activation, keyboard focus and pointer capture
//   paint.cpp     invalid areas, BeginPaint read-back and EndPaint write-back (MIT-SHM or plain)
//   defproc.cpp   the default window procedure and the caption move loop
//   message_box.cpp  the modal message box's nested loop; message_box_window.cpp its window
//   theme.cpp     the theme drawer of the push button
//   scale.cpp     the desktop's scale and the logical <-> device rounding (pure functions)
//   xsettings.cpp the XSETTINGS announcement's parser (a pure function)
//   startup.cpp   startup notification
//   accessibility.cpp  the accessible tree for assistive technologies (the AT-SPI bridge in
//                 src/atspi/), started after the first frame
//   settings.cpp  the desktop's XSETTINGS manager: the theme announcement, WM_THEMECHANGED,
//                 the desktop's scale (read once at start-up)
//
// Scaling: at a desktop scale above 1 the program still works in 96-dpi (logical) coordinates,
// as Windows runs a program that declares no DPI awareness, and the backend scales the whole
// window: window records hold logical rectangles, and every position and size crosses to the
// server's pixels (device) and back at this seam (Dev, DeviceSize, the Logical* helpers);
// paints hand out device-pixel surfaces that carry the scale (surface.h, draw.h).
//
// What the backend implements of the seam (POSIX system facts and ShellExecuteA in src/posix/,
// text in src/freetype/):
//   done  top-level and child windows; owner -> WM_TRANSIENT_FOR + skip-taskbar; zero-size
//         top-level -> mapped 1x1 window with empty bounding and input shapes (taskbar stand-in)
//   done  WM_CLASS (class name, program name), WM_NAME/_NET_WM_NAME, _NET_WM_ICON from an .ico,
//         _MOTIF_WM_HINTS (no decorations without WS_CAPTION), WM_NORMAL_HINTS fixed size
//   done  posted queue, sent messages, WM_PAINT from invalid rectangles when the queue is empty,
//         WM_QUIT, WaitMessage sleeping in poll() on the X fd and the signal pipe
//   done  mouse (hit test first, client/non-client messages, CS_DBLCLKS double-clicks, capture),
//         keys (VK codes, detectable auto-repeat with lParam bit 30, WM_SYSKEYDOWN with Alt),
//         WM_CHAR via TranslateMessage (Latin-1 and keysyms with a Unicode mapping)
//   done  focus (WM_SETFOCUS/WM_KILLFOCUS on the focused child, per top-level memory), enable
//   done  DefWindowProc: hit test, caption move (WM _NET_WM_MOVERESIZE or own grab loop),
//         Alt+F4 and WM_DELETE_WINDOW -> SC_CLOSE -> WM_CLOSE -> DestroyWindow
//   done  BeginPaint read-back and EndPaint write-back, MIT-SHM when local, XGetImage otherwise
//   done  modal message box (#32770) with _LAUNCHER_MESSAGE_TEXT, disables the other windows
//   done  SIGTERM/SIGHUP/SIGINT -> WM_QUERYENDSESSION, WM_ENDSESSION(TRUE) to the top-levels
//   done  X error handler that records and carries on; IO error -> one line, exit code 1
//   done  iconify/de-iconify of a top-level -> WM_SIZE SIZE_MINIMIZED / SIZE_RESTORED,
//         FocusIn -> WM_ACTIVATE
//   done  a window another client destroys -> WM_DESTROY/WM_NCDESTROY, its records dropped
//   done  module table (GetModuleHandleA, LoadLibraryA, GetProcAddress, IsWow64Process,
//         GetNativeSystemInfo) answering from uname, replaceable by tests
//   done  ShellExecuteA over xdg-open (posix/shell.cpp), detached, reaped on SIGCHLD
//   done  theme drawer: the push-button part in five states (theme.cpp; Windows draws with uxtheme)
//   done  every TrueColor depth (8 to 32): composed in 32 bits, converted by the visual's masks;
//         no TrueColor default: a TrueColor visual with its own colormap (blends over black);
//         the primary monitor (RandR 1.5, Xinerama, root) for SM_CXSCREEN and placement
//   done  the desktop's scale (GDK_SCALE, XSETTINGS Xft/DPI, Xft.dpi; read once at start-up):
//         the program keeps 96-dpi coordinates, the backend scales window geometry, pointer
//         positions and paints (draw.h primitives, pictures resampled once, text at the scaled
//         size), as Windows scales a program that declares no DPI awareness
//   not   window regions, timers, menus, cursors other
//         than the arrow, non-rectangular invalid regions (bounding box kept)
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "scale.h"
#include "visual.h"

namespace plat::x11 {

// What the backend knows about one of its windows; HWNDs are its id.
struct WindowRecord {
  uint32_t id = 0;
  ::Window xid = 0;
  uint32_t parent = 0;
  uint32_t owner = 0;
  WindowProc* proc = nullptr;
  std::string class_name;
  std::string text;
  uint32_t style = 0;
  uint32_t ex_style = 0;
  uint32_t class_style = 0;
  Rect rect;  // screen coordinates for top-levels, parent client ones for children (logical)
  // Top-levels: where the server has the window (root pixels). At scale 1 rect's top left; at
  // other scales kept apart, so that a window the window manager placed maps its pointer
  // positions exactly.
  Point device_pos;
  bool enabled = true;
  bool iconic = false;
  bool zoomed = false;
  bool zero_size = false;   // realised as a 1x1 window with empty shapes
  bool modal_dialog = false;  // marked as a modal dialog for the window manager
  bool mapped = false;      // MapNotify seen
  // The last Expose series since the map has ended (its count-0 event came): the window is
  // viewable and X has said which parts to draw. A paint before that could read back a surface
  // that is not on the screen yet, or be followed by the series and blend a second time.
  bool exposed = false;
  bool expose_series_open = false;  // an Expose with a count above 0 came, its last not yet
  bool reparented = false;  // inside a window manager's frame: its events give frame coordinates
  // An owned top-level whose X keyboard focus the application window holds (see FocusHolderOf):
  // it asks the window manager for WM_TAKE_FOCUS instead of taking the focus itself.
  bool focus_via_leader = false;
  bool activate_on_map = false;  // no window manager: set the X focus once the holder is mapped
  Rect invalid;             // bounding box of the invalid area, client coordinates
  bool erase = false;
  uint32_t saved_focus = 0;
  Rect restore_rect;        // before maximizing
  std::vector<uint32_t> children;
  bool IsTopLevel() const { return parent == 0; }
};

// Catches the X errors of the requests made while it lives (errors reach the innermost trap;
// with none, the error handler carries on silently). Sync waits until the server has answered
// every request so far and gives the first error's code, 0 when there was none.
class XErrorTrap {
 public:
  XErrorTrap();
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  int Sync();
  void Record(int code) {
    if (error_ == 0) error_ = code;
  }

 private:
  XErrorTrap* outer_;
  int error_ = 0;
};

// The one MIT-SHM segment that every paint goes through, with an image header per paint size.
// The first paint is the whole form, so the buttons' smaller paints fit in it: one segment,
// one attach and one wait for the server instead of one per size.
struct ShmSegment {
  XShmSegmentInfo info{};  // the headers point at it
  size_t bytes = 0;
  bool memory_file = false;  // a mapping of a memory file (info.shmid is -1), not a System V segment
  bool in_use = false;  // between BeginPaint and EndPaint
  // Puts were sent that the server may not have carried out yet: the bytes below free_from
  // are theirs until a reply or an event shows that the server got past request last_put (a
  // read-back is a round trip; so is the pointer query after each batch of messages). A paint
  // that reads nothing back takes the bytes from free_from on, and waits for the server only
  // when they run out.
  bool put_pending = false;
  unsigned long last_put = 0;
  size_t free_from = 0;
  std::map<std::pair<int, int>, XImage*> images;
};

// Atoms interned once at start-up.
struct Atoms {
  Atom wm_protocols, wm_delete_window, net_wm_ping, net_wm_name, utf8_string, net_wm_icon,
      motif_wm_hints, net_wm_state, net_wm_state_skip_taskbar, net_wm_state_skip_pager,
      net_wm_state_maximized_vert, net_wm_state_maximized_horz, net_wm_state_modal, wm_state,
      net_wm_pid, net_wm_moveresize, net_supporting_wm_check, net_active_window, net_wm_user_time,
      net_wm_window_type, net_wm_window_type_dialog, net_wm_window_type_normal, wm_take_focus,
      net_startup_id, net_startup_info_begin, net_startup_info;
  Atom manager, xsettings_selection, xsettings_settings;  // the XSETTINGS manager of our screen
};

// The desktop's settings manager as last seen: the owner of _XSETTINGS_S<screen> and whether its
// settings announce a theme.
struct DesktopSettings {
  ::Window owner = 0;
  long owner_mask_before = 0;  // what the program selected on the owner's window before the watch
  bool themed = false;
  std::optional<int32_t> xft_dpi;  // Xft/DPI as last read (dpi x 1024), when an integer
};

struct BackendState {
  Display* display = nullptr;
  int screen = 0;
  ::Window root = 0;
  // The TrueColor visual every window of ours uses, and its pixel layout. When it is not the
  // screen's default visual it has a colormap of its own.
  Visual* visual = nullptr;
  int depth = 0;
  PixelFormat pixel_format;
  Colormap own_colormap = 0;
  GC gc = nullptr;
  Atoms atoms{};
  // Windows by id (ids grow, so the map runs in creation order) and by X window.
  std::map<uint32_t, std::unique_ptr<WindowRecord>> windows;
  std::unordered_map<::Window, uint32_t> window_by_xid;
  uint32_t next_window_id = 1;
  // The procedures of windows another client destroyed, while they hear of it (their records
  // are gone already; see DestroyedByAnotherClient).
  std::map<uint32_t, WindowProc*> dying;
  // The posted-message queue and WM_QUIT.
  std::deque<MSG> posted;
  bool quit_posted = false;
  int quit_code = 0;
  // Activation, focus and capture, as window ids (0: none).
  uint32_t focus = 0;
  uint32_t active = 0;
  uint32_t capture = 0;
  uint32_t group_leader = 0;
  uint32_t x_focus = 0;             // our top-level that holds the X keyboard focus (FocusIn)
  uint32_t last_active = 0;         // active before the program lost the focus
  uint32_t pending_activation = 0;  // the window a WM_TAKE_FOCUS was for
  // The X time of the user's last press in our windows, or the launch's time from the desktop's
  // startup notification; 0 while neither is known. Window managers compare it with the
  // user's activity elsewhere before they focus a new window of ours.
  unsigned long user_time = 0;
  // The desktop's startup notification (DESKTOP_STARTUP_ID): its ID, until the launch is
  // reported complete.
  std::string startup_id;
  bool has_shape = false;  // the SHAPE extension
  // The desktop's scale (GDK_SCALE, Xft/DPI, Xft.dpi; see scale.h), read once at start-up.
  double scale = 1.0;
  Rect primary_monitor;         // read once at start-up, logical
  Rect primary_monitor_device;  // the same in root pixels
  // Painting through shared memory.
  bool use_shm = false;
  std::unique_ptr<ShmSegment> shm_segment;
  // Double-click tracking.
  uint32_t last_click_window = 0;
  unsigned last_click_button = 0;
  uint32_t last_click_time = 0;
  Point last_click_point;
  bool last_click_client = false;
  // Key state for GetKeyState: down, and toggled by each press.
  bool key_down[256] = {};
  bool key_toggled[256] = {};
  XErrorTrap* error_trap = nullptr;  // the innermost, which the X error handler tells
  bool end_session = false;
  // Signals reach the loop through this pipe; {read end, write end}.
  int signal_pipe[2] = {-1, -1};
  // A top-level window's first frame went to the screen: what the program does for assistive
  // technologies starts only then.
  bool first_frame_painted = false;
  // WindowManagerRunning's last answer (-1: none), kept until the program next handles an event
  // or waits: one burst of work (the start-up's shows and focus) asks the server once.
  int wm_running = -1;
  // Overrides set by tests (-1: none).
  int startup_show_override = -1;
  int theme_active_override = -1;
  DesktopSettings desktop;
};

extern BackendState state;

// ---- logical <-> device (window.cpp) ----
inline int Dev(long long v) { return scaling::ToDevice(v, state.scale); }
// A window's width or height on the server: at least 1, at most what the protocol carries.
unsigned DeviceSize(int logical);
// The window's client origin in root pixels.
Point DeviceScreenOriginOf(WindowRecord* w);
// A root position as a logical screen point, and relative to a window as a logical client point.
Point LogicalScreenPoint(int x_root, int y_root);
Point LogicalClientPoint(WindowRecord* w, int x_root, int y_root);
// A root position over (or captured by) a window as a logical screen point that agrees with
// LogicalClientPoint: the window's logical origin plus the client point, so that hit tests and
// client coordinates agree where the window's pixels do not start on a logical unit.
Point LogicalScreenPointIn(WindowRecord* w, int x_root, int y_root);
// Sets a top-level's position from where the server has it (root pixels).
void SetTopLevelDevicePosition(WindowRecord* w, int x_root, int y_root);

// ---- window records (window.cpp) ----
inline HWND HandleOf(uint32_t id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }
inline uint32_t IdOf(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
WindowRecord* RecordOf(HWND h);
WindowRecord* RecordById(uint32_t id);
WindowRecord* RecordOfXWindow(::Window xid);
WindowRecord* TopLevelOf(WindowRecord* w);
// Screen position of the window's client origin.
Point ScreenOriginOf(WindowRecord* w);
// WS_VISIBLE on the window and all its ancestors.
bool IsShownWithAncestors(WindowRecord* w);
// Enabled, with all its ancestors.
bool IsEnabledWithAncestors(WindowRecord* w);
void SetWmHints(WindowRecord* w, bool iconic);
// Sets a UTF8_STRING property on the window.
void SetUtf8Property(HWND hwnd, const char* name, std::string_view value);
// The server destroyed the window and its descendants at another client's request: the windows
// it owns are destroyed, its records dropped, and then the program hears of it as of any
// destruction (WM_KILLFOCUS, WM_DESTROY, WM_NCDESTROY), with no X call on the dead ids.
void DestroyedByAnotherClient(WindowRecord* w);
// Marks a top-level as a modal dialog for the window manager (type dialog, state modal).
void MarkModalDialog(HWND hwnd);

// X sends positions as 16-bit signed numbers and sizes as 16-bit unsigned ones.
constexpr int kMaxWindowSize = 65535;
// A coordinate as the protocol can carry it: clamped, never cut to its low 16 bits.
int ClampToWireCoordinate(long long v);

// ---- display (display.cpp) ----
Atom InternAtom(const char* name);
// A window manager announces itself on the root with _NET_SUPPORTING_WM_CHECK. The answer is
// kept until the next event or wait (see BackendState::wm_running).
bool WindowManagerRunning();
// Reads the signal pipe: SIGCHLD reaps the openers ShellExecuteA started; the others end the
// session the way Windows does.
void HandleSignals();
// Set by the signal handler before it writes to the pipe, and by the wait when the pipe is
// readable: HandleSignals reads the pipe only then, not once for every message.
extern std::atomic<bool> signal_arrived;
// True once an end-of-session signal was handled: nested modal loops end.
bool EndSessionRequested();

// ---- desktop settings (settings.cpp) ----
// Finds the settings manager, watches it and reads its settings; called once at start-up.
void StartSettingsWatch();
// The desktop's scale from GDK_SCALE, the settings manager's Xft/DPI and the Xft.dpi resource;
// called once at start-up, after StartSettingsWatch.
double ReadDesktopScale();
// Handles the manager's events (a new manager, changed settings, the manager gone) and sends
// WM_THEMECHANGED to every window when IsThemeActive() changes. False: not the watch's event.
bool HandleSettingsEvent(const XEvent& ev);

// ---- monitors (monitors.cpp) ----
Rect ReadPrimaryMonitor();

// ---- keyboard (keyboard.cpp) ----
void HandleKey(XKeyEvent& ev, bool down);  // queues the event
// The message a queued key event becomes at the front of the queue; false: it goes nowhere.
bool RouteKey(const MSG& queued, MSG* out);
// Queued X input that becomes a message at the front of the queue. Windows message numbers end
// at 0xFFFF; these are never dispatched.
constexpr UINT kButtonEvent = 0x10001;
constexpr UINT kKeyEvent = 0x10002;

// ---- events and the queue (events.cpp) ----
void PostToQueue(const MSG& m);
MSG MakeMessage(uint32_t id, UINT message, WPARAM w, LPARAM l, Point pt);
void HandleEvent(XEvent& ev);
// Sleeps in poll() until the X connection or the signal pipe has something to read; the one
// wait of the main loop, the nested loops and the move loop.
// Requests of assistive technologies on the accessibility bus are answered inside the wait,
// which then returns (kAccessibility): answering may have queued X events or posted messages.
enum class Wakeup { kXEvents, kSignal, kAccessibility };
Wakeup WaitForXOrSignal();

// ---- accessibility (accessibility.cpp, with the bridge in src/atspi/) ----
// Once the first frame is on the screen: looks for an assistive technology's bus, once. True
// when it looked (then X events may be queued, and requests to answer may have come).
bool StartAccessibilityWhenDue();
// The bridge's descriptors for the wait, and its longest wait (-1 stays when it has no timeout).
void AddAccessibilityPollFds(std::vector<pollfd>* fds, int* timeout_ms);
void HandleAccessibilityPoll(const pollfd* fds, size_t count);
void StopAccessibility();

// ---- focus (focus.cpp) ----
// WM_KILLFOCUS to the old window, WM_SETFOCUS to the new one if it still has the focus.
void SendFocusChange(uint32_t old_id, uint32_t new_id);
void CancelCapture();
void Activate(WindowRecord* top);
void Deactivate(WindowRecord* top);
// The window that takes the X keyboard focus for a top-level: the application window (the
// group leader, which the taskbar shows) for the windows it owns while it is shown, else the
// top-level itself.
WindowRecord* FocusHolderOf(WindowRecord* top);
// Makes sure keys reach the program for the top-level the program just activated: without a
// window manager the X focus goes to its holder (now, or once the holder is mapped); under one,
// the window manager is asked to activate it when the program does not hold the focus yet.
void TakeXFocus(WindowRecord* top);
// X focus events and the window manager's WM_TAKE_FOCUS, for our top-levels.
void HandleFocusIn(WindowRecord* w);
void HandleFocusOut(WindowRecord* w);
void HandleTakeFocus(WindowRecord* w, unsigned long time);
// A key or button press at this X time: the user's latest activity in the program.
void NoteUserTime(WindowRecord* w, unsigned long time);
// _NET_WM_USER_TIME for a window being shown: the user's latest activity, 0 for a window shown
// without activation (never the application window: window managers apply its value to the
// whole group), none while nothing is known.
void SetUserTimeForShow(WindowRecord* top, bool activate);

// ---- startup notification (startup.cpp) ----
// Takes DESKTOP_STARTUP_ID out of the environment (nothing the program starts inherits it) and
// the launch's time from it.
void TakeStartupId();
// _NET_STARTUP_ID on a new top-level while the launch is not complete.
void MarkStartupId(WindowRecord* top);
// Tells the desktop that the launch is complete ("remove"), once: when the first visible window
// is mapped, or at the end.
void CompleteStartup(WindowRecord* sender);

// ---- paint (paint.cpp) ----
void InvalidateInternal(WindowRecord* w, Rect r, bool erase);
// A WM_PAINT for the first window that needs one and can show it.
bool NextPaint(MSG* m);
void ReleaseShmSegment();
// Makes and attaches the shared segment that paints go through, large enough for a band, ahead
// of the first paint (its round trips to the server then fall while the program waits for
// other work, not while the first frame does).
void PrepareShmSegment();

// ---- default window procedure (defproc.cpp) ----
void StartCaptionMove(WindowRecord* w, Point screen_point);

}  // namespace plat::x11
