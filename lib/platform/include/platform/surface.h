// A 32-bit pixel surface: the one pixel format every layer draws into.
// Pixels are 0xAARRGGBB words (B, G, R, A in memory), the layout of an X11 TrueColor
// ZPixmap and of a Windows 32-bit DIB, so surfaces go to the screen without conversion.
#pragma once

#include <climits>
#include <cmath>
#include <algorithm>
#include <cstdint>

namespace plat {

struct Point {
  int x = 0;
  int y = 0;
};

// Left/top inclusive, right/bottom exclusive, as on Windows.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool operator==(const Rect&) const = default;
  // The common part; Empty() when there is none.
  Rect Intersect(const Rect& o) const {
    return Rect{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  }
};

// `over` laid on `under` with the weight w out of total (0 <= w <= total), per colour channel,
// rounded to the nearest; the alpha byte is under's.
inline constexpr uint32_t BlendRgb(uint32_t under, uint32_t over, uint32_t w, uint32_t total) {
  uint32_t out = under & 0xFF000000u;
  for (int s = 0; s < 24; s += 8)
    out |= ((((over >> s) & 0xFFu) * w + ((under >> s) & 0xFFu) * (total - w) + total / 2) / total) << s;
  return out;
}

// A logical (96-dpi) coordinate or length in device pixels at a scale: round(v * scale), halves
// going up (a product a hair below a half counts as the half). Exact at scale 1.
inline constexpr double kScaleSlack = 1e-7;
inline int ToDevicePixels(long long v, double scale) {
  const double d =
      scale == 1.0 ? static_cast<double>(v) : std::floor(static_cast<double>(v) * scale + 0.5 + kScaleSlack);
  return d <= INT_MIN ? INT_MIN : d >= INT_MAX ? INT_MAX : static_cast<int>(d);
}

struct Surface32 {
  uint32_t* bits = nullptr;
  int width = 0;   // in pixels
  int height = 0;
  int stride = 0;  // in pixels, >= width

  // The paint of a scaled window (the desktop's scale above 1, see the platform's drawing
  // primitives in draw.h): the pixels are the screen's, while the coordinates that drawing
  // takes stay the program's 96-dpi ones. Logical x of the surface lies on pixel column
  // ToDevicePixels(origin.x + x) - ToDevicePixels(origin.x): origin is the logical point of the
  // window at pixel (0, 0), so that every paint of a window rounds its coordinates alike.
  double scale = 1.0;
  Point origin{};
  int logical_width = 0;  // the logical area the pixels cover; only read when scaled
  int logical_height = 0;

  uint32_t* Row(int y) const { return bits + static_cast<long>(y) * stride; }
  bool Scaled() const { return scale != 1.0; }
  int LogicalWidth() const { return Scaled() ? logical_width : width; }
  int LogicalHeight() const { return Scaled() ? logical_height : height; }
  // The pixel column (row) where logical x (y) of the surface begins.
  int DeviceX(int x) const {
    return Scaled() ? ToDevicePixels(static_cast<long long>(origin.x) + x, scale) - ToDevicePixels(origin.x, scale) : x;
  }
  int DeviceY(int y) const {
    return Scaled() ? ToDevicePixels(static_cast<long long>(origin.y) + y, scale) - ToDevicePixels(origin.y, scale) : y;
  }
  // A logical rectangle of the surface in its pixels.
  Rect DeviceRect(const Rect& r) const { return Rect{DeviceX(r.left), DeviceY(r.top), DeviceX(r.right), DeviceY(r.bottom)}; }
  // All of its pixels, and all of its logical area.
  Rect PixelBounds() const { return Rect{0, 0, width, height}; }
  Rect LogicalBounds() const { return Rect{0, 0, LogicalWidth(), LogicalHeight()}; }
  // The same pixels with no scale: for code that draws in pixels.
  Surface32 Pixels() const { return Surface32{bits, width, height, stride}; }
};

inline constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

}  // namespace plat
