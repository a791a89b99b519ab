// Start-up cost of the launcher against the least an Xlib program does (minimal_xlib.c), the
// same plus fontconfig and one line of FreeType text (fontconfig_freetype.c) and, where it is
// installed, xmessage with two buttons; all in one private Xvfb: time from exec to the first
// complete frame, peak resident memory, page faults up to that frame, what the launcher costs
// while it idles, and (with valgrind) the instructions each process runs up to its first frame.
//
// The first complete frame is the last time the server draws for the new program before a quiet
// spell: a raw-rectangle DAMAGE object on the root window sees every drawing into any window,
// and nothing but the program under test draws on this server.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "x_harness.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kQuiet = 300ms;       // no drawing for this long: the frame is complete
constexpr auto kIdleSpell = 10s;     // the launcher's idle measurement
constexpr auto kCallgrindQuiet = 3s; // under callgrind a program runs some 50 times slower
constexpr const char* kXmessage = "/usr/bin/xmessage";
constexpr const char* kValgrind = "/usr/bin/valgrind";

struct Program {
  std::string name;
  std::vector<std::string> argv;
};

// --peer=NAME=PATH on the command line adds another program, e.g. an older build of the launcher;
// --burners=N keeps N processes spinning on the CPU for the whole run (the machine under load);
// --rounds=N starts each program N times (20 by default): a median of 20 still moves by about
// half a millisecond from one run to the next on a two-core virtual machine.
std::vector<Program> Programs(const std::vector<std::string>& peers) {
  std::vector<Program> v = {
      {"minimal_xlib", {MINIMAL_XLIB}},
      {"fontconfig_freetype", {FONTCONFIG_FREETYPE}},
      {"Project1", {std::string(LAUNCHER_BINARY_DIR) + "/Project1"}},
  };
  if (std::filesystem::exists(kXmessage))
    v.push_back({"xmessage", {kXmessage, "-buttons", "Install,Cancel", "Setup will install the program on this computer."}});
  for (const std::string& peer : peers) {
    const size_t eq = peer.find('=');
    if (eq != std::string::npos) v.push_back({peer.substr(0, eq), {peer.substr(eq + 1)}});
  }
  return v;
}

struct Sample {
  double first_frame_ms = 0;
  double peak_rss_kb = 0;
  double minflt = 0;
};

struct Bench {
  std::unique_ptr<xh::TempDir> tmp;
  std::unique_ptr<xh::XServer> server;
  std::unique_ptr<xh::XConn> x;
  int damage_event = 0;
  std::map<std::string, std::vector<Sample>> samples;
};
Bench* g;

// Starts the program, waits for its first complete frame, optionally watches it idle, ends it.
Sample StartOnce(const Program& program, std::function<void(pid_t)> when_drawn = {},
                 std::vector<std::string> wrapper = {}, xh::Clock::duration quiet = kQuiet) {
  const std::string& name = program.name;
  Display* dpy = g->x->dpy();
  Damage damage = XDamageCreate(dpy, g->x->root(), XDamageReportRawRectangles);
  XSync(dpy, False);
  while (XPending(dpy)) {  // nothing from a previous run counts
    XEvent e;
    XNextEvent(dpy, &e);
  }
  xh::Process::Options o;
  o.argv = wrapper;
  o.argv.insert(o.argv.end(), program.argv.begin(), program.argv.end());
  o.env = {"DISPLAY=" + g->server->display(), "HOME=" + g->tmp->path().string(), "PATH=/usr/bin:/bin",
           "LANG=C.UTF-8", "XDG_CACHE_HOME=" + (g->tmp->path() / "cache").string()};
  o.cwd = g->tmp->path();
  xh::Process p(o);

  xh::Clock::time_point last{};
  const auto give_up = p.started() + (wrapper.empty() ? 10s : 120s);
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == g->damage_event + XDamageNotify) last = xh::Clock::now();
    }
    const auto now = xh::Clock::now();
    if ((last != xh::Clock::time_point{} && now - last >= quiet) || now > give_up) break;
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&pfd, 1, 5);
  }
  XDamageDestroy(dpy, damage);
  XSync(dpy, False);

  Sample s;
  if (last == xh::Clock::time_point{} || !p.Running()) {
    std::fprintf(stderr, "%s drew nothing or ended early\n", name.c_str());
    return s;
  }
  s.first_frame_ms = std::chrono::duration<double, std::milli>(last - p.started()).count();
  s.minflt = static_cast<double>(xh::ReadProcStats(p.pid()).minflt);
  if (when_drawn) when_drawn(p.pid());
  p.Signal(SIGTERM);
  if (!p.Wait(5000ms)) {
    p.Signal(SIGKILL);
    p.Wait(5000ms);
  }
  s.peak_rss_kb = static_cast<double>(p.usage().ru_maxrss);
  return s;
}

