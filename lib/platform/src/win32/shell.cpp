// Message boxes and the shell on Win32: MessageBoxA and ShellExecuteA, as they are.
#include <string>
#include <vector>

#include "win32_backend.h"

namespace plat {

using namespace win32;

namespace {

// UTF-8 to the 8-bit Windows code page that the A functions take.
std::string ToAnsi(std::string_view utf8) {
  const std::u16string w = Utf8ToUtf16(utf8);
  if (w.empty()) return {};
  const auto* ws = reinterpret_cast<const wchar_t*>(w.data());
  const int n = ::WideCharToMultiByte(CP_ACP, 0, ws, static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, ws, static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

::BOOL CALLBACK CollectEnabled(::HWND hwnd, ::LPARAM list) {
  if (::IsWindowVisible(hwnd) && ::IsWindowEnabled(hwnd))
    reinterpret_cast<std::vector<::HWND>*>(list)->push_back(hwnd);
  return TRUE;
}

}  // namespace

int MessageBox(HWND owner, std::string_view text_utf8, std::string_view caption_utf8, UINT type) {
  // Every other window of the program is disabled while the box is up, and enabled again after.
  std::vector<::HWND> disabled;
  ::EnumThreadWindows(::GetCurrentThreadId(), &CollectEnabled, reinterpret_cast<::LPARAM>(&disabled));
  for (::HWND h : disabled) ::EnableWindow(h, FALSE);
  const std::string text = ToAnsi(text_utf8), caption = ToAnsi(caption_utf8);
  const int answer = ::MessageBoxA(Native(owner), text.c_str(), caption.c_str(), type);
  for (::HWND h : disabled)
    if (::IsWindow(h)) ::EnableWindow(h, TRUE);
  return answer;
}

HINSTANCE ShellExecuteA(HWND hwnd, const char* operation, const char* file, const char* parameters,
                        const char* directory, int show_cmd) {
  return reinterpret_cast<HINSTANCE>(::ShellExecuteA(Native(hwnd), operation, file, parameters, directory, show_cmd));
}

}  // namespace plat
