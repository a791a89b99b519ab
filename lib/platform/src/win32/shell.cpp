// Message boxes and the shell on Win32: MessageBoxA and ShellExecuteA, as they are.
#include <string>
#include <vector>

#include "modal.h"
#include "win32_backend.h"

namespace plat {

using namespace win32;

namespace {

// UTF-8 to the 8-bit Windows code page that the A functions take.
std::string ToAnsi(std::string_view utf8) {
  // Converts through UTF-16 because WideCharToMultiByte only takes wide input; empty text returns
  // early, since a zero-length conversion would report failure.
  const std::u16string w = Utf8ToUtf16(utf8);
  if (w.empty()) return {};
  const auto* ws = reinterpret_cast<const wchar_t*>(w.data());
  // The first call, without a buffer, returns the byte count needed; on failure n is 0 and the
  // result stays empty.
  const int n = ::WideCharToMultiByte(CP_ACP, 0, ws, static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, ws, static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

::BOOL CALLBACK Collect(::HWND hwnd, ::LPARAM list) {
  // The LPARAM carries the vector; returning TRUE keeps the enumeration going, so every top-level
  // window of the thread is gathered.
  reinterpret_cast<std::vector<::HWND>*>(list)->push_back(hwnd);
  return TRUE;
}

struct WindowCalls {
  static bool IsVisible(::HWND h) { return ::IsWindowVisible(h) != FALSE; }
  static bool IsEnabled(::HWND h) { return ::IsWindowEnabled(h) != FALSE; }
  static bool Exists(::HWND h) { return ::IsWindow(h) != FALSE; }
  static void Enable(::HWND h, bool on) { ::EnableWindow(h, on ? TRUE : FALSE); }
};

}  // namespace

int MessageBox(HWND owner, std::string_view text_utf8, std::string_view caption_utf8, UINT type) {
  // Gathered before MessageBoxA runs, so the box's own window is not among them.
  std::vector<::HWND> windows;
  ::EnumThreadWindows(::GetCurrentThreadId(), &Collect, reinterpret_cast<::LPARAM>(&windows));
  // Lives until return, so it spans the whole MessageBoxA call.
  DisabledWhileModal<::HWND, WindowCalls> modal(windows);
  const std::string text = ToAnsi(text_utf8), caption = ToAnsi(caption_utf8);
  return ::MessageBoxA(Native(owner), text.c_str(), caption.c_str(), type);
}

HINSTANCE ShellExecuteA(HWND hwnd, const char* operation, const char* file, const char* parameters,
                        const char* directory, int show_cmd) {
  // The shell's result is passed on unchanged, only recast to the program's own HINSTANCE type.
  return reinterpret_cast<HINSTANCE>(::ShellExecuteA(Native(hwnd), operation, file, parameters, directory, show_cmd));
}

}  // namespace plat
