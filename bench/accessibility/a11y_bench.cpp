// What accessibility costs the launcher, in one private Xvfb with at-spi2-core's bus launcher and
// registry in private D-Bus sessions (tests/e2e/atspi_session.h):
//  - exec to the first complete frame with no session bus (the reference), with a session bus
//    where accessibility is off (one question), and with it on (the bus found through
//    org.a11y.Status and GetAddress, the registration after the first frame); interleaved runs;
//  - for each of the three: minor faults to the first frame and peak resident memory, and (with
//    valgrind) the instructions the whole process runs until it has been quiet for 3 s after
//    its first frame, so the question asked after that frame is counted too;
//  - with it on: exec to the application on the registry's desktop, one request's round trip
//    against the same request to the registry itself, and 10 s of idle (CPU ticks, wake-ups).
//
// The first complete frame is the last drawing before a quiet spell, as in bench/startup.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <dbus/dbus.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "atspi_session.h"
#include "x_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = xh::Clock;

constexpr auto kQuiet = 300ms;
constexpr auto kCallgrindQuiet = 3s;  // under callgrind a program runs some 50 times slower
constexpr const char* kValgrind = "/usr/bin/valgrind";
constexpr auto kIdleSpell = 10s;
constexpr int kRuns = 15;
constexpr int kCalls = 300;

struct Setup {
  std::unique_ptr<xh::TempDir> tmp;
  std::unique_ptr<xh::XServer> server;
  std::unique_ptr<xh::XConn> x;
  int damage_event = 0;
};

std::vector<std::string> BaseEnv(const Setup& s) {
  return {"DISPLAY=" + s.server->display(), "HOME=" + s.tmp->path().string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
          "XDG_RUNTIME_DIR=" + (s.tmp->path() / "run").string(), "XDG_CACHE_HOME=" + (s.tmp->path() / "cache").string()};
}

// One start's figures.
struct Run {
  double frame_ms = 0;
  double minflt = 0;       // to the first frame
  double peak_rss_kb = 0;  // over the whole run, known once it has ended
};

// Starts the launcher (under `wrapper`, when given); returns it once its first frame is complete,
// with that frame's time and the faults so far. tick runs at every turn of the wait (each 5 ms
// at most).
std::unique_ptr<xh::Process> StartLauncher(Setup& s, const std::vector<std::string>& env, Run* run,
                                           const std::function<void(const xh::Process&)>& tick = {},
                                           const std::vector<std::string>& wrapper = {},
                                           Clock::duration quiet = kQuiet) {
  Display* dpy = s.x->dpy();
  Damage damage = XDamageCreate(dpy, s.x->root(), XDamageReportRawRectangles);
  XSync(dpy, False);
  while (XPending(dpy)) {
    XEvent e;
    XNextEvent(dpy, &e);
  }
  xh::Process::Options o;
  o.argv = wrapper;
  o.argv.push_back(std::string(LAUNCHER_BINARY_DIR) + "/Project1");
  o.env = env;
  o.cwd = s.tmp->path();
  auto p = std::make_unique<xh::Process>(o);
  Clock::time_point last{};
  const auto give_up = p->started() + (wrapper.empty() ? 10s : 120s);
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == s.damage_event + XDamageNotify) last = Clock::now();
    }
    if (tick) tick(*p);
    const auto now = Clock::now();
    if ((last != Clock::time_point{} && now - last >= quiet) || now > give_up) break;
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&pfd, 1, 5);
  }
  XDamageDestroy(dpy, damage);
  XSync(dpy, False);
  run->frame_ms = last == Clock::time_point{} ? 0 : std::chrono::duration<double, std::milli>(last - p->started()).count();
  run->minflt = static_cast<double>(xh::ReadProcStats(p->pid()).minflt);
  return p;
}

// Ends the launcher; its peak resident memory goes into run.
void End(std::unique_ptr<xh::Process>& p, Run* run = nullptr) {
  p->Signal(SIGTERM);
  if (!p->Wait(5000ms)) {
    p->Signal(SIGKILL);
    p->Wait(5000ms);
  }
  if (run) run->peak_rss_kb = static_cast<double>(p->usage().ru_maxrss);
  p.reset();
}

double MedianOf(const std::vector<Run>& runs, double Run::*field) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(r.*field);
  return xh::Median(v);
}

