// The push buttons and the keyboard focus seen from outside: the real program in Xvfb, with and
// without openbox, driven through XTest, read back from the screen, its repaints watched with
// DAMAGE. Clicks of "Close" end the program; clicks of the other buttons go to a log that the
// test build writes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "x_harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#undef Bool
#undef None
constexpr Window None = 0;

using namespace std::chrono_literals;

// Generous deadlines: the machine may be busy; a pass never waits for them.
bool Wait(const std::function<bool()>& cond) { return xh::WaitFor(cond, 20000ms); }

namespace {

struct Rect {
  int x, y, w, h;
};
constexpr Rect kClose{440, 256, 81, 25};
constexpr Rect kUsb{328, 168, 193, 25};

// Colours of both looks at the middle of a button's top edge (and one row below it).
constexpr uint32_t kClassicBlack = 0x000000, kClassicHighlight = 0xFFFFFF, kClassicShadow = 0xA0A0A0;
constexpr uint32_t kThemedAccent = 0x3584E4, kThemedPressed = 0x8C8C8C;

struct Params {
  bool wm;
  bool themed;
};

std::string Name(const ::testing::TestParamInfo<Params>& i) {
  return std::string(i.param.wm ? "Openbox" : "BareX") + (i.param.themed ? "Themed" : "Classic");
}

}  // namespace

