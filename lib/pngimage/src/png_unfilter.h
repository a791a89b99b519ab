// Row unfiltering for the PNG decoder: the scalar reference for every pixel size, and SIMD
// versions of Sub, Average and Paeth for 3- and 4-byte pixels where the CPU has SSE2. Both
// are visible here so the tests can hold one against the other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngdec::unfilter {

// Undoes filter `type` (0..4) on the n bytes at cur, given the previous row's unfiltered
// bytes at prev (all zero for the first row of a pass). bpp is the filter's byte distance:
// 1, 2, 3, 4, 6 or 8. n is a multiple of bpp.
using Fn = void (*)(uint8_t type, uint8_t* cur, const uint8_t* prev, size_t n);

// The plain C++ version.
Fn ScalarFor(size_t bpp);
// The fastest version this build has for the pixel size (the scalar one where no SIMD applies).
Fn FastFor(size_t bpp);

}  // namespace pngdec::unfilter
