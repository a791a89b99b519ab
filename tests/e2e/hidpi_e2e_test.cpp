// The launcher on a high-density desktop: the desktop's scale from the settings manager's
// Xft/DPI (xsettingsd), GDK_SCALE or the Xft.dpi resource makes the whole window that many times
// larger and centres it by its scaled size, while the program still works at 96 dpi: a press on
// the scaled driver button opens the driver, the captions are drawn at the scaled size (crisp),
// and the message box grows with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>

#include "launcher_fixture.h"
#include "opener_sandbox.h"
#include "x_harness.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using e2e::kRootColour;
constexpr int kScreenW = 1920, kScreenH = 1080;


std::string ExpectedDriver() {
  utsname u{};
  uname(&u);
  const std::string m = u.machine;
  return m == "x86_64" || m == "ia64" ? "Velor_amd64.exe" : "Velor_x86.exe";
}

// A logical (96-dpi) coordinate in the screen's pixels, rounded as the launcher rounds it.
int Px(double logical, double scale) { return static_cast<int>(std::floor(logical * scale + 0.5)); }

// How the caption's ink looks in a grab: rows and columns that hold dark pixels, the share of
// them that is fully dark, and whether the ink is made of 2 x 2 blocks on the even grid (a
// doubled bitmap).
struct Ink {
  int rows = 0, cols = 0;
  double full_share = 0;
  int mixed_blocks = 0;
};

Ink MeasureInk(const std::vector<uint32_t>& px, int w, int h) {
  const auto luma = [&](int x, int y) {
    const uint32_t p = px[static_cast<size_t>(y) * w + x];
    return (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
  };
  Ink ink;
  int top = h, bottom = -1, left = w, right = -1, inked = 0, full = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t l = luma(x, y);
      if (l > 160) continue;
      top = std::min(top, y), bottom = std::max(bottom, y), left = std::min(left, x), right = std::max(right, x);
      ++inked;
      full += l < 48;
    }
  if (bottom < 0) return ink;
  ink.rows = bottom - top + 1;
  ink.cols = right - left + 1;
  ink.full_share = static_cast<double>(full) / inked;
  for (int y = 0; y + 1 < h; y += 2)
    for (int x = 0; x + 1 < w; x += 2) {
      const uint32_t a = luma(x, y);
      ink.mixed_blocks += a != luma(x + 1, y) || a != luma(x, y + 1) || a != luma(x + 1, y + 1);
    }
  return ink;
}

}  // namespace

// The desktop of a high-density screen: the shared fixture's X server with the pointer away from
// the buttons (no hot look), the driver installers on the medium, xdg-open's handlers recorded,
// and the desktop's settings manager or resources saying the density.
class HiDpiE2E : public LauncherE2E {
 protected:
  void SetUp() override {
    StartDesktop(kScreenW, kScreenH);
    for (const char* f : {"Drivers/Velor_amd64.exe", "Drivers/Velor_x86.exe"}) e2e::WriteProductFile(medium_ / f);
    opener_ = std::make_unique<e2e::OpenerSandbox>(tmp_->path());
    x_->MoveTo(0, 0);
  }

  void TearDown() override {
    launchers_.clear();
    wm_.reset();
    xsettingsd_.reset();
    opener_->EndHandlers();
  }

  // xsettingsd announcing only Xft/DPI (no theme: the classic faces); ready once it owns the
  // settings selection.
  void StartXsettingsd(int32_t xft_dpi) {
    const fs::path conf = tmp_->path() / "xsettingsd.conf";
    std::ofstream(conf) << "Xft/DPI " << xft_dpi << "\n";
    xh::Process::Options o;
    o.argv = {"/usr/bin/xsettingsd", "-c", conf.string()};
    o.env = {"DISPLAY=" + server_->display(), "PATH=/usr/bin:/bin", "HOME=" + tmp_->path().string()};
    o.err = tmp_->path() / "xsettingsd.log";
    xsettingsd_ = std::make_unique<xh::Process>(o);
    ASSERT_TRUE(x_->WaitUntil([&] { return XGetSelectionOwner(x_->dpy(), x_->atom("_XSETTINGS_S0")) != 0; }))
        << "xsettingsd took no selection";
  }

