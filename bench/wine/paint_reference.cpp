// The least a Windows program can do to show the launcher's window: one 546x319 popup, centred,
// painted with one BitBlt from a memory bitmap prepared before the window shows. The launcher's
// time from CreateProcess to its first complete paint is measured against this one's.
#include <windows.h>

namespace {

HDC g_mem;

LRESULT CALLBACK WndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      BitBlt(dc, 0, 0, 546, 319, g_mem, 0, 0, SRCCOPY);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(h, msg, w, l);
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int show) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = "PaintReference";
  RegisterClassA(&wc);

  HDC screen = GetDC(nullptr);
  g_mem = CreateCompatibleDC(screen);
  SelectObject(g_mem, CreateCompatibleBitmap(screen, 546, 319));
  ReleaseDC(nullptr, screen);
  RECT all{0, 0, 546, 319};
  FillRect(g_mem, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));

  const int x = (GetSystemMetrics(SM_CXSCREEN) - 546) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - 319) / 2;
  HWND w = CreateWindowExA(0, wc.lpszClassName, "Reference", WS_POPUP, x, y, 546, 319, nullptr, nullptr, inst,
                           nullptr);
  ShowWindow(w, show);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return 0;
}
