// The shared fixture of the end-to-end tests.
#include "launcher_fixture.h"

#include <X11/Xatom.h>
#include <sys/wait.h>

#include <thread>

namespace e2e {

// Joins the build-time directory macro with the binary name; it does not check that the file
// exists.
std::string Bin(const char* name) { return std::string(LAUNCHER_BINARY_DIR) + "/" + name; }


}  // namespace e2e

using namespace std::chrono_literals;

void LauncherE2E::StartDesktop(int width, int height, bool wm) {
  // True selects Openbox; false starts the desktop with no window manager at all.
  StartDesktopUnder(wm ? std::optional(xh::Wm::kOpenbox) : std::nullopt, width, height);
}

// The order matters: the temp tree must exist before the X server writes its log there, and the
// window manager needs both the display connection and the home directory. Calling this again
// replaces, and so destroys, the earlier objects.
void LauncherE2E::StartDesktopUnder(std::optional<xh::Wm> wm, int width, int height) {
  tmp_ = std::make_unique<xh::TempDir>();
  home_ = tmp_->path() / "home";
  medium_ = tmp_->path() / "medium";
  for (auto d : {home_, home_ / ".config", home_ / ".local/share", home_ / ".cache", home_ / "run", medium_})
    std::filesystem::create_directories(d);
  // Restricts the runtime directory to mode 0700, which XDG_RUNTIME_DIR requires.
  std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
  server_ = std::make_unique<xh::XServer>(width, height, tmp_->path() / "xvfb.log");
  x_ = std::make_unique<xh::XConn>(server_->display());
  x_->SetRootColour(e2e::kRootColour);
  if (wm) wm_ = std::make_unique<xh::WindowManager>(server_->display(), home_, *x_, *wm);
}

// Points every XDG directory into the temporary home, so a run never touches the real user's
// files. DISPLAY is added only when asked for and when a server has been started.
std::vector<std::string> LauncherE2E::Environment(bool with_display) const {
  std::vector<std::string> env = {
      "HOME=" + home_.string(), "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
      "XDG_CONFIG_HOME=" + (home_ / ".config").string(), "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home_ / ".cache").string(), "XDG_RUNTIME_DIR=" + (home_ / "run").string()};
  if (with_display && server_) env.push_back("DISPLAY=" + server_->display());
  return env;
}

xh::Process& LauncherE2E::Launch(const char* binary, std::vector<std::string> env) {
  // An empty vector means the default environment, so a launch with a truly empty environment is
  // not possible here.
  if (env.empty()) env = Environment();
  const std::string path = e2e::Bin(binary);
  // EXPECT rather than ASSERT, so the launch is still attempted and fails visibly.
  EXPECT_TRUE(std::filesystem::exists(path)) << path << " is not built";
  xh::Process::Options o;
  o.argv = {path};
  o.env = std::move(env);
  o.cwd = medium_;
  // The index is taken before the push, so the first launch writes launcher0.out and
  // launcher0.err, the names LauncherErr reads back. The returned reference stays valid because
  // the vector owns each process through a unique_ptr.
  const auto n = std::to_string(launchers_.size());
  o.out = tmp_->path() / ("launcher" + n + ".out");
  o.err = tmp_->path() / ("launcher" + n + ".err");
  launchers_.push_back(std::make_unique<xh::Process>(o));
  return *launchers_.back();
}

xh::Process& LauncherE2E::LaunchTest(const std::string& hook) {
  auto env = Environment();
  // The hook is one extra NAME=value entry in the environment.
  env.push_back(hook);
  return Launch("Project1_test", env);
}

bool LauncherE2E::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  // With an X connection the wait goes through it; before StartDesktop it falls back to plain
  // polling.
  return x_ ? x_->WaitUntil(cond, timeout) : xh::WaitFor(cond, timeout);
}

std::vector<Window> LauncherE2E::Viewable(const char* cls) const {
  std::vector<Window> out;
  for (Window w : x_->FindByClass(cls))
    if (x_->Viewable(w)) out.push_back(w);
  return out;
}

