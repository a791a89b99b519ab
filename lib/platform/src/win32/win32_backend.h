// The Win32 backend of the platform seam: mostly pass-through to user32, gdi32, shell32 and
// kernel32, with uxtheme loaded at run time. One file per concern:
//   done  window.cpp   window classes, real top-level and child windows, the window procedure
//                      feeding each window's WindowProc, the message queue, focus and capture
//   done  paint.cpp    BeginPaint with read-back (the window BitBlt into a 32-bit DIB section),
//                      EndPaint writing it back; GDI drawing into any 32-bit surface
//   done  text.cpp     fonts and DrawTextW through GDI with the requested face
//   done  theme.cpp    uxtheme (OpenThemeData, DrawThemeBackground), themed only when
//                      IsThemeActive() && IsAppThemed()
//   done  shell.cpp    MessageBoxA (every other window disabled while it is up), ShellExecuteA
//   done  icon.cpp     big icons from .ico bytes; the module's resources by name (RCDATA, and
//                      the icon group MAINICON as the bytes of an .ico file)
//   done  system.cpp   clock, program file, kernel module functions on the real kernel32,
//                      system colours and metrics, start-up show state
//   done  accessibility.cpp  WM_GETOBJECT answered with an IAccessible over the accessible tree
//                      (oleacc and oleaut32 loaded on the first question)
//   not   the test hooks of the X11 backend that have no meaning here (module table aside)
#pragma once

#include "win32_api.h"

namespace plat::win32 {

// A lock for the backend's caches, usable with std::lock_guard: a critical section, which every
// Windows has (std::mutex comes only with a thread model whose runtime needs Windows Vista).
// Never deleted: the caches it guards live until the process ends.
class CriticalSection {
 public:
  CriticalSection() { ::InitializeCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void lock() { ::EnterCriticalSection(&section_); }
  void unlock() { ::LeaveCriticalSection(&section_); }

 private:
  ::CRITICAL_SECTION section_;
};

inline ::HWND Native(HWND h) { return reinterpret_cast<::HWND>(h); }
inline HWND Seam(::HWND h) { return reinterpret_cast<HWND>(h); }
inline ::RECT Native(const Rect& r) { return ::RECT{r.left, r.top, r.right, r.bottom}; }
inline Rect Seam(const ::RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }
// 0x00RRGGBB <-> COLORREF (0x00BBGGRR).
inline COLORREF ColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
inline uint32_t FromColorRef(COLORREF c) {
  return (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c);
}

// A memory DC over a 32-bit top-down DIB section of the given size; bits are 0xAARRGGBB words.
class DibDC {
 public:
  DibDC(int width, int height);
  ~DibDC();
  DibDC(const DibDC&) = delete;
  DibDC& operator=(const DibDC&) = delete;
  bool Ok() const { return dc_ && bits_; }
  HDC dc() const { return dc_; }
  Surface32 surface() const { return Surface32{bits_, width_, height_, width_}; }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  uint32_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// GDI drawing into one of our surfaces: the area `area` (surface coordinates, clipped to the
// surface) is copied into a DIB, `draw` runs on its DC with the viewport moved so that surface
// coordinates still apply, and the colour channels come back; each pixel's alpha byte is kept,
// since GDI leaves it undefined. False when no DIB can be had.
template <typename Draw>
bool DrawWithGdi(const Surface32& dst, Rect area, Draw&& draw);
bool CopyIn(const Surface32& dst, const Rect& area, const DibDC& dib);
void CopyOut(const Surface32& dst, const Rect& area, const DibDC& dib);

template <typename Draw>
bool DrawWithGdi(const Surface32& dst, Rect area, Draw&& draw) {
  area = area.Intersect(dst.PixelBounds());
  if (area.Empty() || !dst.bits) return true;
  DibDC dib(area.Width(), area.Height());
  if (!dib.Ok()) return false;
  CopyIn(dst, area, dib);
  ::SetViewportOrgEx(dib.dc(), -area.left, -area.top, nullptr);
  draw(dib.dc());
  ::GdiFlush();
  CopyOut(dst, area, dib);
  return true;
}

}  // namespace plat::win32
