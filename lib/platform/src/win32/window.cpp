// Windows and messages on Win32: each window class the class library asks for is registered
// once with the one window procedure below, which hands every message to the window's
// WindowProc (kept in GWLP_USERDATA) and the rest to DefWindowProcW. The queue, focus, capture
// and geometry are the system's own, passed through.
#include <map>
#include <string>
#include <vector>

#include "win32_backend.h"

namespace plat {

using namespace win32;

namespace win32 {
void DestroyIcons();  // icon.cpp
// WM_GETOBJECT for a window of the accessible tree: true with the answer in *result.
bool AnswerGetObject(::HWND hwnd, ::WPARAM wparam, ::LPARAM lparam, ::LRESULT* result);  // accessibility.cpp
}

namespace {

bool g_initialized = false;
std::vector<::HWND> g_top_levels;  // live top-level windows of ours, in creation order

::LRESULT CALLBACK WindowProcedure(::HWND hwnd, ::UINT msg, ::WPARAM wparam, ::LPARAM lparam) {
  // An assistive technology asking for the window's object (accessibility.cpp).
  ::LRESULT answer = 0;
  if (msg == WM_GETOBJECT && AnswerGetObject(hwnd, wparam, lparam, &answer)) return answer;
  // Messages sent while CreateWindowExW runs (and after SetWindowProc(nullptr)) have no
  // WindowProc yet: the system's defaults answer them.
  auto* proc = reinterpret_cast<WindowProc*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  const ::LRESULT result =
      proc ? proc->OnWindowMessage(Seam(hwnd), msg, wparam, lparam) : ::DefWindowProcW(hwnd, msg, wparam, lparam);
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    std::erase(g_top_levels, hwnd);
  }
  return result;
}

// One registration per class name. The class of an unowned top-level (the application window)
// carries the program's icon MAINICON as its class icon, as the class library does on Windows.
bool EnsureClass(const std::string& name, uint32_t style, bool application_window) {
  static std::map<std::string, bool> registered;
  if (registered.count(name)) return true;
  const std::u16string wname = Utf8ToUtf16(name);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = &WindowProcedure;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;  // no class background: the window keeps what its surface held
  wc.hIcon = application_window ? ::LoadIconW(wc.hInstance, L"MAINICON") : nullptr;
  wc.lpszClassName = reinterpret_cast<const wchar_t*>(wname.c_str());
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  registered[name] = true;
  return true;
}

MSG FromNative(const ::MSG& m) {
  MSG out;
  out.hwnd = Seam(m.hwnd);
  out.message = m.message;
  out.wParam = m.wParam;
  out.lParam = m.lParam;
  out.time = m.time;
  out.pt = Point{m.pt.x, m.pt.y};
  return out;
}

::MSG ToNative(const MSG& m) {
  ::MSG out{};
  out.hwnd = Native(m.hwnd);
  out.message = m.message;
  out.wParam = m.wParam;
  out.lParam = m.lParam;
  out.time = m.time;
  out.pt = ::POINT{m.pt.x, m.pt.y};
  return out;
}

bool IsOurs(::HWND h) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  return pid == ::GetCurrentProcessId();
}

}  // namespace

bool Initialize(std::string*) {
  g_initialized = true;
  return true;
}

bool IsInitialized() { return g_initialized; }

void Shutdown() {
  if (!g_initialized) return;
  for (auto it = g_top_levels.rbegin(); it != g_top_levels.rend();) {
    const ::HWND h = *it;
    ++it;
    ::DestroyWindow(h);  // its children go with it
  }
  g_top_levels.clear();
  DestroyIcons();
  g_initialized = false;
}

