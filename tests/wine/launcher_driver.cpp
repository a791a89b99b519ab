// End-to-end tests of the Windows launcher, run from the Windows side under Wine.
//
//   launcher_driver test <launcher.exe> <work dir> <stubs dir> <amd64|x86> [--art file.rgba] [case ...]
//     Starts the launcher once per case and checks it through user32 from outside: window classes,
//     texts, owner, placement, the pixels of the first paint, dragging, focus and keys, clicks, the
//     driver installer it starts (the stand-ins in <stubs dir> leave a marker), and the start-up
//     error box of a copy whose artwork is corrupt. <amd64|x86> names the installer the driver button
//     must start on this Windows. The art file is the artwork's 546x319 RGBA bytes; without it the
//     pixel case is skipped. Prints one line per case and "N passed, N failed, N skipped".
//
//   launcher_driver paint-time <runs> <reference.exe> <launcher.exe> <work dir>
//     Times CreateProcess -> first complete paint of both programs, interleaved, and prints the
//     medians and their ratio.
//
// Every wait polls a condition until a deadline; nothing sleeps for a fixed time.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <ole2.h>
#include <oleacc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kArtW = 546, kArtH = 319;
constexpr DWORD kDeadlineMs = 20000;

struct Failure {
  std::string what;
};

std::string Format(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

#define CHECK(cond, ...)                                                      \
  do {                                                                        \
    if (!(cond)) throw Failure{Format("line %d: ", __LINE__) + Format(__VA_ARGS__)}; \
  } while (0)

// Polls cond every millisecond or so until it holds or ms have passed.
bool WaitFor(const std::function<bool()>& cond, DWORD ms = kDeadlineMs) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    if (cond()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(1);
  }
}

std::string ClassOf(HWND h) {
  char buf[256] = "";
  GetClassNameA(h, buf, sizeof buf);
  return buf;
}