// A client of the accessibility bus: the registry's desktop and the launcher on it.
class A11yClient {
 public:
  explicit A11yClient(const std::string& address) {
    DBusError err;
    dbus_error_init(&err);
    c_ = dbus_connection_open_private(address.c_str(), &err);
    if (c_ && !dbus_bus_register(c_, &err)) c_ = nullptr;
    dbus_error_free(&err);
    if (!c_) return;
    dbus_bus_add_match(c_, "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged',"
                           "path='/org/a11y/atspi/accessible/root'", nullptr);
    Call("org.a11y.atspi.Registry", "GetRole");  // the match rule is in place once this is back
  }
  ~A11yClient() {
    if (c_) {
      dbus_connection_close(c_);
      dbus_connection_unref(c_);
    }
  }
  bool ok() const { return c_ != nullptr; }
  // Waits up to timeout_ms for the registry to tell of an application added to the desktop;
  // its bus name, empty when none came.
  std::string WaitForApplication(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      dbus_connection_read_write(c_, timeout_ms > 0 ? 100 : 0);
      while (DBusMessage* m = dbus_connection_pop_message(c_)) {
        std::string name;
        DBusMessageIter it, v, st;
        const char* detail = nullptr;
        if (dbus_message_is_signal(m, "org.a11y.atspi.Event.Object", "ChildrenChanged") && dbus_message_iter_init(m, &it) &&
            dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
          dbus_message_iter_get_basic(&it, &detail);
          dbus_message_iter_next(&it);
          dbus_message_iter_next(&it);
          dbus_message_iter_next(&it);
          if (detail && !std::strcmp(detail, "add") && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &v);
            if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_STRUCT) {
              dbus_message_iter_recurse(&v, &st);
              const char* bus = nullptr;
              dbus_message_iter_get_basic(&st, &bus);
              if (bus) name = bus;
            }
          }
        }
        dbus_message_unref(m);
        if (!name.empty()) return name;
      }
    } while (Clock::now() < deadline);
    return {};
  }
  // One org.a11y.atspi.Accessible.<member> on a root object; false when no answer came.
  bool Call(const std::string& bus, const char* member) {
    DBusMessage* m = dbus_message_new_method_call(bus.c_str(), "/org/a11y/atspi/accessible/root",
                                                  "org.a11y.atspi.Accessible", member);
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(c_, m, 5000, &err);
    dbus_message_unref(m);
    dbus_error_free(&err);
    if (r) dbus_message_unref(r);
    return r != nullptr;
  }

 private:
  DBusConnection* c_ = nullptr;
};

}  // namespace

