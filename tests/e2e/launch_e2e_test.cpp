// The launch commands seen from outside: the real program in Xvfb pressing its buttons, the real
// xdg-open made hermetic (its own XDG folders and a mimeapps.list that sends every type the
// medium's files can have to launch_probe, which writes a report per run).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "opener_sandbox.h"
#include "x_harness.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

// Xlib's macros for these clash with GoogleTest's names.
#undef Bool
#undef None
constexpr Window None = 0;

using namespace std::chrono_literals;
using e2e::Report;
using e2e::WriteProductFile;
using xh::WaitFor;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 546, kH = 319;
constexpr uint32_t kRootColour = 0x3A7F2C;
// Centres of the driver button and of the places where the two hidden buttons would be.
constexpr int kUsbX = 328 + 96, kUsbY = 168 + 12;
constexpr int kHiddenInstallY = 120 + 12, kHiddenManualY = 216 + 12;

std::string Bin(const char* name) { return std::string(LAUNCHER_BINARY_DIR) + "/" + name; }

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The installer this machine's launcher should choose: a 32-bit program under WOW64 on x64 or
// Itanium gets amd64, everything else x86.
std::string ExpectedDriver() {
  utsname u{};
  uname(&u);
  const std::string m = u.machine;
  return m == "x86_64" || m == "ia64" ? "Velor_amd64.exe" : "Velor_x86.exe";
}

// Processes whose parent is pid, with their state letter (Z: a zombie).
std::map<pid_t, char> ChildrenOf(pid_t parent) {
  std::map<pid_t, char> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = ReadText(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = '?';
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out[std::stoi(name)] = state;
  }
  return out;
}

// The launcher's descriptors above 2 that a child would inherit, with what they are.
std::vector<std::string> InheritableDescriptors(pid_t pid) {
  std::vector<std::string> out;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string fd = it->path().filename().string();
    if (std::stoi(fd) <= 2) continue;
    std::istringstream info(ReadText(proc / "fdinfo" / fd));
    std::string key;
    unsigned long flags = 0;
    while (info >> key)
      if (key == "flags:") info >> std::oct >> flags;
    if (!(flags & 02000000)) out.push_back(fd + " -> " + fs::read_symlink(it->path(), ec).string());
  }
  return out;
}

size_t OpenDescriptors(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// The parent of a running process, 0 once it has gone.
pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state = '?';
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// pid is a running process below ancestor.
bool DescendsFrom(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    pid = ParentOf(pid);
    if (pid == ancestor) return true;
  }
  return false;
}

}  // namespace

