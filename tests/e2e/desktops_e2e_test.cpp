// The launcher under the window managers of the desktops people use (GNOME's, KDE's, Xfce's and
// others, as Debian ships them, and none at all): started over a window that has the focus it
// comes up on top with the keyboard, it ends a desktop's startup notification, it never asks
// for attention, and its taskbar entry minimises, restores and closes it.
#include <sys/utsname.h>

#include <algorithm>

#include "launcher_fixture.h"
#include "opener_sandbox.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

// Every kind of desktop: std::nullopt is no window manager at all.
const std::optional<xh::Wm> kDesktops[] = {std::nullopt,     xh::Wm::kOpenbox, xh::Wm::kMetacity, xh::Wm::kMutter,
                                           xh::Wm::kKwin,    xh::Wm::kXfwm4,   xh::Wm::kIcewm};

std::string DesktopName(const std::optional<xh::Wm>& wm) { return wm ? xh::WmName(*wm) : "none"; }

// A colour that neither the artwork nor the buttons have.
constexpr unsigned long kFrontColour = 0xFF00FF;

class Desktops : public LauncherE2E, public ::testing::WithParamInterface<std::optional<xh::Wm>> {
 protected:
  void SetUp() override {
    try {
      StartDesktopUnder(GetParam());
    } catch (const std::exception& e) {
      GTEST_SKIP() << DesktopName(GetParam()) << " cannot run here: " << e.what();
    }
  }

  // A plain window of another program that covers the middle of the screen (where the launcher
  // opens), has the focus and was just clicked: a user's document, say, from which the user
  // started the launcher.
  Window FocusedWindowInFront() {
    Display* d = x_->dpy();
    Window w = XCreateSimpleWindow(d, x_->root(), 460, 260, 1000, 560, 0, 0, kFrontColour);
    XClassHint ch{const_cast<char*>("front"), const_cast<char*>("Front")};
    XSetClassHint(d, w, &ch);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, w, &hints);
    XMapWindow(d, w);
    x_->Sync();
    EXPECT_TRUE(WaitFor([&] { return x_->Viewable(w); })) << "the front window never showed";
    if (!wm_) XSetInputFocus(d, w, RevertToParent, CurrentTime);
    EXPECT_TRUE(WaitFor([&] { return x_->KeyboardFocus() == w && (!wm_ || x_->ActiveWindow() == w); }))
        << "the front window never got the focus";
    x_->MoveTo(960, 540);
    x_->Button(1, true);
    x_->Button(1, false);
    return w;
  }

  // Screen pixels of a rectangle of the main window that have the front window's colour.
  int FrontPixelsIn(Window main, const e2e::Rect& r) {
    const auto at = Pos(main);
    int n = 0;
    for (uint32_t p : x_->Grab(at.first + r.x, at.second + r.y, r.w, r.h)) n += p == kFrontColour;
    return n;
  }

  void ExpectNoAttentionAsked(Window main, Window app) {
    for (Window w : {main, app})
      EXPECT_FALSE(x_->HasAtom(w, "_NET_WM_STATE", "_NET_WM_STATE_DEMANDS_ATTENTION"))
          << (w == main ? "Setup" : "VELOR") << " asks for attention";
  }

  // The medium's driver for this machine, with launch_probe as the desktop's handler for it;
  // returns its file name.
  std::string MediumWithDriver(const OpenerSandbox& opener) {
    utsname u{};
    uname(&u);
    const std::string driver = std::string(u.machine) == "x86_64" ? "Velor_amd64.exe" : "Velor_x86.exe";
    WriteProductFile(medium_ / "Drivers" / driver);
    opener.RegisterHandlerFor(medium_);
    return driver;
  }

  // The reports of the programs opened for the driver.
  std::vector<Report> DriverOpens(const OpenerSandbox& opener, const std::string& driver) {
    std::vector<Report> out;
    for (const auto& r : opener.Reports())
      for (const auto& a : r.args)
        if (a.find(driver) != std::string::npos) out.push_back(r);
    return out;
  }

  // A point inside the launcher's entry, the first on the taskbar, clear of its icon and text.
  std::pair<int, int> EntryPoint() {
    const auto at = Pos(wm_->Taskbar());
    const auto size = x_->Size(wm_->Taskbar()).value_or(std::make_pair(0, 0));
    return {at.first + 110, at.second + size.second / 2};
  }
  uint32_t EntryPixel() {
    const auto [x, y] = EntryPoint();
    const auto p = x_->Grab(x, y, 1, 1);
    return p.empty() ? 0 : p[0];
  }

  // The taskbar draws the entry of the active window apart from an empty bar (darker on
  // xfce4-panel, lighter on icewm) and the others almost as the bar. A user clicks the entry as
  // it shows: the taskbar has taken note of the state that it draws.
  bool EntryLooksActive(uint32_t empty_bar) {
    int d = 0;
    const uint32_t p = EntryPixel();
    for (int s = 0; s < 24; s += 8) d += std::abs(static_cast<int>((p >> s) & 0xFF) - static_cast<int>((empty_bar >> s) & 0xFF));
    return d > 40;
  }

  // A click on the entry; the pointer then leaves the taskbar, so that no hover look stays.
  void ClickEntry(unsigned button) {
    const auto [x, y] = EntryPoint();
    x_->MoveTo(x, y);
    x_->Button(button, true);
    x_->Button(button, false);
    if (button == 1) x_->MoveTo(x_->width() / 2, x_->height() - 10);
  }

  // Viewable windows that the window manager does not manage (its own frames among them, on
  // icewm), taller than a tooltip (which shows when the pointer rests on the entry): a new one is
  // a menu.
  std::vector<Window> TallUnmanagedShown() {
    std::vector<Window> shown;
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x_->dpy(), x_->root(), &root_return, &parent, &children, &count)) return shown;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes wa{};
      if (XGetWindowAttributes(x_->dpy(), children[i], &wa) && wa.override_redirect && wa.map_state == IsViewable &&
          wa.height > 150)
        shown.push_back(children[i]);
    }
    if (children) XFree(children);
    return shown;
  }
};

