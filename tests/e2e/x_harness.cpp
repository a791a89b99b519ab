// Child processes, Xvfb, openbox and the Xlib/XTest helpers of the end-to-end tests.
#include "x_harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace xh {

namespace {

// Windows come and go while we walk the tree; a BadWindow there is expected, not a failure.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// The pointers point into v's strings, so they stay valid only while v lives unchanged. The
// trailing nullptr ends the array as execve expects.
std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The condition is checked before the deadline, so a zero timeout still evaluates it once, and a
// condition true at the deadline counts as success. Between checks the loop sleeps 10 ms.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700; it throws when that
// fails.
TempDir::TempDir() {
  char tmpl[] = "/tmp/launcher-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // LAUNCHER_E2E_KEEP=1 keeps the folders (logs, the launcher's output) for a look afterwards.
  if (!getenv("LAUNCHER_E2E_KEEP")) std::filesystem::remove_all(path_, ec);
}

// argv and envp are built before fork, so the child only execs memory that is already prepared.
// The child gets a group of its own, reads stdin from /dev/null, and sends stdout and stderr to
// the named files (truncated, mode 0644) or to /dev/null.
Process::Process(const Options& o) {
  auto argv = CStrings(o.argv);
  auto envp = CStrings(o.env);
  started_ = Clock::now();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // setpgid runs in both parent and child, so the group exists whichever of the two runs first;
    // the destructor's kill(-pid_) relies on it.
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    int out = o.out.empty() ? null : open(o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = o.err.empty() ? null : open(o.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // Per-descriptor overrides come after the redirections: kClosed closes the descriptor, a value
    // of 0 or more is duplicated onto it, and any other value keeps the redirection.
    for (int fd = 0; fd < 3; ++fd) {
      if (o.stdio[fd] == Options::kClosed) close(fd);
      else if (o.stdio[fd] >= 0) dup2(o.stdio[fd], fd);
    }
    // Only stdio and the one descriptor asked for reach the child.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != o.keep_fd) close(fd);
    // A failed chdir ends the child with 126 and a failed exec with 127, as shells do. A path is
    // tried as given first; then execvpe searches PATH for a bare name.
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid_, pid_);
  // When pidfd_open fails, pidfd_ is negative and Wait falls back to polling.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));  // close-on-exec by default
}

// Only a child not yet reaped is killed. The group kill also ends whatever it started.
Process::~Process() {
  if (Running()) {
    // The whole group, so that anything the program started goes with it.
    kill(-pid_, SIGKILL);
    Wait();
  }
  if (pidfd_ >= 0) close(pidfd_);
}

// The status is cached after the first reap, and wait4 also fills usage_. A result of 0 means
// still running; an error gives false without a status.
bool Process::Running() {
  if (status_) return false;
  int st = 0;
  pid_t r = wait4(pid_, &st, WNOHANG, &usage_);
  if (r == pid_) {
    status_ = st;
    return false;
  }
  return r == 0;
}

// With a pidfd, poll sleeps until the child exits or the time left runs out. The extra millisecond
// keeps a sub-millisecond remainder from polling with 0. The result is nullopt on timeout.
std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  if (pidfd_ < 0) {
    WaitFor([&] { return !Running(); }, timeout);
    return status_;
  }
  const auto end = Clock::now() + timeout;
  while (Running()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{pidfd_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()) + 1);
  }
  return status_;
}

// A reaped child is never signalled, so a pid reused by another process is left alone.
void Process::Signal(int sig) {
  if (!status_) kill(pid_, sig);
}

// For example a normal exit with 3 gives "exit 3" and SIGKILL gives "signal 9".
std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status)) + (WCOREDUMP(status) ? " (core dumped)" : "");
  return "status " + std::to_string(status);
}

