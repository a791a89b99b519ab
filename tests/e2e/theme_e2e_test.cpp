// The desktop's theme and the fonts, seen from outside: the real program in Xvfb with the real
// xsettingsd started and stopped by the test, and with a fontconfig set-up that has no font at
// all (or no Chinese one), read back from the screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "font_config.h"
#include "platform/text.h"
#include "x_harness.h"

#undef None
constexpr Window None = 0;

namespace {

using namespace std::chrono_literals;

// Generous: the machine may be busy; a pass never waits for it.
bool Wait(const std::function<bool()>& cond) { return xh::WaitFor(cond, 20000ms); }

struct Box {
  int x, y, w, h;
};
struct Control {
  const char* what;
  Box box;
  std::u16string caption;
  bool button;  // caption centred in the box; else a label, drawn from the box's top left
};
const Control kClose{"Close", {440, 256, 81, 25}, u"关闭 / Close", true};
const Control kUsb{"Install USB Driver", {328, 168, 193, 25}, u"安装USB驱动 / Install USB Driver", true};
const Control kLabel{"label", {112, 280, 211, 13}, u"Copyright (C) 2024 VELOR Electronics", false};

// This process draws its reference captions with no installed font, so with the built-in one.
const bool kReferenceFontsOnly = testsupport::UseOwnFontConfig({});

// The black pixels of a picture, cut to their bounding box: the caption's glyphs, wherever they
// sit. Rows of '#' and '.', for a readable failure message.
std::vector<std::string> Ink(const std::vector<uint32_t>& pixels, int w, const Box& area) {
  int left = area.x + area.w, right = area.x - 1, top = area.y + area.h, bottom = area.y - 1;
  auto black = [&](int x, int y) { return (pixels[static_cast<size_t>(y * w + x)] & 0xFFFFFF) == 0; };
  for (int y = area.y; y < area.y + area.h; ++y) {
    for (int x = area.x; x < area.x + area.w; ++x) {
      if (!black(x, y)) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  std::vector<std::string> rows;
  for (int y = top; y <= bottom; ++y) {
    std::string row;
    for (int x = left; x <= right; ++x) row += black(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

std::string Show(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += "  " + r + "\n";
  return out;
}

// Where black ink may be compared: inside a button's frame and focus rectangle (4 pixels in),
// or the whole label.
Box InkArea(const Control& c) {
  return c.button ? Box{5, 5, c.box.w - 10, c.box.h - 10} : Box{0, 0, c.box.w, c.box.h};
}

// The caption as the built-in font draws it in the control's box, black on white.
std::vector<std::string> ReferenceInk(const Control& c) {
  EXPECT_TRUE(kReferenceFontsOnly);
  const auto font = plat::Font::Create(plat::FontRequest{});
  EXPECT_NE(font, nullptr);
  if (!font) return {};
  std::vector<uint32_t> pixels(static_cast<size_t>(c.box.w * c.box.h), 0xFFFFFF);
  const plat::Surface32 surface{pixels.data(), c.box.w, c.box.h, c.box.w};
  plat::Rect r{0, 0, c.box.w, c.box.h};
  const uint32_t format = plat::DT_SINGLELINE | plat::DT_NOPREFIX |
                          (c.button ? plat::DT_CENTER | plat::DT_VCENTER : plat::DT_LEFT);
  plat::DrawTextW(surface, *font, c.caption, r, format, 0x000000);
  return Ink(pixels, c.box.w, InkArea(c));
}

class ThemeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<xh::TempDir>();
    home_ = tmp_->path() / "home";
    for (auto d : {home_, home_ / ".config", home_ / ".cache", tmp_->path() / "medium"})
      std::filesystem::create_directories(d);
    server_ = std::make_unique<xh::XServer>(1280, 800, tmp_->path() / "xvfb.log");
    x_ = std::make_unique<xh::XConn>(server_->display());
    x_->SetRootColour(0x3A7F2C);
    x_->MoveTo(0, 0);  // away from the buttons: no hot look
  }

  void TearDown() override {
    launchers_.clear();
    xsettingsd_.reset();
    wm_.reset();
  }

  xh::Process& Launch(std::vector<std::string> extra = {}, const char* binary = "Project1") {
    xh::Process::Options o;
    o.argv = {std::string(LAUNCHER_BINARY_DIR) + "/" + binary};
    o.env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
             "DISPLAY=" + server_->display(), "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
             "XDG_CACHE_HOME=" + (home_ / ".cache").string()};
    for (auto& e : extra) o.env.push_back(e);
    o.cwd = tmp_->path() / "medium";
    o.err = tmp_->path() / ("launcher" + std::to_string(launchers_.size()) + ".err");
    launchers_.push_back(std::make_unique<xh::Process>(o));
    main_ = None;
    EXPECT_TRUE(Wait([&] {
      for (Window w : x_->FindByClassAndPid("TForm1", launchers_.back()->pid()))
        if (x_->Viewable(w)) main_ = w;
      return main_ != None;
    })) << "no main window";
    return *launchers_.back();
  }

  // xsettingsd with a two-line configuration; ready once it owns the settings selection.
  void StartXsettingsd(const std::string& theme) {
    const std::filesystem::path conf = tmp_->path() / "xsettingsd.conf";
    std::ofstream(conf) << "Net/ThemeName \"" << theme << "\"\nXft/DPI 98304\n";
    xh::Process::Options o;
    o.argv = {"/usr/bin/xsettingsd", "-c", conf.string()};
    o.env = {"DISPLAY=" + server_->display(), "PATH=/usr/bin:/bin", "HOME=" + home_.string()};
    o.err = tmp_->path() / "xsettingsd.log";
    xsettingsd_ = std::make_unique<xh::Process>(o);
    ASSERT_TRUE(Wait([&] { return SettingsOwner() != None; })) << "xsettingsd took no selection";
  }

  void StopXsettingsd() {
    xsettingsd_->Signal(SIGTERM);
    ASSERT_TRUE(xsettingsd_->Wait()) << "xsettingsd did not end";
    xsettingsd_.reset();
  }

  Window SettingsOwner() const { return XGetSelectionOwner(x_->dpy(), x_->atom("_XSETTINGS_S0")); }

  std::vector<uint32_t> Pixels(const Control& c) const {
    const auto origin = x_->RootPosition(main_).value_or(std::make_pair(0, 0));
    return x_->Grab(origin.first + c.box.x, origin.second + c.box.y, c.box.w, c.box.h);
  }
  uint32_t Pixel(const Control& c, int dx, int dy) const {
    const auto origin = x_->RootPosition(main_).value_or(std::make_pair(0, 0));
    const auto px = x_->Grab(origin.first + c.box.x + dx, origin.second + c.box.y + dy, 1, 1);
    return px.empty() ? 0xDEADu : px[0];
  }
  // The classic faces once painted: "Close" focused (black frame), "Install USB Driver" raised
  // (highlight on top, black at the bottom).
  bool ClassicShown() const {
    return Pixel(kClose, kClose.box.w / 2, 0) == 0x000000 &&
           Pixel(kUsb, kUsb.box.w / 2, 0) == 0xFFFFFF &&
           Pixel(kUsb, kUsb.box.w / 2, kUsb.box.h - 1) == 0x000000;
  }

  std::unique_ptr<xh::TempDir> tmp_;
  std::filesystem::path home_;
  std::unique_ptr<xh::XServer> server_;
  std::unique_ptr<xh::XConn> x_;
  std::vector<std::unique_ptr<xh::Process>> launchers_;
  std::unique_ptr<xh::Process> xsettingsd_;
  std::unique_ptr<xh::WindowManager> wm_;
  Window main_ = None;
};

class ThemeSwitchE2E : public ThemeE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(ThemeSwitchE2E, StartingAndStoppingXsettingsdSwitchesTheLookWhileRunning) {
  if (GetParam()) wm_ = std::make_unique<xh::WindowManager>(server_->display(), home_, *x_);
  // No settings manager: classic.
  Launch();
  ASSERT_TRUE(Wait([&] { return ClassicShown(); })) << "the classic faces never showed";
  const std::vector<uint32_t> classic_close = Pixels(kClose), classic_usb = Pixels(kUsb);

  // The desktop announces a theme: both buttons repaint in the themed look.
  StartXsettingsd("Adwaita");
  ASSERT_TRUE(Wait([&] { return Pixels(kClose) != classic_close && Pixels(kUsb) != classic_usb; }))
      << "the buttons kept the classic look after xsettingsd started";
  std::vector<uint32_t> themed_usb;
  ASSERT_TRUE(Wait([&] {
    themed_usb = Pixels(kUsb);
    return !ClassicShown();
  }));

  // The same look as a program that starts on the themed desktop.
  launchers_.back()->Signal(SIGTERM);
  ASSERT_TRUE(launchers_.back()->Wait());
  Launch();
  EXPECT_TRUE(Wait([&] { return Pixels(kUsb) == themed_usb; }))
      << "started themed, \"Install USB Driver\" looks other than after the switch";

  // The manager goes: back to the classic faces, pixel for pixel.
  StopXsettingsd();
  EXPECT_TRUE(Wait([&] { return Pixels(kClose) == classic_close && Pixels(kUsb) == classic_usb; }))
      << "the buttons did not return to the classic look";
  EXPECT_TRUE(launchers_.back()->Running());
}

INSTANTIATE_TEST_SUITE_P(Desktops, ThemeSwitchE2E, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Openbox" : "BareX"; });

enum class Fonts { kNone, kDejaVuOnly, kUnusable };

struct FallbackCase {
  const char* name;
  Fonts fonts;
  bool by_worker;  // the test build, its start-up worker doing every step before the form is read
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class FallbackFontE2E : public ThemeE2E, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackFontE2E, CaptionsShowTheirGlyphs) {
  // No font at all, DejaVu alone (Latin from it, Chinese from the built-in font), or a font that
  // fontconfig lists but that cannot be opened any more: in every case the captions are the
  // built-in font's glyphs (DejaVu's Latin ones are the same), no boxes and no error, whichever
  // thread met the missing font.
  const FallbackCase& fc = GetParam();
  std::vector<std::string> dirs;
  if (fc.fonts == Fonts::kDejaVuOnly) dirs = {"/usr/share/fonts/truetype/dejavu"};
  const std::filesystem::path own = tmp_->path() / "fonts";
  if (fc.fonts == Fonts::kUnusable) {
    std::filesystem::create_directories(own);
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", own / "DejaVuSans.ttf");
    dirs = {own.string()};
  }
  const auto conf = testsupport::WriteFontConfig(tmp_->path() / "fc", dirs);
  if (fc.fonts == Fonts::kUnusable) {
    // Listed in the cache, then overwritten in place: the folder's time stays, so the cache does.
    const std::string cache = "FONTCONFIG_FILE=" + conf.string() + " /usr/bin/fc-cache " + own.string();
    ASSERT_EQ(std::system(cache.c_str()), 0) << cache;
    const auto folder_time = std::filesystem::last_write_time(own);
    std::ofstream(own / "DejaVuSans.ttf", std::ios::binary | std::ios::trunc) << std::string(4096, '\x5A');
    std::filesystem::last_write_time(own, folder_time);
  }
  std::vector<std::string> env = {"FONTCONFIG_FILE=" + conf.string()};
  if (fc.by_worker) env.push_back("LAUNCHER_TEST_PREFETCH=worker");
  Launch(env, fc.by_worker ? "Project1_test" : "Project1");
  for (const Control* c : {&kClose, &kUsb, &kLabel}) {
    SCOPED_TRACE(c->what);
    const std::vector<std::string> want = ReferenceInk(*c);
    ASSERT_FALSE(want.empty());
    std::vector<std::string> got;
    EXPECT_TRUE(Wait([&] {
      const std::vector<uint32_t> pixels = Pixels(*c);
      if (pixels.size() != static_cast<size_t>(c->box.w * c->box.h)) return false;
      got = Ink(pixels, c->box.w, InkArea(*c));
      return got == want;
    })) << "on screen:\n" << Show(got) << "the built-in font:\n" << Show(want);
  }
  EXPECT_TRUE(launchers_.back()->Running());
}

INSTANTIATE_TEST_SUITE_P(Fonts, FallbackFontE2E,
                         ::testing::Values(FallbackCase{"NoFonts", Fonts::kNone, false},
                                           FallbackCase{"DejaVuOnly", Fonts::kDejaVuOnly, false},
                                           FallbackCase{"NoFontsByWorker", Fonts::kNone, true},
                                           FallbackCase{"UnusableFontByWorker", Fonts::kUnusable, true},
                                           FallbackCase{"UnusableFont", Fonts::kUnusable, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