class LaunchE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<xh::TempDir>();
    medium_ = tmp_->path() / "medium";
    fs::create_directories(medium_);
    opener_ = std::make_unique<e2e::OpenerSandbox>(tmp_->path());
    server_ = std::make_unique<xh::XServer>(1920, 1080, tmp_->path() / "xvfb.log");
    x_ = std::make_unique<xh::XConn>(server_->display());
    x_->SetRootColour(kRootColour);
  }

  void TearDown() override {
    launchers_.clear();
    opener_->EndHandlers();
  }

  // The environment of the launcher and so of xdg-open: nothing of this machine's desktop.
  std::vector<std::string> Environment(const std::string& path = "/usr/local/bin:/usr/bin:/bin") const {
    return opener_->Environment(server_->display(), path, handler_sleep_);
  }

  // The medium: the four product files, in the given case of names.
  void MakeMedium(bool drivers = true, std::string (*cased)(std::string) = [](std::string s) { return s; }) {
    WriteProductFile(medium_ / cased("Applications") / cased("KVT3086 Power Analyzer.msi"));
    if (drivers) {
      WriteProductFile(medium_ / cased("Drivers") / cased("Velor_amd64.exe"));
      WriteProductFile(medium_ / cased("Drivers") / cased("Velor_x86.exe"));
    }
    WriteProductFile(medium_ / cased("KVT3086_Manual.pdf"));
    RegisterHandler();
  }

  // The logging handler as the desktop's default for every type the medium's files have.
  void RegisterHandler() { opener_->RegisterHandlerFor(medium_); }

  xh::Process& Launch(std::vector<std::string> prefix = {}, std::vector<std::string> env = {},
                      const char* binary = "Project1") {
    xh::Process::Options o;
    o.argv = std::move(prefix);
    o.argv.push_back(Bin(binary));
    o.env = env.empty() ? Environment() : std::move(env);
    o.cwd = medium_;
    o.out = tmp_->path() / "launcher.out";
    o.err = tmp_->path() / "launcher.err";
    std::copy(std::begin(stdio_), std::end(stdio_), std::begin(o.stdio));
    launchers_.push_back(std::make_unique<xh::Process>(o));
    return *launchers_.back();
  }

  // The main window, mapped and painted.
  Window WaitMain() {
    Window found = None;
    WaitFor([&] {
      for (Window w : x_->FindByClass("TForm1"))
        if (x_->Viewable(w)) found = w;
      return found != None;
    });
    if (found == None) {
      xh::Process& p = *launchers_.back();
      const xh::ProcStats st = xh::ReadProcStats(p.pid());
      ADD_FAILURE() << "no main window within the deadline; the launcher "
                    << (p.Running() ? "still runs (state " + std::string(1, st.state) + ", " +
                                          std::to_string(st.cpu_ticks) + " CPU ticks)"
                                    : "ended: " + xh::DescribeStatus(p.Wait(0ms).value_or(0)));
      return None;
    }
    main_ = found;
    origin_ = x_->RootPosition(found).value_or(std::make_pair(0, 0));
    WaitFor([&] { return x_->Grab(origin_.first + 10, origin_.second + 10, 1, 1) != std::vector<uint32_t>{kRootColour}; });
    return found;
  }

  void Click(int x, int y) {
    x_->MoveTo(origin_.first + x, origin_.second + y);
    x_->Button(1, true);
    x_->Button(1, false);
  }

  std::vector<Report> AllReports() const { return opener_->Reports(); }

  // Every opener the launcher started has either ended or started a handler that reported:
  // no report can come from any of them any more.
  bool OpenersAccountedFor() const {
    const auto reports = AllReports();
    for (const auto& child : ChildrenOf(launchers_.front()->pid())) {
      if (child.second == 'Z') continue;  // ended, not reaped yet
      const pid_t opener = child.first;
      const bool reported = std::any_of(reports.begin(), reports.end(), [&](const Report& r) {
        return r.pid == opener || DescendsFrom(r.pid, opener) || DescendsFrom(r.ppid, opener);
      });
      if (!reported) return false;
    }
    return true;
  }

  // The barrier before counting what the input opened: the launcher has handled everything
  // sent before (a ping; each press starts its opener at once), and its openers are accounted
  // for.
  void SettleOpeners() {
    EXPECT_TRUE(x_->Ping(main_)) << "the launcher did not answer _NET_WM_PING";
    EXPECT_TRUE(WaitFor([&] { return OpenersAccountedFor(); }, 60000ms)) << "an opener neither reported nor ended";
  }

  // Waits until n handlers have reported and then for the barrier, so that the reports that
  // come back are all there will be.
  std::vector<Report> WaitReports(size_t n, std::chrono::milliseconds timeout = 30000ms) {
    WaitFor([&] { return AllReports().size() >= n; }, timeout);
    SettleOpeners();
    return AllReports();
  }

  std::vector<uint32_t> GrabWindow() const { return x_->Grab(origin_.first, origin_.second, kW, kH); }

  // The window's pixels once the launcher has drawn everything the input before asked for.
  std::vector<uint32_t> QuietWindow() {
    EXPECT_TRUE(x_->Quiesce(main_)) << "the launcher did not answer _NET_WM_PING";
    return GrabWindow();
  }

  // The window still paints: an expose blends the translucent artwork again, which changes it.
  bool Repaints(Window main) {
    const std::vector<uint32_t> before = GrabWindow();
    XClearArea(x_->dpy(), main, 0, 0, 0, 0, True);
    x_->Sync();
    return WaitFor([&] { return GrabWindow() != before; }, 3000ms);
  }

  void ExpectNoChildrenLeft(pid_t launcher) {
    std::map<pid_t, char> kids;
    EXPECT_TRUE(WaitFor([&] { return (kids = ChildrenOf(launcher)).empty(); }, 60000ms))
        << kids.size() << " children are left, the first " << kids.begin()->first << " in state "
        << kids.begin()->second;
  }

  void ExpectClosesAtOnce(xh::Process& p, Window main) {
    x_->SendMessage(main, main, "WM_PROTOCOLS", {static_cast<long>(x_->atom("WM_DELETE_WINDOW")), CurrentTime});
    const auto st = p.Wait(5000ms);
    ASSERT_TRUE(st.has_value()) << "the launcher did not close within 5 s";
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << xh::DescribeStatus(*st);
  }

  std::string LauncherErr() const { return ReadText(tmp_->path() / "launcher.err"); }

  std::unique_ptr<xh::TempDir> tmp_;
  fs::path medium_;
  std::unique_ptr<e2e::OpenerSandbox> opener_;
  std::unique_ptr<xh::XServer> server_;
  std::unique_ptr<xh::XConn> x_;
  std::vector<std::unique_ptr<xh::Process>> launchers_;
  Window main_ = None;
  std::pair<int, int> origin_;
  int handler_sleep_ = 0;
  int stdio_[3] = {xh::Process::Options::kDefault, xh::Process::Options::kDefault, xh::Process::Options::kDefault};
};