INSTANTIATE_TEST_SUITE_P(WindowManagers, Desktops, ::testing::ValuesIn(kDesktops),
                         [](const auto& p) { return DesktopName(p.param); });

// Started from another program's window, the launcher must be what the user sees and what the
// keyboard reaches: Return, typed at the window in view, closes it with 0. A launcher opened
// behind the window yet holding the keyboard would be closed unseen by the user's next key.
TEST_P(Desktops, StartedOverAFocusedWindowItComesUpOnTopWithTheKeyboard) {
  FocusedWindowInFront();
  auto& p = Launch();
  Window main = WaitMain();
  Window app = WaitApp();
  ASSERT_NE(main, None);
  EXPECT_TRUE(WaitKeysReach(main)) << "the keyboard does not reach the launcher";
  EXPECT_TRUE(WaitFor([&] { return FrontPixelsIn(main, kCloseButton) == 0 && FrontPixelsIn(main, kUsbButton) == 0; }))
      << "the launcher's buttons are hidden by the window that had the focus";
  EXPECT_TRUE(x_->Ping(main));
  ExpectNoAttentionAsked(main, app);
  x_->Tap({"Return"});
  ExpectExit(p, 0);
}

// A file manager or panel that starts the launcher with a startup ID shows a busy cursor until
// the launcher says its window is up; the ID's time is the launch's, which the window manager
// weighs before it focuses the window.
TEST_P(Desktops, TheStartupNotificationEndsOnceTheWindowShows) {
  OpenerSandbox opener(tmp_->path());
  const std::string driver = MediumWithDriver(opener);
  const std::string id = "velor-e2e-" + std::to_string(getpid()) + "_TIME" + std::to_string(x_->ServerTime());
  auto env = opener.Environment(server_->display());
  env.push_back("DESKTOP_STARTUP_ID=" + id);
  auto& p = Launch("Project1", env);
  Window main = WaitMain();
  Window app = WaitApp();
  ASSERT_NE(main, None);
  const std::string remove = "remove: ID=\"" + id + "\"";
  EXPECT_TRUE(WaitFor([&] {
    const auto& m = x_->StartupMessages();
    return std::find(m.begin(), m.end(), remove) != m.end();
  })) << "no " << remove << " on the root window";
  EXPECT_EQ(x_->Text(main, "_NET_STARTUP_ID"), id);
  EXPECT_EQ(x_->Text(app, "_NET_STARTUP_ID"), id);
  ASSERT_TRUE(WaitKeysReach(main));
  ExpectNoAttentionAsked(main, app);
  // What the launcher opens is a launch of its own: it does not inherit the finished ID.
  x_->Tap({"Tab"});  // from Close to the driver button
  x_->Tap({"Return"});
  ASSERT_TRUE(WaitFor([&] { return !DriverOpens(opener, driver).empty(); })) << "the driver button opened nothing";
  EXPECT_EQ(DriverOpens(opener, driver)[0].startup_id, "unset");
  x_->Tap({"Tab"});
  x_->Tap({"Return"});
  ExpectExit(p, 0);
  opener.EndHandlers();
}

