// The fixture every end-to-end test of the launcher builds on: a private X server (openbox on it
// when asked), the launcher started in a hermetic home, and the waits and barriers to look at it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "x_harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

// Xlib's macros for these clash with GoogleTest's names.
#undef Bool
#undef None
constexpr Window None = 0;

namespace e2e {

using namespace std::chrono_literals;

// The main window's size and the root colour every desktop starts with.
constexpr int kW = 546, kH = 319;
constexpr uint32_t kRootColour = 0x3A7F2C;

struct Rect {
  int x, y, w, h;
  bool Contains(int px, int py, int margin = 0) const {
    return px >= x - margin && px < x + w + margin && py >= y - margin && py < y + h + margin;
  }
};
// Where the label and the two visible buttons sit in the window; the artwork shows elsewhere.
constexpr Rect kLabel{112, 280, 212, 14};
constexpr Rect kCloseButton{440, 256, 81, 25};
constexpr Rect kUsbButton{328, 168, 193, 25};

// A built binary of this tree (Project1, Project1_test).
std::string Bin(const char* name);
using xh::ReadText;

}  // namespace e2e

class LauncherE2E : public ::testing::Test {
 protected:
  // An X server of the given size with a plain coloured root, openbox on it when wm is set.
  void StartDesktop(int width = 1920, int height = 1080, bool wm = false);
  // The same under the given window manager (none when empty); throws when it cannot start.
  void StartDesktopUnder(std::optional<xh::Wm> wm, int width = 1920, int height = 1080);

  // HOME, XDG folders and PATH of a hermetic session, DISPLAY too when asked and started.
  std::vector<std::string> Environment(bool with_display = true) const;

  // Starts a binary of the tree in the medium folder; its output goes to launcher<N>.out/.err.
  xh::Process& Launch(const char* binary = "Project1", std::vector<std::string> env = {});
  // Project1_test with one test hook set (NAME=value).
  xh::Process& LaunchTest(const std::string& hook);

  // Waits for cond, woken by X events once there is a display (see XConn::WaitUntil).
  bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = xh::kDeadline);

  std::vector<Window> Viewable(const char* cls) const;
  // The one viewable window of that class, once there is one; None after the deadline.
  Window WaitViewable(const char* cls);
  Window WaitMain() { return WaitViewable("TForm1"); }
  // The application window is mapped but may be shaped to nothing; look for it by class only.
  Window WaitApp();

  // Top left of the window's client area in root coordinates (far off screen when it is gone).
  std::pair<int, int> Pos(Window w) const;

  // Under a window manager, input reaches the program only once one of its windows has the
  // focus: waits until the window manager made one of these active. Without one, nothing.
  void WaitForOurFocus(Window main, Window app);
  // Waits until keys go to w: the keyboard focus (and, under a window manager, the active
  // window) is w or the application window that takes keys for the windows it owns.
  bool WaitKeysReach(Window w);

  // Press at a window point, drag by (dx, dy) in steps, release. When the window is to follow,
  // wait until it reached its place before releasing: the window manager's move loop starts
  // only once the program handed the press over, and it follows the absolute pointer position.
  void Drag(Window w, int px, int py, int dx, int dy, bool moves);

  // The barrier before checking that input did NOT do something: the program (through a
  // _NET_WM_PING to one of its top-level windows) and then the window manager have handled
  // everything sent before. Fails the test when either does not answer.
  void Settle(Window program_window);

  void ExpectAllWindowsGone();
  void ExpectExit(xh::Process& p, int code, std::chrono::milliseconds timeout = xh::kDeadline);
  std::string LauncherErr(size_t i = 0) const;

  // Destroyed in reverse: launchers first, then the window manager, the connection, the server
  // and the folder.
  std::unique_ptr<xh::TempDir> tmp_;
  std::filesystem::path home_, medium_;
  std::unique_ptr<xh::XServer> server_;
  std::unique_ptr<xh::XConn> x_;
  std::unique_ptr<xh::WindowManager> wm_;
  std::vector<std::unique_ptr<xh::Process>> launchers_;
};
