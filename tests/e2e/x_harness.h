// Real X servers, a real window manager and the launcher as child processes, and the few Xlib
// reads and XTest inputs that the end-to-end tests and the start-up benchmark make.
#pragma once

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xh {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long any wait may take before it counts as a failure. Waits end as soon as their condition
// holds, so this only bounds a failing test; it is generous because a loaded machine is slow.
inline constexpr std::chrono::milliseconds kDeadline = 30s;

// Checks cond every 10 ms until it holds or the timeout passes. For conditions that no X event
// tells of (files, processes); XConn::WaitUntil wakes on X events instead.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = kDeadline);

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A child process in its own process group. The destructor kills and reaps it if it still runs.
class Process {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // the whole environment, NAME=value
    std::filesystem::path cwd;     // empty: inherit
    std::filesystem::path out;     // stdout and stderr go to these files (empty: /dev/null)
    std::filesystem::path err;
    int keep_fd = -1;              // a descriptor the child inherits (Xvfb's -displayfd)
    // What descriptors 0, 1 and 2 are instead of the above: kClosed, or a descriptor of ours
    // that the child gets under that number (kDefault: as above).
    static constexpr int kDefault = -1, kClosed = -2;
    int stdio[3] = {kDefault, kDefault, kDefault};
  };
  explicit Process(const Options& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  // The raw wait status, once the process has ended within the timeout (woken by its end).
  std::optional<int> Wait(std::chrono::milliseconds timeout = kDeadline);
  void Signal(int sig);
  // Resource use of the ended process (wait4), valid after Wait returned a status.
  const struct rusage& usage() const { return usage_; }
  Clock::time_point started() const { return started_; }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;  // readable once the process has ended
  std::optional<int> status_;
  struct rusage usage_ {};
  Clock::time_point started_;
};

// Exit status text for failure messages: "exit 0", "signal 11".
std::string DescribeStatus(int status);

// CPU ticks (utime + stime), minor faults and voluntary context switches of a running process,
// and its state letter (R running, S sleeping, ...).
struct ProcStats {
  char state = '?';
  long long cpu_ticks = -1;
  long long minflt = -1;
  long long voluntary_switches = -1;
};
ProcStats ReadProcStats(pid_t pid);

// A file's whole text; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& p);

// The benches' figures: the median of some samples (0 for none), and the instruction total of a
// callgrind profile ("totals:" or, in older files, "summary:"; 0 when it cannot be read).
double Median(std::vector<double> v);
long long CallgrindTotal(const std::filesystem::path& file);

// Xvfb on a display number of its own choosing (-displayfd), stopped by its process id.
class XServer {
 public:
  XServer(int width, int height, const std::filesystem::path& log, int depth = 24);
  ~XServer();
  const std::string& display() const { return display_; }
  Process& process() { return *process_; }
  void Kill(int sig);

 private:
  std::unique_ptr<Process> process_;
  std::string display_;
};

// One Xlib connection with the property readers, the waits and the synthetic input the tests use.
// It listens to the structure and property changes of every window and to the screen's damage,
// so that WaitUntil wakes as soon as anything that a test looks at may have changed.
class XConn {
 public:
  explicit XConn(const std::string& display);
  ~XConn();
  XConn(const XConn&) = delete;
  XConn& operator=(const XConn&) = delete;

  Display* dpy() const { return dpy_; }
  Window root() const;
  int width() const;
  int height() const;
  Atom atom(const char* name) const;

  // Calls visit for the root and every window below it, parents before their children.
  void ForEachWindow(const std::function<void(Window)>& visit) const;
  // Every window below the root (frames included) whose WM_CLASS class is class_name.
  std::vector<Window> FindByClass(const std::string& class_name) const;
  std::vector<Window> FindByClassAndPid(const std::string& class_name, pid_t pid) const;
  // Every window whose _NET_WM_PID is pid (the program's top-level windows), in tree order.
  std::vector<Window> FindByPid(pid_t pid) const;
  std::optional<std::pair<std::string, std::string>> WmClass(Window w) const;  // name, class
  // A text property (UTF8_STRING or STRING), empty when absent.
  std::string Text(Window w, const char* property) const;
  std::vector<unsigned long> Cardinals(Window w, const char* property, Atom type = AnyPropertyType) const;
  std::vector<Atom> Atoms(Window w, const char* property) const;
  bool HasAtom(Window w, const char* property, const char* value) const;
  std::optional<Window> TransientFor(Window w) const;
  bool Viewable(Window w) const;
  bool Exists(Window w) const;
  // Top left of the window's client area in root coordinates, and its size.
  std::optional<std::pair<int, int>> RootPosition(Window w) const;
  std::optional<std::pair<int, int>> Size(Window w) const;
  // Screen pixels (0x00RRGGBB) of a root rectangle, row by row.
  std::vector<uint32_t> Grab(int x, int y, int w, int h) const;
  void SetRootColour(uint32_t rgb);

  // Synthetic input through XTest, each flushed and synced.
  void MoveTo(int x, int y);
  void Button(unsigned button, bool press);
  void Key(const char* keysym_name, bool press);
  void Tap(const std::vector<const char*>& keysyms);  // press in order, release in reverse
  void SendMessage(Window target, Window about, const char* type, std::vector<long> data);
  void Sync() const;

  // Waits until cond holds: checks it now, then again after each batch of X events (maps,
  // configures, property changes, damage), and every 100 ms for what no event tells of (a
  // process that ended). True as soon as it holds; false once the timeout has passed.
  bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = kDeadline);

  // The barrier a test puts after input whose effect (or lack of one) it wants to see: a
  // _NET_WM_PING sent to a top-level window of the program, which answers it in event order,
  // so that once the answer is back the program has handled every event sent before. False
  // when no answer came within the timeout.
  bool Ping(Window program_window, std::chrono::milliseconds timeout = kDeadline);

  // The barrier before looking at what must not change any more: pings the program until two
  // rounds in a row brought no drawing on the screen. A paint that was due when the program
  // answered one ping is drawn before it answers the next, and what its idle work invalidates
  // then, before the one after: two clean rounds leave nothing on its way. False on timeout.
  bool Quiesce(Window program_window, std::chrono::milliseconds timeout = kDeadline);

  // The server's time now, as a property change of a window of ours reports it.
  Time ServerTime();

  // The startup-notification messages ("remove: ID=...", ...) sent to the root since the
  // connection was made, each whole, in order.
  const std::vector<std::string>& StartupMessages() const { return startup_messages_; }

  // The window that has the keyboard focus (None, PointerRoot or a window).
  Window KeyboardFocus() const;
  // _NET_ACTIVE_WINDOW on the root, None when unset.
  Window ActiveWindow() const;

 private:
  void HandleEvent(const XEvent& e);
  void Listen(Window w) const;
  void WatchDamage();

  Display* dpy_ = nullptr;
  int damage_event_ = 0;
  unsigned long damage_ = 0;
  long damage_events_ = 0;  // drawings seen on the screen
  long next_ping_ = 1;
  std::vector<long> pongs_;
  std::map<Window, std::string> startup_pieces_;
  std::vector<std::string> startup_messages_;
};

