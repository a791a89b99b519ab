// Other clients working against the launcher: one that takes the settings selection in the name
// of a launcher's window, one that destroys its windows, a window-manager check on the root
// that no window manager stands behind.
#include <sys/wait.h>

#include "launcher_fixture.h"

using namespace std::chrono_literals;
using e2e::kCloseButton;
using e2e::kUsbButton;

namespace {

// The child window of parent whose geometry is r (the push buttons have windows of their own).
Window ChildAt(Display* dpy, Window parent, const e2e::Rect& r) {
  Window root_return = 0, parent_return = 0, *kids = nullptr;
  unsigned n = 0;
  Window found = None;
  if (!XQueryTree(dpy, parent, &root_return, &parent_return, &kids, &n)) return None;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes wa;
    if (XGetWindowAttributes(dpy, kids[i], &wa) && wa.x == r.x && wa.y == r.y && wa.width == r.w &&
        wa.height == r.h)
      found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

}  // namespace

class Hostile : public LauncherE2E {
 protected:
  // Starts the launcher on a bare desktop and waits for its windows; false when they never came.
  bool StartLauncher(std::vector<std::string> extra_env = {}, bool wm = false) {
    StartDesktop(1920, 1080, wm);
    auto env = Environment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    Launch("Project1", env);
    main_ = WaitMain();
    app_ = WaitApp();
    if (main_ == None || app_ == None) return false;
    WaitFor([&] { return Pos(main_) == std::make_pair(687, 380); });
    WaitForOurFocus(main_, app_);
    return true;
  }

  // Clicks the middle of a rectangle of the main window.
  void Click(const e2e::Rect& r) {
    const auto o = Pos(main_);
    x_->MoveTo(o.first + r.x + r.w / 2, o.second + r.y + r.h / 2);
    x_->Button(1, true);
    x_->Button(1, false);
  }

