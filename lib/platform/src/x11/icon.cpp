// X11 backend: the .ico reader behind SetWindowIconFromIco.
#include "icon.h"

#include <algorithm>

namespace plat::x11 {

std::vector<unsigned long> NetWmIconFromIco(const uint8_t* ico, size_t size) {
  if (!ico || size < 6) return {};
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(ico[o] | (ico[o + 1] << 8)); };
  auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
  if (u16(0) != 0 || u16(2) != 1) return {};
  const uint32_t count = u16(4);
  std::vector<unsigned long> prop;
  // Room for every pixel the file can hold and two sizes per entry, made once: grown a pixel at
  // a time, the vector would be copied over and over into ever larger blocks.
  prop.reserve(size / 4 + 2 * std::min<size_t>(count, (size - 6) / 16));
  // Directory entries may share one image's bytes; the pixels taken in all never exceed what the
  // file holds, so a small file cannot ask for a huge property.
  size_t pixel_budget = size / 4;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = 6 + size_t{i} * 16;
    if (e + 16 > size) return {};
    const uint32_t bytes = u32(e + 8), off = u32(e + 12);
    if (off > size || bytes > size - off || bytes < 40) continue;
    const uint8_t* bmp = ico + off;
    const auto rd = [&](size_t o) { return static_cast<uint32_t>(bmp[o] | (bmp[o + 1] << 8) | (bmp[o + 2] << 16) | (uint32_t{bmp[o + 3]} << 24)); };
    const uint32_t hdr = rd(0), width = rd(4), height2 = rd(8);
    const uint32_t bpp = static_cast<uint32_t>(bmp[14] | (bmp[15] << 8));
    const uint32_t height = height2 / 2;
    if (bpp != 32 || width == 0 || width > 256 || height == 0 || height > 256) continue;  // 32-bit images only
    if (size_t{hdr} + size_t{width} * height * 4 > bytes) continue;
    if (size_t{width} * height > pixel_budget) continue;
    pixel_budget -= size_t{width} * height;
    prop.push_back(width);
    prop.push_back(height);
    const uint8_t* px = bmp + hdr;
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = px + size_t{height - 1 - y} * width * 4;  // rows are stored bottom-up
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = row + size_t{x} * 4;
        prop.push_back(static_cast<unsigned long>(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24)));
      }
    }
  }
  return prop;
}

}  // namespace plat::x11
