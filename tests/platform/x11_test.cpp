// The X11 backend against a real X server (the harness's Xvfb, no window manager), looked at and
// driven through the harness's connection as another client and a user would: window identities,
// paint read-back, keys and clicks as messages, the message box and its modal loop, the end of
// the session, the move loop and destruction.
//
// The program under test runs in this thread. What it did is looked at once it has handled what
// the server sent it (Settle: the observer's requests carried out, then a round trip on the
// program's connection, then its loop), or once a condition holds while its loop runs
// (PumpUntil). While it sits in a modal loop (a message box, the move loop), the user acts from
// a thread of their own on the observer's connection (User).
// gtest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "x11_backend_suite.h"
#include "x_harness.h"

using namespace plat;
using x11test::PumpPending;
using x11test::PumpUntil;

namespace {

// ---- the server, the observer and the program's loop ----

xh::TempDir* g_tmp = nullptr;
xh::XServer* g_server = nullptr;
xh::XConn* g_x = nullptr;  // another client on the server: what it sees, what a user types and clicks

class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      g_tmp = new xh::TempDir();
      g_server = new xh::XServer(1920, 1080, g_tmp->path() / "xvfb.log");
      setenv("DISPLAY", g_server->display().c_str(), 1);
      g_x = new xh::XConn(g_server->display());
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override {
    delete g_x;
    delete g_server;
    delete g_tmp;
  }
};

const auto* g_env = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// Xlib has one error handler for the whole process. While a session is open it is the backend's,
// which records (and with LAUNCHER_X_ERRORS=1 logs) the errors of its connection; the observer's
// own (a window gone before it was looked at) are expected and go no further.
XErrorHandler g_backend_errors = nullptr;

int RouteXError(Display* dpy, XErrorEvent* e) {
  if (g_x && dpy == g_x->dpy()) return 0;
  return g_backend_errors ? g_backend_errors(dpy, e) : 0;
}

void StartSession() {
  std::string error;
  ASSERT_TRUE(Initialize(&error)) << error;
  g_backend_errors = XSetErrorHandler(&RouteXError);
}

// A fresh session: nothing of the last one (windows, an ended session, X error log) is left.
void Restart() {
  Shutdown();
  StartSession();
}

// Everything the program asked of the server has been carried out, and every event the server
// sent it before is in its queue: a round trip on its connection.
void ProgramRoundTrip() {
  Point pt;
  GetCursorPos(&pt);
}

// The barrier before looking at what the observer's requests and input did to the program (or
// did not): once the server has carried them out, the round trip brings in every event they
// caused, and the loop handles them.
void Settle() {
  g_x->Sync();
  ProgramRoundTrip();
  PumpPending();
}

// The X window of the program's one window of that class; 0 when there is none or more.
Window XWindowOf(const char* class_name) {
  ProgramRoundTrip();
  const auto found = g_x->FindByClass(class_name);
  return found.size() == 1 ? found[0] : 0;
}

HWND MakeTopLevel(const char* class_name, Rect rect, WindowProc* proc = nullptr, uint32_t class_style = 0) {
  CreateParams p;
  p.class_name = class_name;
  p.style = WS_POPUP;
  p.class_style = class_style;
  p.rect = rect;
  p.proc = proc;
  return CreateWindowEx(p);
}

// Shows a top-level and runs the loop until it is on the screen and its map is handled: its X
// window, 0 when it did not show.
Window Show(HWND h, const char* class_name) {
  ShowWindow(h, SW_SHOWNORMAL);
  const Window w = XWindowOf(class_name);
  if (!w || !PumpUntil([&] { return g_x->Viewable(w); })) return 0;
  Settle();
  return w;
}

// The same, until the window holds the X keyboard focus, which the program takes itself when
// no window manager runs.
Window ShowFocused(HWND h, const char* class_name) {
  const Window w = Show(h, class_name);
  if (!w || !PumpUntil([&] { return g_x->KeyboardFocus() == w; })) return 0;
  return w;
}

// The user at the screen while this thread sits in a modal loop: `act` runs in a thread of its
// own on the observer's connection, which this thread leaves alone until Join. When act gives
// up (a wait past the deadline) it sends the signal that ends a session, which ends the modal
// loops, so that the test fails instead of hanging.
class User {
 public:
  explicit User(std::function<bool(xh::XConn&)> act)
      : thread_([this, act = std::move(act)] {
          ok_ = act(*g_x);
          if (!ok_) kill(getpid(), SIGTERM);
        }) {}
  ~User() { Join(); }
  User(const User&) = delete;
  User& operator=(const User&) = delete;
  // True when the user did everything they set out to do.
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return ok_;
  }

 private:
  std::atomic<bool> ok_{false};
  std::thread thread_;  // last: starts once the rest is made
};

// The program's message box once it is on the screen and keys reach the program (the X focus is
// on the box or on the window that takes the keys for it); 0 after the deadline.
Window WaitForBox(xh::XConn& x) {
  Window box = 0;
  x.WaitUntil([&] {
    const auto boxes = x.FindByClass("#32770");
    box = boxes.size() == 1 && x.Viewable(boxes[0]) ? boxes[0] : 0;
    const auto ours = x.FindByPid(getpid());
    return box && std::find(ours.begin(), ours.end(), x.KeyboardFocus()) != ours.end();
  });
  return box;
}

bool WaitGone(xh::XConn& x, Window w) {
  return x.WaitUntil([&] { return !x.Exists(w); });
}

// Records every message; answers like a default window.
class Recorder : public WindowProc {
 public:
  std::vector<UINT> seen;
  std::vector<WPARAM> enables;  // WM_ENABLE's wParam, in order
  int end_session_flag = -1;
  LRESULT OnWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    seen.push_back(msg);
    if (msg == WM_ENDSESSION) end_session_flag = static_cast<int>(w);
    if (msg == WM_ENABLE) enables.push_back(w);
    return DefWindowProc(h, msg, w, l);
  }
};

class X11Session : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartSession()); }
  void TearDown() override { Shutdown(); }
};
using X11Windows = X11Session;
using X11Paint = X11Session;
using X11MessageBox = X11Session;
using X11Errors = X11Session;
using X11Capture = X11Session;
using X11MoveLoop = X11Session;
using X11Mouse = X11Session;

}  // namespace

