// The X11 backend against a real X server (its own Xvfb, no window manager): window identities,
// paint read-back, the message box and the end-of-session path.
// gtest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <set>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

using namespace plat;

namespace {

// Xvfb on a display number of its own choosing, with extra arguments; returns ":N", or "" if it
// did not start. The pid goes to *pid so the caller can stop it.
std::string StartXvfb(const std::vector<std::string>& extra, pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  *pid = fork();
  if (*pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-noreset", "-nolisten", "tcp", "-screen", "0",
                                  "1920x1080x24"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[32] = {};
  ssize_t n = 0, got = 0;
  while (got < static_cast<ssize_t>(sizeof buf) - 1 && (n = read(fds[0], buf + got, 1)) == 1 && buf[got] != '\n') ++got;
  close(fds[0]);
  return got > 0 ? ":" + std::string(buf, static_cast<size_t>(got)) : "";
}

void StopXvfb(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

pid_t g_xvfb = -1;
std::string g_display;

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_display = StartXvfb({}, &g_xvfb);
    ASSERT_FALSE(g_display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", g_display.c_str(), 1);
  }
  void TearDown() override { StopXvfb(g_xvfb); }
};

const auto* g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Each test has a session of its own, so that none sees what another left behind.
class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(Initialize(&error)) << error;
  }
  void TearDown() override { Shutdown(); }
};
using X11Windows = X11Test;
using X11Paint = X11Test;
using X11MessageBox = X11Test;
using X11Session = X11Test;
using X11Errors = X11Test;
using X11Capture = X11Test;
using X11MoveLoop = X11Test;

// Records every message; answers the hit test and end-session query like a default window.
class Recorder : public WindowProc {
 public:
  std::vector<UINT> seen;
  LRESULT OnWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    seen.push_back(msg);
    if (msg == WM_ENDSESSION) end_session_flag = static_cast<int>(w);
    return DefWindowProc(h, msg, w, l);
  }
  int end_session_flag = -1;
};

void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MSG m;
  while (std::chrono::steady_clock::now() < end) {
    while (PeekMessage(&m, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
    usleep(2000);
  }
}

// A second connection that reads what other clients (window managers, taskbars, tests) see.
struct Observer {
  explicit Observer(const std::string& display = g_display) : dpy(XOpenDisplay(display.c_str())) {}
  Display* dpy;
  ~Observer() { XCloseDisplay(dpy); }
  std::string Utf8(Window w, const char* prop) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, prop, False), 0, 1 << 16, False, AnyPropertyType, &type, &format,
                           &n, &after, &data) == Success && data)
      out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
  }
  std::vector<Window> Find(const char* cls) {
    std::vector<Window> out;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n);
    for (unsigned i = 0; i < n; ++i) {
      XClassHint ch{};
      if (XGetClassHint(dpy, kids[i], &ch)) {
        if (std::string(ch.res_class) == cls) out.push_back(kids[i]);
        XFree(ch.res_name);
        XFree(ch.res_class);
      }
    }
    if (kids) XFree(kids);
    return out;
  }
};