ProcStats ReadProcStats(pid_t pid) {
  ProcStats s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // Fields after the command name, which sits in parentheses and may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string t; rest >> t;) f.push_back(t);
    // f[0] is field 3 (state): minflt is field 10, utime 14, stime 15.
    if (!f.empty() && !f[0].empty()) s.state = f[0][0];
    // Field n of the stat line is f[n-3]: minflt (10) is f[7], utime (14) f[11], stime (15) f[12].
    // A process that is gone leaves every default.
    if (f.size() > 13) {
      s.minflt = std::stoll(f[7]);
      s.cpu_ticks = std::stoll(f[11]) + std::stoll(f[12]);
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.voluntary_switches = std::stoll(line.substr(24));
  return s;
}

// A file that cannot be opened reads as an empty string.
std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Works on a copy. For an even count it averages the middle two, e.g. {8, 1, 5, 2} sorts to 1 2 5
// 8 and gives 3.5; an empty input gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

long long CallgrindTotal(const std::filesystem::path& file) {
  FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) return 0;
  long long total = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long long v = 0;
    // The last "totals:" or "summary:" line wins; a file that cannot be opened gives 0.
    if (std::sscanf(line, "totals: %lld", &v) == 1 || std::sscanf(line, "summary: %lld", &v) == 1) total = v;
  }
  std::fclose(f);
  return total;
}

XServer::XServer(int width, int height, const std::filesystem::path& log, int depth) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  Process::Options o;
  // With -displayfd, Xvfb picks a free display number and writes it to that descriptor. keep_fd
  // lets the write end survive the child's closing loop.
  o.argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp",
            "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth)};
  o.env = {"PATH=/usr/bin:/bin"};
  o.err = log;
  o.out = log.string() + ".out";
  o.keep_fd = fds[1];
  process_ = std::make_unique<Process>(o);
  // The parent closes its own write end, so the read below sees EOF when Xvfb exits without
  // writing.
  close(fds[1]);
  // Xvfb writes the display number once it accepts connections; EOF means it gave up.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start; see " + log.string());
  display_ = ":" + number;
  // A test connection is opened until one succeeds, within WaitFor's default timeout.
  bool ok = WaitFor([&] {
    Display* d = XOpenDisplay(display_.c_str());
    if (d) XCloseDisplay(d);
    return d != nullptr;
  });
  if (!ok) throw std::runtime_error("Xvfb " + display_ + " accepts no connection");
}

XServer::~XServer() { Kill(SIGTERM); }

// It waits with the default timeout, then sends SIGKILL when the server has not ended.
void XServer::Kill(int sig) {
  process_->Signal(sig);
  if (!process_->Wait()) {
    process_->Signal(SIGKILL);
    process_->Wait();
  }
}

XConn::XConn(const std::string& display) {
  // The handler is process-wide and set before opening, so errors on every connection of this
  // process are ignored.
  XSetErrorHandler(IgnoreXErrors);
  dpy_ = XOpenDisplay(display.c_str());
  if (!dpy_) throw std::runtime_error("cannot open display " + display);
  // Every window there is and every window to come (CreateNotify), frames and their clients.
  ForEachWindow([&](Window w) { Listen(w); });
  XSync(dpy_, False);
}

void XConn::Listen(Window w) const {
  // SubstructureNotifyMask on each parent delivers CreateNotify for new children, which
  // HandleEvent then listens to in turn.
  XSelectInput(dpy_, w, StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask);
}

void XConn::HandleEvent(const XEvent& e) {
  if (e.type == CreateNotify) {
    Listen(e.xcreatewindow.window);
  } else if (damage_ && e.type == damage_event_ + XDamageNotify &&
             reinterpret_cast<const XDamageNotifyEvent&>(e).damage == damage_) {
    // With XDamageReportNonEmpty only one event comes until the damage is subtracted; clearing it
    // here lets the next drawing report again.
    XDamageSubtract(dpy_, damage_, 0, 0);
    ++damage_events_;
  } else if (e.type == ClientMessage && e.xclient.message_type == atom("WM_PROTOCOLS") &&
             static_cast<Atom>(e.xclient.data.l[0]) == atom("_NET_WM_PING")) {
    // A pong is the program's reply sent to the root window, which reaches this connection through
    // the SubstructureNotifyMask selected there.
    pongs_.push_back(e.xclient.data.l[1]);
  } else if (e.type == ClientMessage && e.xclient.format == 8 &&
             (e.xclient.message_type == atom("_NET_STARTUP_INFO_BEGIN") ||
              e.xclient.message_type == atom("_NET_STARTUP_INFO"))) {
    // A startup-notification message comes in pieces of 20 bytes from one sender's window,
    // the first marked BEGIN, the last ending with a NUL.
    std::string& text = startup_pieces_[e.xclient.window];
    // BEGIN restarts the text for that window. A piece with fewer than 20 non-NUL bytes ends the
    // message: 45 bytes arrive as 20, 20 and 5; exactly 40 arrive as 20, 20 and an empty piece.
    if (e.xclient.message_type == atom("_NET_STARTUP_INFO_BEGIN")) text.clear();
    const char* b = e.xclient.data.b;
    const size_t n = strnlen(b, 20);
    text.append(b, n);
    if (n < 20) {
      startup_messages_.push_back(text);
      startup_pieces_.erase(e.xclient.window);
    }
  }
}

