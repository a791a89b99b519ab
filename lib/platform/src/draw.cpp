// The drawing primitives of draw.h: fills, frames, the dotted focus frame, sub-surfaces and the
// bilinear resampler, each mapping logical coordinates to the pixels of a scaled surface.
#include "platform/draw.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace plat {

namespace {

// The pixels of a logical rectangle, clipped to the surface.
Rect ClippedPixels(const Surface32& s, const Rect& r) {
  // DeviceRect scales to device pixels; the intersection keeps every row and column index in
  // range.
  return s.DeviceRect(r).Intersect(s.PixelBounds());
}

}  // namespace

void FillPixels(const Surface32& dst, const Rect& r, uint32_t pixel) {
  if (!dst.bits || r.Empty()) return;
  const Rect d = ClippedPixels(dst, r);
  if (d.Empty()) return;
  // Each row is addressed through Row, so a surface whose stride exceeds its width is handled too.
  for (int y = d.top; y < d.bottom; ++y) std::fill(dst.Row(y) + d.left, dst.Row(y) + d.right, pixel);
}

void FramePixels(const Surface32& dst, const Rect& r, uint32_t pixel) {
  if (r.Empty()) return;
  // Four strips one logical pixel wide. The corners are filled twice with the same value, which
  // changes nothing.
  FillPixels(dst, Rect{r.left, r.top, r.right, r.top + 1}, pixel);
  FillPixels(dst, Rect{r.left, r.bottom - 1, r.right, r.bottom}, pixel);
  FillPixels(dst, Rect{r.left, r.top, r.left + 1, r.bottom}, pixel);
  FillPixels(dst, Rect{r.right - 1, r.top, r.right, r.bottom}, pixel);
}

void InvertDottedFrame(const Surface32& dst, const Rect& r, Point parity) {
  if (!dst.bits || r.Empty()) return;
  auto flip = [&](int x, int y) {
    // Only pixels where x + y plus the parity is even are flipped, so every other pixel along an
    // edge is flipped; the parity shifts the pattern by one.
    if ((x + parity.x + y + parity.y) % 2 != 0) return;
    const Rect d = ClippedPixels(dst, Rect{x, y, x + 1, y + 1});
    // XOR with this mask inverts red, green and blue and leaves alpha alone. A second flip
    // restores the pixel, so no pixel may be flipped twice.
    for (int py = d.top; py < d.bottom; ++py)
      for (int px = d.left; px < d.right; ++px) dst.Row(py)[px] ^= 0x00FFFFFFu;
  };
  // Each edge pixel once, corners included.
  for (int x = r.left; x < r.right; ++x) {
    flip(x, r.top);
    // In a rect one row high the bottom edge is the top edge, and flipping it again would undo the
    // first flip.
    if (r.bottom - 1 > r.top) flip(x, r.bottom - 1);
  }
  // Starts at top + 1 and stops at bottom - 1, because the corner pixels were already flipped by
  // the loop above.
  for (int y = r.top + 1; y < r.bottom - 1; ++y) {
    flip(r.left, y);
    if (r.right - 1 > r.left) flip(r.right - 1, y);
  }
}

Surface32 SubSurface(const Surface32& s, const Rect& r) {
  const Rect l = r.Intersect(s.LogicalBounds());
  // An empty surface has no bits, so every drawing call on it does nothing.
  if (!s.bits || l.Empty()) return Surface32{};
  const Rect d = ClippedPixels(s, l);
  Surface32 out = s;
  // The result points into the parent's pixels and keeps its stride, so drawing on it draws on the
  // parent.
  out.bits = s.Row(d.top) + d.left;
  out.width = std::max(0, d.Width());
  out.height = std::max(0, d.Height());
  // Origins accumulate, so a sub-surface of a sub-surface still knows its offset in the outermost
  // surface.
  out.origin = Point{s.origin.x + l.left, s.origin.y + l.top};
  out.logical_width = l.Width();
  out.logical_height = l.Height();
  return out;
}

Surface32 SurfaceLike(const Surface32& like, int logical_width, int logical_height, std::vector<uint32_t>& storage) {
  Surface32 out;
  out.scale = like.scale;
  out.logical_width = std::max(0, logical_width);
  out.logical_height = std::max(0, logical_height);
  out.width = ToDevicePixels(out.logical_width, like.scale);
  out.height = ToDevicePixels(out.logical_height, like.scale);
  // Rows are packed with no gap, so row y starts at y * width.
  out.stride = out.width;
  const size_t n = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
  try {
    storage.assign(n, 0);
  } catch (const std::bad_alloc&) {
    // On allocation failure the storage is released and a surface without bits is returned, which
    // FillPixels and the other calls skip.
    storage.clear();
    return Surface32{};
  }
  out.bits = storage.data();
  return out;
}

