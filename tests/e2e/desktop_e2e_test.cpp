// The program on desktops that real users have, seen from outside: two monitors made with
// `xrandr --setmonitor`, where the window centres on the primary one and never across the seam.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "x_harness.h"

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

}  // namespace