// Succeeds only when exactly one viewable window has the class. On timeout it returns None,
// because WaitFor's result is ignored.
Window LauncherE2E::WaitViewable(const char* cls) {
  Window found = None;
  WaitFor([&] {
    auto v = Viewable(cls);
    if (v.size() == 1) found = v[0];
    return found != None;
  });
  return found;
}

// Unlike WaitViewable, this does not require the TApplication window to be viewable.
Window LauncherE2E::WaitApp() {
  Window found = None;
  WaitFor([&] {
    auto v = x_->FindByClass("TApplication");
    if (v.size() == 1) found = v[0];
    return found != None;
  });
  return found;
}

std::pair<int, int> LauncherE2E::Pos(Window w) const {
  // A window with no position gives (-99999, -99999), so position comparisons fail instead of
  // throwing.
  return x_->RootPosition(w).value_or(std::make_pair(-99999, -99999));
}

void LauncherE2E::WaitForOurFocus(Window main, Window app) {
  // Without a window manager there is no active window to wait for.
  if (!wm_) return;
  bool ok = WaitFor([&] {
    Window a = x_->ActiveWindow();
    return a == main || a == app;
  });
  EXPECT_TRUE(ok) << "the window manager never made the launcher's window active";
}

bool LauncherE2E::WaitKeysReach(Window w) {
  // The windows the application window owns take their keys through it, as its taskbar entry
  // is then the active window; an unowned window (the start-up error box) takes them itself.
  return WaitFor([&] {
    std::vector<Window> ours{w};
    for (Window a : x_->FindByClass("TApplication")) ours.push_back(a);
    const auto is_ours = [&](Window v) { return std::find(ours.begin(), ours.end(), v) != ours.end(); };
    return is_ours(x_->KeyboardFocus()) && (!wm_ || is_ours(x_->ActiveWindow()));
  });
}

void LauncherE2E::Drag(Window w, int px, int py, int dx, int dy, bool moves) {
  const auto origin = Pos(w);
  const auto target = std::make_pair(origin.first + dx, origin.second + dy);
  std::function<bool()> arrived;
  // Left empty when the window is not expected to move. The lambda captures target by reference,
  // which is valid because it is used only within this call.
  if (moves) arrived = [&] { return Pos(w) == target; };
  // The press lands at the origin plus (px, py): with origin (100, 50), px 10, py 5 and dx 20, dy
  // 0, it presses at (110, 55) and waits for (120, 50).
  EXPECT_TRUE(xh::DragPointer(*x_, wm_.get(), origin.first + px, origin.second + py, dx, dy, arrived))
      << "the window manager did not let the press through, or the window did not follow";
}

void LauncherE2E::Settle(Window program_window) {
  EXPECT_TRUE(x_->Ping(program_window)) << "the program did not answer _NET_WM_PING";
  if (wm_) {
    EXPECT_TRUE(wm_->Barrier()) << "the window manager did not answer _NET_REQUEST_FRAME_EXTENTS";
  }
}

void LauncherE2E::ExpectAllWindowsGone() {
  // Each class gets its own wait and its own timeout, so one leftover window does not hide
  // another.
  for (const char* cls : {"TForm1", "TApplication", "#32770"})
    EXPECT_TRUE(WaitFor([&] { return x_->FindByClass(cls).empty(); })) << "a " << cls << " window is left";
}

void LauncherE2E::ExpectExit(xh::Process& p, int code, std::chrono::milliseconds timeout) {
  auto st = p.Wait(timeout);
  // ASSERT leaves the function here, so the status is never read when the process has not ended.
  ASSERT_TRUE(st.has_value()) << "the launcher is still running";
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == code)
      << "ended with " << xh::DescribeStatus(*st) << ", expected exit " << code;
}

// i is the launch index from Launch, counting from zero.
std::string LauncherE2E::LauncherErr(size_t i) const {
  return e2e::ReadText(tmp_->path() / ("launcher" + std::to_string(i) + ".err"));
}