class Buttons : public ::testing::TestWithParam<Params> {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<xh::TempDir>();
    home_ = tmp_->path() / "home";
    for (auto d : {home_, home_ / ".config", home_ / ".local/share", home_ / ".cache", tmp_->path() / "medium"})
      std::filesystem::create_directories(d);
    server_ = std::make_unique<xh::XServer>(1280, 800, tmp_->path() / "xvfb.log");
    x_ = std::make_unique<xh::XConn>(server_->display());
    x_->SetRootColour(0x3A7F2C);
    if (GetParam().wm) wm_ = std::make_unique<xh::WindowManager>(server_->display(), home_, *x_);
    int error_base = 0;
    ASSERT_TRUE(XDamageQueryExtension(x_->dpy(), &damage_event_, &error_base)) << "the server lacks DAMAGE";
  }

  void TearDown() override {
    if (damage_) XDamageDestroy(x_->dpy(), damage_);
  }

  // Starts the test build and waits until "Close" shows the focus.
  void Start(std::vector<std::string> extra = {}) {
    xh::Process::Options o;
    o.argv = {std::string(LAUNCHER_BINARY_DIR) + "/Project1_test"};
    o.env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "DISPLAY=" + server_->display(),
             "XDG_CONFIG_HOME=" + (home_ / ".config").string(), "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
             "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
             "LAUNCHER_TEST_THEME=" + std::string(GetParam().themed ? "1" : "0"),
             "LAUNCHER_TEST_CLICK_LOG=" + (tmp_->path() / "clicks.log").string()};
    for (auto& e : extra) o.env.push_back(e);
    o.cwd = tmp_->path() / "medium";
    o.err = tmp_->path() / "launcher.err";
    launcher_ = std::make_unique<xh::Process>(o);
    ASSERT_TRUE(Wait([&] {
      for (Window w : x_->FindByClass("TForm1"))
        if (x_->Viewable(w)) main_ = w;
      return main_ != None;
    })) << "no main window";
    ASSERT_TRUE(Wait([&] { return Focused(kClose) && !Focused(kUsb); })) << "\"Close\" never showed the focus";
  }

  std::pair<int, int> Origin() const { return x_->RootPosition(main_).value_or(std::make_pair(0, 0)); }
  uint32_t Pixel(const Rect& b, int dx, int dy) const {
    auto [ox, oy] = Origin();
    auto px = x_->Grab(ox + b.x + dx, oy + b.y + dy, 1, 1);
    return px.empty() ? 0xDEAD : px[0];
  }
  std::vector<uint32_t> Pixels(const Rect& b) const {
    auto [ox, oy] = Origin();
    return x_->Grab(ox + b.x, oy + b.y, b.w, b.h);
  }
  bool Focused(const Rect& b) const {
    const uint32_t top = Pixel(b, b.w / 2, 0);
    return GetParam().themed ? top == kThemedAccent : top == kClassicBlack;
  }
  bool Pressed(const Rect& b) const {
    if (GetParam().themed) return Pixel(b, b.w / 2, 0) == kThemedPressed;
    // The flat shadow frame, inside the black focus frame when focused.
    return Pixel(b, b.w / 2, 0) == kClassicShadow || Pixel(b, b.w / 2, 1) == kClassicShadow;
  }
  bool Raised(const Rect& b) const {
    if (GetParam().themed) return !Pressed(b);
    return Pixel(b, b.w / 2, 0) == kClassicHighlight || Pixel(b, b.w / 2, 1) == kClassicHighlight;
  }

  void PointAt(const Rect& b, int dx, int dy) {
    auto [ox, oy] = Origin();
    x_->MoveTo(ox + b.x + dx, oy + b.y + dy);
  }

  std::string Clicks() const {
    std::ifstream in(tmp_->path() / "clicks.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // An input whose effect shows: once the focus has moved, everything sent before it was handled.
  void TabBarrier(const Rect& now_focused) {
    x_->Tap({"Tab"});
    ASSERT_TRUE(Wait([&] { return Focused(now_focused); })) << "Tab was not handled";
  }

  void ExpectRunning() {
    EXPECT_TRUE(launcher_->Running()) << "the launcher ended";
  }

  void ExpectExitZero() {
    auto st = launcher_->Wait(5000ms);
    ASSERT_TRUE(st.has_value()) << "the launcher is still running";
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << xh::DescribeStatus(*st);
  }

  // The button's own X window, a child of the main window at the button's place.
  Window ButtonWindow(const Rect& b) const {
    Window root_ret, parent, *children = nullptr;
    unsigned n = 0;
    Window found = None;
    if (!XQueryTree(x_->dpy(), main_, &root_ret, &parent, &children, &n)) return None;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x_->dpy(), children[i], &a) && a.x == b.x && a.y == b.y && a.width == b.w)
        found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  // Watches the repaints of a button's window: every damaged rectangle, as the server saw it.
  void WatchRepaints(const Rect& b) {
    const Window w = ButtonWindow(b);
    ASSERT_NE(w, None);
    damage_ = XDamageCreate(x_->dpy(), w, XDamageReportRawRectangles);
    x_->Sync();
    Repaints();  // drop what came before
  }
  std::vector<XRectangle> Repaints(std::chrono::milliseconds wait = 0ms) {
    std::vector<XRectangle> out;
    const auto end = xh::Clock::now() + wait;
    Display* d = x_->dpy();
    for (;;) {
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        // Only our damage object's: the harness's connection watches the whole screen too.
        if (ev.type == damage_event_ + XDamageNotify && reinterpret_cast<XDamageNotifyEvent&>(ev).damage == damage_)
          out.push_back(reinterpret_cast<XDamageNotifyEvent&>(ev).area);
      }
      if (!out.empty() || xh::Clock::now() >= end) return out;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 10);
    }
  }

  std::unique_ptr<xh::TempDir> tmp_;
  std::filesystem::path home_;
  std::unique_ptr<xh::XServer> server_;
  std::unique_ptr<xh::XConn> x_;
  std::unique_ptr<xh::WindowManager> wm_;
  std::unique_ptr<xh::Process> launcher_;
  Window main_ = None;
  int damage_event_ = 0;
  Damage damage_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Desktops, Buttons,
                         ::testing::Values(Params{false, false}, Params{true, false}, Params{false, true},
                                           Params{true, true}),
                         Name);

TEST_P(Buttons, EnterRightAfterStartCloses) {
  Start();
  x_->Tap({"Return"});
  ExpectExitZero();
}