// Answers the program's message box from another connection, the way a user would: once the box
// is on screen, Return is tapped until the box has gone. A tap that arrives before the box holds
// the keyboard focus is lost, so one tap is not enough on a loaded machine. `seen` runs once, when
// the box is first found. Past the deadline the box is ended as a session end would end it, so a
// test fails instead of hanging.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::function<void(Observer&, Window)> seen = {})
      : thread_([this, seen = std::move(seen)] { Run(seen); }) {}
  ~BoxAnswerer() { Join(); }
  // Call once MessageBox has returned.
  void Join() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool box_seen() const { return box_seen_; }
  bool timed_out() const { return timed_out_; }

 private:
  void Run(const std::function<void(Observer&, Window)>& seen) {
    Observer o;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done_) {
      if (std::chrono::steady_clock::now() > deadline) {
        timed_out_ = true;
        raise(SIGTERM);  // the box's nested loop ends on an end-of-session signal
        return;
      }
      const auto boxes = o.Find("#32770");
      if (!boxes.empty() && BoxOnScreen(o, boxes[0])) {
        if (!box_seen_ && seen) seen(o, boxes[0]);
        box_seen_ = true;
        XTestFakeKeyEvent(o.dpy, XKeysymToKeycode(o.dpy, XK_Return), True, 0);
        XTestFakeKeyEvent(o.dpy, XKeysymToKeycode(o.dpy, XK_Return), False, 0);
        XFlush(o.dpy);
      }
      usleep(50000);
    }
  }
  static bool BoxOnScreen(Observer& o, Window w) {
    XWindowAttributes wa;
    return XGetWindowAttributes(o.dpy, w, &wa) && wa.map_state == IsViewable;
  }
  std::atomic<bool> done_{false};
  std::atomic<bool> box_seen_{false};
  std::atomic<bool> timed_out_{false};
  std::thread thread_;
};

}  // namespace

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
  ShowWindow(main, SW_SHOWNORMAL);
  Pump(200);

  Observer o;
  const auto apps = o.Find("TApplication");
  const auto mains = o.Find("TForm1");
  ASSERT_EQ(apps.size(), 1u);
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_EQ(o.Utf8(apps[0], "_NET_WM_NAME"), "VELOR");
  EXPECT_EQ(o.Utf8(mains[0], "_NET_WM_NAME"), "Setup");
  // The taskbar stand-in: mapped, but shows nothing and takes no input.
  XWindowAttributes wa;
  XGetWindowAttributes(o.dpy, apps[0], &wa);
  EXPECT_EQ(wa.map_state, IsViewable);
  for (int kind : {ShapeBounding, ShapeInput}) {
    int count = -1, ordering = 0;
    XRectangle* r = XShapeGetRectangles(o.dpy, apps[0], kind, &count, &ordering);
    EXPECT_EQ(count, 0) << "shape kind " << kind;
    if (r) XFree(r);
  }
  Window transient = 0;
  XGetTransientForHint(o.dpy, mains[0], &transient);
  EXPECT_EQ(transient, apps[0]);
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(o.dpy, mains[0], &hints, &supplied);
  EXPECT_EQ(hints.min_width, 546);
  EXPECT_EQ(hints.max_width, 546);
  EXPECT_EQ(hints.min_height, 319);
  EXPECT_TRUE(hints.flags & USPosition);
  XGetWindowAttributes(o.dpy, mains[0], &wa);
  EXPECT_EQ(wa.x, 687);
  EXPECT_EQ(wa.y, 380);
  // No window manager: the program took the keyboard focus itself.
  EXPECT_EQ(GetActiveWindow(), main);

  DestroyWindow(main);
  DestroyWindow(app);
  EXPECT_FALSE(IsWindow(main));
  Pump(50);
}

