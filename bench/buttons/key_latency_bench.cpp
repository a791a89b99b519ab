// A key press to its answer on the screen, in Xvfb: the launcher's focused button turning
// pressed on Space (both looks) against a minimal Xlib program that fills a rectangle on a key
// press. Each program has an Xvfb of its own, and the presses alternate between them (the order
// turning every round), so that the load of a shared machine falls on all of them alike. Each
// press: an XTest key press, then the time until that server reports damage on the watched window.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "x_harness.h"

#undef None
constexpr Window None = 0;

using namespace std::chrono_literals;

namespace {

// One program on a private X server, with the window whose damage answers a press.
class Desk {
 public:
  enum Kind { kReference, kClassic, kThemed };

  explicit Desk(Kind kind) : kind_(kind) {
    server_ = std::make_unique<xh::XServer>(1920, 1080, tmp_.path() / "xvfb.log");
    x_ = std::make_unique<xh::XConn>(server_->display());
    int error_base = 0;
    if (!XDamageQueryExtension(dpy(), &damage_event_, &error_base)) throw std::runtime_error("the server lacks DAMAGE");
    // A key held longer than the repeat delay on a busy machine would repeat on the next button.
    XAutoRepeatOff(dpy());
    x_->Sync();
  }
  ~Desk() {
    if (damage_) XDamageDestroy(dpy(), damage_);
    if (other_damage_) XDamageDestroy(dpy(), other_damage_);
  }

  const char* name() const {
    return kind_ == kReference ? "minimal Xlib program, key press -> rectangle"
           : kind_ == kClassic ? "launcher, Space -> pressed button, classic"
                               : "launcher, Space -> pressed button, themed";
  }

  // Starts the program and leaves its watched window focused and quiet; false with `error`.
  bool Start(std::string* error) {
    if (kind_ == kThemed) {
      // A themed desktop is one whose XSETTINGS manager names a theme.
      const auto conf = tmp_.path() / "xsettingsd.conf";
      std::ofstream(conf) << "Net/ThemeName \"Adwaita\"\n";
      xh::Process::Options o;
      o.argv = {"/usr/bin/xsettingsd", "-c", conf.string()};
      o.env = {"DISPLAY=" + server_->display(), "PATH=/usr/bin:/bin", "HOME=" + tmp_.path().string()};
      settings_ = std::make_unique<xh::Process>(o);
      if (!xh::WaitFor([&] { return XGetSelectionOwner(dpy(), x_->atom("_XSETTINGS_S0")) != None; }))
        return *error = "xsettingsd took no selection", false;
    }
    xh::Process::Options o;
    o.argv = {kind_ == kReference ? std::string(KEYRECT_XLIB) : std::string(LAUNCHER_BINARY_DIR) + "/Project1"};
    o.env = {"DISPLAY=" + server_->display(), "PATH=/usr/bin:/bin", "HOME=" + tmp_.path().string()};
    o.cwd = tmp_.path();
    program_ = std::make_unique<xh::Process>(o);
    if (kind_ == kReference) {
      watched_ = FindViewable("KeyRect");
      if (watched_ == None) return *error = "the minimal program showed no window", false;
      damage_ = XDamageCreate(dpy(), watched_, XDamageReportRawRectangles);
      xh::WaitFor([&] {
        Window f;
        int r;
        XGetInputFocus(dpy(), &f, &r);
        return f == watched_;
      });
      Drain();
      return true;
    }
    const Window main = FindViewable("TForm1");
    if (main == None) return *error = "the launcher showed no window", false;
    watched_ = ChildAt(main, 328, 168);  // "Install USB Driver"
    other_ = ChildAt(main, 440, 256);    // "Close"
    if (watched_ == None || other_ == None) return *error = "no button windows", false;
    damage_ = XDamageCreate(dpy(), watched_, XDamageReportRawRectangles);
    other_damage_ = XDamageCreate(dpy(), other_, XDamageReportRawRectangles);
    XSetInputFocus(dpy(), main, RevertToParent, CurrentTime);
    Drain();
    // The focus to "Install USB Driver": Space there presses it, and a click would only open a file.
    Key("Tab", true);
    Key("Tab", false);
    if (!WaitDamage(watched_)) return *error = "Tab did not reach the launcher", false;
    xh::WaitFor([] { return false; }, 100ms);
    Drain();
    // The faces every reset must come back to before the next press: "Install USB Driver"
    // focused, "Close" not.
    watched_face_ = Pixels(watched_);
    other_face_ = Pixels(other_);
    if (watched_face_.empty() || other_face_.empty()) return *error = "the buttons cannot be read back", false;
    return true;
  }

