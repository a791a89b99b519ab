// The launcher seen from outside: the real program in a real X server (Xvfb), with and without
// a real window manager (openbox), read through Xlib and driven through XTest.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "launcher_fixture.h"
#include "libpng_reference.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

// The artwork as shipped, 8-bit RGBA.
struct Artwork {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

Artwork LoadArtwork() {
  Artwork a;
  const auto image = libpng_ref::DecodeFile(std::string(LAUNCHER_SOURCE_DIR) + "/resources/artwork.png");
  if (!image) return a;
  a.w = static_cast<int>(image->width);
  a.h = static_cast<int>(image->height);
  a.rgba = image->rgba;
  return a;
}

// One channel of the artwork over what the window held: out = (s*a + d*(255-a) + 127) / 255.
uint32_t Blend(const uint8_t* s, uint32_t d) {
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    uint32_t dc = (d >> (16 - 8 * c)) & 0xFF;
    uint32_t v = (s[c] * s[3] + dc * (255u - s[3]) + 127u) / 255u;
    out |= v << (16 - 8 * c);
  }
  return out;
}

int ChannelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d += std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF));
  return d;
}

// Pixels that are only artwork blended over the surface: not the label, not a visible button.
bool ArtworkOnly(int x, int y) {
  return !kLabel.Contains(x, y, 2) && !kCloseButton.Contains(x, y, 2) && !kUsbButton.Contains(x, y, 2);
}

// Compares a grab of the window with expected(x, y) on every artwork-only pixel; the number of
// pixels that differ, and the first few of them in why.
int ArtworkMismatches(const Artwork& art, const std::vector<uint32_t>& screen,
                      const std::function<uint32_t(int, int)>& expected, std::string& why) {
  why.clear();
  if (screen.size() != static_cast<size_t>(kW * kH)) {
    why = "no grab of the window";
    return kW * kH;
  }
  int bad = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (!ArtworkOnly(x, y)) continue;
      uint32_t want = expected(x, y), got = screen[static_cast<size_t>(y * kW + x)];
      if (want != got && bad++ < 5) {
        char line[160];
        std::snprintf(line, sizeof line, "  (%d,%d) alpha %d: got %06X, want %06X\n", x, y, art.At(x, y)[3], got, want);
        why += line;
      }
    }
  if (bad) why = std::to_string(bad) + " pixels differ, e.g.\n" + why;
  return bad;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Placement: centred on the whole screen, clamped at 0, with and without a window manager.

struct PlacementCase {
  int screen_w, screen_h;
  bool wm;
  int x, y;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << c.screen_w << "x" << c.screen_h << (c.wm ? " under openbox" : " bare") << ", want (" << c.x << ", " << c.y << ")";
}

class Placement : public LauncherE2E, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, MainWindowIsCentredAndUndecorated) {
  const auto& c = GetParam();
  StartDesktop(c.screen_w, c.screen_h, c.wm);
  Launch();
  Window main = WaitMain();
  ASSERT_NE(main, None) << "no viewable TForm1 window; stderr: " << LauncherErr();

  EXPECT_EQ(x_->Text(main, "WM_NAME"), "Setup");
  EXPECT_EQ(x_->Text(main, "_NET_WM_NAME"), "Setup");
  EXPECT_EQ(x_->Size(main), std::make_pair(kW, kH));
  // A window manager may place late: wait for the final spot, then report where it is.
  WaitFor([&] { return Pos(main) == std::make_pair(c.x, c.y); });
  EXPECT_EQ(Pos(main), std::make_pair(c.x, c.y));

  // _MOTIF_WM_HINTS: flags, functions, decorations, ...; decorations given (bit 1) and none.
  auto motif = x_->Cardinals(main, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u) << "no _MOTIF_WM_HINTS";
  EXPECT_TRUE(motif[0] & 2u);
  EXPECT_EQ(motif[2], 0u);
}

INSTANTIATE_TEST_SUITE_P(Screens, Placement,
                         ::testing::Values(PlacementCase{1920, 1080, false, 687, 380},
                                           PlacementCase{1920, 1080, true, 687, 380},
                                           PlacementCase{800, 600, false, 127, 140},
                                           PlacementCase{800, 600, true, 127, 140},
                                           PlacementCase{1366, 768, true, 410, 224},
                                           PlacementCase{500, 400, false, 0, 40},
                                           PlacementCase{500, 400, true, 0, 40}),
                         [](const auto& p) {
                           const auto& c = p.param;
                           return std::to_string(c.screen_w) + "x" + std::to_string(c.screen_h) +
                                  (c.wm ? "_openbox" : "_bare");
                         });