TEST_P(Buttons, SpaceRightAfterStartClosesOnceReleased) {
  Start();
  x_->Key("space", true);
  ASSERT_TRUE(Wait([&] { return Pressed(kClose); })) << "Space did not press \"Close\"";
  ExpectRunning();
  x_->Key("space", false);
  ExpectExitZero();
}

TEST_P(Buttons, TabAndArrowsAlternateBetweenTheTwoButtonsAndEscapeDoesNothing) {
  Start();
  struct Step {
    std::vector<const char*> keys;
    const Rect* focus;
  };
  const Step steps[] = {
      {{"Escape"}, &kClose}, {{"Tab"}, &kUsb},           {{"Escape"}, &kUsb},         {{"Tab"}, &kClose},
      {{"Tab"}, &kUsb},      {{"Shift_L", "Tab"}, &kClose}, {{"Shift_L", "Tab"}, &kUsb}, {{"Right"}, &kClose},
      {{"Down"}, &kUsb},     {{"Left"}, &kClose},         {{"Up"}, &kUsb},
  };
  for (const Step& s : steps) {
    x_->Tap(s.keys);
    const Rect* other = s.focus == &kClose ? &kUsb : &kClose;
    // Escape changes nothing: the next Tab, handled after it, proves it was seen.
    if (std::string(s.keys.back()) == "Escape") TabBarrier(*other), TabBarrier(*s.focus);
    EXPECT_TRUE(Wait([&] { return Focused(*s.focus) && !Focused(*other); })) << "after " << s.keys.back();
  }
  ExpectRunning();
  EXPECT_EQ(Clicks(), "");
}

TEST_P(Buttons, PressDragOutAndReleaseDoesNotClickOutAndBackInClicksOnce) {
  Start();
  WatchRepaints(kUsb);
  PointAt(kUsb, 20, 12);
  x_->Button(1, true);
  ASSERT_TRUE(Wait([&] { return Pressed(kUsb); })) << "the press did not show";
  PointAt(kUsb, 20, -30);
  ASSERT_TRUE(Wait([&] { return Raised(kUsb); })) << "dragged out, still pressed";
  x_->Button(1, false);
  ASSERT_TRUE(Wait([&] { return Focused(kUsb); })) << "the press did not take the focus";
  TabBarrier(kClose);
  EXPECT_EQ(Clicks(), "");

  PointAt(kUsb, 20, 12);
  x_->Button(1, true);
  ASSERT_TRUE(Wait([&] { return Pressed(kUsb); }));
  PointAt(kUsb, 250, 12);
  ASSERT_TRUE(Wait([&] { return Raised(kUsb); }));
  PointAt(kUsb, 150, 20);
  ASSERT_TRUE(Wait([&] { return Pressed(kUsb); })) << "back in, not pressed again";
  x_->Button(1, false);
  EXPECT_TRUE(Wait([&] { return Clicks() == "SeSkinButton3\n"; })) << Clicks();
  ASSERT_TRUE(Wait([&] { return Raised(kUsb); }));
  TabBarrier(kClose);
  EXPECT_EQ(Clicks(), "SeSkinButton3\n");
  // Each repaint reached the screen as one whole button: never a partial frame.
  const auto rects = Repaints(200ms);
  EXPECT_GE(rects.size(), 4u);
  for (const XRectangle& r : rects)
    EXPECT_TRUE(r.x == 0 && r.y == 0 && r.width == kUsb.w && r.height == kUsb.h)
        << r.x << "," << r.y << " " << r.width << "x" << r.height;
  ExpectRunning();
}

TEST_P(Buttons, DoubleClickClicksTwice) {
  Start();
  PointAt(kUsb, 30, 10);
  for (int i = 0; i < 2; ++i) {
    x_->Button(1, true);
    if (wm_) {
      ASSERT_TRUE(wm_->Barrier()) << "openbox did not let the press through";  // see Barrier
    }
    x_->Button(1, false);
  }
  EXPECT_TRUE(Wait([&] { return Clicks() == "SeSkinButton3\nSeSkinButton3\n"; })) << Clicks();
  TabBarrier(kClose);
  EXPECT_EQ(Clicks(), "SeSkinButton3\nSeSkinButton3\n");
}

