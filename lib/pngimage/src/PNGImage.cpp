// TPNGObject and its registration for "png" at start-up.
#include "pngimage/PNGImage.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// On x86-64 Linux a row also runs eight pixels per step where the processor has AVX2.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define LAUNCHER_BLEND_AVX2 1
#include <immintrin.h>
#endif

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"

namespace pngimage {

namespace {

// The three colour channels of a pixel, each in a 16-bit lane of its own:
// B in bits 0-15, R in bits 16-31, G in bits 32-47. Every sum the blend forms fits a lane.
inline uint64_t Spread(uint32_t p) {
  return (p & 0x00FF00FFu) | (uint64_t{p & 0x0000FF00u} << 24);
}

inline uint32_t Gather(uint64_t lanes) {
  return static_cast<uint32_t>((lanes & 0x00FF00FFu) | ((lanes >> 24) & 0x0000FF00u));
}

constexpr uint64_t kLaneLow = 0x00FF00FF00FFull;
constexpr uint64_t kLaneOne = 0x000100010001ull;
constexpr uint64_t kLaneHalf = 0x007F007F007Full;

// Per channel (s * a + d * (255 - a) + 127) / 255. With n the numerator (at most 65152),
// (n + 1 + (n >> 8)) >> 8 equals n / 255 exactly over that whole range, and no lane carries
// into the next, so all three channels take two multiplications and no division.
inline uint32_t BlendPixel(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24;
  const uint64_t n = Spread(s) * a + Spread(d) * (255 - a) + kLaneHalf;
  const uint64_t q = ((n + kLaneOne + ((n >> 8) & kLaneLow)) >> 8) & kLaneLow;
  return (d & 0xFF000000u) | Gather(q);
}

// One pixel at a time; also the tail of the vector loop.
inline void BlendPixels(uint32_t* dst, const uint32_t* src, int count) {
  for (int i = 0; i < count; ++i) {
    const uint32_t s = src[i];
    const uint32_t a = s >> 24;
    // Fully transparent and fully opaque pixels are common in artwork (shadows, bodies).
    if (a == 0) continue;
    if (a == 255)
      dst[i] = (dst[i] & 0xFF000000u) | (s & 0x00FFFFFFu);
    else
      dst[i] = BlendPixel(s, dst[i]);
  }
}

#if defined(__SSE2__)
// The same rule on two pixels, one channel per 16-bit lane. Here n / 255 is
// (n * 0x8081) >> 23, exact for every 16-bit n: a high-half multiply and one shift.
inline __m128i BlendTwo(__m128i s, __m128i d) {
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
  const __m128i n = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, a),
                                                _mm_mullo_epi16(d, _mm_xor_si128(a, _mm_set1_epi16(255)))),
                                  _mm_set1_epi16(127));
  return _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}
#endif

// Four pixels per step with SSE2, then one at a time.
void BlendRowSse2(uint32_t* dst, const uint32_t* src, int count);

#if LAUNCHER_BLEND_AVX2
// BlendTwo on each 128-bit half: four pixels, one channel per 16-bit lane.
__attribute__((target("avx2"))) inline __m256i BlendFour(__m256i s, __m256i d) {
  const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
  const __m256i n = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, _mm256_xor_si256(a, _mm256_set1_epi16(255)))),
      _mm256_set1_epi16(127));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(n, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

// The same groups as the SSE2 loop, eight pixels wide; the unpacks and the pack work within each
// 128-bit half, so pixels 0-3 and 4-7 come back in their places.
__attribute__((target("avx2"))) void BlendRowAvx2(uint32_t* dst, const uint32_t* src, int count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i alpha = _mm256_and_si256(s, top);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, zero)) == -1) continue;
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    __m256i out = s;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, top)) != -1) {
      const __m256i low = BlendFour(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
      const __m256i high = BlendFour(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
      out = _mm256_packus_epi16(low, high);
    }
    out = _mm256_or_si256(_mm256_andnot_si256(top, out), _mm256_and_si256(d, top));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
  }
  BlendRowSse2(dst + i, src + i, count - i);
}
#endif

}  // namespace