// ---------------------------------------------------------------------------------------------

TEST_F(LaunchE2E, TheDriverButtonOpensTheInstallerForThisMachineAndLeavesNothingBehind) {
  MakeMedium();
  auto& p = Launch();
  Window main = WaitMain();
  ASSERT_NE(main, None) << "stderr: " << LauncherErr();
  Click(kUsbX, kUsbY);
  const auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u) << "stderr: " << LauncherErr();
  const Report& r = reports[0];
  EXPECT_EQ(r.args, std::vector<std::string>{(medium_ / "Drivers" / ExpectedDriver()).string()});
  EXPECT_EQ(r.fds, "0,1,2") << "the opened program inherited descriptors";
  EXPECT_EQ(r.stdin_is, "/dev/null");
  // The handler has ended; xdg-open, our child, ends with it and is reaped, not left a zombie.
  EXPECT_TRUE(WaitFor([&] { return !Alive(r.pid); }));
  ExpectNoChildrenLeft(p.pid());
  EXPECT_EQ(LauncherErr(), "");
  EXPECT_TRUE(Repaints(main));
  ExpectClosesAtOnce(p, main);
}

TEST_F(LaunchE2E, AThirtyTwoBitMachineGetsTheX86Installer) {
  utsname u{};
  uname(&u);
  if (std::string(u.machine) != "x86_64") GTEST_SKIP() << "setarch i686 needs an x86_64 machine, this is " << u.machine;
  MakeMedium();
  auto& p = Launch({"/usr/bin/setarch", "i686"});
  Window main = WaitMain();
  ASSERT_NE(main, None) << "stderr: " << LauncherErr();
  Click(kUsbX, kUsbY);
  const auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].args, std::vector<std::string>{(medium_ / "Drivers/Velor_x86.exe").string()});
  ExpectNoChildrenLeft(p.pid());
}

struct CaseOfNames {
  const char* name;
  std::string (*cased)(std::string);
};

class MediumCase : public LaunchE2E, public ::testing::WithParamInterface<CaseOfNames> {};

TEST_P(MediumCase, OpensTheRightFileWhateverTheCaseOfTheMedium) {
  MakeMedium(true, GetParam().cased);
  auto& p = Launch();
  Window main = WaitMain();
  ASSERT_NE(main, None) << "stderr: " << LauncherErr();
  Click(kUsbX, kUsbY);
  const auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  const auto cased = GetParam().cased;
  EXPECT_EQ(reports[0].args, std::vector<std::string>{(medium_ / cased("Drivers") / cased(ExpectedDriver())).string()});
  ExpectNoChildrenLeft(p.pid());
}