HWND CreateWindowEx(const CreateParams& p) {
  const bool child = (p.style & WS_CHILD) != 0;
  if (!EnsureClass(p.class_name, p.class_style, !child && !p.owner)) return nullptr;
  const std::u16string cls = Utf8ToUtf16(p.class_name), text = Utf8ToUtf16(p.text);
  const ::HWND h = ::CreateWindowExW(p.ex_style, reinterpret_cast<const wchar_t*>(cls.c_str()),
                                     reinterpret_cast<const wchar_t*>(text.c_str()), p.style, p.rect.left,
                                     p.rect.top, p.rect.Width(), p.rect.Height(),
                                     Native(child ? p.parent : p.owner), nullptr, ::GetModuleHandleW(nullptr),
                                     nullptr);
  if (!h) return nullptr;
  if (!child) g_top_levels.push_back(h);
  if (!child && !p.owner && p.rect.Empty() && (p.style & WS_SYSMENU)) {
    // The zero-size application window that stands for the program on the taskbar: its window
    // menu keeps Restore, Minimize and Close.
    if (HMENU menu = ::GetSystemMenu(h, FALSE)) {
      ::DeleteMenu(menu, static_cast<::UINT>(SC_MAXIMIZE), MF_BYCOMMAND);
      ::DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
      ::DeleteMenu(menu, SC_MOVE, MF_BYCOMMAND);
    }
  }
  ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(p.proc));
  return Seam(h);
}

BOOL DestroyWindow(HWND hwnd) { return ::DestroyWindow(Native(hwnd)); }
BOOL IsWindow(HWND hwnd) { return hwnd && ::IsWindow(Native(hwnd)); }

HWND GetParent(HWND hwnd) {
  if (!(::GetWindowLongW(Native(hwnd), GWL_STYLE) & WS_CHILD)) return nullptr;
  return Seam(::GetAncestor(Native(hwnd), GA_PARENT));
}

HWND GetOwner(HWND hwnd) { return Seam(::GetWindow(Native(hwnd), GW_OWNER)); }
HWND GetAncestorRoot(HWND hwnd) { return Seam(::GetAncestor(Native(hwnd), GA_ROOT)); }
uint32_t GetWindowStyle(HWND hwnd) { return static_cast<uint32_t>(::GetWindowLongW(Native(hwnd), GWL_STYLE)); }

void SetWindowProc(HWND hwnd, WindowProc* proc) {
  if (IsWindow(hwnd)) ::SetWindowLongPtrW(Native(hwnd), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(proc));
}

std::vector<HWND> GetTopLevelWindows() {
  std::vector<HWND> out;
  for (::HWND h : g_top_levels)
    if (::IsWindow(h)) out.push_back(Seam(h));
  return out;
}

BOOL ShowWindow(HWND hwnd, int cmd) { return ::ShowWindow(Native(hwnd), cmd); }

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  return ::SetWindowPos(Native(hwnd), Native(insert_after), x, y, cx, cy, flags);
}

BOOL GetWindowRect(HWND hwnd, Rect* rect) {
  ::RECT r{};
  if (!::GetWindowRect(Native(hwnd), &r)) return 0;
  *rect = Seam(r);
  return 1;
}

BOOL GetClientRect(HWND hwnd, Rect* rect) {
  ::RECT r{};
  if (!::GetClientRect(Native(hwnd), &r)) return 0;
  *rect = Seam(r);
  return 1;
}

BOOL IsWindowVisible(HWND hwnd) { return ::IsWindowVisible(Native(hwnd)); }
BOOL IsIconic(HWND hwnd) { return ::IsIconic(Native(hwnd)); }
BOOL IsZoomed(HWND hwnd) { return ::IsZoomed(Native(hwnd)); }
BOOL EnableWindow(HWND hwnd, BOOL enable) { return ::EnableWindow(Native(hwnd), enable); }
BOOL IsWindowEnabled(HWND hwnd) { return ::IsWindowEnabled(Native(hwnd)); }
HWND SetFocus(HWND hwnd) { return Seam(::SetFocus(Native(hwnd))); }
HWND GetFocus() { return Seam(::GetFocus()); }
HWND GetActiveWindow() { return Seam(::GetActiveWindow()); }
HWND SetCapture(HWND hwnd) { return Seam(::SetCapture(Native(hwnd))); }
BOOL ReleaseCapture() { return ::ReleaseCapture(); }
HWND GetCapture() { return Seam(::GetCapture()); }

