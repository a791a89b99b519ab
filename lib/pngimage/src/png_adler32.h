// Adler-32 of the inflated image data, checked by the decoder itself rather than inside zlib:
// SSE2 takes 16 bytes a step where zlib's portable loop takes one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngdec {

// The running Adler-32 `adler` (1 to start) carried over n more bytes, as zlib's adler32().
uint32_t Adler32(uint32_t adler, const uint8_t* p, size_t n);

}  // namespace pngdec