TEST_F(X11Paint, BeginPaintReadsBackWhatTheLastPaintWrote) {
  CreateParams p;
  p.class_name = "Paint";
  p.style = WS_POPUP;
  p.rect = Rect{100, 100, 300, 200};
  HWND h = CreateWindowEx(p);
  ShowWindow(h, SW_SHOWNORMAL);
  Pump(150);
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

TEST_F(X11MessageBox, ShowsItsTextForTestsAndClosesWithEnter) {
  CreateParams p;
  p.class_name = "Owner";
  p.style = WS_POPUP;
  p.rect = Rect{100, 100, 400, 300};
  HWND owner = CreateWindowEx(p);
  ShowWindow(owner, SW_SHOWNORMAL);
  Pump(100);
  std::string seen_text, seen_caption;
  bool owner_was_disabled = false;
  BoxAnswerer answerer([&](Observer& o, Window box) {
    seen_text = o.Utf8(box, "_LAUNCHER_MESSAGE_TEXT");
    seen_caption = o.Utf8(box, "_NET_WM_NAME");
    owner_was_disabled = !IsWindowEnabled(owner);
  });
  const int answer = MessageBox(owner, "Injected failure.\r\nSecond line", "VELOR", MB_OK | MB_ICONSTOP);
  answerer.Join();
  ASSERT_FALSE(answerer.timed_out()) << "the box did not take Return within 30 s";
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(seen_text, "Injected failure.\r\nSecond line");
  EXPECT_EQ(seen_caption, "VELOR");
  EXPECT_TRUE(owner_was_disabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  Observer o;
  EXPECT_TRUE(o.Find("#32770").empty());
  DestroyWindow(owner);
}

TEST_F(X11Session, TerminationSignalAsksEveryTopLevelThenEndsTheSession) {
  Recorder rec;
  CreateParams p;
  p.class_name = "Session";
  p.style = WS_POPUP;
  p.rect = Rect{0, 0, 10, 10};
  p.proc = &rec;
  HWND h = CreateWindowEx(p);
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

HWND MakeTopLevel(const char* class_name, Rect rect, WindowProc* proc = nullptr) {
  CreateParams p;
  p.class_name = class_name;
  p.style = WS_POPUP;
  p.rect = rect;
  p.proc = proc;
  return CreateWindowEx(p);
}

}  // namespace

TEST_F(X11Session, ShutdownPutsBackWhatInitializeChangedAndNoDescriptorLeaksIntoChildren) {
  Shutdown();
  const std::set<int> fds_before = OpenDescriptors();
  const int signals[] = {SIGTERM, SIGHUP, SIGINT};
  std::vector<void (*)(int)> handlers_before;
  for (int sig : signals) handlers_before.push_back(HandlerOf(sig));

  std::string error;
  ASSERT_TRUE(Initialize(&error)) << error;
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
  ASSERT_TRUE(Initialize(&error)) << error;
  BoxAnswerer answerer;
  MessageBox(nullptr, "Still here.", "VELOR", MB_OK);
  answerer.Join();
  EXPECT_TRUE(answerer.box_seen());
  EXPECT_FALSE(answerer.timed_out()) << "the box did not take Return within 30 s";
}

TEST_F(X11Errors, TheFirstErrorOfEachKindIsLoggedOnceOnlyWhenAsked) {
  struct Unset {
    ~Unset() { unsetenv("LAUNCHER_X_ERRORS"); }
  } unset_at_end;
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "LAUNCHER_X_ERRORS=1" : "not asked");
    Shutdown();
    if (asked)
      setenv("LAUNCHER_X_ERRORS", "1", 1);
    else
      unsetenv("LAUNCHER_X_ERRORS");
    std::string error;
    ASSERT_TRUE(Initialize(&error)) << error;
    HWND h = MakeTopLevel("Victim", Rect{0, 0, 20, 20});
    Pump(20);
    Observer o;
    const auto victims = o.Find("Victim");
    ASSERT_EQ(victims.size(), 1u);
    XDestroyWindow(o.dpy, victims[0]);  // another client takes it away
    XSync(o.dpy, False);
    testing::internal::CaptureStderr();
    SetWindowText(h, "one");
    SetWindowText(h, "two");  // four failed property writes of one kind
    Pump(100);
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
  ShowWindow(h, SW_SHOWNORMAL);
  Pump(150);
  Observer o;
  ASSERT_EQ(XGrabPointer(o.dpy, DefaultRootWindow(o.dpy), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                         0, 0, CurrentTime),
            GrabSuccess);
  XSync(o.dpy, False);
  SetCapture(h);
  EXPECT_EQ(GetCapture(), nullptr);
  XUngrabPointer(o.dpy, CurrentTime);
  XSync(o.dpy, False);
  SetCapture(h);
  EXPECT_EQ(GetCapture(), h);
  ReleaseCapture();
  DestroyWindow(h);
}

TEST_F(X11Windows, SizesAndPositionsBeyondWhatXCarriesAreRefusedOrClamped) {
  EXPECT_EQ(MakeTopLevel("Huge", Rect{0, 0, 70000, 10}), nullptr);
  EXPECT_EQ(MakeTopLevel("Huge", Rect{0, 0, 10, 65536}), nullptr);
  EXPECT_EQ(MakeTopLevel("Huge", Rect{INT_MIN, 0, INT_MAX, 10}), nullptr);
  HWND h = MakeTopLevel("Placed", Rect{10, 10, 110, 60});
  ASSERT_NE(h, nullptr);
  Pump(20);
  struct Case {
    int x, y, cx, cy;
    UINT flags;
    bool accepted;
    Rect rect;          // the window's rectangle afterwards
    int wire_x, wire_y;  // where the server has it
  };
  const Case cases[] = {
      {INT_MAX - 50, 0, 0, 0, SWP_NOSIZE, false, Rect{10, 10, 110, 60}, 10, 10},
      {0, INT_MIN, 0, 0, SWP_NOSIZE, true, Rect{0, INT_MIN, 100, INT_MIN + 50}, 0, -32768},
      {0, 0, 70000, 10, SWP_NOMOVE, false, Rect{0, INT_MIN, 100, INT_MIN + 50}, 0, -32768},
      {40000, -40000, 0, 0, SWP_NOSIZE, true, Rect{40000, -40000, 40100, -39950}, 32767, -32768},
      {20, 30, 65535, 40, 0, true, Rect{20, 30, 20 + 65535, 70}, 20, 30},
  };
  Observer o;
  const auto placed = o.Find("Placed");
  ASSERT_EQ(placed.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SetWindowPos(" << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy << ")");
    EXPECT_EQ(SetWindowPos(h, nullptr, c.x, c.y, c.cx, c.cy, c.flags | SWP_NOZORDER | SWP_NOACTIVATE) != 0, c.accepted);
    Rect r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
    // Our requests are flushed but maybe not carried out yet: the server's view may lag.
    XWindowAttributes wa{};
    for (int i = 0; i < 500; ++i) {
      XGetWindowAttributes(o.dpy, placed[0], &wa);
      if (wa.x == c.wire_x && wa.y == c.wire_y) break;
      usleep(10000);
    }
    EXPECT_EQ(wa.x, c.wire_x);
    EXPECT_EQ(wa.y, c.wire_y);
  }
  DestroyWindow(h);
}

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
    Shutdown();  // a fresh session each time: the signal ends the one it comes in
    std::string error;
    ASSERT_TRUE(Initialize(&error)) << error;
    CaptionProc proc;
    HWND h = MakeTopLevel("Mover", Rect{100, 100, 300, 200}, &proc);
    ShowWindow(h, SW_SHOWNORMAL);
    Pump(150);
    std::atomic<bool> followed{false}, ended_before_release{false};
    std::thread user([&] {
      Observer o;
      const auto movers = o.Find("Mover");
      if (movers.size() != 1) return;
      XTestFakeMotionEvent(o.dpy, 0, 150, 150, 0);
      XTestFakeButtonEvent(o.dpy, 1, True, 0);
      // Moves made before the loop took the pointer do not move the window: nudge the pointer
      // back and forth until the window follows.
      for (int i = 0; i < 500 && !followed; ++i) {
        const int x = 160 + i % 2, y = 170 + i % 2;
        XTestFakeMotionEvent(o.dpy, 0, x, y, 0);
        XSync(o.dpy, False);
        usleep(10000);
        XWindowAttributes wa{};
        XGetWindowAttributes(o.dpy, movers[0], &wa);
        followed = wa.x == x - 50 && wa.y == y - 50;
      }
      if (cause == Cause::kSignal) kill(getpid(), SIGTERM);
      if (cause == Cause::kUnmappedByAnotherClient) XUnmapWindow(o.dpy, movers[0]);
      if (cause == Cause::kDestroyedByAnotherClient) XDestroyWindow(o.dpy, movers[0]);
      XFlush(o.dpy);
      for (int i = 0; i < 1000 && !proc.move_loop_ended; ++i) usleep(10000);
      ended_before_release = proc.move_loop_ended.load();
      XTestFakeButtonEvent(o.dpy, 1, False, 0);
      XFlush(o.dpy);
    });
    for (int i = 0; i < 2000 && !proc.move_loop_ended; ++i) Pump(10);
    user.join();
    EXPECT_TRUE(followed);
    EXPECT_TRUE(ended_before_release);
    DestroyWindow(h);
    Pump(50);
  }
}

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