  // The resource database a desktop's xrdb leaves on the root (read by Xlib when a program
  // connects).
  void SetResources(const std::string& text) {
    XChangeProperty(x_->dpy(), x_->root(), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    x_->Sync();
  }

  // The launcher in the opener's session, with extra variables.
  xh::Process& Launch(std::vector<std::string> extra = {}, const char* binary = "Project1") {
    std::vector<std::string> env = opener_->Environment(server_->display());
    env.insert(env.end(), extra.begin(), extra.end());
    return LauncherE2E::Launch(binary, env);
  }

  std::string LauncherErr() const { return LauncherE2E::LauncherErr(launchers_.size() - 1); }

  // The launcher's viewable window of a class, once there is one.
  Window WaitWindow(const char* cls) {
    Window found = None;
    x_->WaitUntil([&] {
      for (Window w : x_->FindByClassAndPid(cls, launchers_.back()->pid()))
        if (x_->Viewable(w)) found = w;
      return found != None;
    });
    return found;
  }

  // The main window once it shows and has painted its artwork and both buttons.
  Window WaitMainPainted() {
    const Window main = WaitWindow("TForm1");
    if (main == None) return None;
    origin_ = x_->RootPosition(main).value_or(std::make_pair(0, 0));
    EXPECT_TRUE(x_->Quiesce(main)) << "the launcher did not answer _NET_WM_PING";
    return main;
  }

  std::vector<uint32_t> GrabLogical(double scale, int x, int y, int w, int h, int* pw, int* ph) const {
    *pw = Px(x + w, scale) - Px(x, scale);
    *ph = Px(y + h, scale) - Px(y, scale);
    return x_->Grab(origin_.first + Px(x, scale), origin_.second + Px(y, scale), *pw, *ph);
  }

  void ClickAt(int px, int py) {
    x_->MoveTo(origin_.first + px, origin_.second + py);
    x_->Button(1, true);
    x_->Button(1, false);
  }

  void Close(Window main, xh::Process& p) {
    x_->SendMessage(main, main, "WM_PROTOCOLS", {static_cast<long>(x_->atom("WM_DELETE_WINDOW")), CurrentTime});
    ExpectExit(p, 0);
  }

  std::unique_ptr<e2e::OpenerSandbox> opener_;
  std::unique_ptr<xh::Process> xsettingsd_;
  std::pair<int, int> origin_{0, 0};
};

struct ScaleCase {
  const char* name;
  std::optional<int32_t> xft_dpi;  // xsettingsd's Xft/DPI
  const char* gdk_scale;           // nullptr: unset
  const char* resources;           // RESOURCE_MANAGER text, nullptr: none
  double scale;
  int w, h;                        // the main window in pixels
};

class ScaledWindow : public HiDpiE2E, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaledWindow, IsScaledCentredAndItsDriverButtonOpensTheDriver) {
  const ScaleCase& c = GetParam();
  if (c.xft_dpi) {
    ASSERT_NO_FATAL_FAILURE(StartXsettingsd(*c.xft_dpi));
  }
  if (c.resources) SetResources(c.resources);
  opener_->RegisterHandlerFor(medium_);
  std::vector<std::string> env;
  if (c.gdk_scale) env.push_back(std::string("GDK_SCALE=") + c.gdk_scale);
  Launch(env);
  const Window main = WaitMainPainted();
  ASSERT_NE(main, None) << "no main window; stderr: " << LauncherErr();