// ---- windows ----

TEST_F(X11Windows, ApplicationAndMainWindowCarryTheirIdentities) {
  Recorder app_proc, main_proc;
  CreateParams a;
  a.class_name = "TApplication";
  a.text = "VELOR";
  a.style = 0x84CA0000u;
  a.rect = Rect{960, 540, 960, 540};
  a.proc = &app_proc;
  HWND app = CreateWindowEx(a);
  ASSERT_NE(app, nullptr);
  CreateParams m;
  m.class_name = "TForm1";
  m.text = "Setup";
  m.style = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  m.rect = Rect{687, 380, 687 + 546, 380 + 319};
  m.owner = app;
  m.proc = &main_proc;
  HWND main = CreateWindowEx(m);
  ASSERT_NE(main, nullptr);
  ShowWindow(app, SW_SHOWNOACTIVATE);
  const Window main_x = Show(main, "TForm1");
  ASSERT_NE(main_x, 0u);
  const Window app_x = XWindowOf("TApplication");
  ASSERT_NE(app_x, 0u);

  xh::XConn& x = *g_x;
  EXPECT_EQ(x.Text(app_x, "_NET_WM_NAME"), "VELOR");
  EXPECT_EQ(x.Text(main_x, "_NET_WM_NAME"), "Setup");
  // The taskbar stand-in: mapped, but shows nothing and takes no input.
  EXPECT_TRUE(x.Viewable(app_x));
  for (int kind : {ShapeBounding, ShapeInput}) {
    int count = -1, ordering = 0;
    XRectangle* r = XShapeGetRectangles(x.dpy(), app_x, kind, &count, &ordering);
    EXPECT_EQ(count, 0) << "shape kind " << kind;
    if (r) XFree(r);
  }
  EXPECT_EQ(x.TransientFor(main_x), std::optional<Window>(app_x));
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(x.dpy(), main_x, &hints, &supplied);
  EXPECT_EQ(hints.min_width, 546);
  EXPECT_EQ(hints.max_width, 546);
  EXPECT_EQ(hints.min_height, 319);
  EXPECT_TRUE(hints.flags & USPosition);
  EXPECT_EQ(x.RootPosition(main_x), std::make_pair(687, 380));
  // No window manager: the program took the keyboard focus itself, on the application window
  // that takes the keys for the windows it owns.
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_TRUE(PumpUntil([&] { return x.KeyboardFocus() == app_x; }));

  DestroyWindow(main);
  DestroyWindow(app);
  EXPECT_FALSE(IsWindow(main));
}

