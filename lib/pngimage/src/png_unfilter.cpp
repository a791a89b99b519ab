// Row unfiltering. The scalar templates are the reference; on x86 the Sub, Average and Paeth
// filters of 3- and 4-byte pixels run one pixel per SSE2 step instead of one byte per scalar
// step, since each pixel depends on the one to its left and cannot be done wider; Up, which
// depends on the row above alone, sixteen bytes per step.
#include "png_unfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pngdec::unfilter {
namespace {

// Written to compile to conditional moves: the branches of the textbook form mispredict on
// real pictures, and the chain through the left neighbour stays short.
inline uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int near_bc = pb <= pc ? b : c;
  const int dist_bc = pb <= pc ? pb : pc;
  return static_cast<uint8_t>(pa <= dist_bc ? a : near_bc);
}

// bpp is fixed per instantiation so the loops over a pixel's bytes unroll.
template <size_t Bpp>
void Scalar(uint8_t type, uint8_t* cur, const uint8_t* prev, size_t n) {
  switch (type) {
    case 1:
      for (size_t i = Bpp; i < n; ++i) cur[i] = static_cast<uint8_t>(cur[i] + cur[i - Bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(cur[i] + prev[i]);
      break;
    case 3: {
      const size_t head = std::min(Bpp, n);
      for (size_t i = 0; i < head; ++i) cur[i] = static_cast<uint8_t>(cur[i] + (prev[i] >> 1));
      for (size_t i = Bpp; i < n; ++i)
        cur[i] = static_cast<uint8_t>(cur[i] + ((unsigned{cur[i - Bpp]} + prev[i]) >> 1));
      break;
    }
    case 4: {
      const size_t head = std::min(Bpp, n);
      for (size_t i = 0; i < head; ++i) cur[i] = static_cast<uint8_t>(cur[i] + prev[i]);
      // Rows of whole-byte pixels are a multiple of Bpp long, and sub-byte rows have Bpp 1.
      for (size_t i = Bpp; i < n; i += Bpp) {
        for (size_t k = 0; k < Bpp; ++k) {
          cur[i + k] = static_cast<uint8_t>(cur[i + k] + Paeth(cur[i + k - Bpp], prev[i + k], prev[i + k - Bpp]));
        }
      }
      break;
    }
    default:
      break;
  }
}

#if defined(__SSE2__)

// One pixel in the low bytes of a register. Loads and stores touch exactly Bpp bytes, so the
// last pixel of a row never reads or writes past it.
template <size_t Bpp>
inline __m128i Load(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, Bpp);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}
template <size_t Bpp>
inline void Store(uint8_t* p, __m128i v) {
  const uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &x, Bpp);
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <size_t Bpp>
void Simd(uint8_t type, uint8_t* cur, const uint8_t* prev, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  switch (type) {
    case 1: {
      __m128i a = zero;
      for (size_t i = 0; i < n; i += Bpp) {
        a = _mm_add_epi8(a, Load<Bpp>(cur + i));
        Store<Bpp>(cur + i, a);
      }
      break;
    }
    case 2: {
      // Nothing waits for a neighbour: sixteen bytes at a time.
      size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_add_epi8(x, up));
      }
      for (; i < n; ++i) cur[i] = static_cast<uint8_t>(cur[i] + prev[i]);
      break;
    }
    case 3: {
      // The average rounded down: pavgb rounds up, so take back the low bit where a + b is odd.
      const __m128i one = _mm_set1_epi8(1);
      __m128i a = zero;
      for (size_t i = 0; i < n; i += Bpp) {
        const __m128i b = Load<Bpp>(prev + i);
        const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(avg, Load<Bpp>(cur + i));
        Store<Bpp>(cur + i, a);
      }
      break;
    }
    case 4: {
      // Samples widened to 16 bits. Each pixel waits for its left neighbour a, so everything
      // that depends on b (up) and c (up-left) alone is worked out first, and a meets only
      // three compares and two selects. With b and c fixed, Paeth's choice is a function of a:
      //  - a wins (ties included) unless min(b, t) < a < max(b, t), where t = 3c - 2b;
      //  - inside that interval b wins if a is at least as close to c as to c' = 2c - b (the
      //    mirror of b in c), else c: a >= ceil((3c - b) / 2) when b > c, a <= floor((3c - b) / 2)
      //    when b < c (b == c leaves the interval empty).
      __m128i a = zero, c = zero;
      for (size_t i = 0; i < n; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(Load<Bpp>(prev + i), zero);
        const __m128i x = _mm_unpacklo_epi8(Load<Bpp>(cur + i), zero);
        const __m128i c_minus_b = _mm_sub_epi16(c, b);
        const __m128i t = _mm_add_epi16(c, _mm_add_epi16(c_minus_b, c_minus_b));
        const __m128i lo = _mm_min_epi16(b, t);
        const __m128i hi = _mm_max_epi16(b, t);
        const __m128i b_above_c = _mm_cmpgt_epi16(b, c);
        // floor((3c - b - 1) / 2) when b > c (a above it picks b), floor((3c - b) / 2) otherwise
        // (a above it picks c).
        const __m128i mid = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(t, b), b_above_c), 1);
        const __m128i b_xor_c = _mm_xor_si128(b, c);

        const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(a, lo), _mm_cmpgt_epi16(hi, a));
        const __m128i pick_c = _mm_xor_si128(_mm_cmpgt_epi16(a, mid), b_above_c);
        const __m128i b_or_c = _mm_xor_si128(b, _mm_and_si128(pick_c, b_xor_c));
        const __m128i nearest = Select(inside, b_or_c, a);
        a = _mm_add_epi8(x, nearest);  // bytes wrap; the high byte of each lane stays 0
        Store<Bpp>(cur + i, _mm_packus_epi16(a, a));
        c = b;
      }
      break;
    }
    default:
      Scalar<Bpp>(type, cur, prev, n);
      break;
  }
}

#endif

}  // namespace

Fn ScalarFor(size_t bpp) {
  switch (bpp) {
    case 1: return Scalar<1>;
    case 2: return Scalar<2>;
    case 3: return Scalar<3>;
    case 4: return Scalar<4>;
    case 6: return Scalar<6>;
    default: return Scalar<8>;
  }
}

Fn FastFor(size_t bpp) {
#if defined(__SSE2__)
  if (bpp == 3) return Simd<3>;
  if (bpp == 4) return Simd<4>;
#endif
  return ScalarFor(bpp);
}

}  // namespace pngdec::unfilter