  const auto [w, h] = x_->Size(main).value_or(std::make_pair(0, 0));
  EXPECT_NEAR(w, c.w, 1);
  EXPECT_NEAR(h, c.h, 1);
  // Centred by its scaled size on the 1920 x 1080 screen.
  EXPECT_NEAR(origin_.first, (kScreenW - c.w) / 2, 1);
  EXPECT_NEAR(origin_.second, (kScreenH - c.h) / 2, 1);
  // The artwork fills the scaled window: its far corner of the body is painted, the shadow
  // beyond it lets the desktop through.
  const auto body = x_->Grab(origin_.first + Px(530, c.scale), origin_.second + Px(295, c.scale), 1, 1);
  EXPECT_NE(body, std::vector<uint32_t>{kRootColour}) << "the artwork does not reach the scaled body's corner";

  // The driver button at its middle, and at its last pixel inside the bottom right corner: the
  // press reaches the button in 96-dpi coordinates either way.
  ClickAt(Px(328 + 96, c.scale), Px(168 + 12, c.scale));
  ASSERT_TRUE(xh::WaitFor([&] { return opener_->Reports().size() >= 1; })) << "the middle of the button opened nothing";
  ClickAt(Px(328 + 193, c.scale) - 1, Px(168 + 25, c.scale) - 1);
  ASSERT_TRUE(xh::WaitFor([&] { return opener_->Reports().size() >= 2; })) << "the corner of the button opened nothing";
  for (const e2e::Report& r : opener_->Reports())
    EXPECT_EQ(r.args, std::vector<std::string>{(medium_ / "Drivers" / ExpectedDriver()).string()});
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, ScaledWindow,
    ::testing::Values(ScaleCase{"XftDpi192", 196608, nullptr, nullptr, 2.0, 1092, 638},
                      ScaleCase{"GdkScale2", std::nullopt, "2", nullptr, 2.0, 1092, 638},
                      ScaleCase{"XftDpi120", 122880, nullptr, nullptr, 1.25, 683, 399},
                      ScaleCase{"XftDpiResource144", std::nullopt, nullptr, "Xft.dpi:\t144\n", 1.5, 819, 479},
                      ScaleCase{"XftDpi96", 98304, nullptr, nullptr, 1.0, 546, 319}),
    [](const ::testing::TestParamInfo<ScaleCase>& i) { return std::string(i.param.name); });

TEST_F(HiDpiE2E, CaptionsAreDrawnAtTheScaledSizeNotStretched) {
  // The "Close" caption inside its focus frame (inset 5), at 96 dpi and with GDK_SCALE=2.
  Ink ink[2];
  int widths[2] = {};
  for (int i = 0; i < 2; ++i) {
    const double scale = i == 0 ? 1.0 : 2.0;
    auto& p = Launch(i == 0 ? std::vector<std::string>{} : std::vector<std::string>{"GDK_SCALE=2"});
    const Window main = WaitMainPainted();
    ASSERT_NE(main, None) << "no main window; stderr: " << LauncherErr();
    int w = 0, h = 0;
    const auto px = GrabLogical(scale, 440 + 5, 256 + 5, 81 - 10, 25 - 10, &w, &h);
    ink[i] = MeasureInk(px, w, h);
    widths[i] = w;
    ASSERT_GT(ink[i].rows, 4) << "no caption at scale " << scale;
    Close(main, p);
  }
  EXPECT_EQ(widths[1], 2 * widths[0]);
  EXPECT_NEAR(ink[1].rows, 2 * ink[0].rows, 3) << "1x rows " << ink[0].rows;
  EXPECT_NEAR(ink[1].cols, 2 * ink[0].cols, 6) << "1x columns " << ink[0].cols;
  // Crisp: a good share of the ink is fully dark (a smoothed 1x caption has almost none at 2x),
  // and the ink is not the 1x one with every pixel doubled.
  EXPECT_GT(ink[1].full_share, 0.3);
  EXPECT_GT(ink[1].mixed_blocks, 10);
}

