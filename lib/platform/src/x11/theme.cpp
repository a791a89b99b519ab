// X11 backend: the theme drawer, the desktop look of the push button drawn by the backend
// itself (Windows draws it with uxtheme): rounded corners, a 1-pixel border, a gentle vertical
// gradient, lighter when hot, darker when pressed, an accent border when defaulted. Corners
// are antialiased over whatever the surface holds (the button's face).
#include <algorithm>
#include <cstdint>

#include "platform/names.h"
#include "platform/platform.h"
#include "x11_backend.h"

struct plat::HTHEME__ {
  int theme_class;
};

namespace plat {
namespace {

HTHEME__ g_button_theme{1};

struct ButtonLook {
  uint32_t border, top, bottom;  // 0xRRGGBB; the fill runs from top to bottom
};

// Indexed by state - 1: normal, hot, pressed, disabled, defaulted.
constexpr ButtonLook kButtonLooks[] = {
    {0xADADAD, 0xFCFCFC, 0xE8E8E8},
    {0x9E9E9E, 0xFFFFFF, 0xF5F5F5},
    {0x8C8C8C, 0xD6D6D6, 0xE3E3E3},
    {0xCDCDCD, 0xF7F7F7, 0xF2F2F2},
    {0x3584E4, 0xFCFCFC, 0xE8E8E8},
};
constexpr int kRadius = 3;

// Sixteenths of the pixel (px, py) inside the rounded rectangle, from a 4 x 4 grid of samples.
int Coverage(int px, int py, int l, int t, int r, int b, int radius) {
  if (r - l <= 0 || b - t <= 0) return 0;
  int n = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const double x = px + (i + 0.5) / 4, y = py + (j + 0.5) / 4;
      if (x < l || x >= r || y < t || y >= b) continue;
      const double dx = std::max({l + radius - x, 0.0, x - (r - radius)});
      const double dy = std::max({t + radius - y, 0.0, y - (b - radius)});
      if (dx * dx + dy * dy <= static_cast<double>(radius) * radius) ++n;
    }
  return n;
}

// The corner's coverages (outer shape, inner shape) by distance from the corner's two edges,
// worked out once: every corner is a mirror image of the top-left one.
struct CornerTable {
  int outer[kRadius + 1][kRadius + 1], inner[kRadius + 1][kRadius + 1];
  CornerTable() {
    for (int y = 0; y <= kRadius; ++y)
      for (int x = 0; x <= kRadius; ++x) {
        outer[y][x] = Coverage(x, y, 0, 0, 64, 64, kRadius);
        inner[y][x] = Coverage(x, y, 1, 1, 63, 63, kRadius - 1);
      }
  }
};

// Sets the colour of the pixels [x0, x1) of a row and keeps their alpha bytes.
void PaintSpan(uint32_t* row, int x0, int x1, uint32_t colour) {
  for (int x = x0; x < x1; ++x) row[x] = (row[x] & 0xFF000000u) | colour;
}

// `radius` and `border` in pixels: kRadius and 1 at 96 dpi, that many times the scale on a scaled
// window's pixels.
void DrawPushButton(const Surface32& dst, const ButtonLook& look, const Rect& rect, const Rect& clip,
                    int radius = kRadius, int border = 1) {
  static const CornerTable corners;
  const int l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  // The table holds the 96-dpi corner; other sizes work their corners out pixel by pixel.
  const bool table = radius == kRadius && border == 1;
  const bool mirrored = table && r - l >= 2 * kRadius + 2 && b - t >= 2 * kRadius + 2;
  const int inner_h = std::max(1, b - t - 2 * border);
  for (int y = clip.top; y < clip.bottom; ++y) {
    uint32_t* row = dst.Row(y);
    const uint32_t fill =
        BlendRgb(look.top, look.bottom, static_cast<uint32_t>(std::clamp(y - t - border, 0, inner_h - 1)),
                 static_cast<uint32_t>(std::max(1, inner_h - 1)));
    const bool corner_row = y < t + radius + 1 || y >= b - radius - 1;
    const bool inner_row = y >= t + border && y < b - border;
    // A corner pixel: the outer and the inner shape's coverage blend border, fill and what the
    // surface holds.
    auto corner_pixel = [&](int x) {
      int outer = 16, inner = inner_row && x >= l + border && x < r - border ? 16 : 0;
      if (mirrored) {
        const int cx = x < l + kRadius + 1 ? x - l : r - 1 - x, cy = y < t + kRadius + 1 ? y - t : b - 1 - y;
        outer = corners.outer[cy][cx];
        inner = corners.inner[cy][cx];
      } else {
        outer = Coverage(x, y, l, t, r, b, radius);
        inner = Coverage(x, y, l + border, t + border, r - border, b - border, std::max(0, radius - border));
      }
      if (outer == 0) return;
      const uint32_t d = row[x];
      if (outer == 16 && (inner == 16 || inner == 0)) {
        row[x] = (d & 0xFF000000u) | (inner ? fill : look.border);
        return;
      }
      uint32_t out = 0;
      for (int s = 0; s < 24; s += 8) {
        const uint32_t cd = (d >> s) & 0xFF, cb = (look.border >> s) & 0xFF, cf = (fill >> s) & 0xFF;
        const uint32_t v = (cd * static_cast<uint32_t>(16 - outer) + cb * static_cast<uint32_t>(outer - inner) +
                            cf * static_cast<uint32_t>(inner) + 8) / 16;
        out |= v << s;
      }
      row[x] = (d & 0xFF000000u) | out;
    };
    // On a corner row the columns within the radius of either side are corner pixels; every
    // other pixel is wholly inside the outer shape: border, or fill inside the inner one.
    int a = clip.left, z = clip.right;
    if (corner_row) {
      const int left_end = std::min(z, l + radius + 1), right_start = std::max(a, r - radius - 1);
      for (int x = a; x < left_end; ++x) corner_pixel(x);
      for (int x = std::max(right_start, left_end); x < z; ++x) corner_pixel(x);
      a = std::max(a, left_end);
      z = std::min(z, right_start);
    }
    if (a >= z) continue;
    if (!inner_row) {
      PaintSpan(row, a, z, look.border);
      continue;
    }
    const int fill_from = std::clamp(l + border, a, z), fill_to = std::clamp(r - border, fill_from, z);
    PaintSpan(row, a, fill_from, look.border);
    PaintSpan(row, fill_from, fill_to, fill);
    PaintSpan(row, fill_to, z, look.border);
  }
}

}  // namespace

