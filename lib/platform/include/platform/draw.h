// Drawing primitives over a surface, in its logical coordinates: on the paint of a scaled window
// each one covers the pixels its logical rectangle maps to, so that layers above the platform
// draw at 96 dpi whatever the desktop's scale. Unscaled surfaces are drawn pixel for pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/surface.h"

namespace plat {

// Sets every pixel of r (clipped to the surface) to `pixel`, alpha byte included.
void FillPixels(const Surface32& dst, const Rect& r, uint32_t pixel);
// A frame one logical unit wide along r's edges.
void FramePixels(const Surface32& dst, const Rect& r, uint32_t pixel);
// Inverts the colour of the logical pixels of r's edge whose (x + parity.x + y + parity.y) is
// even, each corner once: the dotted focus frame, which a second call takes away again.
void InvertDottedFrame(const Surface32& dst, const Rect& r, Point parity);
// The part r (logical, clipped to the surface) of a surface as a surface of its own, with the
// same scale and its logical origin at r's top left.
Surface32 SubSurface(const Surface32& s, const Rect& r);
// An off-screen surface of `logical_width` x `logical_height` at the scale of `like`, its
// pixels zeroed in `storage` (empty on failure: bits is then nullptr).
Surface32 SurfaceLike(const Surface32& like, int logical_width, int logical_height, std::vector<uint32_t>& storage);

// Resamples w x h 0xAARRGGBB pixels (not premultiplied; `stride` pixels a row) to dw x dh by
// bilinear interpolation of the premultiplied colours, pixel centres aligned and edges
// clamped: what a picture becomes on a scaled surface. Empty when a size is not positive.
std::vector<uint32_t> ResampleBilinear(const uint32_t* src, int w, int h, int stride, int dw, int dh);

}  // namespace plat