INSTANTIATE_TEST_SUITE_P(
    Names, MediumCase,
    ::testing::Values(CaseOfNames{"upper",
                                  [](std::string s) {
                                    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                    return s;
                                  }},
                      CaseOfNames{"lower",
                                  [](std::string s) {
                                    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                                    return s;
                                  }}),
    [](const auto& p) { return p.param.name; });

// Nothing to open, or nothing to open it with: the window stays as it was, pixel for pixel,
// and nobody says anything; the press works again once the medium is complete.
struct SilentCase {
  const char* name;
  bool drivers;
  bool opener;  // xdg-open on the launcher's PATH
};

class Silent : public LaunchE2E, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(Silent, APressThatCannotOpenLeavesTheWindowUnchanged) {
  const SilentCase& c = GetParam();
  MakeMedium(c.drivers);
  const fs::path empty_bin = tmp_->path() / "empty-bin";
  fs::create_directories(empty_bin);
  auto& p = Launch({}, Environment(c.opener ? "/usr/local/bin:/usr/bin:/bin" : empty_bin.string()));
  Window main = WaitMain();
  ASSERT_NE(main, None) << "stderr: " << LauncherErr();
  // A first press: the button takes the focus and shows it, and nothing opens.
  Click(kUsbX, kUsbY);
  const std::vector<uint32_t> before = QuietWindow();
  Click(kUsbX, kUsbY);
  // The pressed look comes and goes; then the window must be as it was and stay so.
  EXPECT_TRUE(WaitFor([&] { return GrabWindow() == before; })) << "pixels changed after the press";
  const std::vector<uint32_t> after = QuietWindow();
  ASSERT_EQ(after.size(), before.size());
  size_t differ = 0;
  for (size_t i = 0; i < after.size(); ++i) differ += after[i] != before[i];
  EXPECT_EQ(differ, 0u) << "pixels changed after the press";
  EXPECT_TRUE(ChildrenOf(p.pid()).empty()) << "something was started";
  EXPECT_TRUE(AllReports().empty());
  for (Window w : x_->FindByClass("#32770")) EXPECT_FALSE(x_->Viewable(w)) << "a message box showed";
  EXPECT_EQ(LauncherErr(), "");
  EXPECT_EQ(ReadText(tmp_->path() / "launcher.out"), "");
  EXPECT_TRUE(x_->Viewable(main));

  if (!c.drivers) {
    // The path is looked up at each press: the folder that came late is found.
    WriteProductFile(medium_ / "Drivers" / ExpectedDriver());
    Click(kUsbX, kUsbY);
    EXPECT_EQ(WaitReports(1).size(), 1u);
    ExpectNoChildrenLeft(p.pid());
  }
  ExpectClosesAtOnce(p, main);
}

INSTANTIATE_TEST_SUITE_P(Failures, Silent,
                         ::testing::Values(SilentCase{"NoDriversFolder", false, true},
                                           SilentCase{"NoOpener", true, false}),
                         [](const auto& p) { return p.param.name; });

TEST_F(LaunchE2E, TheHiddenButtonsPlacesOpenNothing) {
  MakeMedium();
  auto& p = Launch();
  Window main = WaitMain();
  ASSERT_NE(main, None);
  for (int y : {kHiddenInstallY, kHiddenManualY}) Click(kUsbX, y);
  SettleOpeners();
  EXPECT_TRUE(AllReports().empty());
  EXPECT_TRUE(ChildrenOf(p.pid()).empty());
}

TEST_F(LaunchE2E, ADoubleClickOpensTwice) {
  MakeMedium();
  auto& p = Launch();
  Window main = WaitMain();
  ASSERT_NE(main, None);
  Click(kUsbX, kUsbY);
  Click(kUsbX, kUsbY);
  EXPECT_EQ(WaitReports(2).size(), 2u);
  ExpectNoChildrenLeft(p.pid());
}