TEST_F(X11Windows, SizesAndPositionsBeyondWhatXCarriesAreRefusedOrClamped) {
  EXPECT_EQ(MakeTopLevel("Huge", Rect{0, 0, 70000, 10}), nullptr);
  EXPECT_EQ(MakeTopLevel("Huge", Rect{0, 0, 10, 65536}), nullptr);
  EXPECT_EQ(MakeTopLevel("Huge", Rect{INT_MIN, 0, INT_MAX, 10}), nullptr);
  HWND h = MakeTopLevel("Placed", Rect{10, 10, 110, 60});
  ASSERT_NE(h, nullptr);
  const Window placed = XWindowOf("Placed");
  ASSERT_NE(placed, 0u);
  struct Case {
    int x, y, cx, cy;
    UINT flags;
    bool accepted;
    Rect rect;           // the window's rectangle afterwards
    int wire_x, wire_y;  // where the server has it
  };
  const Case cases[] = {
      {INT_MAX - 50, 0, 0, 0, SWP_NOSIZE, false, Rect{10, 10, 110, 60}, 10, 10},
      {0, INT_MIN, 0, 0, SWP_NOSIZE, true, Rect{0, INT_MIN, 100, INT_MIN + 50}, 0, -32768},
      {0, 0, 70000, 10, SWP_NOMOVE, false, Rect{0, INT_MIN, 100, INT_MIN + 50}, 0, -32768},
      {40000, -40000, 0, 0, SWP_NOSIZE, true, Rect{40000, -40000, 40100, -39950}, 32767, -32768},
      {20, 30, 65535, 40, 0, true, Rect{20, 30, 20 + 65535, 70}, 20, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SetWindowPos(" << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy << ")");
    EXPECT_EQ(SetWindowPos(h, nullptr, c.x, c.y, c.cx, c.cy, c.flags | SWP_NOZORDER | SWP_NOACTIVATE) != 0, c.accepted);
    Rect r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
    ProgramRoundTrip();
    XWindowAttributes wa{};
    ASSERT_TRUE(XGetWindowAttributes(g_x->dpy(), placed, &wa));
    EXPECT_EQ(wa.x, c.wire_x);
    EXPECT_EQ(wa.y, c.wire_y);
  }
  DestroyWindow(h);
}

// ---- painting ----

TEST_F(X11Paint, BeginPaintReadsBackWhatTheLastPaintWrote) {
  HWND h = MakeTopLevel("Paint", Rect{100, 100, 300, 200});
  ASSERT_NE(Show(h, "Paint"), 0u);
  PaintStruct ps;
  InvalidateRect(h, nullptr, 0);
  ASSERT_TRUE(BeginPaint(h, &ps));
  ASSERT_EQ(ps.surface.width, 200);
  ASSERT_EQ(ps.surface.height, 100);
  for (int y = 0; y < ps.surface.height; ++y)
    for (int x = 0; x < ps.surface.width; ++x) ps.surface.Row(y)[x] = Rgb(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0x40);
  EndPaint(h, &ps);
  const Rect part{10, 20, 30, 25};
  InvalidateRect(h, &part, 0);
  ASSERT_TRUE(BeginPaint(h, &ps));
  EXPECT_EQ(ps.paint_rect.left, 10);
  EXPECT_EQ(ps.paint_rect.top, 20);
  ASSERT_EQ(ps.surface.width, 20);
  ASSERT_EQ(ps.surface.height, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(ps.surface.Row(y)[x] & 0xFFFFFF, Rgb(static_cast<uint8_t>(x + 10), static_cast<uint8_t>(y + 20), 0x40) & 0xFFFFFF);
  EndPaint(h, &ps);
  DestroyWindow(h);
}

// ---- keys ----

namespace {

// A key message as the window got it, with the Shift and Ctrl keys' state (GetKeyState) then.
struct KeyMsg {
  UINT msg;
  WPARAM key;
  LPARAM data;
  int held;  // kShiftHeld | kCtrlHeld
  bool operator==(const KeyMsg& o) const { return msg == o.msg && key == o.key && data == o.data && held == o.held; }
};
constexpr int kShiftHeld = 1, kCtrlHeld = 2;

void PrintTo(const KeyMsg& m, std::ostream* os) {
  const char* names[] = {"WM_KEYDOWN", "WM_KEYUP", "WM_CHAR", "?", "WM_SYSKEYDOWN", "WM_SYSKEYUP", "WM_SYSCHAR"};
  *os << (m.msg >= WM_KEYDOWN && m.msg <= WM_SYSCHAR ? names[m.msg - WM_KEYDOWN] : "?") << std::hex << " key 0x" << m.key
      << " data 0x" << m.data << std::dec << " held " << m.held;
}

class KeyLog : public WindowProc {
 public:
  std::vector<KeyMsg> got;
  LRESULT OnWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg >= WM_KEYDOWN && msg <= WM_SYSCHAR) {
      got.push_back(KeyMsg{msg, w, l, (GetKeyState(VK_SHIFT) < 0 ? kShiftHeld : 0) | (GetKeyState(VK_CONTROL) < 0 ? kCtrlHeld : 0)});
      return 0;  // nothing of the default handling (Alt+F4 closes)
    }
    return DefWindowProc(h, msg, w, l);
  }
};

// lParam's flags above the key code.
constexpr LPARAM kExtended = LPARAM{1} << 24, kAltDown = LPARAM{1} << 29, kWasDown = LPARAM{1} << 30,
                 kReleased = LPARAM{1} << 31;

int CodeOf(const char* keysym) { return XKeysymToKeycode(g_x->dpy(), XStringToKeysym(keysym)); }

// A key message's lParam as Windows lays it out: a repeat count of 1, the key's code in bits 16
// to 23 (here the X key code), then the flags.
LPARAM KeyData(int code, LPARAM flags = 0) { return 1 | (LPARAM{code} << 16) | flags; }

// A window with the keyboard focus and the key messages it gets. The server's own repeat of a
// held key waits a minute, so that a loaded machine that is slow between a press and its
// release sees no repeat that the test did not send.
class X11Keys : public X11Session {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(X11Session::SetUp());
    XkbGetAutoRepeatRate(g_x->dpy(), XkbUseCoreKbd, &repeat_delay_, &repeat_interval_);
    XkbSetAutoRepeatRate(g_x->dpy(), XkbUseCoreKbd, 60000, repeat_interval_);
    ASSERT_NO_FATAL_FAILURE(Open());
  }
  void TearDown() override {
    ReleaseHeldKeys();
    XkbSetAutoRepeatRate(g_x->dpy(), XkbUseCoreKbd, repeat_delay_, repeat_interval_);
    g_x->Sync();
    X11Session::TearDown();
  }
  void Open() {
    win_ = MakeTopLevel("Keys", Rect{200, 200, 400, 300}, &log_);
    ASSERT_NE(ShowFocused(win_, "Keys"), 0u);
    ASSERT_EQ(GetFocus(), win_);
  }
  void Key(const char* keysym, bool press) {
    g_x->Key(keysym, press);
    if (press) held_.push_back(keysym);
    else held_.erase(std::remove(held_.begin(), held_.end(), std::string(keysym)), held_.end());
  }
  void ReleaseHeldKeys() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) g_x->Key(it->c_str(), false);
    held_.clear();
  }
  // The key messages the window got since the last call, once the program handled the input.
  std::vector<KeyMsg> Take() {
    Settle();
    std::vector<KeyMsg> got;
    got.swap(log_.got);
    return got;
  }

  KeyLog log_;
  HWND win_ = nullptr;
  std::vector<std::string> held_;
  unsigned repeat_delay_ = 660, repeat_interval_ = 40;
};

}  // namespace

// Each key's virtual key, its code and the extended flag in lParam, the flags of a press and a
// release, and the character TranslateMessage makes of it (carrying the press's lParam).
TEST_F(X11Keys, EachKeyHasItsVirtualKeyCodeFlagsAndCharacter) {
  struct Case {
    const char* keysym;
    int vk;
    bool extended;
    char32_t ch;  // 0: no WM_CHAR
  };
  const Case cases[] = {
      {"a", 'A', false, U'a'},           {"z", 'Z', false, U'z'},
      {"0", '0', false, U'0'},           {"9", '9', false, U'9'},
      {"F1", VK_F1, false, 0},           {"F12", VK_F12, false, 0},
      {"Return", VK_RETURN, false, U'\r'}, {"KP_Enter", VK_RETURN, true, U'\r'},
      {"Escape", VK_ESCAPE, false, 0x1B}, {"BackSpace", VK_BACK, false, 0x08},
      {"Tab", VK_TAB, false, U'\t'},     {"space", VK_SPACE, false, U' '},
      {"Left", VK_LEFT, true, 0},        {"Up", VK_UP, true, 0},
      {"Right", VK_RIGHT, true, 0},      {"Down", VK_DOWN, true, 0},
      {"Home", VK_HOME, true, 0},        {"End", VK_END, true, 0},
      {"Prior", VK_PRIOR, true, 0},      {"Next", VK_NEXT, true, 0},
      {"Insert", VK_INSERT, true, 0},    {"Delete", VK_DELETE, true, 0},
      {"Shift_L", VK_SHIFT, false, 0},   {"Shift_R", VK_SHIFT, false, 0},
      {"Control_L", VK_CONTROL, false, 0}, {"Control_R", VK_CONTROL, true, 0},
      {"Pause", VK_PAUSE, false, 0},
      {"minus", 0xBD, false, U'-'},      {"equal", 0xBB, false, U'='},
      {"comma", 0xBC, false, U','},      {"period", 0xBE, false, U'.'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym);
    const int code = CodeOf(c.keysym);
    ASSERT_NE(code, 0) << "the server's keyboard has no such key";
    Key(c.keysym, true);
    Key(c.keysym, false);
    const LPARAM data = KeyData(code, c.extended ? kExtended : 0);
    // A modifier is down in its own press and up in its release.
    const int held = c.vk == VK_SHIFT ? kShiftHeld : c.vk == VK_CONTROL ? kCtrlHeld : 0;
    std::vector<KeyMsg> want = {{WM_KEYDOWN, static_cast<WPARAM>(c.vk), data, held}};
    if (c.ch) want.push_back({WM_CHAR, static_cast<WPARAM>(c.ch), data, held});
    want.push_back({WM_KEYUP, static_cast<WPARAM>(c.vk), data | kWasDown | kReleased, 0});
    EXPECT_EQ(Take(), want);
  }
}

