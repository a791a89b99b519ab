// The X11 backend's watch of the desktop's XSETTINGS manager, against a real X server: the real
// xsettingsd starting and stopping, and a manager played by the test that writes good and
// malformed settings. IsThemeActive() follows, and every window gets WM_THEMECHANGED once per
// change of its answer.
// gtest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "x11_backend_suite.h"
#include "x_harness.h"
#include "xsettings_writer.h"

using namespace plat;
using x11test::PumpPending;
using x11test::PumpUntil;
using testsupport::XSettingsWriter;

namespace {

using Bytes = std::vector<uint8_t>;

class Counter : public WindowProc {
 public:
  int theme_changes = 0;
  LRESULT OnWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_THEMECHANGED) ++theme_changes;
    return DefWindowProc(h, msg, w, l);
  }
};

// A settings manager of the test's own, on a connection of its own.
class FakeManager {
 public:
  explicit FakeManager(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    root_ = DefaultRootWindow(dpy_);
    window_ = XCreateSimpleWindow(dpy_, root_, -10, -10, 1, 1, 0, 0, 0);
    selection_ = XInternAtom(dpy_, "_XSETTINGS_S0", False);
    settings_ = XInternAtom(dpy_, "_XSETTINGS_SETTINGS", False);
  }
  ~FakeManager() {
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
  // Writes the property (normally 8-bit data of its own type).
  void Set(const Bytes& bytes, int format = 8, const char* type = "_XSETTINGS_SETTINGS") {
    const int units = format == 8 ? 1 : format / 8;
    XChangeProperty(dpy_, window_, settings_, XInternAtom(dpy_, type, False), format,
                    PropModeReplace, bytes.data(), static_cast<int>(bytes.size()) / units);
    XSync(dpy_, False);
  }
  // Takes the selection and tells the clients, as a manager that starts does.
  void Announce() {
    XSetSelectionOwner(dpy_, selection_, window_, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = root_;
    ev.xclient.message_type = XInternAtom(dpy_, "MANAGER", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = static_cast<long>(selection_);
    ev.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(dpy_, root_, False, StructureNotifyMask, &ev);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  Window root_ = 0, window_ = 0;
  Atom selection_ = 0, settings_ = 0;
};

class X11Settings : public x11test::X11BackendSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsInitialized());
    SetThemeActiveForTesting(-1);
    CreateParams top;
    top.class_name = "TSettingsTest";
    top.style = WS_POPUP | WS_VISIBLE;
    top.rect = Rect{0, 0, 100, 60};
    top.proc = &top_proc_;
    top_ = CreateWindowEx(top);
    CreateParams child;
    child.class_name = "TSettingsChild";
    child.style = WS_CHILD | WS_VISIBLE;
    child.rect = Rect{10, 10, 50, 30};
    child.parent = top_;
    child.proc = &child_proc_;
    child_ = CreateWindowEx(child);
    ASSERT_NE(top_, nullptr);
    ASSERT_NE(child_, nullptr);
    PumpPending();
  }
  void TearDown() override {
    // Every test's manager is gone by now: the next test starts classic.
    EXPECT_TRUE(PumpUntil([] { return !IsThemeActive(); }));
    DestroyWindow(top_);
    PumpPending();
  }

  // Both windows were told exactly `n` times.
  bool ToldTimes(int n) const { return top_proc_.theme_changes == n && child_proc_.theme_changes == n; }

  static std::unique_ptr<xh::Process> StartXsettingsd(const std::string& theme) {
    const std::filesystem::path conf = tmp_->path() / "xsettingsd.conf";
    std::ofstream(conf) << "Net/ThemeName \"" << theme << "\"\nXft/DPI 98304\n";
    xh::Process::Options o;
    o.argv = {"/usr/bin/xsettingsd", "-c", conf.string()};
    o.env = {"DISPLAY=" + server_->display(), "PATH=/usr/bin:/bin", "HOME=" + tmp_->path().string()};
    o.err = tmp_->path() / "xsettingsd.log";
    return std::make_unique<xh::Process>(o);
  }

  Counter top_proc_, child_proc_;
  HWND top_ = nullptr, child_ = nullptr;
};

TEST_F(X11Settings, FollowsXsettingsdStartingAndStopping) {
  EXPECT_FALSE(IsThemeActive()) << "no settings manager runs: classic";
  auto xsettingsd = StartXsettingsd("Adwaita");
  EXPECT_TRUE(PumpUntil([&] { return IsThemeActive() && ToldTimes(1); }))
      << "xsettingsd started: themed, and every window told once; told the top-level "
      << top_proc_.theme_changes << ", the child " << child_proc_.theme_changes;

  xsettingsd->Signal(SIGTERM);
  ASSERT_TRUE(xsettingsd->Wait());
  EXPECT_TRUE(PumpUntil([&] { return !IsThemeActive() && ToldTimes(2); }))
      << "xsettingsd gone: classic again; told " << top_proc_.theme_changes;
}

TEST_F(X11Settings, MalformedSettingsCountAsClassic) {
  const Bytes themed = XSettingsWriter(false).Str("Net/ThemeName", "Adwaita").bytes();
  Bytes truncated = themed;
  truncated.resize(themed.size() - 3);
  Bytes bad_order = themed;
  bad_order[0] = 7;
  struct Case {
    const char* what;
    Bytes bytes;
    int format = 8;
    const char* type = "_XSETTINGS_SETTINGS";
  } cases[] = {
      {"truncated", truncated},
      {"unknown byte order", bad_order},
      {"empty property", {}},
      {"empty theme name", XSettingsWriter(true).Str("Net/ThemeName", "").bytes()},
      {"theme name as an integer", XSettingsWriter(false).Int("Net/ThemeName", 1).bytes()},
      {"the wrong property type", themed, 8, "STRING"},
      {"32-bit data", themed, 32},
  };
  FakeManager manager(server_->display());
  manager.Set(themed);
  manager.Announce();
  ASSERT_TRUE(PumpUntil([&] { return IsThemeActive() && ToldTimes(1); }))
      << "a manager that announced itself later was not followed";
  int told = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    manager.Set(c.bytes, c.format, c.type);
    EXPECT_TRUE(PumpUntil([&] { return !IsThemeActive() && ToldTimes(told + 1); }));
    manager.Set(themed);  // and back: the watch still follows this manager
    EXPECT_TRUE(PumpUntil([&] { return IsThemeActive() && ToldTimes(told + 2); }));
    told += 2;
  }
  EXPECT_EQ(top_proc_.theme_changes, told) << "told once per change, never more";
}

}  // namespace