void BM_StartUp(benchmark::State& state, const Program& program) {
  const std::string& name = program.name;
  Sample s;
  for (auto _ : state) {
    s = StartOnce(program);
    if (s.first_frame_ms <= 0) {
      state.SkipWithError("no frame");
      break;
    }
    state.SetIterationTime(s.first_frame_ms / 1000.0);
  }
  g->samples[name].push_back(s);
  state.counters["peak_rss_kB"] = s.peak_rss_kb;
  state.counters["minflt_to_frame"] = s.minflt;
}

double MedianOf(const std::string& name, double Sample::*field) {
  std::vector<double> v;
  for (const auto& s : g->samples[name]) v.push_back(s.*field);
  return xh::Median(v);
}

}  // namespace

int main(int argc, char** argv) {
  // Interleave the two programs' runs so that a slow spell of the shared machine hits both alike.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args;
  std::vector<std::string> peers;
  int burners = 0;
  int rounds = 20;
  args.reserve(static_cast<size_t>(argc) + 2);
  args.push_back(argv[0]);
  args.push_back(interleave);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--peer=", 7) == 0) {
      peers.emplace_back(argv[i] + 7);
    } else if (std::strncmp(argv[i], "--burners=", 10) == 0) {
      burners = std::atoi(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      args.push_back(argv[i]);
    }
  }
  int nargs = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&nargs, args.data());
  Bench bench;
  g = &bench;
  bench.tmp = std::make_unique<xh::TempDir>();
  std::filesystem::create_directories(bench.tmp->path() / "cache");
  bench.server = std::make_unique<xh::XServer>(1920, 1080, bench.tmp->path() / "xvfb.log");
  bench.x = std::make_unique<xh::XConn>(bench.server->display());
  int damage_error = 0;
  if (!XDamageQueryExtension(bench.x->dpy(), &bench.damage_event, &damage_error)) {
    std::fprintf(stderr, "the X server has no DAMAGE extension\n");
    return 1;
  }
  bench.x->SetRootColour(0x3A7F2C);
  // Ended with the bench (their destructors kill them).
  std::vector<std::unique_ptr<xh::Process>> spinning;
  for (int i = 0; i < burners; ++i) {
    xh::Process::Options o;
    o.argv = {"/bin/sh", "-c", "while :; do :; done"};
    spinning.push_back(std::make_unique<xh::Process>(o));
  }

  const std::vector<Program> programs = Programs(peers);
  for (const Program& program : programs)
    benchmark::RegisterBenchmark(("first_frame/" + program.name).c_str(), BM_StartUp, program)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(rounds)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();

  // Idle: one more launcher, watched for 10 s after its first frame with nothing happening.
  xh::ProcStats before, after;
  StartOnce(programs[2], [&](pid_t pid) {
    before = xh::ReadProcStats(pid);
    std::this_thread::sleep_for(kIdleSpell);
    after = xh::ReadProcStats(pid);
  });

  // Instructions to the first frame: each program under callgrind, ended by SIGTERM once drawn.
  std::map<std::string, long long> instructions;
  const bool have_valgrind = std::filesystem::exists(kValgrind);
  if (have_valgrind) {
    for (const Program& program : programs) {
      const auto out = bench.tmp->path() / ("callgrind." + program.name);
      StartOnce(program, {}, {kValgrind, "--tool=callgrind", "--callgrind-out-file=" + out.string()}, kCallgrindQuiet);
      instructions[program.name] = xh::CallgrindTotal(out);
      if (program.name == "Project1" && instructions[program.name] > 0) {
        std::filesystem::copy_file(out, CALLGRIND_REPORT, std::filesystem::copy_options::overwrite_existing);
      }
    }
  }

  const double launcher = MedianOf("Project1", &Sample::first_frame_ms);
  std::printf("\nmedians over %zu runs each\n", bench.samples["Project1"].size());
  std::printf("%-22s %10s %8s %10s %10s %14s\n", "program", "frame ms", "ratio", "RSS kB", "minflt", "instructions");
  for (const Program& program : programs) {
    const double frame = MedianOf(program.name, &Sample::first_frame_ms);
    std::printf("%-22s %10.1f %8.2f %10.0f %10.0f %14lld\n", program.name.c_str(), frame, launcher > 0 ? frame / launcher : 0.0,
                MedianOf(program.name, &Sample::peak_rss_kb), MedianOf(program.name, &Sample::minflt), instructions[program.name]);
  }

  const double minimal = MedianOf("minimal_xlib", &Sample::first_frame_ms);
  const double fonts = MedianOf("fontconfig_freetype", &Sample::first_frame_ms);
  const double rss = MedianOf("Project1", &Sample::peak_rss_kb);
  const double faults = MedianOf("Project1", &Sample::minflt);
  const double fonts_faults = MedianOf("fontconfig_freetype", &Sample::minflt);
  const long long cpu = after.cpu_ticks - before.cpu_ticks;
  const long long wakeups = after.voluntary_switches - before.voluntary_switches;
  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  // The frame's goal: 1.1 times the reference on a quiet machine, 1.2 times beside two burners.
  const double frame_goal = burners >= 2 ? 1.2 : 1.1;
  std::printf("\n%d CPU burner(s) ran beside the programs\n", burners);
  std::printf("first complete frame: launcher %.1f ms, minimal Xlib %.1f ms, ratio %.2f\n", launcher, minimal,
              minimal > 0 ? launcher / minimal : 0.0);
  std::printf("first complete frame: launcher %.1f ms, fontconfig + FreeType %.1f ms, ratio %.2f (goal <= %.1f: %s)\n",
              launcher, fonts, fonts > 0 ? launcher / fonts : 0.0, frame_goal,
              verdict(fonts > 0 && launcher > 0 && launcher <= frame_goal * fonts));
  std::printf("peak RSS: launcher %.0f kB (goal <= 7 MB: %s)\n", rss, verdict(rss > 0 && rss <= 7 * 1024));
  std::printf("minor page faults to the first frame: launcher %.0f, fontconfig + FreeType %.0f, ratio %.2f (goal <= 1.25: %s)\n",
              faults, fonts_faults, fonts_faults > 0 ? faults / fonts_faults : 0.0,
              verdict(faults > 0 && fonts_faults > 0 && faults <= 1.25 * fonts_faults));
  std::printf("idle over %lld s: %lld CPU ticks, %lld voluntary wake-ups (goal 0 and 0: %s)\n",
              static_cast<long long>(kIdleSpell.count()), cpu, wakeups, verdict(before.cpu_ticks >= 0 && cpu == 0 && wakeups == 0));
  if (have_valgrind) {
    const long long ir = instructions["Project1"];
    std::printf("instructions to the first frame (callgrind, whole process): launcher %.1f M, fontconfig + FreeType %.1f M "
                "(goal <= 48 M: %s); profile in %s\n",
                static_cast<double>(ir) / 1e6, static_cast<double>(instructions["fontconfig_freetype"]) / 1e6,
                verdict(ir > 0 && ir <= 48'000'000), CALLGRIND_REPORT);
  } else {
    std::printf("instructions: valgrind is not installed\n");
  }
  return 0;
}
