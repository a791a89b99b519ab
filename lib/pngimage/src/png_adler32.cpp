#include "png_adler32.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pngdec {
namespace {

constexpr uint32_t kBase = 65521;  // the largest prime below 2^16
constexpr size_t kMaxRun = 5552;   // most bytes before s2 could pass 2^32 and must be reduced

}  // namespace

uint32_t Adler32(uint32_t adler, const uint8_t* p, size_t n) {
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  while (n > 0) {
    size_t run = std::min(n, kMaxRun);
    n -= run;
#if defined(__SSE2__)
    // Per 16-byte block: s1 grows by the bytes' sum, s2 by 16 * s1 before the block plus the
    // bytes weighted 16, 15, ..., 1. The sums before each block are added up in `prefix`.
    if (const size_t blocks = run / 16; blocks > 0) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i w_lo = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
      const __m128i w_hi = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
      __m128i sum = zero, prefix = zero, weighted = zero;
      for (size_t b = 0; b < blocks; ++b, p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        prefix = _mm_add_epi32(prefix, sum);
        sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w_lo));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w_hi));
      }
      auto total = [](__m128i x) {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), x);
        return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
      };
      const uint64_t s2_wide = uint64_t{s2} + 16 * blocks * uint64_t{s1} + 16 * total(prefix) + total(weighted);
      s1 = static_cast<uint32_t>((s1 + total(sum)) % kBase);
      s2 = static_cast<uint32_t>(s2_wide % kBase);
      run -= blocks * 16;
    }
#endif
    for (; run > 0; --run, ++p) {
      s1 += *p;
      s2 += s1;
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  return (s2 << 16) | s1;
}

}  // namespace pngdec