// Keys together: Shift and Ctrl change the character and show in GetKeyState, Alt and F10 make
// system keys.
TEST_F(X11Keys, ModifiersAndSystemKeys) {
  struct Step {
    const char* keysym;
    bool press;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<KeyMsg> want;
  };
  const LPARAM a = KeyData(CodeOf("a")), x = KeyData(CodeOf("x")), shift = KeyData(CodeOf("Shift_L")),
               ctrl = KeyData(CodeOf("Control_L")), alt = KeyData(CodeOf("Alt_L")), f10 = KeyData(CodeOf("F10"));
  const LPARAM up = kWasDown | kReleased;
  const Case cases[] = {
      {"Shift and a letter: the capital",
       {{"Shift_L", true}, {"a", true}, {"a", false}, {"Shift_L", false}},
       {{WM_KEYDOWN, VK_SHIFT, shift, kShiftHeld},
        {WM_KEYDOWN, 'A', a, kShiftHeld},
        {WM_CHAR, 'A', a, kShiftHeld},
        {WM_KEYUP, 'A', a | up, kShiftHeld},
        {WM_KEYUP, VK_SHIFT, shift | up, 0}}},
      {"Ctrl and a letter: its control character",
       {{"Control_L", true}, {"a", true}, {"a", false}, {"Control_L", false}},
       {{WM_KEYDOWN, VK_CONTROL, ctrl, kCtrlHeld},
        {WM_KEYDOWN, 'A', a, kCtrlHeld},
        {WM_CHAR, 0x01, a, kCtrlHeld},
        {WM_KEYUP, 'A', a | up, kCtrlHeld},
        {WM_KEYUP, VK_CONTROL, ctrl | up, 0}}},
      // Alt's own release is left out: it is not what this row is about.
      {"Alt and a letter: system keys with the Alt flag",
       {{"Alt_L", true}, {"x", true}, {"x", false}},
       {{WM_SYSKEYDOWN, VK_MENU, alt | kAltDown, 0},
        {WM_SYSKEYDOWN, 'X', x | kAltDown, 0},
        {WM_SYSCHAR, 'x', x | kAltDown, 0},
        {WM_SYSKEYUP, 'X', x | kAltDown | up, 0}}},
      {"F10: a system key without Alt",
       {{"F10", true}, {"F10", false}},
       {{WM_SYSKEYDOWN, VK_F10, f10, 0}, {WM_SYSKEYUP, VK_F10, f10 | up, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Step& s : c.steps) Key(s.keysym, s.press);
    EXPECT_EQ(Take(), c.want);
    ReleaseHeldKeys();
    Take();
  }
}

// A key held down repeats (the server's own repeat, after a short delay here): each repeat is a
// press flagged as down before, with its character, and one release ends it.
TEST_F(X11Keys, AHeldKeyRepeatsFlaggedAsDownBefore) {
  XkbSetAutoRepeatRate(g_x->dpy(), XkbUseCoreKbd, 20, 20);
  Key("a", true);
  const auto presses = [&] {
    return std::count_if(log_.got.begin(), log_.got.end(), [](const KeyMsg& m) { return m.msg == WM_KEYDOWN; });
  };
  EXPECT_TRUE(PumpUntil([&] { return presses() >= 3; })) << "the key did not repeat";
  XkbSetAutoRepeatRate(g_x->dpy(), XkbUseCoreKbd, 60000, repeat_interval_);
  Key("a", false);
  const std::vector<KeyMsg> got = Take();
  const LPARAM a = KeyData(CodeOf("a"));
  std::vector<KeyMsg> want = {{WM_KEYDOWN, 'A', a, 0}, {WM_CHAR, 'a', a, 0}};
  for (size_t i = 2; i + 1 < got.size(); i += 2) {
    want.push_back({WM_KEYDOWN, 'A', a | kWasDown, 0});
    want.push_back({WM_CHAR, 'a', a | kWasDown, 0});
  }
  want.push_back({WM_KEYUP, 'A', a | kWasDown | kReleased, 0});
  EXPECT_EQ(got, want);
}

// Characters beyond ASCII come from the keysym the key has with the modifiers held: a Latin-1
// one and one that names a Unicode character. Two spare key codes get them on their shifted
// level (before the session opens, so that the program reads the new keyboard).
TEST_F(X11Keys, CharactersBeyondAsciiComeFromTheKeysymOfTheKeyWithItsModifiers) {
  Display* d = g_x->dpy();
  int min_code = 0, max_code = 0, per = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
  ASSERT_NE(map, nullptr);
  std::vector<int> spare;
  for (int code = max_code; code >= min_code && spare.size() < 2; --code)
    if (std::all_of(map + (code - min_code) * per, map + (code - min_code + 1) * per, [](KeySym s) { return s == NoSymbol; }))
      spare.push_back(code);
  XFree(map);
  ASSERT_EQ(spare.size(), 2u) << "no spare key codes";
  struct Restore {
    std::vector<int> codes;
    ~Restore() {
      KeySym none[2] = {NoSymbol, NoSymbol};
      for (int code : codes) XChangeKeyboardMapping(g_x->dpy(), code, 2, none, 1);
      g_x->Sync();
    }
  } restore{spare};
  KeySym e_acute[2] = {XK_e, XK_eacute}, c_euro[2] = {XK_c, 0x10020AC};
  XChangeKeyboardMapping(d, spare[0], 2, e_acute, 1);
  XChangeKeyboardMapping(d, spare[1], 2, c_euro, 1);
  g_x->Sync();
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NO_FATAL_FAILURE(Open());

  auto tap = [&](int code) {
    XTestFakeKeyEvent(d, static_cast<unsigned>(code), True, CurrentTime);
    XTestFakeKeyEvent(d, static_cast<unsigned>(code), False, CurrentTime);
    g_x->Sync();
  };
  tap(spare[0]);
  Key("Shift_L", true);
  tap(spare[0]);
  tap(spare[1]);
  Key("Shift_L", false);
  std::vector<std::pair<WPARAM, WPARAM>> chars;  // the key's virtual key, the character
  WPARAM vk = 0;
  for (const KeyMsg& m : Take()) {
    if (m.msg == WM_KEYDOWN) vk = m.key;
    if (m.msg == WM_CHAR) chars.emplace_back(vk, m.key);
  }
  const std::vector<std::pair<WPARAM, WPARAM>> want = {{'E', U'e'}, {'E', 0xE9}, {'C', 0x20AC}};
  EXPECT_EQ(chars, want);
}

// ---- the mouse ----

namespace {

// A press (or a double-click) as a window got it: which window, which message.
using Click = std::pair<int, UINT>;

class ClickLog : public WindowProc {
 public:
  ClickLog(std::vector<Click>* log, int index, bool caption) : log_(log), index_(index), caption_(caption) {}
  LRESULT OnWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_NCHITTEST && caption_) return HTCAPTION;
    switch (msg) {
      case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK:
      case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: case WM_NCLBUTTONDOWN: case WM_NCLBUTTONDBLCLK:
        log_->emplace_back(index_, msg);
        return 0;  // no move loop for the caption
      default:
        return DefWindowProc(h, msg, w, l);
    }
  }

 private:
  std::vector<Click>* log_;
  int index_;
  bool caption_;
};

// A press and its release as the server would report them, at a time of the test's choosing.
void SendClick(Window w, int x_root, int y_root, int x, int y, unsigned button, Time time) {
  for (const bool press : {true, false}) {
    XEvent e{};
    XButtonEvent& b = e.xbutton;
    b.type = press ? ButtonPress : ButtonRelease;
    b.window = w;
    b.root = g_x->root();
    b.time = time;
    b.x = x;
    b.y = y;
    b.x_root = x_root;
    b.y_root = y_root;
    b.state = press ? 0 : Button1Mask << (button - 1);
    b.button = button;
    b.same_screen = True;
    XSendEvent(g_x->dpy(), w, False, press ? ButtonPressMask : ButtonReleaseMask, &e);
  }
}

}  // namespace