BOOL SetWindowText(HWND hwnd, std::string_view utf8) {
  const std::u16string w = Utf8ToUtf16(utf8);
  return ::SetWindowTextW(Native(hwnd), reinterpret_cast<const wchar_t*>(w.c_str()));
}

std::string GetWindowText(HWND hwnd) {
  const int n = ::GetWindowTextLengthW(Native(hwnd));
  if (n <= 0) return {};
  std::u16string w(static_cast<size_t>(n) + 1, u'\0');
  const int got = ::GetWindowTextW(Native(hwnd), reinterpret_cast<wchar_t*>(w.data()), n + 1);
  w.resize(static_cast<size_t>(got > 0 ? got : 0));
  return Utf16ToUtf8(w);
}

BOOL InvalidateRect(HWND hwnd, const Rect* rect, BOOL erase) {
  if (!rect) return ::InvalidateRect(Native(hwnd), nullptr, erase);
  const ::RECT r = Native(*rect);
  return ::InvalidateRect(Native(hwnd), &r, erase);
}

BOOL ValidateRect(HWND hwnd, const Rect* rect) {
  if (!rect) return ::ValidateRect(Native(hwnd), nullptr);
  const ::RECT r = Native(*rect);
  return ::ValidateRect(Native(hwnd), &r);
}

BOOL UpdateWindow(HWND hwnd) { return ::UpdateWindow(Native(hwnd)); }

BOOL GetCursorPos(Point* pt) {
  ::POINT p{};
  if (!::GetCursorPos(&p)) return 0;
  *pt = Point{p.x, p.y};
  return 1;
}

HWND WindowFromPoint(Point pt) {
  // The system's answer skips disabled windows; the deepest visible child under the point is
  // wanted, disabled or not, and only of this program.
  ::HWND h = ::WindowFromPoint(::POINT{pt.x, pt.y});
  if (!h || !IsOurs(h)) return nullptr;
  h = ::GetAncestor(h, GA_ROOT);
  for (;;) {
    ::POINT cp{pt.x, pt.y};
    ::ScreenToClient(h, &cp);
    const ::HWND c = ::ChildWindowFromPointEx(h, cp, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
    if (!c || c == h) return Seam(h);
    h = c;
  }
}

BOOL ScreenToClient(HWND hwnd, Point* pt) {
  ::POINT p{pt->x, pt->y};
  if (!::ScreenToClient(Native(hwnd), &p)) return 0;
  *pt = Point{p.x, p.y};
  return 1;
}

BOOL ClientToScreen(HWND hwnd, Point* pt) {
  ::POINT p{pt->x, pt->y};
  if (!::ClientToScreen(Native(hwnd), &p)) return 0;
  *pt = Point{p.x, p.y};
  return 1;
}

short GetKeyState(int vk) { return ::GetKeyState(vk); }

// ---- the message queue ----

BOOL GetMessage(MSG* msg) {
  ::MSG m{};
  const BOOL r = ::GetMessageW(&m, nullptr, 0, 0);
  *msg = FromNative(m);
  return r > 0;
}

BOOL PeekMessage(MSG* msg, UINT remove) {
  ::MSG m{};
  if (!::PeekMessageW(&m, nullptr, 0, 0, remove)) return 0;
  *msg = FromNative(m);
  return 1;
}

BOOL WaitMessage() { return ::WaitMessage(); }

BOOL TranslateMessage(const MSG* msg) {
  const ::MSG m = ToNative(*msg);
  return ::TranslateMessage(&m);
}

LRESULT DispatchMessage(const MSG* msg) {
  const ::MSG m = ToNative(*msg);
  return ::DispatchMessageW(&m);
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return ::PostMessageW(Native(hwnd), msg, wparam, lparam);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return ::SendMessageW(Native(hwnd), msg, wparam, lparam);
}

void PostQuitMessage(int exit_code) { ::PostQuitMessage(exit_code); }

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(Native(hwnd), msg, wparam, lparam);
}

}  // namespace plat
