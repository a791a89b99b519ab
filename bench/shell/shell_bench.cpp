// What a press of the driver button costs the GUI thread: the time inside ShellExecuteA for a
// file that exists (the lookup, the opener's search on PATH and its start, never its run), on a
// medium with the exact names and on one in another case. The reference is a bare posix_spawn
// of /bin/true from the same process. The opener here is /bin/true under the name xdg-open, so
// that only the start is measured; each child is reaped outside the timed part.
//
// The benchmarks one by one show each start alone; the interleaved one takes the four starts in
// turn, the first of them turning every round, so that a shared machine's load falls on all of
// them alike, and reports their medians and ShellExecuteA's ratio to the bare posix_spawn.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell_internal.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A medium with both cases of names and PATH holding only our opener, for the whole run.
struct Setup {
  fs::path root;
  Setup() {
    std::string t = (fs::temp_directory_path() / "shell_bench.XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    root = t;
    fs::create_directories(root / "bin");
    fs::create_symlink("/bin/true", root / "bin/xdg-open");
    fs::create_directories(root / "medium/Drivers");
    std::ofstream(root / "medium/Drivers/Velor_amd64.exe") << "MZ";
    fs::create_directories(root / "medium/drivers.iso/drivers");
    std::ofstream(root / "medium/drivers.iso/drivers/velor_amd64.exe") << "MZ";
    fs::current_path(root / "medium");
    setenv("PATH", (root / "bin").c_str(), 1);
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Setup& TheSetup() {
  static Setup s;
  return s;
}

void ReapAll() {
  while (plat::UnreapedChildren()) {
    plat::ReapChildren();
    if (plat::UnreapedChildren()) usleep(50);
  }
}

void RunShellExecute(benchmark::State& state, const char* path) {
  TheSetup();
  for (auto _ : state) {
    const auto r = plat::ShellExecuteA(nullptr, nullptr, path, nullptr, nullptr, plat::SW_SHOWNORMAL);
    state.PauseTiming();
    if (reinterpret_cast<intptr_t>(r) <= 32) {
      state.SkipWithError("ShellExecuteA failed");
      break;
    }
    ReapAll();
    state.ResumeTiming();
  }
}

void BM_ShellExecuteA(benchmark::State& state) { RunShellExecute(state, "Drivers\\Velor_amd64.exe"); }

void BM_ShellExecuteA_OtherCase(benchmark::State& state) {
  RunShellExecute(state, "DRIVERS.ISO\\Drivers\\Velor_amd64.exe");
}

// One spawn of /bin/true per iteration; the child is reaped outside the timed part.
template <typename Spawn>
void RunSpawn(benchmark::State& state, Spawn spawn) {
  TheSetup();
  char* argv[] = {const_cast<char*>("true"), nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    const int rc = spawn(argv, &pid);
    state.PauseTiming();
    if (rc != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    waitpid(pid, nullptr, 0);
    state.ResumeTiming();
  }
}

void BM_PosixSpawnTrue(benchmark::State& state) {
  RunSpawn(state, [](char** argv, pid_t* pid) { return posix_spawn(pid, "/bin/true", nullptr, nullptr, argv, environ); });
}

// The same start detached as the opener is (session, stdin, descriptors, signals), without the
// lookups: what ShellExecuteA adds splits into the detachment and the lookups.
void BM_PosixSpawnTrueDetached(benchmark::State& state) {
  RunSpawn(state, [](char** argv, pid_t* pid) { return plat::SpawnDetached("/bin/true", argv, pid); });
}

// The four starts in turn, each timed on its own; one iteration is one round.
struct Start {
  const char* name;
  const char* counter;
  int (*start)(pid_t*);  // 0 with the child's pid, else non-zero
  std::vector<double> us;
};

char* g_true_argv[] = {const_cast<char*>("true"), nullptr};

int StartBare(pid_t* pid) { return posix_spawn(pid, "/bin/true", nullptr, nullptr, g_true_argv, environ); }
int StartDetached(pid_t* pid) { return plat::SpawnDetached("/bin/true", g_true_argv, pid); }
int StartShell(const char* path) {
  const auto r = plat::ShellExecuteA(nullptr, nullptr, path, nullptr, nullptr, plat::SW_SHOWNORMAL);
  return reinterpret_cast<intptr_t>(r) > 32 ? 0 : 1;
}
int StartShellExact(pid_t*) { return StartShell("Drivers\\Velor_amd64.exe"); }
int StartShellOtherCase(pid_t*) { return StartShell("DRIVERS.ISO\\Drivers\\Velor_amd64.exe"); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_Interleaved(benchmark::State& state) {
  TheSetup();
  std::vector<Start> starts = {{"posix_spawn /bin/true", "bare_us", &StartBare, {}},
                               {"posix_spawn detached", "detached_us", &StartDetached, {}},
                               {"ShellExecuteA", "shell_us", &StartShellExact, {}},
                               {"ShellExecuteA, other case", "shell_other_case_us", &StartShellOtherCase, {}}};
  size_t round = 0;
  for (auto _ : state) {
    double total = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
      Start& s = starts[(round + i) % starts.size()];
      pid_t pid = -1;
      const auto t0 = std::chrono::steady_clock::now();
      const int rc = s.start(&pid);
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      if (rc != 0) return state.SkipWithError((std::string(s.name) + " failed").c_str());
      if (pid > 0) waitpid(pid, nullptr, 0);
      ReapAll();
      s.us.push_back(us);
      total += us;
    }
    state.SetIterationTime(total / 1e6);
    ++round;
  }
  const double bare = Median(starts[0].us);
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  std::printf("\nmedians over %zu interleaved rounds (goal: ShellExecuteA <= 1000 us); load average %.2f\n",
              starts[0].us.size(), load);
  for (const Start& s : starts) {
    const double m = Median(s.us);
    std::printf("  %-28s %8.1f us  %5.2fx\n", s.name, m, bare > 0 ? m / bare : 0.0);
    state.counters[s.counter] = m;
  }
}

}  // namespace

BENCHMARK(BM_Interleaved)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(BM_PosixSpawnTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixSpawnTrueDetached)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShellExecuteA)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShellExecuteA_OtherCase)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