// A second press of the same button on the same window of a class with CS_DBLCLKS, within the
// double-click time (500 ms) and the double-click box (4 x 4 pixels around the first) is a
// double-click; anything else is a plain press, and so is the press after a double-click. The
// presses carry the server times that the test gives them.
TEST_F(X11Mouse, ASecondPressInTimeAndPlaceIsADoubleClick) {
  enum { A, B, kPlain, kCaption };  // A and B have CS_DBLCLKS; kPlain not; kCaption is all caption
  std::vector<Click> log;
  ClickLog procs[] = {{&log, A, false}, {&log, B, false}, {&log, kPlain, false}, {&log, kCaption, true}};
  const char* names[] = {"ClickA", "ClickB", "ClickPlain", "ClickCaption"};
  const Rect rects[] = {{100, 100, 300, 200}, {400, 100, 600, 200}, {700, 100, 900, 200}, {100, 300, 300, 400}};
  Window xids[4] = {};
  for (int i = 0; i < 4; ++i) {
    HWND h = MakeTopLevel(names[i], rects[i], &procs[i], i == kPlain ? 0u : uint32_t{CS_DBLCLKS});
    xids[i] = Show(h, names[i]);
    ASSERT_NE(xids[i], 0u) << names[i];
  }
  struct Press {
    int window;
    unsigned button;
    uint32_t after_ms;  // since the press before
    int dx = 0, dy = 0;  // from the window's point (50, 50)
  };
  struct Case {
    const char* what;
    std::vector<Press> presses;
    std::vector<Click> want;
    uint32_t start = 0;  // server time of the first press; 0: far from every other case's
  };
  const Case cases[] = {
      {"in time and in the box", {{A, 1, 0}, {A, 1, 500, 2, -2}}, {{A, WM_LBUTTONDOWN}, {A, WM_LBUTTONDBLCLK}}},
      {"too late", {{A, 1, 0}, {A, 1, 501}}, {{A, WM_LBUTTONDOWN}, {A, WM_LBUTTONDOWN}}},
      {"too far across", {{A, 1, 0}, {A, 1, 10, 3, 0}}, {{A, WM_LBUTTONDOWN}, {A, WM_LBUTTONDOWN}}},
      {"too far down", {{A, 1, 0}, {A, 1, 10, 0, 3}}, {{A, WM_LBUTTONDOWN}, {A, WM_LBUTTONDOWN}}},
      {"a third press is a plain press, a fourth a double-click again",
       {{A, 1, 0}, {A, 1, 100}, {A, 1, 100}, {A, 1, 100}},
       {{A, WM_LBUTTONDOWN}, {A, WM_LBUTTONDBLCLK}, {A, WM_LBUTTONDOWN}, {A, WM_LBUTTONDBLCLK}}},
      {"a class without CS_DBLCLKS", {{kPlain, 1, 0}, {kPlain, 1, 100}}, {{kPlain, WM_LBUTTONDOWN}, {kPlain, WM_LBUTTONDOWN}}},
      {"another window", {{A, 1, 0}, {B, 1, 100}, {B, 1, 100}},
       {{A, WM_LBUTTONDOWN}, {B, WM_LBUTTONDOWN}, {B, WM_LBUTTONDBLCLK}}},
      {"another button", {{A, 1, 0}, {A, 3, 100}}, {{A, WM_LBUTTONDOWN}, {A, WM_RBUTTONDOWN}}},
      {"the right and the middle button", {{A, 3, 0}, {A, 3, 100}, {A, 2, 100}, {A, 2, 100}},
       {{A, WM_RBUTTONDOWN}, {A, WM_RBUTTONDBLCLK}, {A, WM_MBUTTONDOWN}, {A, WM_MBUTTONDBLCLK}}},
      {"on the caption", {{kCaption, 1, 0}, {kCaption, 1, 100}}, {{kCaption, WM_NCLBUTTONDOWN}, {kCaption, WM_NCLBUTTONDBLCLK}}},
      {"the server's clock wrapping in between", {{A, 1, 0}, {A, 1, 0x1F0}},
       {{A, WM_LBUTTONDOWN}, {A, WM_LBUTTONDBLCLK}}, 0xFFFFFF00u},
  };
  uint32_t next_start = 10'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t t = c.start ? c.start : next_start;
    next_start += 10'000'000;
    for (const Press& p : c.presses) {
      t += p.after_ms;
      const Rect& r = rects[p.window];
      SendClick(xids[p.window], r.left + 50 + p.dx, r.top + 50 + p.dy, 50 + p.dx, 50 + p.dy, p.button, t);
    }
    Settle();
    EXPECT_EQ(log, c.want);
    log.clear();
  }
}

