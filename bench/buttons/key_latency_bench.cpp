// A key press to its answer on the screen, in Xvfb: the launcher's focused button turning
// pressed on Space (both looks) against a minimal Xlib program that fills a rectangle on a key
// press, measured side by side in one run. Each iteration: an XTest key press, then the time
// until the server reports damage on the watched window.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "x_harness.h"

#undef None
constexpr Window None = 0;

using namespace std::chrono_literals;

namespace {

struct Setup {
  std::unique_ptr<xh::TempDir> tmp;
  std::unique_ptr<xh::XServer> server;
  std::unique_ptr<xh::XConn> x;
  int damage_event = 0;
};
Setup* g = nullptr;
std::map<std::string, double> g_medians;  // microseconds, per benchmark

std::unique_ptr<xh::Process> Start(const std::string& path, std::vector<std::string> env) {
  xh::Process::Options o;
  o.argv = {path};
  o.env = std::move(env);
  o.env.push_back("DISPLAY=" + g->server->display());
  o.env.push_back("PATH=/usr/bin:/bin");
  o.cwd = g->tmp->path();
  return std::make_unique<xh::Process>(o);
}

// The viewable window of that class that the process made (an earlier run's may linger).
Window FindViewable(const char* cls, pid_t pid) {
  Window found = None;
  xh::WaitFor([&] {
    for (Window w : g->x->FindByClassAndPid(cls, pid))
      if (g->x->Viewable(w)) found = w;
    return found != None;
  }, 20000ms);
  return found;
}

Window ChildAt(Window parent, int x, int y) {
  Window root, par, *children = nullptr;
  unsigned n = 0;
  Window found = None;
  XQueryTree(g->x->dpy(), parent, &root, &par, &children, &n);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(g->x->dpy(), children[i], &a) && a.x == x && a.y == y) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// Waits for damage on `w` (other damage is dropped); false after 5 s.
bool WaitDamage(Window w) {
  Display* d = g->x->dpy();
  const auto end = xh::Clock::now() + 5s;
  while (xh::Clock::now() < end) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == g->damage_event + XDamageNotify && reinterpret_cast<XDamageNotifyEvent&>(ev).drawable == w)
        return true;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 5);
  }
  return false;
}

void Drain() {
  Display* d = g->x->dpy();
  XSync(d, False);
  while (XPending(d)) {
    XEvent ev;
    XNextEvent(d, &ev);
  }
}

void Key(const char* name, bool press) {
  Display* d = g->x->dpy();
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(name)), press ? True : False, CurrentTime);
  XFlush(d);
}

// Times one key press until damage on `w`, in microseconds.
double TimedPress(const char* key, Window w) {
  const auto t0 = xh::Clock::now();
  Key(key, true);
  const bool ok = WaitDamage(w);
  const double us = std::chrono::duration<double, std::micro>(xh::Clock::now() - t0).count();
  return ok ? us : -1;
}

void Report(benchmark::State& state, const std::string& name, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  const double median = samples.empty() ? 0 : samples[samples.size() / 2];
  state.counters["median_us"] = median;
  g_medians[name] = median;
}

// Times Space presses until damage on `w`; `reset` puts things back after each one.
void TimePresses(benchmark::State& state, const std::string& name, Window w, const std::function<void()>& reset) {
  std::vector<double> samples;
  for (auto _ : state) {
    const double us = TimedPress("space", w);
    if (us < 0) return state.SkipWithError("no damage after the key press");
    state.SetIterationTime(us / 1e6);
    samples.push_back(us);
    reset();
    Drain();
  }
  Report(state, name, samples);
}