// The damage object is created only once, and only when the server has the extension; otherwise
// damage_events_ never changes.
void XConn::WatchDamage() {
  int error_base = 0;
  if (!damage_ && XDamageQueryExtension(dpy_, &damage_event_, &error_base)) {
    // Any drawing on the screen, children included; one event until we subtract it. Made on
    // the first wait, so that a user of the bare connection sees no damage of ours before.
    damage_ = XDamageCreate(dpy_, root(), XDamageReportNonEmpty);
  }
}

// Pending events are handled before each check of the condition. The poll waits at most 100 ms, so
// conditions on state outside X, such as a process exiting, are rechecked at least that often.
bool XConn::WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  WatchDamage();
  for (;;) {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      HandleEvent(e);
    }
    if (cond()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    // The condition's own requests may have brought events in; look at those first.
    if (XPending(dpy_)) continue;
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 100)));
  }
}

bool XConn::Ping(Window program_window, std::chrono::milliseconds timeout) {
  // The program echoes the timestamp; ours count from 1, far below any server time.
  const long stamp = next_ping_++;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = program_window;
  e.xclient.message_type = atom("WM_PROTOCOLS");
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(atom("_NET_WM_PING"));
  e.xclient.data.l[1] = stamp;
  e.xclient.data.l[2] = static_cast<long>(program_window);
  // As a window manager sends it: to the client that created the window.
  XSendEvent(dpy_, program_window, False, NoEventMask, &e);
  XFlush(dpy_);
  return WaitUntil([&] { return std::find(pongs_.begin(), pongs_.end(), stamp) != pongs_.end(); }, timeout);
}

// After a Sync it pings until two answers in a row came with no drawing between them; any drawing
// resets the count. It gives false on timeout or when a ping goes unanswered.
bool XConn::Quiesce(Window program_window, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  WatchDamage();
  Sync();
  for (int clean = 0; clean < 2;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    const long drawn_before = damage_events_;
    if (left.count() <= 0 || !Ping(program_window, left)) return false;
    clean = damage_events_ == drawn_before ? clean + 1 : 0;
  }
  return true;
}

// The focus may also be one of Xlib's special values rather than a client window.
Window XConn::KeyboardFocus() const {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(dpy_, &w, &revert);
  return w;
}

Window XConn::ActiveWindow() const {
  auto a = Cardinals(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // Without a window manager setting the property, the result is 0.
  return a.empty() ? 0 : static_cast<Window>(a[0]);
}

XConn::~XConn() {
  if (dpy_) XCloseDisplay(dpy_);
}

Window XConn::root() const { return DefaultRootWindow(dpy_); }
int XConn::width() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
int XConn::height() const { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }
// XInternAtom with False creates the atom when it does not exist yet.
Atom XConn::atom(const char* name) const { return XInternAtom(dpy_, name, False); }

// A window without a class hint gives nullopt; a missing name or class becomes an empty string.
std::optional<std::pair<std::string, std::string>> XConn::WmClass(Window w) const {
  XClassHint hint{};
  if (!XGetClassHint(dpy_, w, &hint)) return std::nullopt;
  std::pair<std::string, std::string> r{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return r;
}

// The walk is depth first, each window before its children. A window that vanished fails
// XQueryTree and its subtree is skipped. The children are copied before XFree.
void XConn::ForEachWindow(const std::function<void(Window)>& visit) const {
  std::function<void(Window)> walk = [&](Window w) {
    visit(w);
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, w, &r, &parent, &children, &n)) return;
    std::vector<Window> kids(children, children + n);
    if (children) XFree(children);
    for (Window k : kids) walk(k);
  };
  walk(root());
}

