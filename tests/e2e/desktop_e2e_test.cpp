// The program on desktops that real users have, seen from outside: two monitors made with
// `xrandr --setmonitor`, where the window centres on the primary one and never across the seam;
// screens at colour depths 8, 16, 24 and 30, where it shows with the right pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "x_harness.h"

#include <X11/Xutil.h>

#undef None
constexpr Window None = 0;

namespace {

using namespace std::chrono_literals;

// Generous: the machine may be busy; a pass never waits for it.
bool Wait(const std::function<bool()>& cond) { return xh::WaitFor(cond, 20000ms); }

class DesktopE2E : public ::testing::Test {
 protected:
  void StartServer(int width, int height, int depth = 24) {
    tmp_ = std::make_unique<xh::TempDir>();
    home_ = tmp_->path() / "home";
    for (auto d : {home_, tmp_->path() / "medium"}) std::filesystem::create_directories(d);
    server_ = std::make_unique<xh::XServer>(width, height, tmp_->path() / "xvfb.log", depth);
    x_ = std::make_unique<xh::XConn>(server_->display());
  }

  // Runs a desktop tool (xrandr, ...) against our server and waits for it to succeed.
  void Run(std::vector<std::string> argv) {
    xh::Process::Options o;
    o.argv = std::move(argv);
    o.env = {"DISPLAY=" + server_->display(), "PATH=/usr/bin:/bin", "HOME=" + home_.string()};
    o.err = tmp_->path() / "tool.err";
    xh::Process tool(o);
    const auto status = tool.Wait(20000ms);
    ASSERT_TRUE(status) << o.argv[0] << " did not end";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << o.argv[0] << ": " << xh::DescribeStatus(*status);
  }

  // Starts the program and waits for its main window to show.
  xh::Process& Launch() {
    xh::Process::Options o;
    o.argv = {std::string(LAUNCHER_BINARY_DIR) + "/Project1"};
    o.env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "DISPLAY=" + server_->display()};
    o.cwd = tmp_->path() / "medium";
    o.err = tmp_->path() / "launcher.err";
    launcher_ = std::make_unique<xh::Process>(o);
    main_ = None;
    EXPECT_TRUE(Wait([&] {
      for (Window w : x_->FindByClassAndPid("TForm1", launcher_->pid()))
        if (x_->Viewable(w)) main_ = w;
      return main_ != None;
    })) << "no main window";
    return *launcher_;
  }

  std::unique_ptr<xh::TempDir> tmp_;
  std::filesystem::path home_;
  std::unique_ptr<xh::XServer> server_;
  std::unique_ptr<xh::XConn> x_;
  std::unique_ptr<xh::Process> launcher_;
  Window main_ = None;
};

struct TwoMonitors {
  const char* name;
  const char* at_origin;  // WIDTHxHEIGHT of the monitor at the origin; the other sits to its right
  const char* beside;
  int beside_x;
  std::pair<int, int> want;  // the main window's top left
};

void PrintTo(const TwoMonitors& m, std::ostream* os) { *os << m.name; }

class PrimaryMonitorE2E : public DesktopE2E, public ::testing::WithParamInterface<TwoMonitors> {};

