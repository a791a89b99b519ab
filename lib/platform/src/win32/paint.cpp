// Painting on Win32: BeginPaint hands out a 32-bit DIB section of the invalid rectangle that
// holds what the window shows there (read back with BitBlt), so that translucent artwork blends
// over it with the same code as on X11; EndPaint puts it back with one BitBlt.
#include <cstring>
#include <memory>

#include "win32_backend.h"

namespace plat {
namespace win32 {

DibDC::DibDC(int width, int height) : width_(width), height_(height) {
  if (width <= 0 || height <= 0) return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  dc_ = ::CreateCompatibleDC(nullptr);
  if (!dc_) return;
  void* bits = nullptr;
  bitmap_ = ::CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap_) return;
  bits_ = static_cast<uint32_t*>(bits);
  old_ = ::SelectObject(dc_, bitmap_);
}

DibDC::~DibDC() {
  if (dc_ && old_) ::SelectObject(dc_, old_);
  if (bitmap_) ::DeleteObject(bitmap_);
  if (dc_) ::DeleteDC(dc_);
}

bool CopyIn(const Surface32& dst, const Rect& area, const DibDC& dib) {
  const Surface32 s = dib.surface();
  for (int y = 0; y < s.height; ++y)
    std::memcpy(s.Row(y), dst.Row(area.top + y) + area.left, sizeof(uint32_t) * static_cast<size_t>(s.width));
  return true;
}

void CopyOut(const Surface32& dst, const Rect& area, const DibDC& dib) {
  const Surface32 s = dib.surface();
  for (int y = 0; y < s.height; ++y) {
    uint32_t* d = dst.Row(area.top + y) + area.left;
    const uint32_t* p = s.Row(y);
    for (int x = 0; x < s.width; ++x) d[x] = (d[x] & 0xFF000000u) | (p[x] & 0x00FFFFFFu);
  }
}

}  // namespace win32

using namespace win32;

namespace {

struct PaintState {
  ::PAINTSTRUCT ps{};
  std::unique_ptr<DibDC> dib;
};

BOOL Begin(HWND hwnd, PaintStruct* out, bool read_back) {
  auto state = std::make_unique<PaintState>();
  HDC dc = ::BeginPaint(Native(hwnd), &state->ps);
  if (!dc) return 0;
  const Rect r = Seam(state->ps.rcPaint);
  out->paint_rect = r;
  out->erase = state->ps.fErase != 0;
  out->surface = Surface32{};
  if (!r.Empty()) {
    state->dib = std::make_unique<DibDC>(r.Width(), r.Height());
    if (!state->dib->Ok()) {
      ::EndPaint(Native(hwnd), &state->ps);  // validated: a failing paint is reported once
      return 0;
    }
    if (read_back) ::BitBlt(state->dib->dc(), 0, 0, r.Width(), r.Height(), dc, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    out->surface = state->dib->surface();
  }
  out->internal = state.release();
  return 1;
}

}  // namespace

BOOL BeginPaint(HWND hwnd, PaintStruct* ps) { return Begin(hwnd, ps, true); }

BOOL BeginPaintOpaque(HWND hwnd, PaintStruct* ps) { return Begin(hwnd, ps, false); }

BOOL EndPaint(HWND hwnd, PaintStruct* ps) {
  std::unique_ptr<PaintState> state(static_cast<PaintState*>(ps->internal));
  ps->internal = nullptr;
  if (!state) return 0;
  const Rect r = ps->paint_rect;
  if (state->dib && !r.Empty())
    ::BitBlt(state->ps.hdc, r.left, r.top, r.Width(), r.Height(), state->dib->dc(), 0, 0, SRCCOPY);
  ::EndPaint(Native(hwnd), &state->ps);
  ps->surface = Surface32{};
  return 1;
}

}  // namespace plat