TEST_F(LaunchE2E, AHandlerThatRunsOnDoesNotHoldTheWindow) {
  handler_sleep_ = 30;
  MakeMedium();
  auto& p = Launch();
  Window main = WaitMain();
  ASSERT_NE(main, None);
  Click(kUsbX, kUsbY);
  const auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(Alive(reports[0].pid)) << "the handler should still be sleeping";
  // The window repaints, takes another press and closes at once, with the handler still running.
  EXPECT_TRUE(Repaints(main)) << "the window froze while the handler runs";
  Click(kUsbX, kUsbY);
  EXPECT_EQ(WaitReports(2).size(), 2u);
  ExpectClosesAtOnce(p, main);
  for (const Report& r : AllReports()) EXPECT_TRUE(Alive(r.pid)) << "a handler ended with the launcher";
}

// Enter held on the focused driver button: every auto-repeat is a click, and each starts an
// opener. At 100 repeats a second for a second the launcher keeps up, paints, and leaves
// neither zombies nor descriptors behind.
TEST_F(LaunchE2E, EnterHeldOnTheDriverButtonOpensOncePerRepeat) {
  MakeMedium();
  auto& p = Launch();
  Window main = WaitMain();
  ASSERT_NE(main, None);
  Click(kUsbX, kUsbY);  // the button takes the focus
  ASSERT_EQ(WaitReports(1).size(), 1u);
  ExpectNoChildrenLeft(p.pid());
  const size_t fds_before = OpenDescriptors(p.pid());

  // Count the key-downs the server delivers, on the window that holds the keyboard focus (the
  // application window for the windows it owns): a top-level, as the launcher selects keys on,
  // never a button, where a selection would stop the events before they reach the launcher.
  const Window keys = x_->KeyboardFocus();
  ASSERT_FALSE(x_->FindByPid(p.pid()).empty());
  {
    const auto tops = x_->FindByPid(p.pid());
    ASSERT_NE(std::find(tops.begin(), tops.end(), keys), tops.end()) << "the keyboard is not the launcher's";
  }
  XSelectInput(x_->dpy(), keys, KeyPressMask);
  ASSERT_TRUE(XkbSetAutoRepeatRate(x_->dpy(), XkbUseCoreKbd, 100, 10));
  x_->Sync();
  // Held until the server has repeated it 50 times, however long a busy machine takes for that.
  const KeyCode ret = XKeysymToKeycode(x_->dpy(), XStringToKeysym("Return"));
  int downs = 0;
  auto count_downs = [&] {
    while (XPending(x_->dpy())) {
      XEvent ev;
      XNextEvent(x_->dpy(), &ev);
      if (ev.type == KeyPress && ev.xkey.keycode == ret) ++downs;
    }
  };
  x_->Key("Return", true);
  const auto deadline = xh::Clock::now() + 30s;
  while (downs < 50 && xh::Clock::now() < deadline) {
    pollfd pfd{ConnectionNumber(x_->dpy()), POLLIN, 0};
    poll(&pfd, 1, 100);
    count_downs();
  }
  x_->Key("Return", false);
  x_->Sync();
  count_downs();
  ASSERT_GE(downs, 50) << "the server did not repeat the held key";

  const auto reports = WaitReports(1 + static_cast<size_t>(downs), 120000ms);
  EXPECT_EQ(reports.size(), 1 + static_cast<size_t>(downs));
  ExpectNoChildrenLeft(p.pid());
  EXPECT_EQ(OpenDescriptors(p.pid()), fds_before) << "descriptors leaked";
  EXPECT_EQ(LauncherErr(), "");
  EXPECT_TRUE(Repaints(main));
  ExpectClosesAtOnce(p, main);
}

