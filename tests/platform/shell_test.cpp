// ShellExecuteA without a display: Windows paths found on media of any case, the error codes,
// and the opener started detached and reaped. The opener here is launch_probe, put on PATH
// under the name xdg-open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "posix/shell_internal.h"

using namespace plat;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks cond first and then every 5 ms, so cond runs at least once even with a zero timeout.
// False comes only from a failed check made after the deadline has passed; the default deadline is
// 10 s.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

fs::path MakeTempDir() {
  // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so t names the folder it created.
  // On failure an empty path comes back, which SetUp asserts against.
  std::string t = (fs::temp_directory_path() / "shell_test.XXXXXX").string();
  return mkdtemp(t.data()) ? fs::path(t) : fs::path();
}

// Builds a folder tree: "a/" a folder, "a/b" a file, "l -> target" a symbolic link.
void MakeTree(const fs::path& root, const std::vector<std::string>& entries) {
  for (const std::string& e : entries) {
    // An entry holding " -> " is a link: its name is left of the arrow and its target starts 4
    // bytes after it. The target is stored as written, so "Drivers -> media/Drivers" makes
    // root/Drivers point at media/Drivers relative to root.
    const size_t arrow = e.find(" -> ");
    if (arrow != std::string::npos) {
      fs::create_directories((root / e.substr(0, arrow)).parent_path());
      fs::create_symlink(e.substr(arrow + 4), root / e.substr(0, arrow));
    } else if (e.back() == '/') {
      fs::create_directories(root / e);
    } else {
      fs::create_directories((root / e).parent_path());
      // Each file's content is its own relative name, so every file is non-empty.
      std::ofstream(root / e) << e;
    }
  }
}

// As with Windows' ShellExecute, the returned handle carries an integer code: 32 or less is an
// error code, and above 32 means an opener was started.
int Code(HINSTANCE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

using Report = std::multimap<std::string, std::string>;

// Splits each line at its first '=', so a value may itself contain '='. Lines without '=' are
// dropped, and a missing file gives an empty Report. The multimap keeps repeated keys, so a test
// can count how many "arg" lines the opener wrote.
Report ReadReport(const fs::path& file) {
  Report r;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) r.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return r;
}

// One .report file per opener run, in directory order and not sorted; tests only count them or
// read their contents.
std::vector<fs::path> Reports(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".report") out.push_back(e.path());
  return out;
}

// Each test runs in a fresh current directory, with PATH holding only a folder of ours.
class Shell : public ::testing::Test {
 protected:
  // Layout under a fresh temporary root: medium is made the current directory and holds each
  // test's tree, bin is the only PATH entry, and reports is handed to the opener through
  // PROBE_DIR. The folders exist before the change of directory into medium.
  void SetUp() override {
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
    medium_ = root_ / "medium";
    bin_ = root_ / "bin";
    reports_ = root_ / "reports";
    for (const fs::path& d : {medium_, bin_, reports_}) fs::create_directories(d);
    // The link's name is what ShellExecuteA finds on PATH; LAUNCH_PROBE names the program it runs.
    fs::create_symlink(LAUNCH_PROBE, bin_ / "xdg-open");
    old_cwd_ = fs::current_path();
    fs::current_path(medium_);
    // If PATH was unset, old_path_ stays empty and TearDown leaves PATH set to the empty string.
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    setenv("PATH", bin_.c_str(), 1);
    setenv("PROBE_DIR", reports_.c_str(), 1);
  }