TEST_P(Buttons, HoverRepaintsTheButtonChangingPixelsOnlyWhenThemed) {
  Start();
  PointAt(kUsb, 96, -40);  // over the artwork
  // The button's face once it has settled: the same pixels on both sides of a ping round trip,
  // so that a first paint still on its way is not taken for the normal look.
  std::vector<uint32_t> before;
  ASSERT_TRUE(Wait([&] {
    before = Pixels(kUsb);
    return x_->Ping(main_) && Pixels(kUsb) == before;
  })) << "the button never settled";
  WatchRepaints(kUsb);
  PointAt(kUsb, 96, 12);
  ASSERT_FALSE(Repaints(5000ms).empty()) << "hovering did not repaint the button";
  // One more round: the pointer leaves and the button repaints again.
  if (GetParam().themed) {
    EXPECT_TRUE(Wait([&] { return Pixels(kUsb) != before; })) << "the themed button shows no hot look";
  } else {
    EXPECT_EQ(Pixels(kUsb), before) << "hovering changed the classic button";
  }
  PointAt(kUsb, 96, -40);
  ASSERT_FALSE(Repaints(5000ms).empty()) << "leaving did not repaint the button";
  EXPECT_TRUE(Wait([&] { return Pixels(kUsb) == before; })) << "the button did not come back to normal";
}

TEST_P(Buttons, AnErrorBoxDuringAPressEndsItWithoutAClick) {
  Start({"LAUNCHER_TEST_THROW_KEY=1"});
  PointAt(kUsb, 20, 12);
  x_->Button(1, true);
  ASSERT_TRUE(Wait([&] { return Pressed(kUsb); }));
  x_->Tap({"F9"});
  Window box = None;
  ASSERT_TRUE(Wait([&] {
    for (Window w : x_->FindByClass("#32770"))
      if (x_->Viewable(w)) box = w;
    return box != None;
  })) << "no error box";
  EXPECT_TRUE(Wait([&] { return Raised(kUsb); })) << "the press outlived the box";
  x_->Button(1, false);
  x_->Tap({"Return"});  // OK on the box
  ASSERT_TRUE(Wait([&] { return !x_->Exists(box) || !x_->Viewable(box); }));
  PointAt(kUsb, 20, -40);  // off the button, so that the themed look shows the focus, not the hover
  ASSERT_TRUE(Wait([&] { return Focused(kUsb); })) << "the focus did not come back to the button";
  TabBarrier(kClose);
  EXPECT_EQ(Clicks(), "");
  ExpectRunning();
}

TEST_P(Buttons, IconifiedDuringAPressTheButtonComesBackNormalWithoutAClick) {
  if (!GetParam().wm) GTEST_SKIP() << "iconifying needs a window manager";
  Start();
  PointAt(kUsb, 20, 12);
  x_->Button(1, true);
  ASSERT_TRUE(Wait([&] { return Pressed(kUsb); }));
  // The window manager iconifies the window (ICCCM WM_CHANGE_STATE, IconicState): the window is
  // unmapped and the pointer grab ends with it.
  x_->SendMessage(x_->root(), main_, "WM_CHANGE_STATE", {3});
  ASSERT_TRUE(Wait([&] { return !x_->Viewable(main_); })) << "the window was not iconified";
  x_->Button(1, false);
  // Restored from the taskbar entry, the application window.
  Window app = None;
  for (Window w : x_->FindByClassAndPid("TApplication", launcher_->pid())) app = w;
  ASSERT_NE(app, None);
  x_->SendMessage(x_->root(), app, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  ASSERT_TRUE(Wait([&] { return x_->Viewable(main_); })) << "the window did not come back";
  PointAt(kUsb, 20, -40);
  EXPECT_TRUE(Wait([&] { return Raised(kUsb) && Focused(kUsb); })) << "the button stayed pressed";
  TabBarrier(kClose);
  EXPECT_EQ(Clicks(), "");
  ExpectRunning();
}