// Every descriptor the launcher holds is close-on-exec (the X connection, the signal pipe, the
// font files...), so no program started from it can inherit one, whatever the spawn does.
TEST_F(LaunchE2E, EveryDescriptorOfTheLauncherIsCloseOnExec) {
  MakeMedium();
  auto& p = Launch();
  Window main = WaitMain();
  ASSERT_NE(main, None);
  Click(kUsbX, kUsbY);  // the pressed and focused faces drawn, an opener started
  ASSERT_EQ(WaitReports(1).size(), 1u);
  EXPECT_GT(OpenDescriptors(p.pid()), 3u);
  const auto leaks = InheritableDescriptors(p.pid());
  EXPECT_TRUE(leaks.empty()) << "without close-on-exec: " << ::testing::PrintToString(leaks);
}

// The driver button against every answer of the kernel module table, in the test build.
struct KernelCase {
  const char* name;
  const char* driver;
};

class KernelTable : public LaunchE2E, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(KernelTable, TheDriverButtonOpensTheInstallerForTheAnswer) {
  MakeMedium();
  auto env = Environment();
  env.push_back(std::string("LAUNCHER_TEST_KERNEL32=") + GetParam().name);
  auto& p = Launch({}, env, "Project1_test");
  Window main = WaitMain();
  ASSERT_NE(main, None) << "stderr: " << LauncherErr();
  Click(kUsbX, kUsbY);
  const auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].args, std::vector<std::string>{(medium_ / "Drivers" / GetParam().driver).string()});
  ExpectNoChildrenLeft(p.pid());
}

INSTANTIATE_TEST_SUITE_P(Windows, KernelTable,
                         ::testing::Values(KernelCase{"32bit-old", "Velor_x86.exe"}, KernelCase{"32bit", "Velor_x86.exe"},
                                           KernelCase{"x64", "Velor_amd64.exe"},
                                           KernelCase{"itanium", "Velor_amd64.exe"},
                                           KernelCase{"arm64", "Velor_x86.exe"},
                                           KernelCase{"no-native-info", "Velor_x86.exe"}),
                         [](const auto& p) {
                           std::string n = p.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// The two commands whose buttons stay hidden, reached through keys of the test build.
TEST_F(LaunchE2E, TheHiddenCommandsOpenThePackageAndTheManual) {
  MakeMedium();
  auto env = Environment();
  env.push_back("LAUNCHER_TEST_HIDDEN_KEYS=1");
  auto& p = Launch({}, env, "Project1_test");
  Window main = WaitMain();
  ASSERT_NE(main, None) << "stderr: " << LauncherErr();
  x_->MoveTo(origin_.first + 60, origin_.second + 60);
  x_->Tap({"F1"});
  auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].args, std::vector<std::string>{(medium_ / "Applications/KVT3086 Power Analyzer.msi").string()});
  x_->Tap({"F12"});
  reports = WaitReports(2);
  ASSERT_EQ(reports.size(), 2u);
  std::set<std::string> opened;
  for (const Report& r : reports) opened.insert(r.args.empty() ? "" : r.args[0]);
  EXPECT_EQ(opened.count((medium_ / "KVT3086_Manual.pdf").string()), 1u);
  ExpectNoChildrenLeft(p.pid());
}

// Started with standard descriptors closed, or writing into a pipe that nobody reads, and with a
// desktop whose fontconfig setup makes fontconfig warn on stderr: the warning must go nowhere
// (not into the X connection or the signal pipe that would otherwise take the free numbers),
// and writing it must not end the program. The programs it starts get the default SIGPIPE
// disposition back.
struct StdioCase {
  const char* name;
  int in, out, err;  // kClosed, kDefault, or kPipeNobodyReads
  bool log_x_errors;
};
constexpr int kClosed = xh::Process::Options::kClosed, kOpen = xh::Process::Options::kDefault;
constexpr int kPipeNobodyReads = -3;

void PrintTo(const StdioCase& c, std::ostream* os) { *os << c.name; }

class StandardStreams : public LaunchE2E, public ::testing::WithParamInterface<StdioCase> {};