  // One timed Space press and the reset after it; microseconds, or a negative number.
  double Press() {
    const auto t0 = xh::Clock::now();
    Key("space", true);
    const bool ok = WaitDamage(watched_);
    const double us = std::chrono::duration<double, std::micro>(xh::Clock::now() - t0).count();
    if (kind_ == kReference) {
      Key("space", false);
    } else {
      // Tab away ends the press without a click; Space comes up on "Close", which did not see
      // it go down; Shift+Tab comes back.
      Key("Tab", true);
      Key("Tab", false);
      WaitDamage(other_);
      Key("space", false);
      Key("Shift_L", true);
      Key("Tab", true);
      Key("Tab", false);
      Key("Shift_L", false);
      // Settled: both faces as they were at the start, and no damage for 20 ms after that,
      // so that no paint of the reset is taken for the answer to the next press.
      const auto end = xh::Clock::now() + 5s;
      while (xh::Clock::now() < end && (Pixels(watched_) != watched_face_ || Pixels(other_) != other_face_))
        WaitDamage(watched_, 10ms);
      while (xh::Clock::now() < end && WaitDamage(watched_, 20ms)) {
      }
    }
    Drain();
    if (ok) samples_.push_back(us);
    if (!ok) std::fprintf(stderr, "%s: no damage after a press; the program is %s\n", name(), program_->Running() ? "running" : "gone");
    return ok ? us : -1;
  }

  double Median() {
    if (samples_.empty()) return 0;
    std::sort(samples_.begin(), samples_.end());
    return samples_[samples_.size() / 2];
  }

 private:
  Display* dpy() const { return x_->dpy(); }

  // The viewable window of that class that the program made.
  Window FindViewable(const char* cls) {
    Window found = None;
    xh::WaitFor([&] {
      for (Window w : x_->FindByClassAndPid(cls, program_->pid()))
        if (x_->Viewable(w)) found = w;
      return found != None;
    }, 20000ms);
    return found;
  }

  Window ChildAt(Window parent, int x, int y) {
    Window root, par, *children = nullptr;
    unsigned n = 0;
    Window found = None;
    XQueryTree(dpy(), parent, &root, &par, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy(), children[i], &a) && a.x == x && a.y == y) found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  // The window's pixels, row by row; empty when they cannot be read.
  std::vector<uint32_t> Pixels(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy(), w, &a)) return {};
    XImage* img = XGetImage(dpy(), w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(a.width) * static_cast<size_t>(a.height));
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)));
    XDestroyImage(img);
    return out;
  }

  // Waits for damage on `w` (other damage is dropped); false after the timeout.
  bool WaitDamage(Window w, std::chrono::milliseconds timeout = 5000ms) {
    const auto end = xh::Clock::now() + timeout;
    while (xh::Clock::now() < end) {
      while (XPending(dpy())) {
        XEvent ev;
        XNextEvent(dpy(), &ev);
        if (ev.type == damage_event_ + XDamageNotify && reinterpret_cast<XDamageNotifyEvent&>(ev).drawable == w)
          return true;
      }
      pollfd p{ConnectionNumber(dpy()), POLLIN, 0};
      poll(&p, 1, 5);
    }
    return false;
  }

  void Drain() {
    XSync(dpy(), False);
    while (XPending(dpy())) {
      XEvent ev;
      XNextEvent(dpy(), &ev);
    }
  }

  void Key(const char* name, bool press) {
    XTestFakeKeyEvent(dpy(), XKeysymToKeycode(dpy(), XStringToKeysym(name)), press ? True : False, CurrentTime);
    XFlush(dpy());
  }

  Kind kind_;
  xh::TempDir tmp_;
  std::unique_ptr<xh::XServer> server_;
  std::unique_ptr<xh::XConn> x_;
  std::unique_ptr<xh::Process> settings_, program_;
  int damage_event_ = 0;
  Window watched_ = None, other_ = None;
  std::vector<uint32_t> watched_face_, other_face_;
  Damage damage_ = 0, other_damage_ = 0;
  std::vector<double> samples_;
};

std::vector<std::unique_ptr<Desk>> g_desks;

// Every iteration is one round: one press on each desk, the first desk turning every round.
// The iteration time is the launcher's classic press; the medians of all three are counters.
void BM_KeyPressToScreenInterleaved(benchmark::State& state) {
  std::vector<std::unique_ptr<Desk>> desks;
  for (Desk::Kind k : {Desk::kReference, Desk::kClassic, Desk::kThemed}) desks.push_back(std::make_unique<Desk>(k));
  for (auto& d : desks) {
    std::string error;
    if (!d->Start(&error)) return state.SkipWithError(error.c_str());
  }
  size_t round = 0;
  for (auto _ : state) {
    double classic = 0;
    for (size_t i = 0; i < desks.size(); ++i) {
      Desk& d = *desks[(round + i) % desks.size()];
      const double us = d.Press();
      if (us < 0) return state.SkipWithError((std::string("no damage after the key press: ") + d.name()).c_str());
      if (&d == desks[1].get()) classic = us;
    }
    state.SetIterationTime(classic / 1e6);
    ++round;
  }
  const double ref = desks[0]->Median();
  state.counters["reference_median_us"] = ref;
  state.counters["classic_median_us"] = desks[1]->Median();
  state.counters["themed_median_us"] = desks[2]->Median();
  g_desks = std::move(desks);
}
BENCHMARK(BM_KeyPressToScreenInterleaved)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_desks.empty()) return 1;
  const double ref = g_desks[0]->Median();
  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  std::printf("\nmedian key press -> pixels on screen, presses interleaved (goal: launcher within 1.5x of the "
              "minimal program); load average %.2f\n", load[0]);
  for (auto& d : g_desks)
    std::printf("  %-50s %8.1f us  %5.2fx\n", d->name(), d->Median(), ref > 0 ? d->Median() / ref : 0.0);
  g_desks.clear();
  return 0;
}