std::vector<uint32_t> ResampleBilinear(const uint32_t* src, int w, int h, int stride, int dw, int dh) {
  std::vector<uint32_t> out;
  // Any empty source or target size yields an empty vector.
  if (!src || w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return out;
  out.resize(static_cast<size_t>(dw) * static_cast<size_t>(dh));
  // Where each output column samples: its centre mapped back, between two source columns.
  struct Tap {
    int i0, i1;
    float f;  // weight of i1
  };
  auto taps = [](int n, int dn) {
    std::vector<Tap> t(static_cast<size_t>(dn));
    const double ratio = static_cast<double>(n) / dn;
    for (int i = 0; i < dn; ++i) {
      // Clamping keeps the outermost output pixels on the source's first and last pixel. For
      // example n = 4 and dn = 2 give c = 0.5 and 2.5, so the taps are (0, 1) and (2, 3), each
      // with weight 0.5.
      const double c = std::clamp((i + 0.5) * ratio - 0.5, 0.0, static_cast<double>(n - 1));
      const int i0 = static_cast<int>(c);
      t[static_cast<size_t>(i)] = Tap{i0, std::min(i0 + 1, n - 1), static_cast<float>(c - i0)};
    }
    return t;
  };
  const std::vector<Tap> xs = taps(w, dw), ys = taps(h, dh);
  // Premultiplied channels: a transparent neighbour adds no colour of its own at an edge.
  struct Premul {
    float a, r, g, b;
  };
  auto load = [](uint32_t p) {
    const float a = static_cast<float>(p >> 24);
    const float k = a / 255.0f;
    return Premul{a, static_cast<float>((p >> 16) & 0xFF) * k, static_cast<float>((p >> 8) & 0xFF) * k,
                  static_cast<float>(p & 0xFF) * k};
  };
  std::vector<Premul> row0(static_cast<size_t>(dw)), row1(static_cast<size_t>(dw));
  auto horizontal = [&](int y, std::vector<Premul>& out_row) {
    const uint32_t* line = src + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int i = 0; i < dw; ++i) {
      const Tap& t = xs[static_cast<size_t>(i)];
      const Premul p0 = load(line[t.i0]), p1 = load(line[t.i1]);
      const float f = t.f, g = 1.0f - f;
      out_row[static_cast<size_t>(i)] = Premul{p0.a * g + p1.a * f, p0.r * g + p1.r * f, p0.g * g + p1.g * f,
                                               p0.b * g + p1.b * f};
    }
  };
  // Two source rows are cached after horizontal filtering. As the output moves down, the previous
  // lower row often becomes the next upper row, and the swap reuses it instead of filtering it
  // again.
  int loaded0 = -1, loaded1 = -1;
  for (int j = 0; j < dh; ++j) {
    const Tap& t = ys[static_cast<size_t>(j)];
    if (loaded0 != t.i0) {
      if (loaded1 == t.i0) {
        std::swap(row0, row1);
        loaded0 = loaded1;
        loaded1 = -1;
      } else {
        horizontal(t.i0, row0);
        loaded0 = t.i0;
      }
    }
    if (loaded1 != t.i1) {
      horizontal(t.i1, row1);
      loaded1 = t.i1;
    }
    const float f = t.f, g = 1.0f - f;
    uint32_t* o = out.data() + static_cast<size_t>(j) * static_cast<size_t>(dw);
    for (int i = 0; i < dw; ++i) {
      const Premul& p0 = row0[static_cast<size_t>(i)];
      const Premul& p1 = row1[static_cast<size_t>(i)];
      const float a = p0.a * g + p1.a * f;
      // Alpha that rounds to 0, such as 0.3, produces a fully transparent pixel, and the division
      // below is never reached with it.
      const auto a8 = static_cast<uint32_t>(std::lround(std::clamp(a, 0.0f, 255.0f)));
      if (a8 == 0) {
        o[i] = 0;
        continue;
      }
      // Divides the premultiplied colour back out. Since a8 is nonzero, a is at least 0.5, so the
      // division cannot blow up.
      const float k = 255.0f / a;
      auto channel = [&](float c0, float c1) {
        return static_cast<uint32_t>(std::lround(std::clamp((c0 * g + c1 * f) * k, 0.0f, 255.0f)));
      };
      o[i] = (a8 << 24) | (channel(p0.r, p1.r) << 16) | (channel(p0.g, p1.g) << 8) | channel(p0.b, p1.b);
    }
  }
  return out;
}

}  // namespace plat
