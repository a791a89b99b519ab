// Glyph rendering through FreeType: hinted monochrome or anti-aliased as the face was set up,
// every pixel mode turned into 8-bit coverage, and the overstruck bold of a face without one.
#include "glyphs.h"

#include <algorithm>

namespace plat::textimpl {

namespace {

// Bold for a face that has none, the way Windows makes it: the glyph drawn again `shift`
// pixels to the right, and the advance that much wider. Thickening the outline instead
// adds under half a pixel at UI sizes, which hinting then rounds away.
void Overstrike(Glyph& glyph, int shift) {
  glyph.advance += shift;
  if (glyph.coverage.empty()) return;
  const int width = glyph.width + shift;
  std::vector<uint8_t> out(static_cast<size_t>(width) * glyph.rows, 0);
  for (int y = 0; y < glyph.rows; ++y) {
    const uint8_t* src = &glyph.coverage[static_cast<size_t>(y) * glyph.width];
    uint8_t* dst = &out[static_cast<size_t>(y) * width];
    for (int x = 0; x < glyph.width; ++x) {
      for (int s = 0; s <= shift; ++s) dst[x + s] = std::max(dst[x + s], src[x]);
    }
  }
  glyph.width = width;
  glyph.coverage = std::move(out);
}

void CopyCoverage(const FT_Bitmap& bitmap, Glyph& glyph) {
  const int width = static_cast<int>(bitmap.width);
  const int rows = static_cast<int>(bitmap.rows);
  if (width <= 0 || rows <= 0 || bitmap.buffer == nullptr) return;
  const auto mode = static_cast<FT_Pixel_Mode>(bitmap.pixel_mode);
  if (mode != FT_PIXEL_MODE_MONO && mode != FT_PIXEL_MODE_GRAY && mode != FT_PIXEL_MODE_BGRA) {
    return;
  }
  glyph.width = width;
  glyph.rows = rows;
  glyph.coverage.resize(static_cast<size_t>(width) * rows);
  const int max_grey = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
  for (int y = 0; y < rows; ++y) {
    // A negative pitch means the rows run bottom-up from the buffer's start.
    const long offset = bitmap.pitch >= 0 ? static_cast<long>(y) * bitmap.pitch
                                          : static_cast<long>(y - (rows - 1)) * bitmap.pitch;
    const uint8_t* src = bitmap.buffer + offset;
    uint8_t* out = &glyph.coverage[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      switch (mode) {
        case FT_PIXEL_MODE_MONO:
          out[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
          break;
        case FT_PIXEL_MODE_GRAY:
          out[x] = static_cast<uint8_t>(src[x] * 255 / max_grey);
          break;
        default:  // colour glyphs: their alpha is the coverage
          out[x] = src[x * 4 + 3];
          break;
      }
    }
  }
}

}  // namespace

// A glyph that cannot be loaded or rendered is kept empty: it draws nothing, every time.
const Glyph& GlyphCache::Render(GlyphRef ref) {
  const uint64_t key = (static_cast<uint64_t>(ref.face) << 32) | ref.index;
  auto [it, inserted] = glyphs_.try_emplace(key);
  if (!inserted) return it->second;
  Glyph& glyph = it->second;
  const Face& face = faces_[ref.face];
  FT_GlyphSlot slot = face.face->glyph;
  const FT_Int32 flags = FT_LOAD_DEFAULT | (face.mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
  if (FT_Load_Glyph(face.face.get(), ref.index, flags) != 0) return glyph;
  glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  const FT_Render_Mode mode = face.mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, mode) != 0) return glyph;
  CopyCoverage(slot->bitmap, glyph);
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  if (face.embolden) Overstrike(glyph, std::max(1, (faces_.PixelsPerEm() + 12) / 24));
  return glyph;
}

}  // namespace plat::textimpl
