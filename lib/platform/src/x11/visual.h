// The visual the windows use and its pixel format: pure functions, so that every case can be
// tested without a display. Painting composes in 32-bit 0xAARRGGBB words; PixelFormat turns
// them into the visual's pixels and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::x11 {

constexpr int kTrueColorClass = 4;  // X's TrueColor

struct VisualCandidate {
  int visual_class = 0;
  int depth = 0;
};

struct VisualChoice {
  int index = -1;             // into the candidates; -1: no TrueColor visual at all
  bool own_colormap = false;  // not the default visual: it needs a colormap of its own
};

// The default visual when it is TrueColor; else the screen's TrueColor visual of the default
// depth; else its deepest TrueColor visual.
VisualChoice ChooseVisual(const std::vector<VisualCandidate>& visuals, int default_index);

// A TrueColor pixel layout from its channel masks (at most 16 bits a channel).
class PixelFormat {
 public:
  PixelFormat() : PixelFormat(0xFF0000, 0x00FF00, 0x0000FF) {}
  PixelFormat(uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask);

  // 0x..RRGGBB to the visual's pixel, each channel rounded to the visual's precision.
  uint32_t FromRgb(uint32_t rgb) const;
  // The visual's pixel to 0xFFRRGGBB, each channel scaled to the full 8-bit range.
  uint32_t ToRgb(uint32_t pixel) const;
  // 8 bits a channel at 0x00FF0000/0x0000FF00/0x000000FF: pixels are the colours already.
  bool IsXrgb8888() const { return xrgb8888_; }

 private:
  struct Channel {
    int shift = 0;
    int bits = 0;
    uint32_t max = 0;  // (1 << bits) - 1
  };
  static Channel FromMask(uint32_t mask);
  Channel red_, green_, blue_;
  bool xrgb8888_ = false;
};

}  // namespace plat::x11