// ---- the message box ----

TEST_F(X11MessageBox, ShowsItsTextForTestsAndClosesWithEnter) {
  Recorder owner_proc;
  HWND owner = MakeTopLevel("Owner", Rect{100, 100, 400, 300}, &owner_proc);
  ASSERT_NE(ShowFocused(owner, "Owner"), 0u);
  std::string seen_text, seen_caption;
  User user([&](xh::XConn& x) {
    const Window box = WaitForBox(x);
    if (!box) return false;
    seen_text = x.Text(box, "_LAUNCHER_MESSAGE_TEXT");
    seen_caption = x.Text(box, "_NET_WM_NAME");
    x.Tap({"Return"});
    return WaitGone(x, box);
  });
  const int answer = MessageBox(owner, "Injected failure.\r\nSecond line", "VELOR", MB_OK | MB_ICONSTOP);
  ASSERT_TRUE(user.Join()) << "the box did not show, or Return did not close it";
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(seen_text, "Injected failure.\r\nSecond line");
  EXPECT_EQ(seen_caption, "VELOR");
  // The owner took no input while the box was up, and takes it again.
  EXPECT_EQ(owner_proc.enables, (std::vector<WPARAM>{0, 1}));
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(XWindowOf("#32770"), 0u);
  DestroyWindow(owner);
}

// As on Windows: a WM_QUIT that reaches the box's loop ends the box, and MessageBox posts it
// again, so that the caller's loop ends too.
TEST_F(X11MessageBox, AQuitWhileTheBoxIsUpClosesItAndReachesTheOuterLoop) {
  class QuitsInTheBox : public WindowProc {
   public:
    bool quit_while_disabled = false;
    LRESULT OnWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l) override {
      if (msg != WM_USER) return DefWindowProc(h, msg, w, l);
      quit_while_disabled = !IsWindowEnabled(h) && GetTopLevelWindows().size() == 2;
      PostQuitMessage(3);
      return 0;
    }
  } owner_proc;
  HWND owner = MakeTopLevel("Owner", Rect{100, 100, 400, 300}, &owner_proc);
  ASSERT_NE(ShowFocused(owner, "Owner"), 0u);
  PostMessage(owner, WM_USER, 0, 0);  // handled in the box's loop
  std::atomic<bool> returned{false};
  User no_one([&](xh::XConn&) { return xh::WaitFor([&] { return returned.load(); }); });
  MessageBox(owner, "Quitting.", "VELOR", MB_OK);
  returned = true;
  ASSERT_TRUE(no_one.Join()) << "the box stayed up";
  EXPECT_TRUE(owner_proc.quit_while_disabled) << "the quit came outside the box's loop";
  EXPECT_EQ(GetTopLevelWindows(), std::vector<HWND>{owner}) << "the box is still there";
  EXPECT_EQ(XWindowOf("#32770"), 0u);
  EXPECT_TRUE(IsWindowEnabled(owner));
  std::vector<WPARAM> quits;
  for (MSG m; PeekMessage(&m, PM_REMOVE);) {
    if (m.message == WM_QUIT) quits.push_back(m.wParam);
    DispatchMessage(&m);
  }
  EXPECT_EQ(quits, std::vector<WPARAM>{3}) << "the outer loop did not get the quit once";
  DestroyWindow(owner);
}

// ---- the end of the session ----

TEST_F(X11Session, TerminationSignalAsksEveryTopLevelThenEndsTheSession) {
  Recorder rec;
  HWND h = MakeTopLevel("Session", Rect{0, 0, 10, 10}, &rec);
  raise(SIGTERM);
  MSG m;
  PeekMessage(&m, PM_REMOVE);
  const auto q = std::find(rec.seen.begin(), rec.seen.end(), static_cast<UINT>(WM_QUERYENDSESSION));
  const auto e = std::find(rec.seen.begin(), rec.seen.end(), static_cast<UINT>(WM_ENDSESSION));
  ASSERT_NE(q, rec.seen.end());
  ASSERT_NE(e, rec.seen.end());
  EXPECT_LT(q, e);
  EXPECT_EQ(rec.end_session_flag, 1);
  DestroyWindow(h);
}