// Only the class part of WM_CLASS is compared, not the instance name.
std::vector<Window> XConn::FindByClass(const std::string& class_name) const {
  std::vector<Window> found;
  ForEachWindow([&](Window w) {
    auto c = WmClass(w);
    if (c && c->second == class_name) found.push_back(w);
  });
  return found;
}

std::vector<Window> XConn::FindByClassAndPid(const std::string& class_name, pid_t pid) const {
  std::vector<Window> out;
  for (Window w : FindByClass(class_name)) {
    auto p = Cardinals(w, "_NET_WM_PID", XA_CARDINAL);
    if (!p.empty() && static_cast<pid_t>(p[0]) == pid) out.push_back(w);
  }
  return out;
}

std::vector<Window> XConn::FindByPid(pid_t pid) const {
  std::vector<Window> found;
  ForEachWindow([&](Window w) {
    auto p = Cardinals(w, "_NET_WM_PID", XA_CARDINAL);
    if (!p.empty() && static_cast<pid_t>(p[0]) == pid) found.push_back(w);
  });
  return found;
}

std::string XConn::Text(Window w, const char* property) const {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so up to 4 MiB is read; only 8-bit data is returned.
  if (XGetWindowProperty(dpy_, w, atom(property), 0, 1 << 20, False, AnyPropertyType, &type, &format, &n,
                         &after, &data) != Success)
    return {};
  std::string s;
  if (data && format == 8) s.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return s;
}

std::vector<unsigned long> XConn::Cardinals(Window w, const char* property, Atom req_type) const {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> v;
  // When the property has another type than req_type, no data comes back and the result is empty.
  if (XGetWindowProperty(dpy_, w, atom(property), 0, 1 << 22, False, req_type, &type, &format, &n, &after,
                         &data) != Success)
    return v;
  // Xlib hands 32-bit items back as longs.
  if (data && format == 32) {
    auto* p = reinterpret_cast<unsigned long*>(data);
    v.assign(p, p + n);
  }
  if (data) XFree(data);
  return v;
}

std::vector<Atom> XConn::Atoms(Window w, const char* property) const {
  auto c = Cardinals(w, property, XA_ATOM);
  return std::vector<Atom>(c.begin(), c.end());
}

bool XConn::HasAtom(Window w, const char* property, const char* value) const {
  Atom a = atom(value);
  for (Atom x : Atoms(w, property))
    if (x == a) return true;
  return false;
}

std::optional<Window> XConn::TransientFor(Window w) const {
  Window t = None;
  if (XGetTransientForHint(dpy_, w, &t) && t != None) return t;
  return std::nullopt;
}

bool XConn::Viewable(Window w) const {
  XWindowAttributes a;
  // IsViewable requires the window and all its ancestors to be mapped.
  return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
}

bool XConn::Exists(Window w) const {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy_, w, &a) != 0;
}

std::optional<std::pair<int, int>> XConn::RootPosition(Window w) const {
  int x, y;
  Window child;
  // The origin is the window's inside corner, past any border, translated to root coordinates.
  if (!XTranslateCoordinates(dpy_, w, root(), 0, 0, &x, &y, &child)) return std::nullopt;
  return std::make_pair(x, y);
}

std::optional<std::pair<int, int>> XConn::Size(Window w) const {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy_, w, &a)) return std::nullopt;
  return std::make_pair(a.width, a.height);
}

std::vector<uint32_t> XConn::Grab(int x, int y, int w, int h) const {
  std::vector<uint32_t> px;
  // XGetImage fails when the rectangle is not wholly on screen, which gives an empty vector. Each
  // pixel is masked to 24 bits.
  XImage* img = XGetImage(dpy_, root(), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!img) return px;
  px.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) px.push_back(static_cast<uint32_t>(XGetPixel(img, i, j)) & 0xFFFFFFu);
  XDestroyImage(img);
  return px;
}

void XConn::SetRootColour(uint32_t rgb) {
  // A TrueColor 24-bit screen: the pixel value is the colour.
  XSetWindowBackground(dpy_, root(), rgb);
  XClearWindow(dpy_, root());
  Sync();
}

void XConn::MoveTo(int x, int y) {
  // The motion is absolute on the default screen. The Sync below makes the server handle it before
  // returning.
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
  Sync();
}