int main() {
  Setup s;
  s.tmp = std::make_unique<xh::TempDir>();
  std::filesystem::create_directories(s.tmp->path() / "run");
  std::filesystem::permissions(s.tmp->path() / "run", std::filesystem::perms::owner_all);
  s.server = std::make_unique<xh::XServer>(1920, 1080, s.tmp->path() / "xvfb.log");
  s.x = std::make_unique<xh::XConn>(s.server->display());
  int error_base = 0;
  XDamageQueryExtension(s.x->dpy(), &s.damage_event, &error_base);
  s.x->SetRootColour(0x3A7F2C);

  // Two sessions on the one display; neither announces a bus on the root (that would switch
  // every launcher on it on).
  e2e::AtSpiSession off(s.tmp->path() / "off", BaseEnv(s), e2e::A11y::kOff);
  e2e::AtSpiSession on(s.tmp->path() / "on", BaseEnv(s), e2e::A11y::kAskOnly);
  auto with_bus = [&](const e2e::AtSpiSession& session) {
    auto env = BaseEnv(s);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session.address());
    return env;
  };
  A11yClient client(on.a11y_address());
  if (!client.ok()) {
    std::fprintf(stderr, "cannot reach the accessibility bus\n");
    return 1;
  }

  const std::vector<std::string> env_none = BaseEnv(s), env_off = with_bus(off), env_on = with_bus(on);

  // Instructions first, one run each: a launcher left over from a timed run would be counted.
  long long ir_none = 0, ir_off = 0, ir_on = 0;
  const bool have_valgrind = std::filesystem::exists(kValgrind);
  if (have_valgrind) {
    int n = 0;
    for (auto [env, total] : {std::pair{&env_none, &ir_none}, std::pair{&env_off, &ir_off}, std::pair{&env_on, &ir_on}}) {
      const auto out = s.tmp->path() / ("callgrind." + std::to_string(n++));
      Run run;
      auto p = StartLauncher(s, *env, &run, {}, {kValgrind, "--tool=callgrind", "--callgrind-out-file=" + out.string()},
                             kCallgrindQuiet);
      End(p);
      *total = xh::CallgrindTotal(out);
    }
    // The registration of the run with it on must not pass for a timed run's.
    while (!client.WaitForApplication(200).empty()) {
    }
  }

  std::vector<Run> none_runs, off_runs, on_runs;
  std::vector<double> registered;
  std::string app;
  for (int i = 0; i < kRuns; ++i) {
    // Each run in another order, so that none of the three always comes first.
    for (int k = 0; k < 2; ++k) {
      const int which = (i + k) % 2;
      Run run;
      auto p = StartLauncher(s, which == 0 ? env_none : env_off, &run);
      End(p, &run);
      (which == 0 ? none_runs : off_runs).push_back(run);
    }
    // The registry's signal is looked for while the frame is awaited: its time is when it came.
    app.clear();
    Run run;
    auto p = StartLauncher(s, env_on, &run, [&](const xh::Process& launcher) {
      if (!app.empty()) return;
      app = client.WaitForApplication(0);
      if (!app.empty())
        registered.push_back(std::chrono::duration<double, std::milli>(Clock::now() - launcher.started()).count());
    });
    if (app.empty()) {
      app = client.WaitForApplication(10000);
      if (!app.empty())
        registered.push_back(std::chrono::duration<double, std::milli>(Clock::now() - p->started()).count());
    }
    if (i + 1 < kRuns) {
      End(p, &run);
      on_runs.push_back(run);
    } else {
      // The last one stays for the request and idle measurements.
      std::vector<double> ours, registry;
      for (int k = 0; k < kCalls; ++k) {
        for (auto [bus, out] : {std::pair{app, &ours}, std::pair{std::string("org.a11y.atspi.Registry"), &registry}}) {
          const auto t0 = Clock::now();
          if (client.Call(bus, "GetRole")) out->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      }
      const xh::ProcStats before = xh::ReadProcStats(p->pid());
      std::this_thread::sleep_for(kIdleSpell);
      const xh::ProcStats after = xh::ReadProcStats(p->pid());
      End(p, &run);
      on_runs.push_back(run);
      std::printf("medians over %d interleaved runs each; ratios against no session bus\n", kRuns);
      std::printf("%-22s %10s %6s %8s %6s %10s %6s %14s %6s\n", "", "frame ms", "ratio", "minflt", "ratio", "RSS kB",
                  "ratio", "instructions", "ratio");
      const double frame0 = MedianOf(none_runs, &Run::frame_ms), flt0 = MedianOf(none_runs, &Run::minflt),
                   rss0 = MedianOf(none_runs, &Run::peak_rss_kb);
      auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
      for (auto [name, runs, ir] : {std::tuple{"no session bus", &none_runs, ir_none},
                                    std::tuple{"accessibility off", &off_runs, ir_off},
                                    std::tuple{"accessibility on", &on_runs, ir_on}}) {
        const double frame = MedianOf(*runs, &Run::frame_ms), flt = MedianOf(*runs, &Run::minflt),
                     rss = MedianOf(*runs, &Run::peak_rss_kb);
        std::printf("%-22s %10.1f %6.2f %8.0f %6.2f %10.0f %6.2f %14lld %6.2f\n", name, frame, ratio(frame, frame0), flt,
                    ratio(flt, flt0), rss, ratio(rss, rss0), ir, ratio(static_cast<double>(ir), static_cast<double>(ir_none)));
      }
      if (!have_valgrind) std::printf("instructions: valgrind is not installed\n");
      std::printf("exec to the application on the desktop:     %7.1f ms (%zu of %d runs registered)\n",
                  xh::Median(registered), registered.size(), kRuns);
      std::printf("GetRole round trip over %d calls: launcher %.0f us, registry %.0f us, ratio %.2f\n", kCalls,
                  xh::Median(ours), xh::Median(registry), xh::Median(registry) > 0 ? xh::Median(ours) / xh::Median(registry) : 0.0);
      std::printf("idle over %lld s while registered: %lld CPU ticks, %lld voluntary wake-ups (goal 0 and 0: %s)\n",
                  static_cast<long long>(kIdleSpell.count()), after.cpu_ticks - before.cpu_ticks,
                  after.voluntary_switches - before.voluntary_switches,
                  after.cpu_ticks == before.cpu_ticks && after.voluntary_switches == before.voluntary_switches ? "met"
                                                                                                             : "MISSED");
    }
  }
  return 0;
}