// On a desktop scaled to 192 dpi the whole window is drawn twice as large, centred as before.
TEST_P(Desktops, AtTwiceTheDensityTheWindowIsTwiceAsLargeAndCentred) {
  auto env = Environment();
  env.push_back("GDK_SCALE=2");
  auto& p = Launch("Project1", env);
  Window main = WaitMain();
  ASSERT_NE(main, None);
  EXPECT_EQ(x_->Size(main), std::make_pair(2 * kW, 2 * kH));
  // A window manager may map the frame before it has moved it to the place the program asked for.
  const auto centred = [&] {
    const auto [x, y] = Pos(main);
    return std::abs(x - (1920 - 2 * kW) / 2) <= 1 && std::abs(y - (1080 - 2 * kH) / 2) <= 1;
  };
  EXPECT_TRUE(WaitFor(centred)) << "at " << Pos(main).first << "," << Pos(main).second << ", not centred";
  ASSERT_TRUE(WaitKeysReach(main));
  x_->Tap({"Return"});
  ExpectExit(p, 0);
}

// The entry on a real panel: a click hides the launcher, a second brings it back with the
// focus on the control that had it (here the driver button, which Return then presses), and
// Close in the entry's menu ends the launcher with 0.
TEST_P(Desktops, TheTaskbarEntryMinimisesRestoresAndCloses) {
  if (!wm_ || !wm_->Taskbar()) GTEST_SKIP() << DesktopName(GetParam()) << " has no taskbar of its own";
  // xfce4-panel 4.18 drops some synthetic clicks on its task list in the first seconds after it
  // starts, with no request to the window manager at all (the same clicks by hand, and every
  // click later, minimise and restore the launcher); until that is understood the case runs on
  // icewm's taskbar only.
  if (wm_->kind() == xh::Wm::kXfwm4) GTEST_SKIP() << "xfce4-panel drops synthetic clicks right after it starts";
  OpenerSandbox opener(tmp_->path());
  const std::string driver = MediumWithDriver(opener);
  x_->MoveTo(x_->width() / 2, x_->height() - 10);
  const uint32_t empty_bar = EntryPixel();
  auto& p = Launch("Project1", opener.Environment(server_->display()));
  Window main = WaitMain();
  ASSERT_NE(main, None);
  ASSERT_TRUE(WaitKeysReach(main));
  x_->Tap({"Tab"});  // from Close to the driver button
  ASSERT_TRUE(WaitFor([&] { return EntryLooksActive(empty_bar); })) << "the entry never showed as active";
  Settle(main);
  const uint32_t active_look = EntryPixel();

  ClickEntry(1);
  EXPECT_TRUE(WaitFor([&] { return !x_->Viewable(main); })) << "a click on the entry did not hide the launcher";
  EXPECT_TRUE(WaitFor([&] { return EntryPixel() != active_look; })) << "the entry still shows as active";
  Settle(WaitApp());
  ClickEntry(1);
  EXPECT_TRUE(WaitFor([&] { return x_->Viewable(main); })) << "a second click on the entry did not bring it back";
  EXPECT_TRUE(WaitKeysReach(main));
  x_->Tap({"Return"});
  EXPECT_TRUE(WaitFor([&] { return !DriverOpens(opener, driver).empty(); }))
      << "Return after the restore did not press the driver button";

  Settle(main);
  const auto before = TallUnmanagedShown();
  ClickEntry(3);
  Window menu = None;
  ASSERT_TRUE(WaitFor([&] {
    for (Window w : TallUnmanagedShown())
      if (std::find(before.begin(), before.end(), w) == before.end()) menu = w;
    return menu != None;
  })) << "no menu on the entry";
  // Close is the last item but one of icewm's window menu (the last is the window list).
  const auto at = Pos(menu);
  const auto size = x_->Size(menu).value_or(std::make_pair(0, 0));
  x_->MoveTo(at.first + 40, at.second + size.second - 40);
  x_->Button(1, true);
  x_->Button(1, false);
  ExpectExit(p, 0);
  ExpectAllWindowsGone();
  opener.EndHandlers();
}

}  // namespace