// Xvfb cannot mark a monitor made this way primary, so the one at the origin is the primary one.
TEST_P(PrimaryMonitorE2E, TheWindowCentresOnTheMonitorAtTheOrigin) {
  const TwoMonitors& m = GetParam();
  StartServer(3840, 1080);
  // The screen's own output goes to the monitor at the origin, so that the whole-screen
  // monitor RandR makes for it by itself is replaced, not kept beside the two.
  Run({"/usr/bin/xrandr", "--setmonitor", "origin", std::string(m.at_origin) + "+0+0", "screen"});
  Run({"/usr/bin/xrandr", "--setmonitor", "beside", std::string(m.beside) + "+" + std::to_string(m.beside_x) + "+0",
       "none"});
  xh::Process& launcher = Launch();
  ASSERT_NE(main_, None);
  EXPECT_EQ(x_->RootPosition(main_), m.want);
  EXPECT_TRUE(launcher.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, PrimaryMonitorE2E,
    ::testing::Values(TwoMonitors{"large_at_origin", "1920/508x1080/286", "1280/338x1024/270", 1920, {687, 380}},
                      TwoMonitors{"small_at_origin", "1280/338x1024/270", "1920/508x1080/286", 1280, {367, 352}}),
    [](const auto& p) { return std::string(p.param.name); });


// A pixel of one of our windows as the server holds it, in the window's own visual.
unsigned long RawPixel(Display* dpy, Window w, int x, int y) {
  XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xDEADBEEF;
  const unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return p;
}

class ColourDepthE2E : public DesktopE2E, public ::testing::WithParamInterface<int> {};

// The artwork's fully transparent corner must give back the very pixel the root had (a blend
// with alpha 0 changes nothing, and the way to 32 bits and back must lose nothing); black and
// white, the classic buttons' edges, are exact at every depth. At depth 8 the screen is
// PseudoColor: the window takes the 8-bit TrueColor visual with its own colormap, where the
// root cannot show through, so the corner is black, and the program installs that colormap.
TEST_P(ColourDepthE2E, TheWindowShowsWithThePixelsOfItsVisual) {
  const int depth = GetParam();
  StartServer(1280, 1024, depth);
  Display* dpy = x_->dpy();
  Visual* root_visual = DefaultVisual(dpy, DefaultScreen(dpy));
  const unsigned long all = root_visual->red_mask | root_visual->green_mask | root_visual->blue_mask;
  const bool pseudo = depth == 8;
  // Neither black nor white. Composition holds 8 bits a channel, so at depth 30 only colours
  // that 8 bits can hold come back exactly: 341, 682 and 1023 of 1023 are 85, 170 and 255 of 255.
  const unsigned long root_pixel = pseudo ? 0 : depth == 30 ? (341ul << 20) | (682ul << 10) | 1023ul : (0x3A7F2C5Aul & all);
  if (!pseudo) {
    XSetWindowBackground(dpy, x_->root(), root_pixel);
    XClearWindow(dpy, x_->root());
    x_->Sync();
  }
  xh::Process& launcher = Launch();
  ASSERT_NE(main_, None);
  XWindowAttributes wa{};
  ASSERT_TRUE(XGetWindowAttributes(dpy, main_, &wa));
  EXPECT_EQ(wa.visual->c_class, TrueColor);
  EXPECT_EQ(wa.depth, depth);
  const unsigned long white = wa.visual->red_mask | wa.visual->green_mask | wa.visual->blue_mask;
  // Painted once the classic buttons' top edges show: white on the raised one, black or white on
  // "Close" (black while it has the focus). Black and white are exact at every depth.
  EXPECT_TRUE(Wait([&] {
    const unsigned long close_edge = RawPixel(dpy, main_, 440 + 40, 256);
    return (close_edge == 0 || close_edge == white) && RawPixel(dpy, main_, 328 + 96, 168) == white;
  })) << "the buttons are not painted";
  for (auto [x, y] : {std::pair{543, 309}, {545, 318}, {544, 0}, {544, 150}, {544, 300}})
    EXPECT_EQ(RawPixel(dpy, main_, x, y), root_pixel) << "(" << x << "," << y << ")";
  EXPECT_NE(RawPixel(dpy, main_, 10, 10), root_pixel) << "no artwork";
  if (pseudo) {
    // The screen shows the window's own colormap only while it is installed; with no window
    // manager to do it, the program does.
    const auto installed = [&] {
      int n = 0;
      Colormap* maps = XListInstalledColormaps(dpy, x_->root(), &n);
      const bool found = maps && std::find(maps, maps + n, wa.colormap) != maps + n;
      if (maps) XFree(maps);
      return found;
    };
    EXPECT_TRUE(Wait(installed)) << "the window's colormap is not installed: the screen shows it garbled";
  }
  EXPECT_TRUE(x_->FindByClassAndPid("#32770", launcher.pid()).empty()) << "an error box came up";
  EXPECT_TRUE(launcher.Running());
}

INSTANTIATE_TEST_SUITE_P(Depths, ColourDepthE2E, ::testing::Values(8, 16, 24, 30),
                         [](const auto& p) { return "depth" + std::to_string(p.param); });

}  // namespace