// The end of the session comes (SIGTERM) while a message box is up. When every top-level agrees,
// the box's loop ends without an answer; when one refuses, every top-level hears that the
// session goes on (WM_ENDSESSION with FALSE) and the box waits for its answer.
TEST_F(X11Session, ARefusedEndLeavesTheBoxWaitingAndTheSessionGoingOn) {
  // Answers the first query as told and the ones after with yes, so that a user who gives up
  // can still end the session (see User).
  class Answering : public WindowProc {
   public:
    explicit Answering(BOOL first_answer) : first_answer_(first_answer) {}
    int asked = 0;
    std::atomic<int> told{-1};  // WM_ENDSESSION's wParam
    LRESULT OnWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l) override {
      if (msg == WM_QUERYENDSESSION) return ++asked == 1 ? first_answer_ : 1;
      if (msg == WM_ENDSESSION) told = static_cast<int>(w);
      return DefWindowProc(h, msg, w, l);
    }

   private:
    BOOL first_answer_;
  };
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "agreed");
    ASSERT_NO_FATAL_FAILURE(Restart());  // an ended session is over
    Answering owner_proc(refused ? 0 : 1), other_proc(1);
    HWND owner = MakeTopLevel("Owner", Rect{100, 100, 400, 300}, &owner_proc);
    MakeTopLevel("Other", Rect{500, 100, 600, 200}, &other_proc);  // hidden, asked all the same
    ASSERT_NE(ShowFocused(owner, "Owner"), 0u);
    std::atomic<bool> box_stayed{false};
    User user([&](xh::XConn& x) {
      const Window box = WaitForBox(x);
      if (!box) return false;
      kill(getpid(), SIGTERM);
      // Every top-level has been told once the program has handled the signal.
      if (!x.WaitUntil([&] { return owner_proc.told >= 0 && other_proc.told >= 0; })) return false;
      if (!refused) return WaitGone(x, box);
      // The box's loop has handled everything sent before the ping's answer, and goes on.
      box_stayed = x.Ping(box) && x.Viewable(box);
      x.Tap({"Return"});
      return WaitGone(x, box);
    });
    MessageBox(owner, "Still installing.", "VELOR", MB_OK);
    ASSERT_TRUE(user.Join()) << "the box did not show, did not end with the session or did not take Return";
    EXPECT_EQ(owner_proc.asked, 1);
    EXPECT_EQ(owner_proc.told, refused ? 0 : 1);
    EXPECT_EQ(other_proc.told, refused ? 0 : 1);
    if (refused) {
      EXPECT_TRUE(box_stayed) << "the box went although the end was refused";
    }
  }
}

namespace {

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
  fds.erase(dirfd(dir));
  closedir(dir);
  return fds;
}

void (*HandlerOf(int sig))(int) {
  struct sigaction sa{};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

}  // namespace

TEST_F(X11Session, ShutdownPutsBackWhatInitializeChangedAndNoDescriptorLeaksIntoChildren) {
  Shutdown();
  const std::set<int> fds_before = OpenDescriptors();
  const int signals[] = {SIGTERM, SIGHUP, SIGINT};
  std::vector<void (*)(int)> handlers_before;
  for (int sig : signals) handlers_before.push_back(HandlerOf(sig));

  ASSERT_NO_FATAL_FAILURE(StartSession());
  std::vector<int> opened;
  for (int fd : OpenDescriptors())
    if (!fds_before.count(fd)) opened.push_back(fd);
  EXPECT_GE(opened.size(), 3u) << "the X connection and the signal pipe";
  for (int fd : opened) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  for (size_t i = 0; i < std::size(signals); ++i) EXPECT_NE(HandlerOf(signals[i]), handlers_before[i]);

  Recorder rec;
  HWND h = MakeTopLevel("Session", Rect{0, 0, 10, 10}, &rec);
  raise(SIGTERM);
  MSG m;
  PeekMessage(&m, PM_REMOVE);
  EXPECT_EQ(rec.end_session_flag, 1);
  DestroyWindow(h);

  Shutdown();
  EXPECT_EQ(OpenDescriptors(), fds_before);
  for (size_t i = 0; i < std::size(signals); ++i) EXPECT_EQ(HandlerOf(signals[i]), handlers_before[i]);
  // The next session starts afresh: its message box waits for an answer again.
  ASSERT_NO_FATAL_FAILURE(StartSession());
  User user([](xh::XConn& x) {
    const Window box = WaitForBox(x);
    if (!box) return false;
    x.Tap({"Return"});
    return WaitGone(x, box);
  });
  MessageBox(nullptr, "Still here.", "VELOR", MB_OK);
  EXPECT_TRUE(user.Join()) << "the box did not show, or Return did not close it";
}

// ---- X errors and the pointer grab ----

TEST_F(X11Errors, TheFirstErrorOfEachKindIsLoggedOnceOnlyWhenAsked) {
  struct Unset {
    ~Unset() { unsetenv("LAUNCHER_X_ERRORS"); }
  } unset_at_end;
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "LAUNCHER_X_ERRORS=1" : "not asked");
    if (asked)
      setenv("LAUNCHER_X_ERRORS", "1", 1);
    else
      unsetenv("LAUNCHER_X_ERRORS");
    ASSERT_NO_FATAL_FAILURE(Restart());
    HWND h = MakeTopLevel("Victim", Rect{0, 0, 20, 20});
    const Window victim = XWindowOf("Victim");
    ASSERT_NE(victim, 0u);
    XDestroyWindow(g_x->dpy(), victim);  // another client takes it away
    g_x->Sync();
    testing::internal::CaptureStderr();
    SetWindowText(h, "one");
    SetWindowText(h, "two");  // four failed property writes of one kind
    Settle();
    const std::string out = testing::internal::GetCapturedStderr();
    if (asked) {
      EXPECT_NE(out.find("X error 3 (BadWindow"), std::string::npos) << out;
      EXPECT_EQ(out.find("X error"), out.rfind("X error")) << "logged more than once:\n" << out;
    } else {
      EXPECT_EQ(out, "");
    }
    DestroyWindow(h);
  }
}

TEST_F(X11Capture, AGrabTheServerRefusesIsNoCapture) {
  HWND h = MakeTopLevel("Capture", Rect{50, 50, 150, 150});
  ASSERT_NE(Show(h, "Capture"), 0u);
  Display* d = g_x->dpy();
  ASSERT_EQ(XGrabPointer(d, g_x->root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime),
            GrabSuccess);
  g_x->Sync();
  SetCapture(h);
  EXPECT_EQ(GetCapture(), nullptr);
  XUngrabPointer(d, CurrentTime);
  g_x->Sync();
  SetCapture(h);
  EXPECT_EQ(GetCapture(), h);
  ReleaseCapture();
  DestroyWindow(h);
}

// ---- the move loop ----

namespace {

// A window that is all caption: a left press starts the move loop (no window manager here).
class CaptionProc : public WindowProc {
 public:
  std::atomic<bool> move_loop_ended{false};
  LRESULT OnWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_NCHITTEST) return HTCAPTION;
    const LRESULT r = DefWindowProc(h, msg, w, l);
    if (msg == WM_NCLBUTTONDOWN) move_loop_ended = true;
    return r;
  }
};

}  // namespace