// ---------------------------------------------------------------------------------------------
// Cases that run on a bare X server and under openbox alike.

class OnDesktop : public LauncherE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { StartDesktop(1920, 1080, GetParam()); }

  // With the test program's failing key handler started: F9 typed with the pointer over the
  // artwork brings the message box. Returns it once keys reach it (None when it never came).
  Window FailInAKey(Window main) {
    WaitForOurFocus(main, WaitApp());
    const auto pos = Pos(main);
    x_->MoveTo(pos.first + 60, pos.second + 60);
    x_->Tap({"F9"});
    Window box = WaitViewable("#32770");
    EXPECT_NE(box, None) << "F9 brought no message box";
    if (box != None) {
      EXPECT_TRUE(WaitKeysReach(box)) << "the message box never got the keyboard focus";
    }
    return box;
  }
};

INSTANTIATE_TEST_SUITE_P(WindowManager, OnDesktop, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "openbox" : "bare"; });

TEST_P(OnDesktop, ApplicationWindowCarriesTitleAndIcon) {
  Launch();
  Window main = WaitMain();
  Window app = WaitApp();
  ASSERT_NE(main, None);
  ASSERT_NE(app, None) << "no TApplication window";

  EXPECT_EQ(x_->Text(app, "_NET_WM_NAME"), "VELOR");
  EXPECT_EQ(x_->Text(app, "WM_NAME"), "VELOR");
  // _NET_WM_ICON: width, height, then width*height pixels, for each image.
  auto icon = x_->Cardinals(app, "_NET_WM_ICON", XA_CARDINAL);
  std::multiset<std::pair<unsigned long, unsigned long>> sizes;
  for (size_t i = 0; i + 2 <= icon.size();) {
    unsigned long w = icon[i], h = icon[i + 1];
    sizes.insert({w, h});
    i += 2 + w * h;
    ASSERT_LE(i, icon.size()) << "an icon image runs past the property's end";
  }
  EXPECT_EQ(sizes, (std::multiset<std::pair<unsigned long, unsigned long>>{{48, 48}, {32, 32}, {24, 24}, {16, 16}}));

  if (GetParam()) {
    // What a taskbar lists: managed windows that neither skip the taskbar nor are transient.
    std::set<std::string> entries;
    bool listed = WaitFor([&] {
      entries.clear();
      for (Window w : x_->Cardinals(x_->root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
        if (x_->HasAtom(w, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR") || x_->TransientFor(w)) continue;
        entries.insert(x_->Text(w, "_NET_WM_NAME"));
      }
      return entries.count("VELOR") == 1;
    });
    EXPECT_TRUE(listed) << "the taskbar has no VELOR entry";
    EXPECT_EQ(entries.count("Setup"), 0u) << "the main window has a taskbar entry of its own";
  }
}

TEST_P(OnDesktop, ArtworkBlendsOverWhatTheSurfaceHeld) {
  const Artwork art = LoadArtwork();
  ASSERT_EQ(art.w, kW) << "resources/artwork.png could not be read";
  ASSERT_EQ(art.h, kH);
  Launch();
  Window main = WaitMain();
  ASSERT_NE(main, None);
  ASSERT_TRUE(WaitFor([&] { return Pos(main) == std::make_pair(687, 380); }))
      << "the window is at " << Pos(main).first << "," << Pos(main).second;
  const int wx = 687, wy = 380;

  // Compares the screen with expected(x, y) on every artwork-only pixel until they agree.
  std::vector<uint32_t> screen;
  std::string why;
  auto matches = [&](const std::function<uint32_t(int, int)>& expected) {
    return WaitFor([&] {
      screen = x_->Grab(wx, wy, kW, kH);
      return ArtworkMismatches(art, screen, expected, why) == 0;
    });
  };

  // First frame: one blend over the root colour; alpha 0 (rows 309-318, columns 543-545) shows
  // the root unchanged. It stays so once the program has handled everything the map brought.
  const auto once = [&](int x, int y) { return Blend(art.At(x, y), kRootColour); };
  EXPECT_TRUE(matches(once)) << why;
  Settle(main);
  EXPECT_EQ(ArtworkMismatches(art, x_->Grab(wx, wy, kW, kH), once, why), 0) << "a second paint: " << why;
  for (int y : {309, 314, 318})
    for (int x : {0, 200, 545}) EXPECT_EQ(screen[static_cast<size_t>(y * kW + x)], kRootColour) << x << "," << y;
  for (int y : {0, 150, 300}) EXPECT_EQ(screen[static_cast<size_t>(y * kW + 544)], kRootColour) << "544," << y;

  // The copyright line: clearly darker pixels than the artwork alone gives, inside its rectangle.
  int ink = 0;
  for (int y = kLabel.y; y < kLabel.y + kLabel.h; ++y)
    for (int x = kLabel.x; x < kLabel.x + kLabel.w; ++x) {
      uint32_t bg = Blend(art.At(x, y), kRootColour), got = screen[static_cast<size_t>(y * kW + x)];
      auto lum = [](uint32_t p) { return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF); };
      if (lum(got) + 90 < lum(bg)) ++ink;
    }
  EXPECT_GT(ink, 100) << "the label's text is not drawn";

  // Each expose blends the artwork again over the previous output: closer to the artwork.
  for (int round = 0; round < 2; ++round) {
    const std::vector<uint32_t> before = screen;
    XClearArea(x_->dpy(), main, 0, 0, 0, 0, True);
    x_->Sync();
    EXPECT_TRUE(matches([&](int x, int y) { return Blend(art.At(x, y), before[static_cast<size_t>(y * kW + x)]); }))
        << "after expose " << round + 1 << ": " << why;
    long closer = 0;
    for (int y = 0; y < 300; y += 7)
      for (int x = 0; x < 536; x += 7) {
        if (!ArtworkOnly(x, y)) continue;
        const uint8_t* s = art.At(x, y);
        uint32_t own = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
        closer += ChannelDistance(before[static_cast<size_t>(y * kW + x)], own) -
                  ChannelDistance(screen[static_cast<size_t>(y * kW + x)], own);
      }
    EXPECT_GT(closer, 0) << "a repaint did not bring the translucent pixels nearer the artwork";
  }
}

// A reparenting window manager may map the window inside its frame before the frame itself:
// the program then hears of the map while its window is not on the screen. It reads nothing
// back from a window that does not show, and paints once when the frame's map exposes it.
TEST_F(LauncherE2E, PaintsOnceWhenItsWindowIsMappedBeforeItsFrame) {
  const Artwork art = LoadArtwork();
  ASSERT_EQ(art.w, kW) << "resources/artwork.png could not be read";
  StartDesktop(1920, 1080, false);
  Display* wm = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(wm, nullptr);
  struct Closer {
    Display* d;
    ~Closer() { XCloseDisplay(d); }
  } closer{wm};
  const Window root = DefaultRootWindow(wm);
  XSelectInput(wm, root, SubstructureRedirectMask);
  XSync(wm, False);
  auto env = Environment();
  env.push_back("LAUNCHER_X_ERRORS=1");  // the first X error of each kind on stderr
  Launch("Project1", env);

  // Plays the window manager: the other windows as asked, the main window into an unmapped
  // frame of its size and place, and mapped there.
  Window main = None, frame = None;
  const auto end = xh::Clock::now() + xh::kDeadline;
  while (main == None && xh::Clock::now() < end) {
    while (main == None && XPending(wm)) {
      XEvent e;
      XNextEvent(wm, &e);
      if (e.type == ConfigureRequest) {
        const XConfigureRequestEvent& r = e.xconfigurerequest;
        XWindowChanges ch{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
        XConfigureWindow(wm, r.window, static_cast<unsigned>(r.value_mask), &ch);
      } else if (e.type == MapRequest) {
        const Window c = e.xmaprequest.window;
        XClassHint hint{};
        const bool is_main = XGetClassHint(wm, c, &hint) && hint.res_class && std::string(hint.res_class) == "TForm1";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (!is_main) {
          XMapWindow(wm, c);
          continue;
        }
        Window r;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        XGetGeometry(wm, c, &r, &x, &y, &w, &h, &border, &depth);
        XSetWindowAttributes at{};
        at.background_pixmap = None;  // shows what the screen held, as the window does
        frame = XCreateWindow(wm, root, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap, &at);
        XReparentWindow(wm, c, frame, 0, 0);
        XMapWindow(wm, c);
        main = c;
      }
    }
    XSync(wm, False);
    if (main == None) {
      pollfd p{ConnectionNumber(wm), POLLIN, 0};
      poll(&p, 1, 100);
    }
  }
  ASSERT_NE(main, None) << "the main window was never mapped; stderr: " << LauncherErr();

  // Two pings: the program has handled the map and gone round its loop, painting whatever it
  // would paint now, before it answers the second.
  ASSERT_TRUE(x_->Ping(main));
  ASSERT_TRUE(x_->Ping(main));
  int shm_opcode = -1, first_event = 0, first_error = 0;
  XQueryExtension(wm, "MIT-SHM", &shm_opcode, &first_event, &first_error);
  const std::string err = LauncherErr();
  EXPECT_EQ(err.find("request 73."), std::string::npos) << "a read-back from a window that does not show:\n" << err;
  EXPECT_EQ(err.find("request " + std::to_string(shm_opcode) + ".4,"), std::string::npos)
      << "a read-back from a window that does not show:\n" << err;

  XMapWindow(wm, frame);
  XSync(wm, False);
  ASSERT_TRUE(WaitFor([&] { return x_->Viewable(main); }));
  const auto origin = Pos(main);
  const int wx = origin.first, wy = origin.second;
  const auto once = [&](int x, int y) { return Blend(art.At(x, y), kRootColour); };
  std::string why;
  EXPECT_TRUE(WaitFor([&] { return ArtworkMismatches(art, x_->Grab(wx, wy, kW, kH), once, why) == 0; })) << why;
  Settle(main);
  EXPECT_EQ(ArtworkMismatches(art, x_->Grab(wx, wy, kW, kH), once, why), 0) << "a second paint: " << why;
}

// Dragging: every point but a visible button moves the window by exactly the drag.
struct DragCase {
  const char* name;
  int x, y;
  bool moves;
};

void PrintTo(const DragCase& c, std::ostream* os) {
  *os << c.name << " (" << c.x << ", " << c.y << ")" << (c.moves ? " moves" : " stays");
}

class Dragging : public LauncherE2E, public ::testing::WithParamInterface<std::tuple<DragCase, bool>> {};

TEST_P(Dragging, MovesByExactlyTheDragUnlessOnAButton) {
  const auto& [c, wm] = GetParam();
  StartDesktop(1920, 1080, wm);
  Launch();
  Window main = WaitMain();
  Window app = WaitApp();
  ASSERT_NE(main, None);
  WaitFor([&] { return Pos(main) == std::make_pair(687, 380); });
  WaitForOurFocus(main, app);
  const auto start = Pos(main);
  const int dx = 53, dy = 31;

  Drag(main, c.x, c.y, dx, dy, c.moves);
  const auto want = c.moves ? std::make_pair(start.first + dx, start.second + dy) : start;
  WaitFor([&] { return Pos(main) == want; });
  Settle(main);
  EXPECT_EQ(Pos(main), want) << "dragged from " << c.name;

  // The program goes on answering: a second drag from the artwork still moves it.
  const auto mid = Pos(main);
  Drag(main, 60, 60, -20, 15, true);
  EXPECT_TRUE(WaitFor([&] { return Pos(main) == std::make_pair(mid.first - 20, mid.second + 15); }));
  EXPECT_TRUE(launchers_[0]->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Points, Dragging,
    ::testing::Combine(::testing::Values(DragCase{"artwork", 60, 60, true}, DragCase{"label", 200, 286, true},
                                         DragCase{"hidden_install_applications", 400, 130, true},
                                         DragCase{"hidden_user_manual", 400, 228, true},
                                         DragCase{"close_button", 480, 268, false},
                                         DragCase{"usb_button", 420, 180, false}),
                       ::testing::Bool()),
    [](const auto& p) {
      return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_openbox" : "_bare");
    });

TEST_P(OnDesktop, DoubleAndRightClickOnTheBackgroundChangeNothing) {
  Launch();
  Window main = WaitMain();
  ASSERT_NE(main, None);
  WaitFor([&] { return Pos(main) == std::make_pair(687, 380); });
  auto mapped_tops = [&] {
    std::set<Window> s;
    Window r, p, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(x_->dpy(), x_->root(), &r, &p, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i)
        if (x_->Viewable(kids[i])) s.insert(kids[i]);
      if (kids) XFree(kids);
    }
    return s;
  };
  const auto before = mapped_tops();
  const auto ours = x_->FindByPid(launchers_[0]->pid());
  const auto pos = Pos(main);

  x_->MoveTo(pos.first + 60, pos.second + 60);
  for (int i = 0; i < 2; ++i) {
    x_->Button(1, true);
    x_->Button(1, false);
  }
  x_->Button(3, true);
  x_->Button(3, false);
  Settle(main);

  EXPECT_EQ(x_->FindByPid(launchers_[0]->pid()), ours) << "the program made or destroyed a window";
  EXPECT_EQ(Pos(main), pos);
  EXPECT_EQ(x_->Size(main), std::make_pair(kW, kH));
  EXPECT_FALSE(x_->HasAtom(main, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_EQ(mapped_tops(), before) << "a window (a menu?) appeared or vanished";
  EXPECT_TRUE(launchers_[0]->Running());
}

// ---------------------------------------------------------------------------------------------
// Closing: every way in ends the process with 0 and takes all its windows along.

enum class Close { kAltF4, kWmDeleteMain, kWmCloseMain, kWmCloseApp, kSigterm, kSighup, kSigint };

struct CloseCase {
  const char* name;
  Close how;
  bool wm;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class Closing : public LauncherE2E, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, EndsWithExitCodeZeroAndNoWindowLeft) {
  const auto& c = GetParam();
  StartDesktop(1920, 1080, c.wm);
  auto& p = Launch();
  Window main = WaitMain();
  Window app = WaitApp();
  ASSERT_NE(main, None);
  ASSERT_NE(app, None);
  const auto pos = Pos(main);

  switch (c.how) {
    case Close::kAltF4:
      WaitForOurFocus(main, app);
      x_->MoveTo(pos.first + 60, pos.second + 60);
      x_->Tap({"Alt_L", "F4"});
      break;
    case Close::kWmDeleteMain: {
      auto protocols = x_->Atoms(main, "WM_PROTOCOLS");
      ASSERT_NE(std::find(protocols.begin(), protocols.end(), x_->atom("WM_DELETE_WINDOW")), protocols.end())
          << "the main window does not take WM_DELETE_WINDOW";
      x_->SendMessage(main, main, "WM_PROTOCOLS", {static_cast<long>(x_->atom("WM_DELETE_WINDOW")), CurrentTime});
      break;
    }
    case Close::kWmCloseMain:  // what `wmctrl -c` and a pager send
      x_->SendMessage(x_->root(), main, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
      break;
    case Close::kWmCloseApp:  // Close on the taskbar entry
      x_->SendMessage(x_->root(), app, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
      break;
    case Close::kSigterm: p.Signal(SIGTERM); break;
    case Close::kSighup: p.Signal(SIGHUP); break;
    case Close::kSigint: p.Signal(SIGINT); break;
  }
  ExpectExit(p, 0);
  ExpectAllWindowsGone();
}

INSTANTIATE_TEST_SUITE_P(Ways, Closing,
                         ::testing::Values(CloseCase{"alt_f4_bare", Close::kAltF4, false},
                                           CloseCase{"alt_f4_openbox", Close::kAltF4, true},
                                           CloseCase{"wm_delete_window_bare", Close::kWmDeleteMain, false},
                                           CloseCase{"wm_close_main_openbox", Close::kWmCloseMain, true},
                                           CloseCase{"taskbar_close_openbox", Close::kWmCloseApp, true},
                                           CloseCase{"sigterm", Close::kSigterm, false},
                                           CloseCase{"sighup", Close::kSighup, false},
                                           CloseCase{"sigint", Close::kSigint, false},
                                           CloseCase{"sigterm_openbox", Close::kSigterm, true}),
                         [](const auto& p) { return p.param.name; });

TEST_F(LauncherE2E, LosingTheXServerEndsItPromptlyWithoutACrash) {
  StartDesktop();
  auto& p = Launch();
  ASSERT_NE(WaitMain(), None);
  x_.reset();  // our own connection would take the test down with the server
  server_->Kill(SIGKILL);
  auto st = p.Wait();
  ASSERT_TRUE(st.has_value()) << "the launcher outlived its X server";
  // Said and ended as such, not by the SIGPIPE of its next write to the connection.
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 1) << xh::DescribeStatus(*st);
  EXPECT_NE(LauncherErr().find("lost the connection to the X server"), std::string::npos) << LauncherErr();
}

// ---------------------------------------------------------------------------------------------
// Failures: at start-up, without a display, and inside a handled key.

// A start-up that fails shows the application error box and ends with 1, never a half-built
// main window, whichever thread met the failure: the start-up worker decodes the artwork and
// parses the form description ahead of the main thread, caches nothing when that fails, and
// the main thread's own attempt then fails as it always did. The worker is gone by the time the
// box shows: the process is down to one thread.
struct StartupFailureCase {
  const char* name;
  const char* hook;           // what is broken
  const char* prefetch;       // "worker": every step is the worker's before the form is read
  const char* exception;      // the class the box names
  const char* message_start;  // how the message starts
  bool wm;
};

void PrintTo(const StartupFailureCase& c, std::ostream* os) { *os << c.name; }

class StartupFailure : public LauncherE2E, public ::testing::WithParamInterface<StartupFailureCase> {
 protected:
  void SetUp() override { StartDesktop(1920, 1080, GetParam().wm); }
};

size_t Threads(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

TEST_P(StartupFailure, ShowsTheApplicationErrorAndExitsWithOne) {
  const StartupFailureCase& c = GetParam();
  auto env = Environment();
  env.push_back(std::string(c.hook) + "=1");
  if (*c.prefetch) env.push_back(std::string("LAUNCHER_TEST_PREFETCH=") + c.prefetch);
  auto& p = Launch("Project1_test", env);
  Window box = WaitViewable("#32770");
  ASSERT_NE(box, None) << "no message box; stderr: " << LauncherErr();
  EXPECT_EQ(Threads(p.pid()), 1u) << "a second thread runs while the error box is up";
  EXPECT_EQ(x_->Text(box, "_NET_WM_NAME"), "Application Error");
  const std::string text = x_->Text(box, "_LAUNCHER_MESSAGE_TEXT");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m, std::regex(R"(Exception ([A-Za-z_][A-Za-z0-9_:]*) in module Project1_test at (0x)?[0-9A-Fa-f]+\.\r\n([^\r\n]+)\r\n)")))
      << "text: " << text;
  EXPECT_EQ(m[1].str(), c.exception);
  EXPECT_EQ(m[3].str().rfind(c.message_start, 0), 0u) << "message: " << m[3];
  EXPECT_EQ(m[3].str().back(), '.') << "the message lacks its full stop: " << m[3];
  EXPECT_TRUE(Viewable("TForm1").empty()) << "the main window showed although its construction failed";

  // As on any desktop, the box takes the keyboard focus when it shows; Return is for it.
  ASSERT_TRUE(WaitKeysReach(box)) << "the message box never got the keyboard focus";
  auto [bx, by] = Pos(box);
  auto [bw, bh] = x_->Size(box).value_or(std::make_pair(0, 0));
  x_->MoveTo(bx + bw / 2, by + bh / 3);
  x_->Tap({"Return"});
  ExpectExit(p, 1);
  ExpectAllWindowsGone();
}

INSTANTIATE_TEST_SUITE_P(
    BrokenAtStartUp, StartupFailure,
    ::testing::Values(
        StartupFailureCase{"artwork_bare", "LAUNCHER_TEST_BAD_ARTWORK", "", "EInvalidGraphic", "PNG: CRC mismatch in chunk IHDR", false},
        StartupFailureCase{"artwork_openbox", "LAUNCHER_TEST_BAD_ARTWORK", "", "EInvalidGraphic", "PNG: CRC mismatch in chunk IHDR", true},
        StartupFailureCase{"artwork_by_worker", "LAUNCHER_TEST_BAD_ARTWORK", "worker", "EInvalidGraphic", "PNG: CRC mismatch in chunk IHDR", false},
        StartupFailureCase{"form_bare", "LAUNCHER_TEST_BAD_FORM", "", "EReadError", "Line ", false},
        StartupFailureCase{"form_openbox", "LAUNCHER_TEST_BAD_FORM", "", "EReadError", "Line ", true},
        StartupFailureCase{"form_by_worker", "LAUNCHER_TEST_BAD_FORM", "worker", "EReadError", "Line ", false}),
    [](const auto& p) { return std::string(p.param.name); });

// The barrier every negative check stands on: each top-level window answers _NET_WM_PING, and
// the answer comes only after the input sent before it was handled (here a key whose handler
// fails and opens a box: the box exists by the time the answer is back).
TEST_P(OnDesktop, AnswersPingsInOrderWithTheInputBeforeThem) {
  auto& p = LaunchTest("LAUNCHER_TEST_THROW_KEY=1");
  Window main = WaitMain();
  Window app = WaitApp();
  ASSERT_NE(main, None);
  ASSERT_NE(app, None);
  EXPECT_TRUE(x_->Ping(main)) << "the main window did not answer";
  EXPECT_TRUE(x_->Ping(app)) << "the application window did not answer";

  WaitForOurFocus(main, app);
  const auto pos = Pos(main);
  x_->MoveTo(pos.first + 60, pos.second + 60);
  x_->Tap({"F9"});
  ASSERT_TRUE(x_->Ping(main)) << "no answer while the box is up";
  EXPECT_EQ(x_->FindByClassAndPid("#32770", p.pid()).size(), 1u) << "answered before the key was handled";
}

// The start-up worker renders the captions' glyphs while the window reaches the screen; the
// loop joins it once the first paint is done, so that no second thread is left while the
// launcher waits for the user.
TEST_P(OnDesktop, LeavesOneThreadOnceTheWindowIsUp) {
  auto& p = Launch();
  ASSERT_NE(WaitMain(), None) << "stderr: " << LauncherErr();
  EXPECT_TRUE(xh::WaitFor([&] { return Threads(p.pid()) == 1; })) << Threads(p.pid()) << " threads";
}

struct NoDisplayCase {
  const char* name;
  const char* display;  // nullptr: unset
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << "DISPLAY " << (c.display ? c.display : "unset"); }

class NoDisplay : public LauncherE2E, public ::testing::WithParamInterface<NoDisplayCase> {};

TEST_P(NoDisplay, SaysSoInOneLineAndExitsWithOne) {
  tmp_ = std::make_unique<xh::TempDir>();
  home_ = tmp_->path();
  medium_ = tmp_->path();
  auto env = Environment(false);
  if (GetParam().display) {
    ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X999")) << "display :999 exists here";
    env.push_back(std::string("DISPLAY=") + GetParam().display);
  }
  auto& p = Launch("Project1", env);
  ExpectExit(p, 1);
  const std::string err = LauncherErr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "stderr: " << err;
  EXPECT_GT(err.size(), 1u);
  EXPECT_EQ(err.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplay,
                         ::testing::Values(NoDisplayCase{"unset", nullptr}, NoDisplayCase{"absent", ":999"}),
                         [](const auto& p) { return p.param.name; });

TEST_P(OnDesktop, FailureInAKeyShowsTheBoxAndTheWindowGoesOn) {
  auto& p = LaunchTest("LAUNCHER_TEST_THROW_KEY=1");
  Window main = WaitMain();
  ASSERT_NE(main, None);
  const auto pos = Pos(main);
  // As on any desktop, the box takes the keyboard focus when it shows; Return is for it.
  Window box = FailInAKey(main);
  ASSERT_NE(box, None);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(x_->Text(box, "_NET_WM_NAME"), "VELOR");
  EXPECT_EQ(x_->Text(box, "_LAUNCHER_MESSAGE_TEXT"), "Injected failure.");
  auto [bx, by] = Pos(box);
  auto [bw, bh] = x_->Size(box).value_or(std::make_pair(0, 0));
  x_->MoveTo(bx + bw / 2, by + bh / 3);
  x_->Tap({"Return"});
  EXPECT_TRUE(WaitFor([&] { return Viewable("#32770").empty(); })) << "Enter did not close the box";

  Drag(main, 60, 60, 40, 25, true);
  EXPECT_TRUE(WaitFor([&] { return Pos(main) == std::make_pair(pos.first + 40, pos.second + 25); }))
      << "the window no longer drags after the box";
  x_->SendMessage(main, main, "WM_PROTOCOLS", {static_cast<long>(x_->atom("WM_DELETE_WINDOW")), CurrentTime});
  ExpectExit(p, 0);
  ExpectAllWindowsGone();
}

// The keyboard stays with the program when the box goes: a key typed right after the one that
// closed it reaches the window below (here Return on the focused Close button). Under a window
// manager, the focus once went back through the application window and such a key was lost.
TEST_P(OnDesktop, AKeyRightAfterTheBoxClosedReachesTheWindow) {
  auto& p = LaunchTest("LAUNCHER_TEST_THROW_KEY=1");
  Window main = WaitMain();
  ASSERT_NE(main, None);
  ASSERT_NE(FailInAKey(main), None);
  ASSERT_FALSE(HasFailure());
  x_->Tap({"Return"});  // closes the box
  x_->Tap({"Return"});  // clicks Close, which had the focus before the box
  ExpectExit(p, 0);
  ExpectAllWindowsGone();
}

// ---------------------------------------------------------------------------------------------
// The taskbar, show states, idling and a second launcher.

TEST_F(LauncherE2E, MinimizeOnTheTaskbarHidesTheWindowAndRestoreBringsItBack) {
  StartDesktop(1920, 1080, true);
  Launch();
  Window main = WaitMain();
  Window app = WaitApp();
  ASSERT_NE(main, None);
  ASSERT_NE(app, None);
  ASSERT_TRUE(WaitFor([&] { return !x_->Cardinals(app, "WM_STATE").empty(); })) << "openbox never managed the application window";

  XIconifyWindow(x_->dpy(), app, DefaultScreen(x_->dpy()));
  x_->Sync();
  EXPECT_TRUE(WaitFor([&] { return !x_->Viewable(main); })) << "the main window stayed on screen";

  x_->SendMessage(x_->root(), app, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  EXPECT_TRUE(WaitFor([&] { return x_->Viewable(main); })) << "restore did not bring the main window back";
  EXPECT_EQ(Pos(main), std::make_pair(687, 380));
}

// Each launcher has windows of its own: a second one started beside the first does not hand over
// to it or take its windows. (What the launcher costs while it idles is bench/startup's measure.)
TEST_F(LauncherE2E, ASecondLauncherOpensItsOwnWindow) {
  StartDesktop();
  auto& first = Launch();
  ASSERT_NE(WaitMain(), None);
  auto& second = Launch();
  for (xh::Process* p : {&first, &second}) {
    EXPECT_TRUE(WaitFor([&] {
      auto mains = x_->FindByClassAndPid("TForm1", p->pid());
      return mains.size() == 1 && x_->Viewable(mains[0]) && x_->FindByClassAndPid("TApplication", p->pid()).size() == 1;
    })) << "launcher " << p->pid() << " has no window of its own";
    EXPECT_TRUE(p->Running());
  }
}

TEST_P(OnDesktop, StartedMaximizedShowsTheMainWindowOverTheWholeScreen) {
  LaunchTest("LAUNCHER_TEST_SHOWSTATE=3");
  Window main = WaitMain();
  ASSERT_NE(main, None) << "stderr: " << LauncherErr();
  ASSERT_NE(WaitApp(), None);
  const auto screen = std::make_pair(x_->width(), x_->height());
  EXPECT_TRUE(WaitFor([&] { return Pos(main) == std::make_pair(0, 0) && x_->Size(main) == screen; }))
      << "at " << Pos(main).first << "," << Pos(main).second << " sized " << x_->Size(main)->first << "x"
      << x_->Size(main)->second;
  EXPECT_TRUE(x_->HasAtom(main, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_TRUE(x_->HasAtom(main, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_HORZ"));
  // Painted from the screen's top left: the artwork's corner is there, not the root colour.
  EXPECT_TRUE(WaitFor([&] { return x_->Grab(10, 10, 1, 1) != std::vector<uint32_t>{kRootColour}; }))
      << "the maximized window shows nothing at its top left";
}

TEST_F(LauncherE2E, StartedMinimizedShowsOnlyTheTaskbarEntryUntilRestored) {
  StartDesktop(1920, 1080, true);
  LaunchTest("LAUNCHER_TEST_SHOWSTATE=7");
  Window app = WaitApp();
  ASSERT_NE(app, None);
  ASSERT_TRUE(WaitFor([&] {
    auto list = x_->Cardinals(x_->root(), "_NET_CLIENT_LIST", XA_WINDOW);
    return std::find(list.begin(), list.end(), app) != list.end();
  })) << "the application window never reached the taskbar";
  Settle(app);
  for (Window w : x_->FindByClass("TForm1")) EXPECT_FALSE(x_->Viewable(w)) << "the main window is on screen";

  x_->SendMessage(x_->root(), app, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  Window main = WaitMain();
  ASSERT_NE(main, None) << "restore did not show the main window";
  EXPECT_EQ(Pos(main), std::make_pair(687, 380));
}