  void TearDown() override {
    // Openers are reaped before anything else is undone, so no child of one test is counted by the
    // next.
    WaitFor([] {
      ReapChildren();
      return UnreapedChildren() == 0;
    });
    // Leave the temporary tree before deleting it, since the current directory lies inside it.
    fs::current_path(old_cwd_);
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("PROBE_DIR");
    unsetenv("PROBE_SLEEP");
    std::error_code ec;
    // Undoes the perms::none an earlier test may have set on medium, which would otherwise keep
    // remove_all out. The error_code makes every step here non-throwing.
    fs::permissions(medium_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  // The one report of the one opener started, once it is there.
  Report OnlyReport() {
    std::vector<fs::path> r;
    // r is assigned inside the predicate, so the last listing survives the wait. EXPECT rather
    // than ASSERT lets this return an empty Report when nothing appeared.
    EXPECT_TRUE(WaitFor([&] { return !(r = Reports(reports_)).empty(); })) << "the opener never ran";
    // A second report would mean a second opener ran; the first one found is still returned.
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? Report{} : ReadReport(r.front());
  }

  fs::path root_, medium_, bin_, reports_, old_cwd_;
  std::string old_path_;
};

}  // namespace

TEST(ShellPath, BackslashesBecomeSlashesAndNothingElseChanges) {
  const std::pair<std::string, std::string> cases[] = {
      {"Drivers\\Velor_amd64.exe", "Drivers/Velor_amd64.exe"},
      {"Applications\\KVT3086 Power Analyzer.msi", "Applications/KVT3086 Power Analyzer.msi"},
      {"KVT3086_Manual.pdf", "KVT3086_Manual.pdf"},
      {"a\\\\b\\", "a//b/"},
      {"\\rooted\\x", "/rooted/x"},
      {"mixed/and\\back", "mixed/and/back"},
      {"\xE9t\xE9\\\xFF\xFE", "\xE9t\xE9/\xFF\xFE"},  // bytes that are no UTF-8 pass through
      {"", ""},
  };
  // Each backslash becomes a slash and nothing else changes: doubled separators stay doubled, a
  // leading one becomes a leading slash, and the empty string stays empty.
  for (const auto& [in, want] : cases) EXPECT_EQ(ShellPathFromWindows(in), want) << in;
}

TEST_F(Shell, ResolvesOnMediaOfAnyCaseAndNamesWhatIsMissing) {
  struct Case {
    const char* what;
    std::vector<std::string> tree;
    const char* path;
    int code;
    const char* found;  // relative to the medium
  };
  // found is the name as it lies on disk, not as asked for. Through a linked folder the link's own
  // path is kept. Only ASCII letters fold: an accented capital does not find its small letter. A
  // folder that is missing or is a file gives SE_ERR_PNF, a missing file in an existing folder
  // SE_ERR_FNF, and a dangling link counts as a missing file.
  const std::vector<Case> cases = {
      {"exact", {"Drivers/Velor_amd64.exe"}, "Drivers\\Velor_amd64.exe", 0, "Drivers/Velor_amd64.exe"},
      {"upper-case medium", {"DRIVERS/VELOR_AMD64.EXE"}, "Drivers\\Velor_amd64.exe", 0, "DRIVERS/VELOR_AMD64.EXE"},
      {"lower-case medium", {"drivers/velor_x86.exe"}, "Drivers\\Velor_x86.exe", 0, "drivers/velor_x86.exe"},
      {"only the folder differs", {"DRIVERS/Velor_x86.exe"}, "Drivers\\Velor_x86.exe", 0, "DRIVERS/Velor_x86.exe"},
      {"spaces in names", {"applications/kvt3086 power analyzer.msi"}, "Applications\\KVT3086 Power Analyzer.msi", 0,
       "applications/kvt3086 power analyzer.msi"},
      {"top level", {"kvt3086_manual.PDF"}, "KVT3086_Manual.pdf", 0, "kvt3086_manual.PDF"},
      {"the exact name wins", {"Drivers/Velor_x86.exe", "DRIVERS/Velor_x86.exe", "drivers/Velor_x86.exe"},
       "Drivers\\Velor_x86.exe", 0, "Drivers/Velor_x86.exe"},
      {"otherwise byte order", {"drivers/a", "DRIVERS/a"}, "Drivers\\a", 0, "DRIVERS/a"},
      {"a folder without the file is passed over", {"DRIVERS/", "drivers/Velor_x86.exe"}, "Drivers\\Velor_x86.exe", 0,
       "drivers/Velor_x86.exe"},
      {"doubled and trailing separators", {"Drivers/Velor_x86.exe"}, "Drivers\\\\Velor_x86.exe", 0,
       "Drivers/Velor_x86.exe"},
      {"a linked folder", {"media/Drivers/Velor_x86.exe", "Drivers -> media/Drivers"}, "drivers\\velor_x86.exe", 0,
       "Drivers/Velor_x86.exe"},
      {"missing file", {"Drivers/Velor_x86.exe"}, "Drivers\\Velor_amd64.exe", SE_ERR_FNF, nullptr},
      {"missing folder", {"Applications/x.msi"}, "Drivers\\Velor_amd64.exe", SE_ERR_PNF, nullptr},
      {"Drivers is a file", {"Drivers"}, "Drivers\\Velor_amd64.exe", SE_ERR_PNF, nullptr},
      {"a dangling link", {"Drivers/Velor_amd64.exe -> gone.exe"}, "Drivers\\Velor_amd64.exe", SE_ERR_FNF, nullptr},
      {"a dangling link in another case", {"Drivers/VELOR_AMD64.EXE -> gone.exe"}, "Drivers\\Velor_amd64.exe",
       SE_ERR_FNF, nullptr},
      {"names that are no UTF-8 around it", {"Drivers/\xFF\xFE.exe", "Drivers/VELOR_\xC3.exe", "Drivers/velor_x86.exe"},
       "Drivers\\Velor_x86.exe", 0, "Drivers/velor_x86.exe"},
      {"a wanted name that is no UTF-8", {"Drivers/\xFF.exe"}, "Drivers\\\xFF.exe", 0, "Drivers/\xFF.exe"},
      {"no UTF-8 and missing", {"Drivers/x.exe"}, "Drivers\\\xC3\x28.exe", SE_ERR_FNF, nullptr},
      {"non-ASCII letters must match exactly", {"Drivers/\xC3\xA9.exe"}, "Drivers\\\xC3\x89.exe", SE_ERR_FNF, nullptr},
      {"empty", {}, "", SE_ERR_FNF, nullptr},
      {"only separators", {}, "\\\\", SE_ERR_FNF, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own numbered folder (0, 1, 2, …), so the trees of different cases never
    // mix.
    const fs::path dir = medium_ / std::to_string(n++);
    fs::create_directories(dir);
    MakeTree(dir, c.tree);
    // Resolution is relative to the current directory, so the case's folder is entered before
    // asking.
    fs::current_path(dir);
    // The sentinel shows that a failing call leaves the output string untouched.
    std::string absolute = "unchanged";
    EXPECT_EQ(ResolveShellPath(c.path, &absolute), c.code) << c.what;
    if (c.found)
      EXPECT_EQ(absolute, (dir / c.found).string()) << c.what;
    else
      EXPECT_EQ(absolute, "unchanged") << c.what;
  }
}

// The current directory is read at each call, not once: the same request finds the file under one,
// then under two.
TEST_F(Shell, ResolvesAgainstTheCurrentDirectoryOfTheMomentAndSurvivesItsLoss) {
  MakeTree(medium_, {"one/Drivers/Velor_x86.exe", "two/Drivers/Velor_x86.exe", "gone/"});
  std::string absolute;
  fs::current_path(medium_ / "one");
  ASSERT_EQ(ResolveShellPath("Drivers\\Velor_x86.exe", &absolute), 0);
  EXPECT_EQ(absolute, (medium_ / "one/Drivers/Velor_x86.exe").string());
  fs::current_path(medium_ / "two");
  ASSERT_EQ(ResolveShellPath("Drivers\\Velor_x86.exe", &absolute), 0);
  EXPECT_EQ(absolute, (medium_ / "two/Drivers/Velor_x86.exe").string());

  // The medium was taken away under us: the current directory no longer exists.
  fs::current_path(medium_ / "gone");
  // The folder is removed while it is still the current directory. A path with a folder then gives
  // SE_ERR_PNF, a bare name SE_ERR_FNF, and ShellExecuteA fails the same way.
  fs::remove(medium_ / "gone");
  EXPECT_EQ(ResolveShellPath("Drivers\\Velor_x86.exe", &absolute), SE_ERR_PNF);
  EXPECT_EQ(ResolveShellPath("KVT3086_Manual.pdf", &absolute), SE_ERR_FNF);
  EXPECT_EQ(Code(ShellExecuteA(nullptr, nullptr, "Drivers\\Velor_x86.exe", nullptr, nullptr, SW_SHOWNORMAL)),
            SE_ERR_PNF);
  // No child is waiting, so no opener was forked for the failed request.
  EXPECT_EQ(UnreapedChildren(), 0u);
}

TEST_F(Shell, AnUnreadableCurrentDirectoryIsAnErrorNotACrash) {
  MakeTree(medium_, {"Drivers/Velor_x86.exe"});
  // With no permissions on medium, its contents can be neither listed nor looked up; both calls
  // must return SE_ERR_ACCESSDENIED rather than fail in another way.
  fs::permissions(medium_, fs::perms::none);
  // Both calls, as 10 * first + second, plus 100 when an opener was started.
  auto run = [] {
    std::string absolute;
    const int a = ResolveShellPath("Drivers\\Velor_x86.exe", &absolute);
    const int b = Code(ShellExecuteA(nullptr, nullptr, "drivers\\velor_x86.exe", nullptr, nullptr, SW_SHOWNORMAL));
    // The result becomes a process exit status, so it has to stay within 0 to 255 for the child
    // path to report it.
    return 10 * a + b + (UnreapedChildren() ? 100 : 0);
  };
  int got = -1;
  if (geteuid() != 0) {
    got = run();
  } else {
    // Permissions do not keep root out: ask as nobody, in a child.
    const pid_t pid = fork();
    // The group is set before the user, because after setuid the process may no longer change its
    // group. 99 marks a failed switch, and _exit skips the gtest cleanup inherited from the
    // parent.
    if (pid == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 ? run() : 99);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    got = WEXITSTATUS(status);
    ASSERT_NE(got, 99) << "could not become nobody";
  }
  EXPECT_EQ(got, 10 * SE_ERR_ACCESSDENIED + SE_ERR_ACCESSDENIED);
}

TEST_F(Shell, ErrorCodesStartNothing) {
  // "Drivers2" is a plain file, and "xdg-open" is an executable inside the medium. It is used in
  // the last case, where PATH ".::" names the current directory both explicitly and through empty
  // entries.
  MakeTree(medium_, {"Drivers/Velor_x86.exe", "Drivers2", "xdg-open"});
  // owner_all makes the medium's xdg-open executable, so the only reason it is not used is that
  // the current directory is never searched.
  fs::permissions(medium_ / "xdg-open", fs::perms::owner_all);
  struct Case {
    const char* what;
    const char* verb;
    const char* file;
    const char* path_env;  // nullptr: our folder with the opener
    int code;
  };
  const std::string empty_bin = (root_ / "empty").string();
  fs::create_directories(empty_bin);
  const Case cases[] = {
      {"missing file", nullptr, "Drivers\\Velor_amd64.exe", nullptr, SE_ERR_FNF},
      {"missing folder", nullptr, "Applications\\KVT3086 Power Analyzer.msi", nullptr, SE_ERR_PNF},
      {"folder is a file", nullptr, "Drivers2\\Velor_x86.exe", nullptr, SE_ERR_PNF},
      {"no file", nullptr, nullptr, nullptr, SE_ERR_FNF},
      {"empty file", nullptr, "", nullptr, SE_ERR_FNF},
      {"a verb other than open", "print", "Drivers\\Velor_x86.exe", nullptr, SE_ERR_NOASSOC},
      {"no opener on PATH", nullptr, "Drivers\\Velor_x86.exe", empty_bin.c_str(), SE_ERR_NOASSOC},
      {"the medium's own xdg-open is never used", nullptr, "Drivers\\Velor_x86.exe", ".::", SE_ERR_NOASSOC},
  };
  for (const Case& c : cases) {
    // A null path_env means our bin folder with the opener in it.
    setenv("PATH", c.path_env ? c.path_env : bin_.c_str(), 1);
    EXPECT_EQ(Code(ShellExecuteA(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOWNORMAL)), c.code) << c.what;
    EXPECT_EQ(UnreapedChildren(), 0u) << c.what;
  }
  setenv("PATH", bin_.c_str(), 1);
  // No report at all: none of the cases ran the opener, not even briefly.
  EXPECT_TRUE(Reports(reports_).empty());
}

TEST_F(Shell, StartsTheOpenerDetachedWithTheAbsolutePathAsOneArgument) {
  MakeTree(medium_, {"APPLICATIONS/KVT3086 Power Analyzer \"beta\" $(x).msi"});
  // What a careless child would inherit: an ignored and a blocked signal, a descriptor without
  // close-on-exec.
  struct sigaction old_usr1 {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &old_usr1);
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  sigprocmask(SIG_BLOCK, &usr2, &old_mask);
  // dup returns a descriptor with close-on-exec cleared, so only the spawning code can keep it
  // from reaching the opener.
  const int leaked = dup(STDOUT_FILENO);

  const HINSTANCE r = ShellExecuteA(nullptr, "open", "Applications\\KVT3086 Power Analyzer \"beta\" $(x).msi",
                                    nullptr, nullptr, SW_SHOWNORMAL);
  // The signal dispositions, mask and extra descriptor are restored right after the call, so later
  // tests do not inherit them.
  close(leaked);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);

  EXPECT_GT(Code(r), 32);
  const Report rep = OnlyReport();
  ASSERT_EQ(rep.count("arg"), 1u);
  // The quotes, spaces and $(x) arrive as one unchanged argument, so no shell split or expanded
  // the name. The folder is spelled APPLICATIONS, as on disk.
  EXPECT_EQ(rep.find("arg")->second, (medium_ / "APPLICATIONS/KVT3086 Power Analyzer \"beta\" $(x).msi").string());
  EXPECT_EQ(rep.find("fds")->second, "0,1,2");
  EXPECT_EQ(rep.find("stdin")->second, "/dev/null");
  EXPECT_EQ(rep.find("sid")->second, rep.find("pid")->second) << "the opener leads a session of its own";
  // The opener's parent is this process, so it is this process that has to reap it.
  EXPECT_EQ(rep.find("ppid")->second, std::to_string(getpid()));
  // All-zero masks: the opener starts with no signal blocked or ignored, despite what this process
  // had set.
  EXPECT_EQ(rep.find("sigblk")->second, "0000000000000000");
  EXPECT_EQ(rep.find("sigign")->second, "0000000000000000");
}

TEST_F(Shell, ReapsItsOwnOpenersAndNoOtherChild) {
  MakeTree(medium_, {"KVT3086_Manual.pdf"});
  // A child of someone else in this process, ended and waiting to be reaped by its owner.
  const pid_t foreign = fork();
  // This child exits at once and stays a zombie until its owner waits for it.
  if (foreign == 0) _exit(7);
  ASSERT_GT(foreign, 0);

  constexpr int kPresses = 20;
  for (int i = 0; i < kPresses; ++i)
    EXPECT_GT(Code(ShellExecuteA(nullptr, nullptr, "KVT3086_Manual.pdf", nullptr, nullptr, SW_SHOWNORMAL)), 32);
  EXPECT_TRUE(WaitFor([&] { return Reports(reports_).size() == kPresses; }));
  std::vector<pid_t> openers;
  // The pid each opener reported for itself, used below to check that none is left behind.
  for (const fs::path& p : Reports(reports_)) openers.push_back(std::stoi(ReadReport(p).find("pid")->second));
  EXPECT_TRUE(WaitFor([] {
    ReapChildren();
    return UnreapedChildren() == 0;
  }));
  // A zombie keeps its /proc entry until it is reaped, so a missing entry shows the opener was
  // reaped.
  for (pid_t pid : openers) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid << " was left a zombie";

  int status = 0;
  // The foreign child must still be waitable, proving that ReapChildren waits only for pids it
  // started.
  EXPECT_EQ(waitpid(foreign, &status, 0), foreign) << "the foreign child was reaped by ReapChildren";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST_F(Shell, AnOpenerThatKeepsRunningIsNotWaitedFor) {
  MakeTree(medium_, {"KVT3086_Manual.pdf"});
  // This makes the opener keep running, so a call that waited for it would take more than the 5 s
  // allowed below.
  setenv("PROBE_SLEEP", "30", 1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_GT(Code(ShellExecuteA(nullptr, nullptr, "KVT3086_Manual.pdf", nullptr, nullptr, SW_SHOWNORMAL)), 32);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  const Report rep = OnlyReport();
  ReapChildren();
  // Once the opener is killed, TearDown's reaping loop collects it.
  EXPECT_EQ(UnreapedChildren(), 1u);  // still running: nothing to reap, nothing blocked
  kill(std::stoi(rep.find("pid")->second), SIGKILL);
}

TEST_F(Shell, ADirectoryIsWhereARelativeFileLies) {
  MakeTree(medium_, {"Drivers/Velor_x86.exe"});
  // The directory argument is where a relative file is looked up. A missing file there gives
  // SE_ERR_FNF and starts nothing, and the directory's case need not match ("DRIVERS" finds
  // Drivers).
  EXPECT_EQ(Code(ShellExecuteA(nullptr, nullptr, "Velor_amd64.exe", nullptr, "Drivers", SW_SHOWNORMAL)), SE_ERR_FNF);
  EXPECT_EQ(UnreapedChildren(), 0u);
  EXPECT_GT(Code(ShellExecuteA(nullptr, nullptr, "velor_x86.exe", nullptr, "DRIVERS", SW_SHOWNORMAL)), 32);
  const Report rep = OnlyReport();
  ASSERT_EQ(rep.count("arg"), 1u);
  // The argument is the file's absolute on-disk path, built from the real folder name Drivers.
  EXPECT_EQ(rep.find("arg")->second, (medium_ / "Drivers/Velor_x86.exe").string());
}