void BlendRow(uint32_t* dst, const uint32_t* src, int count) {
#if LAUNCHER_BLEND_AVX2
  using Row = void (*)(uint32_t*, const uint32_t*, int);
  static const Row row = __builtin_cpu_supports("avx2") ? &BlendRowAvx2 : &BlendRowSse2;
  row(dst, src, count);
#else
  BlendRowSse2(dst, src, count);
#endif
}

namespace {

void BlendRowSse2(uint32_t* dst, const uint32_t* src, int count) {
  int i = 0;
#if defined(__SSE2__)
  // Four pixels at a time; groups that are wholly transparent or wholly opaque skip the
  // arithmetic, as whole rows of shadow and body do.
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i alpha = _mm_and_si128(s, top);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF) continue;
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i out = s;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, top)) != 0xFFFF) {
      const __m128i low = BlendTwo(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
      const __m128i high = BlendTwo(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
      out = _mm_packus_epi16(low, high);
    }
    out = _mm_or_si128(_mm_andnot_si128(top, out), _mm_and_si128(d, top));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
  }
#endif
  BlendPixels(dst + i, src + i, count - i);
}

}  // namespace

void TPNGObject::LoadFromBytes(const uint8_t* data, size_t size) {
  // On a little-endian machine B G R A bytes are the 0xAARRGGBB words: the decoder's buffer is
  // kept as it is, with no second copy of the picture.
  constexpr bool kWordOrder = std::endian::native == std::endian::little;
  pngdec::Image image;
  // The decoder writes every byte of a picture it accepts: the buffer starts uncleared.
  struct Buffer {
    plat::BulkMemory bytes;
    static uint8_t* Allocate(void* self, size_t n) {
      auto* b = static_cast<Buffer*>(self);
      b->bytes = plat::BulkMemory(n);
      return b->bytes.data();
    }
  } buffer;
  const pngdec::Result result = pngdec::DecodeInto(data, size, image, &Buffer::Allocate, &buffer, {},
                                                   kWordOrder ? pngdec::PixelOrder::Bgra : pngdec::PixelOrder::Rgba);
  if (!result) throw vcl::EInvalidGraphic(result.message);
  const size_t count = static_cast<size_t>(image.width) * image.height;
  if (buffer.bytes.size() < count * 4)
    throw vcl::EInvalidGraphic("PNG: the decoder returned fewer pixels than the header promised");
  if constexpr (!kWordOrder) {
    uint8_t* p = buffer.bytes.data();
    for (size_t i = 0; i < count; ++i, p += 4) {
      const uint32_t px = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
      std::memcpy(p, &px, 4);
    }
  }
  width_ = static_cast<int>(image.width);
  height_ = static_cast<int>(image.height);
  bit_depth_ = image.bit_depth;
  color_type_ = image.color_type;
  interlaced_ = image.interlaced;
  pixels_ = std::move(buffer.bytes);
  texts_ = std::move(image.texts);
  DropScaledCopy();
}

void TPNGObject::Draw(const plat::Surface32& dst, int x, int y) const {
  if (width_ > 0 && height_ > 0) DrawPixels(dst, x, y, Scanline(0), width_, height_, &BlendRow);
}

std::string TPNGObject::Text(const std::string& keyword) const {
  for (const pngdec::Text& t : texts_)
    if (t.keyword == keyword) return t.text;
  return {};
}

namespace {

void RegisterPNGImage() {
  vcl::TPicture::RegisterFileFormat("png", "Portable Network Graphics", "TPNGObject",
                                    [] { return std::make_unique<TPNGObject>(); });
}
vcl::TRegistrar g_registrar(&RegisterPNGImage);

}  // namespace

}  // namespace pngimage