TEST_P(StandardStreams, TheWindowWorksAndTheProgramEndsWithZero) {
  const StdioCase& c = GetParam();
  MakeMedium();
  auto env = Environment();
  for (const std::string& v : env)
    if (v.rfind("XDG_CONFIG_HOME=", 0) == 0) {
      const fs::path conf = fs::path(v.substr(16)) / "fontconfig/fonts.conf";
      fs::create_directories(conf.parent_path());
      std::ofstream(conf) << "<fontconfig><blah/></fontconfig>\n";  // one warning, on stderr
    }
  if (c.log_x_errors) env.push_back("LAUNCHER_X_ERRORS=1");
  int pipe_fds[2] = {-1, -1};
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  close(pipe_fds[0]);
  const int wanted[3] = {c.in, c.out, c.err};
  for (int fd = 0; fd < 3; ++fd) stdio_[fd] = wanted[fd] == kPipeNobodyReads ? pipe_fds[1] : wanted[fd];
  auto& p = Launch({}, env);
  close(pipe_fds[1]);

  Window main = WaitMain();
  ASSERT_NE(main, None);
  for (int fd = 0; fd < 3; ++fd) {
    std::error_code ec;
    const std::string is = fs::read_symlink("/proc/" + std::to_string(p.pid()) + "/fd/" + std::to_string(fd), ec).string();
    if (wanted[fd] == kClosed) {
      EXPECT_EQ(is, "/dev/null") << "descriptor " << fd;
    } else if (wanted[fd] == kPipeNobodyReads) {
      EXPECT_EQ(is.rfind("pipe:", 0), 0u) << "descriptor " << fd << " is " << is;
    }
  }
  Click(kUsbX, kUsbY);
  const auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  // SIGPIPE is signal 13: bit 12 of the mask.
  ASSERT_FALSE(reports[0].sigign.empty());
  EXPECT_EQ(std::stoull(reports[0].sigign, nullptr, 16) & (1ull << 12), 0u)
      << "the opened program inherited an ignored SIGPIPE: " << reports[0].sigign;
  ExpectClosesAtOnce(p, main);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, StandardStreams,
    ::testing::Values(StdioCase{"StderrClosed", kOpen, kOpen, kClosed, false},
                      StdioCase{"AllClosed", kClosed, kClosed, kClosed, false},
                      StdioCase{"AllClosedWithXErrorsLogged", kClosed, kClosed, kClosed, true},
                      StdioCase{"OutputToAPipeNobodyReads", kOpen, kPipeNobodyReads, kPipeNobodyReads, false}),
    [](const auto& p) { return p.param.name; });

// Clicks faster than any hand, 1 ms apart as the server carries them out: each opens once.
// With no window manager nothing stands between the server and the launcher, so every click it
// is sent must come out as one opener; a press routed to a stale capture, or a release lost
// between our grab and its end, would show as a missing one. The probe stands in for xdg-open
// here: the real one starts dozens of processes per file, which would make this slow.
TEST_F(LaunchE2E, ClicksAMillisecondApartOpenOnceEach) {
  constexpr size_t kClicks = 1000;
  MakeMedium();
  auto& p = Launch({}, Environment(opener_->ProbeAsOpener().string() + ":/usr/bin:/bin"));
  Window main = WaitMain();
  ASSERT_NE(main, None);
  x_->MoveTo(origin_.first + kUsbX, origin_.second + kUsbY);
  for (size_t i = 0; i < kClicks; ++i) {
    // The delay is the server's: each press is carried out 1 ms after the release before it.
    XTestFakeButtonEvent(x_->dpy(), 1, True, 1);
    XTestFakeButtonEvent(x_->dpy(), 1, False, 0);
  }
  x_->Sync();
  const auto reports = WaitReports(kClicks, 120000ms);
  EXPECT_EQ(reports.size(), kClicks);
  for (const Report& r : reports)
    EXPECT_EQ(r.args, std::vector<std::string>{(medium_ / "Drivers" / ExpectedDriver()).string()});
  ExpectNoChildrenLeft(p.pid());
  ExpectClosesAtOnce(p, main);
}