bool IsThemeActive() {
  const auto& state = x11::state;
  if (state.theme_active_override >= 0) return state.theme_active_override != 0;
  // Visual styles need both the program and the desktop themed; the program always is, and
  // the desktop is when its XSETTINGS manager announces a theme (settings.cpp keeps this).
  return state.display && state.desktop.themed;
}

void SetThemeActiveForTesting(int active) { x11::state.theme_active_override = active; }

HTHEME OpenThemeData(HWND, std::u16string_view class_list) {
  // A list of class names separated by ";", the first known one wins.
  while (!class_list.empty()) {
    const size_t semi = class_list.find(u';');
    if (EqualsIgnoringAsciiCase(class_list.substr(0, semi), u"Button")) return &g_button_theme;
    if (semi == std::u16string_view::npos) break;
    class_list.remove_prefix(semi + 1);
  }
  return nullptr;
}

HRESULT CloseThemeData(HTHEME theme) { return theme ? S_OK : E_INVALIDARG; }

HRESULT DrawThemeBackground(HTHEME theme, const Surface32& dst, int part, int state, const Rect& rect,
                            const Rect* clip) {
  if (theme != &g_button_theme || part != BP_PUSHBUTTON || state < PBS_NORMAL || state > PBS_DEFAULTED ||
      !dst.bits)
    return E_INVALIDARG;
  if (dst.Scaled()) {
    // The same look on a scaled window's pixels: rectangle, corners and border scaled with it.
    const Surface32 px = dst.Pixels();
    const Rect r = dst.DeviceRect(rect);
    Rect c = r.Intersect(px.PixelBounds());
    if (clip) c = c.Intersect(dst.DeviceRect(*clip));
    const int border = std::max(1, ToDevicePixels(1, dst.scale));
    if (!c.Empty()) DrawPushButton(px, kButtonLooks[state - 1], r, c, ToDevicePixels(kRadius, dst.scale), border);
    return S_OK;
  }
  Rect c = rect.Intersect(dst.PixelBounds());
  if (clip) c = c.Intersect(*clip);
  if (!c.Empty()) DrawPushButton(dst, kButtonLooks[state - 1], rect, c);
  return S_OK;
}

}  // namespace plat