class X11Destroy : public X11Test, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(X11Destroy, ParentHearsFirstChildLastAndDeadHandlesMakeNoRequests) {
  const DestroyCase& c = GetParam();
  struct Unset {
    ~Unset() { unsetenv("LAUNCHER_X_ERRORS"); }
  } unset_at_end;
  Shutdown();
  setenv("LAUNCHER_X_ERRORS", "1", 1);
  std::string error;
  ASSERT_TRUE(Initialize(&error)) << error;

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
  CreateParams p;
  p.class_name = "Doomed";
  p.style = WS_POPUP;
  p.rect = Rect{100, 100, 300, 200};
  p.proc = &parent_proc;
  parent = CreateWindowEx(p);
  CreateParams cp;
  cp.class_name = "DoomedChild";
  cp.style = WS_CHILD | WS_VISIBLE;
  cp.rect = Rect{10, 10, 60, 40};
  cp.parent = parent;
  cp.proc = &child_proc;
  child = CreateWindowEx(cp);
  ShowWindow(parent, SW_SHOWNORMAL);
  // Everything the map brings (the focus, the first paint) handled before the destruction:
  // after a round trip the events it caused have been read.
  Point pt;
  GetCursorPos(&pt);
  for (MSG m; PeekMessage(&m, PM_REMOVE);) DispatchMessage(&m);
  GetCursorPos(&pt);

  testing::internal::CaptureStderr();
  if (c.by_another_client) {
    Observer o;
    const auto found = o.Find("Doomed");
    ASSERT_EQ(found.size(), 1u);
    XDestroyWindow(o.dpy, found[0]);
    XSync(o.dpy, False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    MSG m;
    while (IsWindow(parent) && std::chrono::steady_clock::now() < deadline) {
      if (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
      else usleep(1000);
    }
  } else {
    DestroyWindow(parent);
  }
  // What a program may still do with handles it has not let go of yet.
  EXPECT_FALSE(SetWindowText(parent, "gone"));
  EXPECT_FALSE(ShowWindow(child, SW_HIDE));
  InvalidateRect(parent, nullptr, 1);
  Pump(20);
  GetCursorPos(&pt);  // a round trip: an error for anything sent before has come back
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
