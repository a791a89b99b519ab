// Fuzz entry for the .ico reader: any bytes give an empty answer or whole images, each a width
// and a height of 1 to 256 followed by exactly that many pixels, never more than the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "x11/icon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned long> prop = plat::x11::NetWmIconFromIco(data, size);
  std::size_t at = 0, pixels = 0;
  while (at < prop.size()) {
    if (prop.size() - at < 2) std::abort();
    const unsigned long w = prop[at], h = prop[at + 1];
    if (w < 1 || w > 256 || h < 1 || h > 256) std::abort();
    at += 2;
    if (prop.size() - at < w * h) std::abort();
    at += w * h;
    pixels += w * h;
  }
  if (pixels * 4 > size) std::abort();  // every pixel came from four bytes of the file
  return 0;
}
