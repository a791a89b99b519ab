// What a press of the driver button costs the GUI thread: the time inside ShellExecuteA for a
// file that exists (the lookup, the opener's search on PATH and its start, never its run), on a
// medium with the exact names and on one in another case. The reference is a bare posix_spawn
// of /bin/true from the same process. The opener here is /bin/true under the name xdg-open, so
// that only the start is measured; each child is reaped outside the timed part.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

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

}  // namespace

BENCHMARK(BM_PosixSpawnTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixSpawnTrueDetached)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShellExecuteA)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShellExecuteA_OtherCase)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
