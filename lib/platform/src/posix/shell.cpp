// ShellExecuteA on a POSIX desktop: the file is handed to the desktop's opener, xdg-open, which
// starts whatever program the desktop registered for the file's type.
//
// The opener is started detached and never waited for (xdg-open on a desktop it does not know
// stays in the foreground until the opened program ends): its own session, standard input from
// /dev/null, none of our descriptors above 2, default signal dispositions, an empty signal mask.
// Its exit is reaped through ReapChildren(), which the event loop calls when SIGCHLD arrives.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/platform.h"
#include "shell_internal.h"

extern char** environ;

namespace plat {
namespace {

// Openers started and not yet reaped. Only these pids are ever waited for: a child that some
// other part of the process started is none of our business.
std::vector<pid_t> g_children;

constexpr char kOpener[] = "xdg-open";
constexpr char kSetsid[] = "/usr/bin/setsid";

HINSTANCE Result(intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

std::string Join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

enum class Kind { kAny, kDirectory };

bool Exists(const std::string& path, Kind kind, int* err) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == EACCES && *err == 0) *err = EACCES;
    return false;
  }
  return kind == Kind::kAny || S_ISDIR(st.st_mode);
}

// The entries of dir (relative to the current directory when empty) that name `name` in any
// case and are of the wanted kind: the exact name first, the others in byte order.
std::vector<std::string> Candidates(const std::string& dir, std::string_view name, Kind kind, int* err) {
  std::vector<std::string> out;
  const std::string exact = Join(dir, name);
  if (Exists(exact, kind, err)) out.emplace_back(name);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());  // O_CLOEXEC: glibc opens it so
  if (!d) {
    if (errno == EACCES && *err == 0) *err = EACCES;
    return out;
  }
  std::vector<std::string> others;
  while (dirent* e = readdir(d)) {
    const std::string_view entry(e->d_name);
    // Without regard to ASCII case only; every other byte (UTF-8 sequences and invalid bytes
    // alike) must match exactly. Media with another case are ISO 9660 names: plain ASCII.
    if (entry == name || !EqualsIgnoringAsciiCase(entry, name)) continue;
    if (Exists(Join(dir, entry), kind, err)) others.emplace_back(entry);
  }
  closedir(d);
  std::sort(others.begin(), others.end());
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

// Walks the components from index i under base. 0 with the found path, else the error code
// (file not found beats path not found: it tells that the folders were there).
int Walk(const std::string& base, const std::vector<std::string>& parts, size_t i, std::string* found,
         int* err) {
  const bool last = i + 1 == parts.size();
  const std::vector<std::string> cands = Candidates(base, parts[i], last ? Kind::kAny : Kind::kDirectory, err);
  if (cands.empty()) return last ? SE_ERR_FNF : SE_ERR_PNF;
  if (last) {
    *found = Join(base, cands.front());
    return 0;
  }
  int best = SE_ERR_PNF;
  for (const std::string& c : cands) {
    const int r = Walk(Join(base, c), parts, i + 1, found, err);
    if (r == 0) return 0;
    if (r == SE_ERR_FNF) best = SE_ERR_FNF;
  }
  return best;
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

// The opener's absolute path from PATH. Only absolute PATH entries count: an empty or relative
// one would mean the current directory, that is the medium, and no file on the medium may stand
// in for the desktop's opener.
std::string FindOpener() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    const std::string candidate = Join(dir, kOpener);
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

}  // namespace

std::string ShellPathFromWindows(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

int ResolveShellPath(std::string_view windows_path, std::string* absolute) {
  const std::string path = ShellPathFromWindows(windows_path);
  std::vector<std::string> parts;
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return SE_ERR_FNF;
  const bool rooted = path[0] == '/';
  std::string found = rooted ? "/" : "";
  for (const std::string& p : parts) found = Join(found, p);
  int err = 0;
  int r = 0;
  if (!Exists(found, Kind::kAny, &err))  // the exact path costs one stat
    r = Walk(rooted ? "/" : "", parts, 0, &found, &err);
  if (r != 0) return err == EACCES ? SE_ERR_ACCESSDENIED : r;
  if (rooted) {
    *absolute = found;
    return 0;
  }
  const std::string cwd = CurrentDirectory();
  if (cwd.empty() || cwd[0] != '/') return SE_ERR_PNF;  // the current directory is gone
  *absolute = Join(cwd, found);
  return 0;
}

HINSTANCE ShellExecuteA(HWND, const char* operation, const char* file, const char*, const char* directory,
                        int) {
  ReapChildren();  // keeps the table short even where no event loop runs
  if (operation && *operation && std::strcmp(operation, "open") != 0) return Result(SE_ERR_NOASSOC);
  if (!file || !*file) return Result(SE_ERR_FNF);
  std::string path = file;
  const bool rooted = path[0] == '\\' || path[0] == '/';
  if (directory && *directory && !rooted) path = std::string(directory) + "\\" + path;
  std::string absolute;
  if (const int r = ResolveShellPath(path, &absolute); r != 0) return Result(r);
  const std::string opener = FindOpener();
  if (opener.empty()) return Result(SE_ERR_NOASSOC);
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(kOpener), absolute.data(), nullptr};
  const int rc = SpawnDetached(opener.c_str(), argv, &pid);
  if (rc == ENOMEM || rc == EAGAIN) return Result(SE_ERR_OOM);
  if (rc != 0) return Result(SE_ERR_NOASSOC);
  g_children.push_back(pid);
  return Result(42);  // any value above 32 means started
}

int SpawnDetached(const char* path, char* const argv[], pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Every descriptor of ours is close-on-exec already; this also covers one a library opened
  // without the flag.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  sigset_t all, none;
  // Every signal back to its default, also the two that glibc keeps for itself: sigfillset
  // leaves those out, and posix_spawn would then hand them on ignored.
  std::memset(&all, 0xFF, sizeof all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The session is made by setsid(1), which then runs the program in the same process: a new
  // session costs the kernel a scheduling group of its own (autogroup), up to milliseconds on a
  // busy machine, and posix_spawn's caller waits for everything the child does before its first
  // exec. Where setsid(1) is missing, the child makes the session before its exec.
  int rc = ENOENT;
  if (path[0] == '/') {
    size_t n = 0;
    while (argv[n]) ++n;
    std::vector<char*> via(n + 2, nullptr);
    via[0] = const_cast<char*>("setsid");
    via[1] = const_cast<char*>(path);  // absolute: run as it is, never searched on PATH
    for (size_t i = 1; i < n; ++i) via[i + 1] = argv[i];
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    rc = posix_spawn(pid, kSetsid, &actions, &attr, via.data(), environ);
  }
  if (rc == ENOENT || rc == EACCES || rc == ENOEXEC) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    rc = posix_spawn(pid, path, &actions, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

void ReapChildren() {
  std::erase_if(g_children, [](pid_t pid) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

size_t UnreapedChildren() { return g_children.size(); }

}  // namespace plat