// The move loop follows the drag until the button goes up, but it also ends, with the button
// still down, when what it moves goes away or the session is asked to end.
TEST_F(X11MoveLoop, EndsWithoutTheReleaseWhenTheWindowGoesOrASignalComes) {
  enum class Cause { kSignal, kUnmappedByAnotherClient, kDestroyedByAnotherClient };
  for (const Cause cause : {Cause::kSignal, Cause::kUnmappedByAnotherClient, Cause::kDestroyedByAnotherClient}) {
    SCOPED_TRACE(static_cast<int>(cause));
    ASSERT_NO_FATAL_FAILURE(Restart());  // a fresh session each time: the signal ends the one it comes in
    CaptionProc proc;
    HWND h = MakeTopLevel("Mover", Rect{100, 100, 300, 200}, &proc);
    const Window mover = Show(h, "Mover");
    ASSERT_NE(mover, 0u);
    std::atomic<bool> followed{false};
    // The user drags by (10, 20) and, once the window has followed, lets the cause happen; the
    // button goes up only once the loop has ended (or after the deadline).
    User user([&](xh::XConn& x) {
      return xh::DragPointer(x, nullptr, 150, 150, 10, 20, [&] {
        if (!followed) {
          if (x.RootPosition(mover) != std::make_pair(110, 120)) return false;
          followed = true;
          if (cause == Cause::kSignal) kill(getpid(), SIGTERM);
          if (cause == Cause::kUnmappedByAnotherClient) XUnmapWindow(x.dpy(), mover);
          if (cause == Cause::kDestroyedByAnotherClient) XDestroyWindow(x.dpy(), mover);
          x.Sync();
        }
        return proc.move_loop_ended.load();
      });
    });
    EXPECT_TRUE(PumpUntil([&] { return proc.move_loop_ended.load(); })) << "the press started no move loop";
    const bool ended_before_release = user.Join();
    EXPECT_TRUE(followed) << "the window did not follow the drag";
    EXPECT_TRUE(ended_before_release) << "the loop waited for the release";
    DestroyWindow(h);
  }
}

// ---- destruction ----

// A top-level with a child, destroyed by the program or by another client: either way the
// program hears it as Windows tells it, WM_DESTROY to the parent before the child and
// WM_NCDESTROY to the child before the parent, and a procedure taken away while the parent
// hears of it (a control deleted then) hears nothing more. Destroyed by another client, the
// handles are already dead when the messages come, and nothing the program does with them
// afterwards makes a request on the dead windows (X errors are logged and looked for).
struct DestroyCase {
  const char* name;
  bool by_another_client;
  bool child_proc_taken_away;
};

void PrintTo(const DestroyCase& c, std::ostream* os) { *os << c.name; }

class X11Destroy : public X11Session, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(X11Destroy, ParentHearsFirstChildLastAndDeadHandlesMakeNoRequests) {
  const DestroyCase& c = GetParam();
  struct Unset {
    ~Unset() { unsetenv("LAUNCHER_X_ERRORS"); }
  } unset_at_end;
  setenv("LAUNCHER_X_ERRORS", "1", 1);
  ASSERT_NO_FATAL_FAILURE(Restart());

  std::vector<std::string> log;
  HWND parent = nullptr, child = nullptr;
  struct Teller : WindowProc {
    std::vector<std::string>* log;
    const char* name;
    std::function<void(UINT)> also;
    LRESULT OnWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l) override {
      if (msg == WM_DESTROY || msg == WM_NCDESTROY) {
        log->push_back(std::string(name) + (msg == WM_DESTROY ? " destroy" : " ncdestroy") +
                       (IsWindow(h) ? "" : " (dead)"));
        if (also) also(msg);
      }
      return DefWindowProc(h, msg, w, l);
    }
  } parent_proc, child_proc;
  parent_proc.log = child_proc.log = &log;
  parent_proc.name = "parent";
  child_proc.name = "child";
  if (c.child_proc_taken_away)
    parent_proc.also = [&](UINT msg) {
      if (msg == WM_DESTROY) SetWindowProc(child, nullptr);
    };
  parent = MakeTopLevel("Doomed", Rect{100, 100, 300, 200}, &parent_proc);
  CreateParams cp;
  cp.class_name = "DoomedChild";
  cp.style = WS_CHILD | WS_VISIBLE;
  cp.rect = Rect{10, 10, 60, 40};
  cp.parent = parent;
  cp.proc = &child_proc;
  child = CreateWindowEx(cp);
  // Everything the map brings (the focus, the first paint) handled before the destruction.
  const Window doomed = ShowFocused(parent, "Doomed");
  ASSERT_NE(doomed, 0u);
  Settle();

  testing::internal::CaptureStderr();
  if (c.by_another_client) {
    XDestroyWindow(g_x->dpy(), doomed);
    g_x->Sync();
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(parent); })) << "the program did not hear of it";
  } else {
    DestroyWindow(parent);
  }
  // What a program may still do with handles it has not let go of yet.
  EXPECT_FALSE(SetWindowText(parent, "gone"));
  EXPECT_FALSE(ShowWindow(child, SW_HIDE));
  InvalidateRect(parent, nullptr, 1);
  Settle();  // an error for anything sent before has come back
  const std::string out = testing::internal::GetCapturedStderr();

  const char* dead = c.by_another_client ? " (dead)" : "";
  std::vector<std::string> want = {std::string("parent destroy") + dead};
  if (!c.child_proc_taken_away) {
    want.push_back(std::string("child destroy") + dead);
    want.push_back(std::string("child ncdestroy") + dead);
  }
  want.push_back(std::string("parent ncdestroy") + dead);
  EXPECT_EQ(log, want);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(out, "") << "requests on windows that are gone";
}

INSTANTIATE_TEST_SUITE_P(Ways, X11Destroy,
                         ::testing::Values(DestroyCase{"DestroyWindow", false, false},
                                           DestroyCase{"DestroyWindowChildProcTakenAway", false, true},
                                           DestroyCase{"AnotherClient", true, false},
                                           DestroyCase{"AnotherClientChildProcTakenAway", true, true}),
                         [](const auto& param_info) { return param_info.param.name; });
