// .ico files to _NET_WM_ICON data: a pure function of the bytes, no display needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::x11 {

// The 32-bit images of an .ico as _NET_WM_ICON cardinals: width, height, then the rows top-down
// as ARGB, for each image in file order. Other images and damaged entries are left out; empty
// when the bytes are not an icon or hold no usable 32-bit image.
std::vector<unsigned long> NetWmIconFromIco(const uint8_t* ico, size_t size);

}  // namespace plat::x11