// The window managers of the desktops people use, as Debian ships them.
enum class Wm {
  kOpenbox,   // with a small configuration of ours (no edge resistance, Alt+F4, click to focus)
  kMetacity,  // GNOME Flashback's
  kMutter,    // GNOME's, as an X11 window manager and compositor
  kKwin,      // KDE Plasma's kwin_x11, compositing where it can
  kXfwm4,     // Xfce's, with xfce4-panel and its task list at the top of the screen
  kIcewm,     // with its own taskbar at the top of the screen
};
std::string WmName(Wm wm);

// A window manager on the display, in a session of its own (a D-Bus session bus for the ones
// that look for one, settings kept in memory or under home); ready once it owns WM_S0,
// announces itself and has managed a window of ours (it lists it in _NET_CLIENT_LIST and drops
// it when it goes), and its taskbar, if it has one, shows. Throws with the reason (and the log)
// when it cannot start. Stopped by process id, panel and bus with it.
class WindowManager {
 public:
  WindowManager(const std::string& display, const std::filesystem::path& home, XConn& x, Wm kind = Wm::kOpenbox);
  ~WindowManager();

  Wm kind() const { return kind_; }

  // The taskbar on which the program's entry shows (xfce4-panel's task list, icewm's taskbar),
  // None when this desktop has none. Entries start at its left end.
  Window Taskbar() const { return taskbar_; }

  // Returns once the window manager has handled every request sent to it before the call: it
  // answers a _NET_REQUEST_FRAME_EXTENTS in order with its other work. Put after XConn::Ping
  // when the program's answer to input goes through the window manager (a move, a focus change).
  //
  // Put it after a press on a program's window too, before a burst of more input: openbox's
  // click-to-focus grab freezes the pointer until openbox has handled the press and replayed it
  // to the program, and what XTest sends meanwhile queues in the server behind it. A burst
  // queued there can be lost: with xtrace on openbox's connection, the second press and
  // release of a fast double click reached neither openbox nor the program, and the pointer
  // was not frozen afterwards. The server drops them, not the program: two bare clients, one
  // with a synchronous passive grab that replays each press 2 ms later and one counting what
  // its window gets, lose a third of 300 clicks sent 1 ms apart (none when the replay is
  // immediate). Under openbox 1,000 such clicks on a button open about 950 times, with or
  // without the program's own pointer grab; xev loses them too once the machine is busy. No
  // hand is that fast; once openbox has answered, the press has gone through.
  bool Barrier(std::chrono::milliseconds timeout = kDeadline);

 private:
  void StartBus(const std::filesystem::path& home, std::vector<std::string>& env);
  void WaitManaging(const std::string& log);
  void StartTaskbar(std::vector<std::string> argv, const std::vector<std::string>& env,
                    const std::filesystem::path& home, const char* wm_class);

  XConn& x_;
  Wm kind_;
  std::unique_ptr<Process> bus_, process_, panel_;
  Window probe_ = 0;  // an unmapped window of ours that the barrier asks about
  Window taskbar_ = 0;
};

// A drag with the left button: press at the root point (sx, sy), move by (dx, dy) in ten steps,
// and release once arrived() holds (at once when it is empty). Under a window manager the
// burst of motion waits until it has let the press through (see Barrier). A move loop that
// starts after the last motion has not seen it: a nudge (away and back, at most every 200 ms)
// gives it one. False when arrived() never held within the deadline.
bool DragPointer(XConn& x, WindowManager* wm, int sx, int sy, int dx, int dy,
                 const std::function<bool()>& arrived = {});

}  // namespace xh