TEST_F(HiDpiE2E, TheMessageBoxGrowsWithTheDesktop) {
  // The start-up error box (a broken artwork) at 96 dpi and at 192 dpi.
  std::pair<int, int> sizes[2];
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      ASSERT_NO_FATAL_FAILURE(StartXsettingsd(196608));
    }
    auto& p = Launch({"LAUNCHER_TEST_BAD_ARTWORK=1"}, "Project1_test");
    const Window box = WaitWindow("#32770");
    ASSERT_NE(box, None) << "no message box; stderr: " << LauncherErr();
    ASSERT_TRUE(x_->Quiesce(box));
    sizes[i] = x_->Size(box).value_or(std::make_pair(0, 0));
    const auto pos = x_->RootPosition(box).value_or(std::make_pair(-1, -1));
    EXPECT_NEAR(pos.first, (kScreenW - sizes[i].first) / 2, 1);
    EXPECT_NEAR(pos.second, (kScreenH - sizes[i].second) / 2, 1);
    // Its OK button at its middle, in the box's scaled pixels, ends the program.
    const double s = i == 0 ? 1.0 : 2.0;
    const int bw = sizes[i].first, bh = sizes[i].second;
    x_->MoveTo(pos.first + bw / 2, pos.second + bh - Px(12 + 11, s));
    x_->Button(1, true);
    x_->Button(1, false);
    const auto st = p.Wait();
    ASSERT_TRUE(st.has_value()) << "OK did not end the program";
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 1) << xh::DescribeStatus(*st);
  }
  EXPECT_NEAR(sizes[1].first, 2 * sizes[0].first, 1);
  EXPECT_NEAR(sizes[1].second, 2 * sizes[0].second, 1);
}

class ScaledDrag : public HiDpiE2E, public ::testing::WithParamInterface<bool> {};

// At 120 dpi the window follows a drag on its artwork pixel for pixel (to within the 1.25
// pixels of one logical unit without a window manager, where the program moves it itself), and
// its driver button still answers at the new place.
TEST_P(ScaledDrag, TheWindowFollowsADragAndItsButtonAnswersWhereItWent) {
  const bool with_wm = GetParam();
  const double scale = 1.25;
  ASSERT_NO_FATAL_FAILURE(StartXsettingsd(122880));
  if (with_wm) wm_ = std::make_unique<xh::WindowManager>(server_->display(), opener_->home(), *x_);
  opener_->RegisterHandlerFor(medium_);
  Launch();
  const Window main = WaitMainPainted();
  ASSERT_NE(main, None) << "no main window; stderr: " << LauncherErr();
  const auto start = origin_;
  const int dx = -101, dy = 53;
  const int sx = start.first + Px(200, scale), sy = start.second + Px(100, scale);
  const auto near = [&](std::pair<int, int> p) {
    return std::abs(p.first - (start.first + dx)) <= 1 && std::abs(p.second - (start.second + dy)) <= 1;
  };
  const bool moved = xh::DragPointer(*x_, wm_.get(), sx, sy, dx, dy,
                                     [&] { return near(x_->RootPosition(main).value_or(std::make_pair(0, 0))); });
  const auto end = x_->RootPosition(main).value_or(std::make_pair(0, 0));
  ASSERT_TRUE(moved) << "the window is at " << end.first << "," << end.second << ", from " << start.first << ","
                     << start.second;
  EXPECT_TRUE(x_->Ping(main));
  if (wm_) {
    EXPECT_TRUE(wm_->Barrier());
  }
  origin_ = x_->RootPosition(main).value_or(std::make_pair(0, 0));
  ClickAt(Px(328 + 96, scale), Px(168 + 12, scale));
  ASSERT_TRUE(xh::WaitFor([&] { return opener_->Reports().size() >= 1; })) << "the moved button opened nothing";
  EXPECT_EQ(opener_->Reports()[0].args, std::vector<std::string>{(medium_ / "Drivers" / ExpectedDriver()).string()});
}

INSTANTIATE_TEST_SUITE_P(Desktops, ScaledDrag, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "openbox" : "bare"; });