  Window main_ = None, app_ = None;
};

// ---------------------------------------------------------------------------------------------
// A client takes the settings manager's selection and names one of the launcher's windows as
// its owner: the launcher must not watch that window as a settings manager's, which would
// replace the input it selected there with the watch's events.

enum class Named { kMain, kApplication, kCloseButtonWindow, kDriverButton };

struct OwnerCase {
  const char* name;
  Named owner;
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class SettingsOwner : public Hostile, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(SettingsOwner, NamingALauncherWindowTakesNoInputAway) {
  ASSERT_TRUE(StartLauncher());
  Display* dpy = x_->dpy();
  const Window owner = GetParam().owner == Named::kMain          ? main_
                       : GetParam().owner == Named::kApplication ? app_
                       : GetParam().owner == Named::kCloseButtonWindow ? ChildAt(dpy, main_, kCloseButton)
                                                                 : None;
  ASSERT_NE(owner, None);
  const Atom selection = x_->atom("_XSETTINGS_S0");
  XSetSelectionOwner(dpy, selection, owner, CurrentTime);
  ASSERT_EQ(XGetSelectionOwner(dpy, selection), owner);
  // The announcement of a new manager, as a settings daemon sends it.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x_->root();
  e.xclient.message_type = x_->atom("MANAGER");
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = static_cast<long>(selection);
  e.xclient.data.l[2] = static_cast<long>(owner);
  XSendEvent(dpy, x_->root(), False, StructureNotifyMask, &e);
  x_->Sync();
  Settle(main_);  // the launcher has handled the announcement

  xh::Process& p = *launchers_[0];
  switch (GetParam().owner) {
    case Named::kMain: {  // presses on the artwork still drag
      const auto start = Pos(main_);
      Drag(main_, 60, 60, 40, 25, true);
      EXPECT_TRUE(WaitFor([&] { return Pos(main_) == std::make_pair(start.first + 40, start.second + 25); }))
          << "the drag did not move the window";
      break;
    }
    case Named::kApplication:  // keys, which the application window takes, still reach the form
      ASSERT_TRUE(WaitKeysReach(main_));
      x_->MoveTo(Pos(main_).first + 60, Pos(main_).second + 60);
      x_->Tap({"Alt_L", "F4"});
      ExpectExit(p, 0, 10s);
      break;
    case Named::kCloseButtonWindow:  // the button still takes its click
      Click(kCloseButton);
      ExpectExit(p, 0, 10s);
      break;
    case Named::kDriverButton:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, SettingsOwner,
                         ::testing::Values(OwnerCase{"main_window", Named::kMain},
                                           OwnerCase{"application_window", Named::kApplication},
                                           OwnerCase{"close_button", Named::kCloseButtonWindow}),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------------------------
// Another client destroys one of the launcher's windows. The main or the application window
// gone ends the program as a close does; a button gone leaves the focus order, and the program
// goes on. No request of the launcher names a dead window afterwards (X errors are logged).

struct DestroyCase {
  const char* name;
  Named target;
  bool wm;
};

void PrintTo(const DestroyCase& c, std::ostream* os) { *os << c.name; }

class DestroyedFromOutside : public Hostile, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyedFromOutside, TheProgramHearsOfItAndGoesOnOrEnds) {
  ASSERT_TRUE(StartLauncher({"LAUNCHER_X_ERRORS=1"}, GetParam().wm));
  Display* dpy = x_->dpy();
  xh::Process& p = *launchers_[0];
  ASSERT_TRUE(WaitKeysReach(main_));
  const Window usb = ChildAt(dpy, main_, kUsbButton);
  ASSERT_NE(usb, None);
  const Window target = GetParam().target == Named::kMain          ? main_
                        : GetParam().target == Named::kApplication ? app_
                                                                   : usb;
  if (GetParam().target == Named::kDriverButton) {
    // The focus starts on Close; Tab takes it to the driver button, which then goes.
    x_->Tap({"Tab"});
  }
  ASSERT_TRUE(x_->Quiesce(main_));
  if (wm_) {
    EXPECT_TRUE(wm_->Barrier());
  }
  XDestroyWindow(dpy, target);
  x_->Sync();

  if (GetParam().target != Named::kDriverButton) {
    ExpectExit(p, 0, 5s);
    ExpectAllWindowsGone();
  } else {
    // The dead button is skipped: Tab twice comes back to Close, and Return presses it.
    ASSERT_TRUE(x_->Ping(main_)) << "the launcher stopped answering";
    EXPECT_TRUE(p.Running());
    x_->Tap({"Tab"});
    x_->Tap({"Tab"});
    x_->Tap({"Return"});
    ExpectExit(p, 0, 10s);
  }
  EXPECT_EQ(LauncherErr(), "") << "a request named a window that was gone";
}

INSTANTIATE_TEST_SUITE_P(Windows, DestroyedFromOutside,
                         ::testing::Values(DestroyCase{"main_window", Named::kMain, false},
                                           DestroyCase{"main_window_openbox", Named::kMain, true},
                                           DestroyCase{"application_window", Named::kApplication, false},
                                           DestroyCase{"application_window_openbox", Named::kApplication, true},
                                           DestroyCase{"focused_driver_button", Named::kDriverButton, false}),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------------------------
// No window manager runs, but the root's _NET_SUPPORTING_WM_CHECK says one does: it names the
// root itself, or a window that does not name itself back. The launcher moves its window itself.

struct CheckCase {
  const char* name;
  bool names_root;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class LyingWmCheck : public Hostile, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(LyingWmCheck, DraggingStillMovesTheWindow) {
  StartDesktop(1920, 1080, false);
  Display* dpy = x_->dpy();
  Window named = x_->root();
  if (!GetParam().names_root) named = XCreateSimpleWindow(dpy, x_->root(), 0, 0, 1, 1, 0, 0, 0);
  XChangeProperty(dpy, x_->root(), x_->atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&named), 1);
  x_->Sync();
  Launch();
  main_ = WaitMain();
  ASSERT_NE(main_, None);
  ASSERT_TRUE(WaitFor([&] { return Pos(main_) == std::make_pair(687, 380); }));
  const auto start = Pos(main_);
  Drag(main_, 60, 60, 53, 31, true);
  EXPECT_TRUE(WaitFor([&] { return Pos(main_) == std::make_pair(start.first + 53, start.second + 31); }))
      << "the drag did not move the window";
}

INSTANTIATE_TEST_SUITE_P(Checks, LyingWmCheck,
                         ::testing::Values(CheckCase{"names_the_root", true},
                                           CheckCase{"names_a_window_without_its_own_check", false}),
                         [](const auto& p) { return p.param.name; });