std::string TextOf(HWND h) {
  char buf[1024] = "";
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

std::string Base(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// The top-level window of process pid with the given class (and title, when not null).
HWND FindProcessWindow(DWORD pid, const char* cls, const char* title) {
  struct Search {
    DWORD pid;
    const char* cls;
    const char* title;
    HWND found;
  } s{pid, cls, title, nullptr};
  EnumWindows(
      [](HWND h, LPARAM p) CALLBACK -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (owner != s->pid) return TRUE;
        if (s->cls && ClassOf(h) != s->cls) return TRUE;
        if (s->title && TextOf(h) != s->title) return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::vector<HWND> VisibleTopLevels() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND h, LPARAM p) CALLBACK -> BOOL {
        if (IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM p) CALLBACK -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// The window's rectangle relative to its parent's client area.
RECT ChildRect(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A window counts as painted when it and its visible children are shown with nothing left to
// update, and the owning thread has answered a message sent after that (so a paint that had
// begun, and validated its region, has ended).
bool Painted(HWND top) {
  auto settled = [top] {
    if (!IsWindowVisible(top) || GetUpdateRect(top, nullptr, FALSE)) return false;
    for (HWND c : Children(top))
      if (IsWindowVisible(c) && GetUpdateRect(c, nullptr, FALSE)) return false;
    return true;
  };
  if (!settled()) return false;
  DWORD_PTR ignored;
  if (!SendMessageTimeoutA(top, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored)) return false;
  return settled();
}

// ---- input -------------------------------------------------------------------------------------

void SendOne(INPUT in) { SendInput(1, &in, sizeof in); }

void Key(WORD vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendOne(in);
}

void Tap(WORD vk, WORD modifier = 0) {
  if (modifier) Key(modifier, true);
  Key(vk, true);
  Key(vk, false);
  if (modifier) Key(modifier, false);
}

// Moves the pointer to screen point (x, y) and waits until the system has it there.
void MoveTo(int x, int y) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Absolute coordinates are scaled by 65536 / screen size; round up so they scale back exactly.
  in.mi.dx = static_cast<LONG>((static_cast<long long>(x) * 65536 + w - 1) / w);
  in.mi.dy = static_cast<LONG>((static_cast<long long>(y) * 65536 + h - 1) / h);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendOne(in);
  POINT p{};
  CHECK(WaitFor([&] { return GetCursorPos(&p) && p.x == x && p.y == y; }), "pointer stays at %ld,%ld, not %d,%d",
        p.x, p.y, x, y);
}

void Button(bool down) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  SendOne(in);
}

POINT Centre(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void Click(HWND h) {
  const POINT c = Centre(h);
  MoveTo(c.x, c.y);
  Button(true);
  Button(false);
}

// ---- the launcher under test -------------------------------------------------------------------

struct Options {
  std::string launcher, work, stubs, installer;
  std::vector<unsigned char> art;
};

// A started process, ended on destruction if it still runs: first asked to close its window,
// then terminated.
struct Process {
  PROCESS_INFORMATION pi{};
  HWND window = nullptr;
  Process(const std::string& exe, const std::string& cwd) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = "\"" + exe + "\"";
    CHECK(CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &si, &pi),
          "cannot start %s (error %lu)", exe.c_str(), GetLastError());
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
      if (window) PostMessageA(window, WM_CLOSE, 0, 0);
      if (!window || WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
      WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

// One running launcher, with its window and buttons found.
class Launcher {
 public:
  Launcher(const std::string& exe, const std::string& cwd, bool expect_window = true) : p_(exe, cwd) {
    if (!expect_window) return;
    CHECK(WaitFor([&] {
            form = FindProcessWindow(p_.pi.dwProcessId, "TForm1", "Setup");
            return form != nullptr || WaitForSingleObject(p_.pi.hProcess, 0) == WAIT_OBJECT_0;
          }),
          "no window of class TForm1 titled \"Setup\" appeared");
    CHECK(form, "the launcher ended (exit code %lu) before showing its window", ExitCode());
    p_.window = form;
    CHECK(WaitFor([&] { return Painted(form); }), "the window was not shown and painted");
    tid = GetWindowThreadProcessId(form, nullptr);
    for (HWND c : Children(form)) {
      if (!IsWindowVisible(c)) continue;
      const RECT r = ChildRect(c);
      if (r.left == 440 && r.top == 256) close = c;
      if (r.left == 328 && r.top == 168) driver = c;
    }
    CHECK(close && driver, "the visible buttons are not at (440,256) and (328,168)");
  }
  bool Running() const { return WaitForSingleObject(p_.pi.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD Pid() const { return p_.pi.dwProcessId; }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(p_.pi.hProcess, &code);
    return code;
  }
  DWORD WaitExit(const char* after) const {
    CHECK(WaitForSingleObject(p_.pi.hProcess, kDeadlineMs) == WAIT_OBJECT_0, "the launcher did not end after %s (%s)",
          after, Describe().c_str());
    return ExitCode();
  }
  HWND Focus() const {
    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    return GetGUIThreadInfo(tid, &gti) ? gti.hwndFocus : nullptr;
  }
  // What a failure report needs to know of the desktop: where the input went.
  std::string Describe() const {
    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    GetGUIThreadInfo(tid, &gti);
    POINT p{};
    GetCursorPos(&p);
    auto name = [&](HWND h) {
      if (!h) return std::string("none");
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      return Format("%s \"%s\" %s", ClassOf(h).c_str(), TextOf(h).c_str(),
                    pid == Pid() ? Name(h) : Format("of process %lu", pid).c_str());
    };
    std::string s = Format("foreground %s; focus %s, active %s, capture %s; pointer at %ld,%ld over %s; shown:",
                           name(GetForegroundWindow()).c_str(), name(gti.hwndFocus).c_str(),
                           name(gti.hwndActive).c_str(), name(gti.hwndCapture).c_str(), p.x, p.y,
                           name(WindowFromPoint(p)).c_str());
    for (HWND h : VisibleTopLevels()) s += " [" + name(h) + "]";
    return s;
  }
  const char* Name(HWND h) const {
    return h == close ? "Close" : h == driver ? "Install USB Driver" : h == form ? "the main window" : "another window";
  }
  void ExpectFocus(HWND want, const char* after) const {
    HWND got = nullptr;
    CHECK(WaitFor([&] { return (got = Focus()) == want; }), "after %s the focus is on %s, not on %s", after,
          Name(got), Name(want));
  }
  // Makes sure that the input sent so far has been handled: Tab moves the focus to the other
  // button, which happens only after every earlier key and click.
  void Barrier() const {
    HWND from = Focus();
    CHECK(from == close || from == driver, "the focus is on neither button");
    Tap(VK_TAB);
    ExpectFocus(from == close ? driver : close, "Tab");
  }

  HWND form = nullptr, close = nullptr, driver = nullptr;
  DWORD tid = 0;

 private:
  // The pointer rests in the screen's corner, away from where the window maps. A window that
  // maps under the pointer is told so by an X event with the pointer's position then; Wine may
  // turn that event into a pointer move only after a test has moved the pointer on (its
  // SendInput warps the pointer on another X connection), and so put the pointer back where it
  // was between a press and its release.
  struct ParkedPointer {
    ParkedPointer() { MoveTo(0, 0); }
  } parked_;
  Process p_;
};

std::string Medium(const Options& o, bool with_drivers) {
  const std::string dir = o.work + (with_drivers ? "\\medium" : "\\medium-without-drivers");
  CreateDirectoryA(dir.c_str(), nullptr);
  if (with_drivers) {
    CreateDirectoryA((dir + "\\Drivers").c_str(), nullptr);
    for (const char* name : {"Velor_amd64.exe", "Velor_x86.exe"}) {
      const std::string to = dir + "\\Drivers\\" + name;
      CHECK(CopyFileA((o.stubs + "\\" + name).c_str(), to.c_str(), FALSE), "cannot copy %s", name);
    }
  }
  return dir;
}

// The markers that starts of Drivers\Velor_<arch>.exe have left, one per start.
std::vector<std::string> Markers(const std::string& medium, const std::string& arch) {
  const std::string dir = medium + "\\Drivers\\";
  std::vector<std::string> found;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "Velor_" + arch + ".exe.*.ran").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return found;
  do found.push_back(dir + fd.cFileName);
  while (FindNextFileA(h, &fd));
  FindClose(h);
  return found;
}

void ClearMarkers(const std::string& medium) {
  for (const char* arch : {"amd64", "x86"})
    for (const std::string& m : Markers(medium, arch)) DeleteFileA(m.c_str());
}

std::string ReadFile(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// ---- cases -------------------------------------------------------------------------------------

void WindowsAndOwner(const Options& o) {
  Launcher l(o.launcher, Medium(o, true));
  const LONG style = GetWindowLongA(l.form, GWL_STYLE), ex = GetWindowLongA(l.form, GWL_EXSTYLE);
  CHECK((style & ~WS_VISIBLE) == static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
        "main window style %08lx", style);
  CHECK(ex == WS_EX_CONTROLPARENT, "main window extended style %08lx", ex);
  // Wine answers neither the class's icon and brush nor WM_GETICON for another process's window,
  // so the icons and the missing background brush are left to the tests on the Linux build.
  CHECK(GetClassLongA(l.form, GCL_STYLE) & CS_DBLCLKS, "the main window's class takes no double-clicks");
  RECT client;
  GetClientRect(l.form, &client);
  CHECK(client.right == kArtW && client.bottom == kArtH, "client area %ldx%ld", client.right, client.bottom);

  // The owner stands for the program on the taskbar; the main window has no button of its own.
  HWND owner = GetWindow(l.form, GW_OWNER);
  CHECK(owner, "the main window has no owner");
  CHECK(ClassOf(owner) == "TApplication" && TextOf(owner) == "VELOR", "owner is class \"%s\" text \"%s\"",
        ClassOf(owner).c_str(), TextOf(owner).c_str());
  CHECK(GetWindow(owner, GW_OWNER) == nullptr, "the application window has an owner");
  CHECK(GetWindowLongA(owner, GWL_STYLE) == static_cast<LONG>(0x84CA0000 | WS_VISIBLE),
        "application window style %08lx", GetWindowLongA(owner, GWL_STYLE));
  RECT r;
  GetWindowRect(owner, &r);
  const int cx = GetSystemMetrics(SM_CXSCREEN) / 2, cy = GetSystemMetrics(SM_CYSCREEN) / 2;
  CHECK(r.left == cx && r.top == cy && r.right == cx && r.bottom == cy,
        "application window at (%ld,%ld)-(%ld,%ld), not 0x0 at the centre", r.left, r.top, r.right, r.bottom);
  CHECK(!(ex & WS_EX_APPWINDOW), "the main window asks for a taskbar button of its own");

  // Only the two shipped buttons show; the others stay hidden.
  int visible = 0;
  for (HWND c : Children(l.form)) visible += IsWindowVisible(c) ? 1 : 0;
  CHECK(visible == 2, "%d visible child windows", visible);
  for (HWND b : {l.close, l.driver}) {
    const RECT br = ChildRect(b);
    const int w = br.right - br.left, h = br.bottom - br.top;
    CHECK(h == 25 && w == (b == l.close ? 81 : 193), "%s is %dx%d", l.Name(b), w, h);
    CHECK(GetParent(b) == l.form, "%s is not a child of the main window", l.Name(b));
  }
}

void Placement(const Options& o) {
  struct Screen {
    int w, h, x, y;
  };
  static const Screen kScreens[] = {{1920, 1080, 687, 380}, {1280, 1024, 367, 352}};
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  const Screen* s = nullptr;
  for (const Screen& c : kScreens)
    if (c.w == w && c.h == h) s = &c;
  CHECK(s, "no expected placement for a %dx%d screen", w, h);
  Launcher l(o.launcher, Medium(o, true));
  RECT r;
  GetWindowRect(l.form, &r);
  CHECK(r.left == s->x && r.top == s->y && r.right - r.left == kArtW && r.bottom - r.top == kArtH,
        "on %dx%d the window is at (%ld,%ld) %ldx%ld, not (%d,%d) %dx%d", w, h, r.left, r.top, r.right - r.left,
        r.bottom - r.top, s->x, s->y, kArtW, kArtH);
}

// Reads the screen's pixels under r as 32-bit BGRX rows.
std::vector<unsigned char> Grab(const RECT& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  const BOOL ok = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  std::vector<unsigned char> out;
  if (ok) out.assign(static_cast<unsigned char*>(bits), static_cast<unsigned char*>(bits) + 4 * w * h);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}

// A new window's surface is black under Wine, so the first paint must leave exactly the
// artwork blended once over black: (colour * alpha + 127) / 255 per channel.
void BlendOverBlack(const Options& o) {
  Launcher l(o.launcher, Medium(o, true));
  RECT r;
  GetWindowRect(l.form, &r);
  const RECT buttons[] = {ChildRect(l.close), ChildRect(l.driver)};
  auto skip = [&](int x, int y) {
    for (const RECT& br : buttons)
      if (x >= br.left && x < br.right && y >= br.top && y < br.bottom) return true;
    return x >= 108 && x < 340 && y >= 276 && y < 298;  // the copyright line, whatever the font
  };
  int checked = 0, wrong = 0;
  std::string first;
  auto compare = [&] {
    const std::vector<unsigned char> px = Grab(r);
    CHECK(!px.empty(), "cannot read the screen");
    checked = wrong = 0;
    for (int y = 0; y < kArtH; ++y)
      for (int x = 0; x < kArtW; ++x) {
        if (skip(x, y)) continue;
        const unsigned char* s = &o.art[4 * (y * kArtW + x)];
        const unsigned char* d = &px[4 * (y * kArtW + x)];
        ++checked;
        for (int c = 0; c < 3; ++c) {
          const int want = (s[c] * s[3] + 127) / 255, got = d[2 - c];
          if (std::abs(want - got) > 1) {
            if (wrong++ == 0)
              first = Format("(%d,%d) channel %d is %d, not %d (colour %d alpha %d)", x, y, c, got, want, s[c], s[3]);
            break;
          }
        }
      }
    return wrong == 0;
  };
  // A painted window reaches the screen when Wine flushes its surface to the X server, a moment
  // after the paint: wait for the picture, then make sure that it stays once the program has
  // handled everything sent to it so far (a second blend would darken it).
  const bool shown = WaitFor(compare);
  CHECK(checked > 150000, "only %d pixels compared", checked);
  CHECK(shown, "%d of %d pixels differ from the artwork blended once over black; first: %s", wrong, checked,
        first.c_str());
  CHECK(Painted(l.form) && compare(), "after a round trip %d of %d pixels differ from the artwork blended once; first: %s",
        wrong, checked, first.c_str());
}

// Dragging by any point that is not a visible button moves the window with the pointer; a press on a
// visible button that is dragged off it neither moves the window nor clicks.
void Drag(const Options& o) {
  const std::string medium = Medium(o, true);
  ClearMarkers(medium);
  Launcher l(o.launcher, medium);
  struct Grip {
    const char* where;
    int x, y;  // in the window
    bool moves;
  };
  static const Grip kGrips[] = {
      {"the artwork", 40, 40, true},
      {"the copyright line", 150, 286, true},
      {"the place of a hidden button", 400, 130, true},
      {"the place of the other hidden button", 340, 225, true},
      {"the Install USB Driver button", 340, 180, false},
  };
  int dx = 60;
  for (const Grip& g : kGrips) {
    RECT before;
    GetWindowRect(l.form, &before);
    const int x = before.left + g.x, y = before.top + g.y;
    MoveTo(x, y);
    Button(true);
    // The move loop takes its starting point when it starts, so the pointer waits for it; a press
    // on a button captures the mouse instead.
    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    CHECK(WaitFor([&] {
            return GetGUIThreadInfo(l.tid, &gti) &&
                   (g.moves ? (gti.flags & GUI_INMOVESIZE) != 0 : gti.hwndCapture == l.driver);
          }),
          "a press on %s started %s", g.where, g.moves ? "no move" : "no capture by the button");
    // One move only: Wine echoes every pointer warp back through the X server, and a late echo of
    // an intermediate point could move the window back.
    const LONG want_x = before.left + (g.moves ? dx : 0), want_y = before.top + (g.moves ? dx / 2 : 0);
    MoveTo(x + dx, y + dx / 2);
    RECT after;
    if (g.moves)
      CHECK(WaitFor([&] { return GetWindowRect(l.form, &after) && after.left == want_x && after.top == want_y; }),
            "a drag from %s left the window at (%ld,%ld), not (%ld,%ld)", g.where, after.left, after.top, want_x,
            want_y);
    Button(false);
    CHECK(WaitFor([&] { return GetGUIThreadInfo(l.tid, &gti) && !(gti.flags & GUI_INMOVESIZE) && !gti.hwndCapture; }),
          "the press on %s did not end", g.where);
    l.Barrier();
    GetWindowRect(l.form, &after);
    CHECK(after.left == want_x && after.top == want_y, "after a drag from %s the window is at (%ld,%ld), not (%ld,%ld)",
          g.where, after.left, after.top, want_x, want_y);
    dx = -dx;  // back and forth, so the window stays on the screen
  }
  CHECK(Markers(medium, "amd64").empty() && Markers(medium, "x86").empty(),
        "a press dragged off the driver button clicked it");
}

void FocusAndKeys(const Options& o) {
  Launcher l(o.launcher, Medium(o, true));
  l.ExpectFocus(l.close, "start-up");
  struct Step {
    WORD vk, modifier;
    bool to_driver;
  };
  static const Step kSteps[] = {
      {VK_TAB, 0, true},       {VK_TAB, 0, false},  {VK_TAB, VK_SHIFT, true}, {VK_TAB, VK_SHIFT, false},
      {VK_RIGHT, 0, true},     {VK_DOWN, 0, false}, {VK_LEFT, 0, true},       {VK_UP, 0, false},
  };
  for (const Step& s : kSteps) {
    Tap(s.vk, s.modifier);
    l.ExpectFocus(s.to_driver ? l.driver : l.close,
                  Format("key %#x%s", s.vk, s.modifier ? " with Shift" : "").c_str());
  }
  // Escape does nothing on either button: no cancel button, nothing closes.
  for (int i = 0; i < 2; ++i) {
    Tap(VK_ESCAPE);
    l.Barrier();
    CHECK(l.Running() && IsWindowVisible(l.form), "Escape closed the window");
  }
}

// Each way of pressing "Close", and of closing the window otherwise, ends the program with exit
// code 0.
void Closing(const Options& o) {
  struct Way {
    const char* name;
    std::function<void(Launcher&)> press;
  };
  const Way kWays[] = {
      {"Enter at start-up", [](Launcher&) { Tap(VK_RETURN); }},
      {"Space at start-up",
       [](Launcher& l) {
         Key(VK_SPACE, true);
         // Held down, Space only shows the press; the click comes with the release.
         DWORD_PTR ignored;
         SendMessageTimeoutA(l.form, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
         l.ExpectFocus(l.close, "Space down");
         CHECK(l.Running(), "Space closed the window before it was released");
         Key(VK_SPACE, false);
       }},
      {"a mouse click", [](Launcher& l) { Click(l.close); }},
      {"Alt+F4", [](Launcher&) { Tap(VK_F4, VK_MENU); }},
      {"WM_CLOSE", [](Launcher& l) { PostMessageA(l.form, WM_CLOSE, 0, 0); }},
  };
  for (const Way& w : kWays) {
    Launcher l(o.launcher, Medium(o, true));
    w.press(l);
    const DWORD code = l.WaitExit(w.name);
    CHECK(code == 0, "after %s the exit code is %lu", w.name, code);
  }
}

// Each press of "Install USB Driver" starts the installer for this Windows once; the window stays.
void DriverButton(const Options& o) {
  const std::string medium = Medium(o, true);
  const std::string other = o.installer == "amd64" ? "x86" : "amd64";
  ClearMarkers(medium);
  Launcher l(o.launcher, medium);
  struct Press {
    const char* name;
    size_t starts;
    std::function<void()> press;
  };
  const Press kPresses[] = {
      {"a click", 1, [&] { Click(l.driver); }},
      {"Enter on the focused button", 1, [] { Tap(VK_RETURN); }},  // the click left the focus there
      {"Space on the focused button", 1, [] { Tap(VK_SPACE); }},
      {"Enter held through two repeats", 3, [] {  // a repeat is one more key-down
         for (int i = 0; i < 3; ++i) Key(VK_RETURN, true);
         Key(VK_RETURN, false);
       }},
      {"a double-click", 2, [&] {  // the second press arrives as a double-click and clicks again
         Click(l.driver);
         Button(true);
         Button(false);
       }},
  };
  size_t starts = 0;
  for (const Press& p : kPresses) {
    p.press();
    starts += p.starts;
    std::vector<std::string> found;
    CHECK(WaitFor([&] { return (found = Markers(medium, o.installer)).size() >= starts; }),
          "after %s Velor_%s.exe has started %zu times, not %zu (%s)", p.name, o.installer.c_str(), found.size(),
          starts, l.Describe().c_str());
    l.ExpectFocus(l.driver, p.name);
    CHECK(l.Running() && IsWindowVisible(l.form), "the window did not stay open after %s", p.name);
    for (const std::string& m : found) {
      // The stand-in may still hold the marker it has just renamed, and opening it then fails.
      std::string bits;
      WaitFor([&] { return !(bits = ReadFile(m)).empty(); });
      CHECK(bits == (o.installer == "amd64" ? "64-bit\n" : "32-bit\n"), "the installer ran as \"%s\"", bits.c_str());
    }
  }
  // Tab goes through the loop after every press was handled; then count the starts.
  l.Barrier();
  const size_t n = Markers(medium, o.installer).size();
  CHECK(n == starts, "%zu clicks started Velor_%s.exe %zu times", starts, o.installer.c_str(), n);
  CHECK(Markers(medium, other).empty(), "Velor_%s.exe was started too", other.c_str());
}

// What a screen reader sees through Active Accessibility: the main window's client object "Setup"
// with the two visible buttons and the copyright line in the form's order, the focused button,
// and the buttons' default action "click", which does what a click does.
void Accessibility(const Options& o) {
  const std::string medium = Medium(o, true);
  ClearMarkers(medium);
  Launcher l(o.launcher, medium);
  CHECK(SUCCEEDED(CoInitialize(nullptr)), "CoInitialize failed");
  struct Uninit {
    ~Uninit() { CoUninitialize(); }
  } uninit;
  // IID_IAccessible, spelt out: the import library's symbol of that name is a thunk, not the GUID.
  static const GUID kIidAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  auto object = [&](HWND h, const char* what) {
    IAccessible* a = nullptr;
    const HRESULT hr = AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT), kIidAccessible,
                                                  reinterpret_cast<void**>(&a));
    CHECK(SUCCEEDED(hr) && a, "no IAccessible for %s (%#lx)", what, static_cast<unsigned long>(hr));
    return a;
  };
  auto child = [](LONG id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
  };
  // A text property: get is one of IAccessible's BSTR getters, called for the child id.
  using Getter = HRESULT (STDMETHODCALLTYPE IAccessible::*)(VARIANT, BSTR*);
  auto text = [&](IAccessible* a, Getter get, LONG id) {
    BSTR b = nullptr;
    const HRESULT hr = (a->*get)(child(id), &b);
    std::wstring s = SUCCEEDED(hr) && b ? std::wstring(b) : std::wstring(L"(none)");
    if (b) SysFreeString(b);
    return s;
  };
  auto narrow = [](const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
  };
  const std::wstring kClose = L"\u5173\u95ED / Close";
  const std::wstring kDriver = L"\u5B89\u88C5USB\u9A71\u52A8 / Install USB Driver";
  const std::wstring kCopyright = L"Copyright (C) 2024 VELOR Electronics";

  IAccessible* frame = object(l.form, "the main window");
  const std::wstring frame_name = text(frame, &IAccessible::get_accName, CHILDID_SELF);
  CHECK(frame_name == L"Setup", "the window's object is named \"%s\"", narrow(frame_name).c_str());
  LONG count = 0;
  CHECK(SUCCEEDED(frame->get_accChildCount(&count)) && count == 3, "the window's object has %ld children, not 3", count);
  struct Want {
    const std::wstring* name;
    LONG role;
  };
  const Want wants[] = {{&kClose, ROLE_SYSTEM_PUSHBUTTON}, {&kCopyright, ROLE_SYSTEM_STATICTEXT}, {&kDriver, ROLE_SYSTEM_PUSHBUTTON}};
  for (LONG i = 1; i <= 3; ++i) {
    const std::wstring name = text(frame, &IAccessible::get_accName, i);
    VARIANT role;
    VariantInit(&role);
    CHECK(SUCCEEDED(frame->get_accRole(child(i), &role)) && role.vt == VT_I4 && role.lVal == wants[i - 1].role,
          "child %ld has role %ld", i, role.lVal);
    CHECK(name == *wants[i - 1].name, "child %ld is named \"%s\"", i, narrow(name).c_str());
  }
  frame->Release();

  struct Button {
    HWND h;
    const std::wstring* name;
    bool focused;
  };
  for (const Button& w : {Button{l.close, &kClose, true}, Button{l.driver, &kDriver, false}}) {
    IAccessible* a = object(w.h, narrow(*w.name).c_str());
    const std::wstring name = text(a, &IAccessible::get_accName, CHILDID_SELF);
    CHECK(name == *w.name, "a button is named \"%s\"", narrow(name).c_str());
    const std::wstring action = text(a, &IAccessible::get_accDefaultAction, CHILDID_SELF);
    CHECK(action == L"click", "%s: default action \"%s\"", narrow(name).c_str(), narrow(action).c_str());
    VARIANT state;
    VariantInit(&state);
    CHECK(SUCCEEDED(a->get_accState(child(CHILDID_SELF), &state)) && state.vt == VT_I4, "no state");
    CHECK((state.lVal & STATE_SYSTEM_FOCUSABLE) != 0, "%s is not focusable", narrow(name).c_str());
    CHECK(((state.lVal & STATE_SYSTEM_FOCUSED) != 0) == w.focused, "%s: focused is %d", narrow(name).c_str(), !w.focused);
    LONG x = 0, y = 0, cx = 0, cy = 0;
    RECT r{};
    GetWindowRect(w.h, &r);
    CHECK(SUCCEEDED(a->accLocation(&x, &y, &cx, &cy, child(CHILDID_SELF))) && x == r.left && y == r.top &&
              cx == r.right - r.left && cy == r.bottom - r.top,
          "%s is at %ld,%ld %ldx%ld", narrow(name).c_str(), x, y, cx, cy);
    a->Release();
  }

  // The driver button's action starts the installer once; the window stays.
  IAccessible* driver = object(l.driver, "Install USB Driver");
  CHECK(SUCCEEDED(driver->accDoDefaultAction(child(CHILDID_SELF))), "the driver button's action failed");
  driver->Release();
  CHECK(WaitFor([&] { return Markers(medium, o.installer).size() >= 1; }), "the action started no installer (%s)",
        l.Describe().c_str());
  l.Barrier();
  CHECK(Markers(medium, o.installer).size() == 1, "the action started the installer %zu times",
        Markers(medium, o.installer).size());
  CHECK(l.Running() && IsWindowVisible(l.form), "the window did not stay open");
  // Close's action ends the program with exit code 0.
  IAccessible* close = object(l.close, "Close");
  CHECK(SUCCEEDED(close->accDoDefaultAction(child(CHILDID_SELF))), "Close's action failed");
  close->Release();
  const DWORD code = l.WaitExit("Close's action");
  CHECK(code == 0, "after Close's action the exit code is %lu", code);
}

// Without a Drivers folder the button leaves everything as it was: no box, no other window.
void MissingDrivers(const Options& o) {
  Launcher l(o.launcher, Medium(o, false));
  std::vector<HWND> before = VisibleTopLevels();
  Click(l.driver);
  Tap(VK_RETURN);
  l.Barrier();
  DWORD_PTR ignored;
  CHECK(SendMessageTimeoutA(l.form, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored), "the launcher stopped answering");
  std::vector<HWND> after = VisibleTopLevels();
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  for (HWND h : after)
    CHECK(std::binary_search(before.begin(), before.end(), h), "a window appeared: class \"%s\" text \"%s\"",
          ClassOf(h).c_str(), TextOf(h).c_str());
  CHECK(l.Running(), "the launcher ended");
  Click(l.close);
  CHECK(l.WaitExit("Close") == 0, "exit code after Close");
}

// Writes a copy of the launcher whose form description holds a broken PNG signature.
std::string CorruptCopy(const Options& o) {
  const std::string copy = o.work + "\\Project1_corrupt.exe";
  CHECK(CopyFileA(o.launcher.c_str(), copy.c_str(), FALSE), "cannot copy the launcher");
  HMODULE m = LoadLibraryExA(o.launcher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  CHECK(m, "cannot read the launcher's resources");
  HRSRC res = FindResourceA(m, "TFORM1", MAKEINTRESOURCEA(10));  // RT_RCDATA
  CHECK(res, "the launcher has no RCDATA resource TFORM1");
  const DWORD size = SizeofResource(m, res);
  const auto* data = static_cast<const char*>(LockResource(LoadResource(m, res)));
  std::string form(data, size);
  WORD lang = 0;
  EnumResourceLanguagesA(
      m, MAKEINTRESOURCEA(10), "TFORM1",
      [](HMODULE, LPCSTR, LPCSTR, WORD l, LONG_PTR p) CALLBACK -> BOOL {
        *reinterpret_cast<WORD*>(p) = l;
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&lang));
  FreeLibrary(m);
  // The signature appears as bytes in a binary description and as hex digits in a text one.
  size_t at = form.find("\x89PNG\r\n\x1a\n");
  if (at != std::string::npos) {
    form[at + 1] = 'Q';
  } else {
    for (const char* hex : {"89504E470D0A1A0A", "89504e470d0a1a0a"})
      if ((at = form.find(hex)) != std::string::npos) break;
    CHECK(at != std::string::npos, "no PNG signature in the form description");
    form[at + 2] = '0';  // 0x50 'P' becomes 0x00
  }
  HANDLE upd = BeginUpdateResourceA(copy.c_str(), FALSE);
  CHECK(upd, "cannot update the copy's resources");
  CHECK(UpdateResourceA(upd, MAKEINTRESOURCEA(10), "TFORM1", lang, &form[0], size), "UpdateResource failed");
  CHECK(EndUpdateResourceA(upd, FALSE), "EndUpdateResource failed");
  return copy;
}

void CorruptArtwork(const Options& o) {
  const std::string copy = CorruptCopy(o);
  Launcher l(copy, Medium(o, true), false);
  HWND box = nullptr;
  CHECK(WaitFor([&] {
          box = FindProcessWindow(l.Pid(), "#32770", "Application Error");
          return box && IsWindowVisible(box);
        }),
        "no \"Application Error\" box appeared");
  CHECK(!FindProcessWindow(l.Pid(), "TForm1", nullptr) || !IsWindowVisible(FindProcessWindow(l.Pid(), "TForm1", nullptr)),
        "the main window showed");
  std::string text;
  for (HWND c : Children(box))
    if (ClassOf(c) == "Static" && TextOf(c).rfind("Exception ", 0) == 0) text = TextOf(c);
  const std::string module = " in module " + Base(copy) + " at ";
  CHECK(text.find(module) != std::string::npos, "the box says \"%s\", without \"%s\"", text.c_str(), module.c_str());
  CHECK(l.Running(), "the launcher ended while its box was up");
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  const DWORD code = l.WaitExit("OK on the error box");
  CHECK(code == 1, "exit code %lu after a failed start-up", code);
}

// ---- paint timing ------------------------------------------------------------------------------

// Milliseconds from CreateProcess to the first complete paint of exe's first visible window.
double PaintTime(const std::string& exe, const std::string& cwd) {
  LARGE_INTEGER f, t0, t1;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  Process proc(exe, cwd);
  const PROCESS_INFORMATION& pi = proc.pi;
  HWND w = nullptr;
  const bool ok = WaitFor([&] {
    if (!w) {
      struct S {
        DWORD pid;
        HWND found;
      } s{pi.dwProcessId, nullptr};
      EnumWindows(
          [](HWND h, LPARAM p) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<S*>(p);
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            // The visible window with a size (not the launcher's zero-size application window).
            RECT r;
            if (pid == s->pid && IsWindowVisible(h) && GetWindowRect(h, &r) && r.right > r.left) s->found = h;
            return s->found == nullptr;
          },
          reinterpret_cast<LPARAM>(&s));
      w = s.found;
    }
    return w && Painted(w);
  });
  QueryPerformanceCounter(&t1);
  proc.window = w;
  CHECK(ok, "%s showed no painted window", exe.c_str());
  return 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int RunPaintTime(int runs, const std::string& ref, const std::string& launcher, const std::string& cwd) {
  std::vector<double> a, b;
  // One untimed run of each first, so that both start with Wine's files in the page cache.
  PaintTime(ref, cwd);
  PaintTime(launcher, cwd);
  for (int i = 0; i < runs; ++i) {
    a.push_back(PaintTime(ref, cwd));
    b.push_back(PaintTime(launcher, cwd));
    std::printf("run %2d: reference %7.1f ms  launcher %7.1f ms\n", i + 1, a.back(), b.back());
    std::fflush(stdout);
  }
  const double ma = Median(a), mb = Median(b);
  std::printf("median CreateProcess -> first complete paint: reference %.1f ms, launcher %.1f ms, ratio %.2f\n",
              ma, mb, mb / ma);
  return 0;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  const std::string s = ReadFile(path);
  return {s.begin(), s.end()};
}

}  // namespace

int main(int argc, char** argv) {
  // Plain "\n" line ends: the output is read on the Linux side.
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 5 && args[0] == "paint-time")
      return RunPaintTime(std::atoi(args[1].c_str()), args[2], args[3], args[4]);
    if (args.size() < 5 || args[0] != "test") {
      std::fprintf(stderr,
                   "usage: launcher_driver test <launcher.exe> <work dir> <stubs dir> <amd64|x86> [--art file.rgba] "
                   "[--repeat N] [case ...]\n       launcher_driver paint-time <runs> <reference.exe> <launcher.exe> <work dir>\n");
      return 2;
    }
  } catch (const Failure& f) {
    std::printf("paint-time failed: %s\n", f.what.c_str());
    return 1;
  }
  Options o{args[1], args[2], args[3], args[4], {}};
  std::vector<std::string> only;
  int repeat = 1;
  for (size_t i = 5; i < args.size(); ++i) {
    if (args[i] == "--repeat" && i + 1 < args.size()) {
      repeat = std::max(1, std::atoi(args[++i].c_str()));
    } else if (args[i] == "--art" && i + 1 < args.size()) {
      o.art = ReadBytes(args[++i]);
      if (o.art.size() != 4u * kArtW * kArtH) {
        std::fprintf(stderr, "%s is not %dx%d RGBA\n", args[i].c_str(), kArtW, kArtH);
        return 2;
      }
    } else {
      only.push_back(args[i]);
    }
  }
  CreateDirectoryA(o.work.c_str(), nullptr);

  struct Case {
    const char* name;
    void (*run)(const Options&);
    bool needs_art;
  };
  static const Case kCases[] = {
      {"windows_and_owner", WindowsAndOwner, false},
      {"placement", Placement, false},
      {"blend_over_black", BlendOverBlack, true},
      {"drag", Drag, false},
      {"focus_and_keys", FocusAndKeys, false},
      {"closing", Closing, false},
      {"driver_button", DriverButton, false},
      {"missing_drivers", MissingDrivers, false},
      {"corrupt_artwork", CorruptArtwork, false},
      {"accessibility", Accessibility, false},
  };

  int passed = 0, failed = 0, skipped = 0;
  for (int round = 0; round < repeat; ++round) {
    for (const Case& c : kCases) {
      if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
      if (c.needs_art && o.art.empty()) {
        std::printf("[ SKIP ] %s: no artwork pixels given (--art)\n", c.name);
        ++skipped;
        continue;
      }
      const ULONGLONG t0 = GetTickCount64();
      try {
        c.run(o);
        std::printf("[   OK ] %s (%llu ms)\n", c.name, GetTickCount64() - t0);
        ++passed;
      } catch (const Failure& f) {
        std::printf("[ FAIL ] %s: %s\n", c.name, f.what.c_str());
        ++failed;
      }
      std::fflush(stdout);
    }
  }
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  return failed ? 1 : 0;
}
