// X11 backend: the visual choice and the conversion between composed 32-bit colours and the
// visual's pixels.
#include "visual.h"

namespace plat::x11 {

VisualChoice ChooseVisual(const std::vector<VisualCandidate>& visuals, int default_index) {
  // An out-of-range default index yields the empty choice: index -1, no colormap.
  if (default_index < 0 || default_index >= static_cast<int>(visuals.size())) return {};
  // A TrueColor default is used as it stands and needs no colormap of its own.
  if (visuals[static_cast<std::size_t>(default_index)].visual_class == kTrueColorClass) return {default_index, false};
  const int default_depth = visuals[static_cast<std::size_t>(default_index)].depth;
  int deepest = -1;
  for (int i = 0; i < static_cast<int>(visuals.size()); ++i) {
    const VisualCandidate& v = visuals[static_cast<std::size_t>(i)];
    if (v.visual_class != kTrueColorClass) continue;
    // The first TrueColor visual at the default depth wins at once, so the lowest such index is
    // chosen.
    if (v.depth == default_depth) return {i, true};
    // The strict comparison keeps the earliest of several equally deep visuals.
    if (deepest < 0 || v.depth > visuals[static_cast<std::size_t>(deepest)].depth) deepest = i;
  }
  return deepest < 0 ? VisualChoice{} : VisualChoice{deepest, true};
}

// The shift counts the zero bits below the mask and the bits count its run of ones; a zero mask
// leaves an empty channel. Example: 0xF800 gives shift 11, bits 5, max 31.
PixelFormat::Channel PixelFormat::FromMask(uint32_t mask) {
  Channel c;
  if (!mask) return c;
  while (!(mask & 1)) mask >>= 1, ++c.shift;
  while (mask & 1) mask >>= 1, ++c.bits;
  // A 24-bit run at shift 0 becomes shift 8, bits 16.
  if (c.bits > 16) c.shift += c.bits - 16, c.bits = 16;  // keep the top 16 bits
  c.max = (1u << c.bits) - 1;
  return c;
}

PixelFormat::PixelFormat(uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask)
    : red_(FromMask(red_mask)), green_(FromMask(green_mask)), blue_(FromMask(blue_mask)),
      xrgb8888_(red_mask == 0xFF0000 && green_mask == 0x00FF00 && blue_mask == 0x0000FF) {}

uint32_t PixelFormat::FromRgb(uint32_t rgb) const {
  if (xrgb8888_) return rgb & 0xFFFFFF;
  // Rounded scaling: v8 255 with max 31 gives (7905 + 127) / 255 = 31.
  const auto put = [](const Channel& c, uint32_t v8) { return ((v8 * c.max + 127) / 255) << c.shift; };
  return put(red_, (rgb >> 16) & 0xFF) | put(green_, (rgb >> 8) & 0xFF) | put(blue_, rgb & 0xFF);
}

uint32_t PixelFormat::ToRgb(uint32_t pixel) const {
  if (xrgb8888_) return 0xFF000000u | (pixel & 0xFFFFFF);
  const auto get = [pixel](const Channel& c) {
    // A channel with no bits reads as 0; otherwise 31 of 31 gives (7905 + 15) / 31 = 255.
    return c.max ? ((((pixel >> c.shift) & c.max) * 255 + c.max / 2) / c.max) : 0u;
  };
  return 0xFF000000u | (get(red_) << 16) | (get(green_) << 8) | get(blue_);
}

}  // namespace plat::x11