void BM_MinimalXlibKeyToRectangle(benchmark::State& state) {
  auto p = Start(KEYRECT_XLIB, {});
  const Window w = FindViewable("KeyRect", p->pid());
  if (w == None) return state.SkipWithError("the minimal program showed no window");
  const Damage damage = XDamageCreate(g->x->dpy(), w, XDamageReportRawRectangles);
  xh::WaitFor([&] {
    Window f;
    int r;
    XGetInputFocus(g->x->dpy(), &f, &r);
    return f == w;
  });
  Drain();
  TimePresses(state, "minimal Xlib program, key press -> rectangle", w, [] { Key("space", false); });
  XDamageDestroy(g->x->dpy(), damage);
}
BENCHMARK(BM_MinimalXlibKeyToRectangle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_LauncherSpaceToPressedButton(benchmark::State& state) {
  const bool themed = state.range(0) != 0;
  state.SetLabel(themed ? "themed" : "classic");
  // A themed desktop is one whose XSETTINGS manager names a theme.
  std::unique_ptr<xh::Process> settings;
  if (themed) {
    const auto conf = g->tmp->path() / "xsettingsd.conf";
    std::ofstream(conf) << "Net/ThemeName \"Adwaita\"\n";
    xh::Process::Options o;
    o.argv = {"/usr/bin/xsettingsd", "-c", conf.string()};
    o.env = {"DISPLAY=" + g->server->display(), "PATH=/usr/bin:/bin", "HOME=" + g->tmp->path().string()};
    settings = std::make_unique<xh::Process>(o);
    if (!xh::WaitFor([] { return XGetSelectionOwner(g->x->dpy(), g->x->atom("_XSETTINGS_S0")) != None; }))
      return state.SkipWithError("xsettingsd took no selection");
  }
  auto p = Start(std::string(LAUNCHER_BINARY_DIR) + "/Project1", {"HOME=" + g->tmp->path().string()});
  const Window main = FindViewable("TForm1", p->pid());
  if (main == None) return state.SkipWithError("the launcher showed no window");
  const Window usb = ChildAt(main, 328, 168), close = ChildAt(main, 440, 256);
  if (usb == None || close == None) return state.SkipWithError("no button windows");
  Display* d = g->x->dpy();
  const Damage du = XDamageCreate(d, usb, XDamageReportRawRectangles);
  const Damage dc = XDamageCreate(d, close, XDamageReportRawRectangles);
  XSetInputFocus(d, main, RevertToParent, CurrentTime);
  Drain();
  // The focus to "Install USB Driver": Space there presses it, and a click would only open a file.
  Key("Tab", true);
  Key("Tab", false);
  if (!WaitDamage(usb)) return state.SkipWithError("Tab did not reach the launcher");
  xh::WaitFor([] { return false; }, 100ms);
  Drain();
  TimePresses(state, std::string("launcher, Space -> pressed button, ") + (themed ? "themed" : "classic"), usb, [&] {
    // Tab away ends the press without a click; Space comes up on "Close", which did not see it
    // go down; Shift+Tab comes back.
    Key("Tab", true);
    Key("Tab", false);
    WaitDamage(close);
    Key("space", false);
    Key("Shift_L", true);
    Key("Tab", true);
    Key("Tab", false);
    Key("Shift_L", false);
    WaitDamage(usb);
    xh::WaitFor([] { return false; }, 5ms);
  });
  XDamageDestroy(d, du);
  XDamageDestroy(d, dc);
}
BENCHMARK(BM_LauncherSpaceToPressedButton)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup s;
  s.tmp = std::make_unique<xh::TempDir>();
  s.server = std::make_unique<xh::XServer>(1920, 1080, s.tmp->path() / "xvfb.log");
  s.x = std::make_unique<xh::XConn>(s.server->display());
  int error_base = 0;
  if (!XDamageQueryExtension(s.x->dpy(), &s.damage_event, &error_base)) {
    std::fprintf(stderr, "the server lacks DAMAGE\n");
    return 1;
  }
  // A key held longer than the repeat delay on a busy machine would repeat on the next button.
  XAutoRepeatOff(s.x->dpy());
  s.x->Sync();
  g = &s;
  benchmark::RunSpecifiedBenchmarks();
  const double ref = g_medians["minimal Xlib program, key press -> rectangle"];
  std::printf("\nmedian key press -> pixels on screen (goal: launcher within 1.5x of the minimal program)\n");
  for (auto& [name, median] : g_medians)
    std::printf("  %-50s %8.1f us  %5.2fx\n", name.c_str(), median, ref > 0 ? median / ref : 0.0);
  return 0;
}