void XConn::Button(unsigned button, bool press) {
  XTestFakeButtonEvent(dpy_, button, press ? True : False, CurrentTime);
  Sync();
}

void XConn::Key(const char* keysym_name, bool press) {
  KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym_name));
  // A keysym that the current keyboard map cannot type throws.
  if (!code) throw std::runtime_error(std::string("no keycode for ") + keysym_name);
  XTestFakeKeyEvent(dpy_, code, press ? True : False, CurrentTime);
  Sync();
}

// Keys go down in order and come up in reverse, e.g. {"Alt_L", "F4"}: Alt down, F4 down, F4 up,
// Alt up.
void XConn::Tap(const std::vector<const char*>& keysyms) {
  for (const char* k : keysyms) Key(k, true);
  for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) Key(*it, false);
}

void XConn::SendMessage(Window target, Window about, const char* type, std::vector<long> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = about;
  e.xclient.message_type = atom(type);
  e.xclient.format = 32;
  // At most five longs fit a client message; any more are dropped.
  for (size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
  // Requests to the root need the substructure masks for the window manager to receive them.
  long mask = target == root() ? (SubstructureRedirectMask | SubstructureNotifyMask) : NoEventMask;
  XSendEvent(dpy_, target, False, mask, &e);
  Sync();
}

void XConn::Sync() const { XSync(dpy_, False); }

Time XConn::ServerTime() {
  // An unmapped 1x1 input-only window. Appending zero bytes to its property still yields a
  // PropertyNotify carrying the server's time, and XWindowEvent blocks until it arrives.
  Window w = XCreateWindow(dpy_, root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
  XSelectInput(dpy_, w, PropertyChangeMask);
  XChangeProperty(dpy_, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e{};
  XWindowEvent(dpy_, w, PropertyChangeMask, &e);
  XDestroyWindow(dpy_, w);
  return e.xproperty.time;
}

std::string WmName(Wm wm) {
  switch (wm) {
    case Wm::kOpenbox: return "openbox";
    case Wm::kMetacity: return "metacity";
    case Wm::kMutter: return "mutter";
    case Wm::kKwin: return "kwin_x11";
    case Wm::kXfwm4: return "xfwm4";
    case Wm::kIcewm: return "icewm";
  }
  return "?";
}

namespace {

// openbox: no edge resistance, so that a drag lands exactly where the pointer went; Alt+F4
// closes as on any desktop; a click focuses and raises.
constexpr const char* kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
  <mouse><context name="Client">
    <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
  </context></mouse>
</openbox_config>
)";

// xfce4-panel: one panel along the top edge holding only the task list (no first-run dialog).
constexpr const char* kXfcePanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist"/>
  </property>
</channel>
)";

// icewm: the taskbar at the top with nothing but the task buttons.
constexpr const char* kIcewmPreferences = R"(TaskBarAtTop=1
ShowTaskBar=1
TaskBarShowStartMenu=0
TaskBarShowWindowListMenu=0
TaskBarShowWorkspaces=0
TaskBarShowClock=0
TaskBarShowAPMStatus=0
TaskBarShowMailboxStatus=0
TaskBarShowCPUStatus=0
TaskBarShowNetStatus=0
TaskBarShowMEMStatus=0
TaskBarShowTray=0
TaskBarShowShowDesktopButton=0
TaskBarShowCollapseButton=0
)";

void WriteFile(const std::filesystem::path& p, const char* text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

WindowManager::WindowManager(const std::string& display, const std::filesystem::path& home, XConn& x, Wm kind)
    : x_(x), kind_(kind) {
  // Every configuration file lives under the hermetic home passed in.
  const auto config = home / ".config";
  std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + home.string(),
                                  "XDG_CONFIG_HOME=" + config.string(),
                                  "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                  "XDG_CACHE_HOME=" + (home / ".cache").string(), "PATH=/usr/bin:/bin",
                                  "LANG=C.UTF-8",
                                  // GNOME's settings stay in memory; GTK starts no accessibility bus.
                                  "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
  std::vector<std::string> argv;
  switch (kind) {
    case Wm::kOpenbox:
      WriteFile(config / "openbox" / "rc.xml", kOpenboxConfig);
      argv = {"/usr/bin/openbox", "--sm-disable", "--config-file", (config / "openbox" / "rc.xml").string()};
      break;
    case Wm::kMetacity:
      argv = {"/usr/bin/metacity", "--sm-disable"};
      break;
    case Wm::kMutter:
      argv = {"/usr/bin/mutter", "--x11", "--sm-disable"};
      break;
    case Wm::kKwin:
      argv = {"/usr/bin/kwin_x11"};
      break;
    case Wm::kXfwm4:
      WriteFile(config / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", kXfcePanelConfig);
      argv = {"/usr/bin/xfwm4"};
      break;
    case Wm::kIcewm:
      WriteFile(home / ".icewm" / "preferences", kIcewmPreferences);
      argv = {"/usr/bin/icewm"};
      break;
  }
  // A missing binary throws before any process is started.
  if (!std::filesystem::exists(argv[0])) throw std::runtime_error(argv[0] + " is not installed");
  // Every window manager except openbox gets a session bus of its own; StartBus adds its address
  // to env before the manager starts.
  if (kind != Wm::kOpenbox) StartBus(home, env);

  Process::Options o;
  o.argv = argv;
  o.env = env;
  o.err = home / (WmName(kind) + ".log");
  o.out = home / (WmName(kind) + ".out");
  process_ = std::make_unique<Process>(o);
  WaitManaging(" (see " + o.err.string() + ")");
  if (kind == Wm::kXfwm4) StartTaskbar({"/usr/bin/xfce4-panel"}, env, home, "Xfce4-panel");
  if (kind == Wm::kIcewm) StartTaskbar({}, env, home, "TaskBar");

  // The probe is never mapped; Barrier asks the window manager for frame extents on it.
  probe_ = XCreateSimpleWindow(x.dpy(), x.root(), 0, 0, 8, 8, 0, 0, 0);
  XSelectInput(x.dpy(), probe_, PropertyChangeMask);
  x.Sync();
}

// A session bus of the window manager's own, at a socket under home.
void WindowManager::StartBus(const std::filesystem::path& home, std::vector<std::string>& env) {
  const auto run = home / "wm-run";
  std::filesystem::create_directories(run);
  // The folder also becomes XDG_RUNTIME_DIR, so it is made owner-only.
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  const auto socket = run / "bus";
  Process::Options o;
  o.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()};
  o.env = env;
  o.err = home / "dbus.log";
  bus_ = std::make_unique<Process>(o);
  // The wait ends when the socket shows up or the daemon exits; a timeout or an exit throws.
  if (!WaitFor([&] { return std::filesystem::exists(socket) || !bus_->Running(); }) || !bus_->Running())
    throw std::runtime_error("the session bus did not start (see " + o.err.string() + ")");
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string());
  env.push_back("XDG_RUNTIME_DIR=" + run.string());
}

void WindowManager::WaitManaging(const std::string& log) {
  XConn& x = x_;
  const std::string name = WmName(kind_);
  // The manager counts as announced once WM_S0 has an owner and the check window named on the root
  // names itself too. A manager that exits ends the wait early and then throws.
  bool announced = x.WaitUntil([&] {
    if (!process_->Running()) return true;
    if (XGetSelectionOwner(x.dpy(), x.atom("WM_S0")) == 0) return false;
    auto check = x.Cardinals(x.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty()) return false;
    auto self = x.Cardinals(check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return !self.empty() && self[0] == check[0];
  });
  if (!announced || !process_->Running()) throw std::runtime_error(name + " did not take over the display" + log);

  // Announced is not yet managing: map a window and wait until it is listed, then until it is
  // gone again, so that no test window meets a window manager still starting up.
  auto listed = [&](Window w) {
    auto list = x.Cardinals(x.root(), "_NET_CLIENT_LIST", XA_WINDOW);
    return std::find(list.begin(), list.end(), w) != list.end();
  };
  // A window manager may drop a map request that comes while it is still starting up (openbox
  // does: the window stays unmapped and unlisted), so the probe asks again, at most every
  // 100 ms, until it is managed.
  Window managed = XCreateSimpleWindow(x.dpy(), x.root(), 0, 0, 8, 8, 0, 0, 0);
  // Setting the time a second back makes the first check map the window at once.
  auto asked = Clock::now() - 1s;
  if (!x.WaitUntil([&] {
        if (listed(managed)) return true;
        if (Clock::now() - asked >= 100ms) {
          XMapWindow(x.dpy(), managed);
          x.Sync();
          asked = Clock::now();
        }
        return false;
      }))
    throw std::runtime_error(name + " does not manage windows" + log);
  // Destroying the window and waiting until it leaves the client list shows the manager also
  // handles unmanaging.
  XDestroyWindow(x.dpy(), managed);
  x.Sync();
  if (!x.WaitUntil([&] { return !listed(managed); })) throw std::runtime_error(name + " kept a destroyed window" + log);
}

// The taskbar shows once a window of its class, wider than it is tall, is viewable.
void WindowManager::StartTaskbar(std::vector<std::string> argv, const std::vector<std::string>& env,
                                 const std::filesystem::path& home, const char* wm_class) {
  // An empty argv means the taskbar comes with the window manager itself, so only the wait
  // follows.
  if (!argv.empty()) {
    Process::Options o;
    o.argv = std::move(argv);
    o.env = env;
    o.err = home / "panel.log";
    o.out = home / "panel.out";
    panel_ = std::make_unique<Process>(o);
  }
  const bool shown = x_.WaitUntil([&] {
    for (Window w : x_.FindByClass(wm_class)) {
      const auto size = x_.Size(w);
      // Only a bar more than four times wider than tall counts, e.g. 1280x32. The last match found
      // is kept.
      if (x_.Viewable(w) && size && size->first > 4 * size->second) taskbar_ = w;
    }
    // A panel that exited ends the wait early; taskbar_ is then 0 and the constructor throws.
    return taskbar_ != 0 || (panel_ && !panel_->Running());
  });
  if (!shown || !taskbar_) throw std::runtime_error(std::string("no ") + wm_class + " showed (see " + home.string() + ")");
}

bool WindowManager::Barrier(std::chrono::milliseconds timeout) {
  Display* d = x_.dpy();
  // Deleting the property first keeps a value from an earlier barrier from counting. The manager
  // answers by setting four cardinals, after handling everything sent before the request.
  XDeleteProperty(d, probe_, x_.atom("_NET_FRAME_EXTENTS"));
  x_.SendMessage(x_.root(), probe_, "_NET_REQUEST_FRAME_EXTENTS", {});
  return x_.WaitUntil([&] { return x_.Cardinals(probe_, "_NET_FRAME_EXTENTS").size() == 4; }, timeout);
}

// Each group gets SIGTERM, up to 5 s to end, then SIGKILL for anything left in it. The panel goes
// first, the bus last.
WindowManager::~WindowManager() {
  if (probe_) {
    XDestroyWindow(x_.dpy(), probe_);
    x_.Sync();
  }
  // Each with what it started in its process group (xfconfd, kwin's helpers), panel first.
  for (auto* p : {&panel_, &process_, &bus_}) {
    if (!*p) continue;
    const pid_t group = (*p)->pid();
    kill(-group, SIGTERM);
    (*p)->Wait(5s);
    kill(-group, SIGKILL);
    p->reset();
  }
}

bool DragPointer(XConn& x, WindowManager* wm, int sx, int sy, int dx, int dy,
                 const std::function<bool()>& arrived) {
  x.MoveTo(sx, sy);
  x.Button(1, true);
  // The barrier makes the window manager see the press before any motion. With ten steps, dx = 100
  // moves to +10, +20, … +100.
  bool through = !wm || wm->Barrier();
  for (int i = 1; i <= 10; ++i) x.MoveTo(sx + dx * i / 10, sy + dy * i / 10);
  bool ok = true;
  if (arrived) {
    auto nudged = Clock::now();
    ok = x.WaitUntil([&] {
      if (arrived()) return true;
      // Every 200 ms the pointer moves one pixel off and back, so a window still short of its
      // place gets fresh motion.
      if (Clock::now() - nudged >= 200ms) {
        x.MoveTo(sx + dx + 1, sy + dy);
        x.MoveTo(sx + dx, sy + dy);
        nudged = Clock::now();
      }
      return false;
    });
  }
  // The button is released even when the barrier or the arrival failed; the result is false in
  // either case.
  x.Button(1, false);
  return through && ok;
}

}  // namespace xh
