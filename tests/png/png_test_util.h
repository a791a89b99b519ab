// Helpers for the decoder tests: libpng as the reference decoder (libpng_ref, shared with the
// other tests and the benchmarks), and a small PNG writer that covers every colour type, bit
// depth, filter and Adam7, so fixtures are generated from known samples at test time.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libpng_reference.h"

namespace pngtest {

using RefImage = libpng_ref::Image;

// ---- Writer ---------------------------------------------------------------------------------

inline void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  // Most significant byte first, as PNG stores every integer: 13 gives 00 00 00 0D.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void PutChunk(std::vector<uint8_t>& out, const std::string& type, const std::vector<uint8_t>& body) {
  PutBe32(out, static_cast<uint32_t>(body.size()));
  // The CRC covers the type and the body but not the length, so the start is taken after the
  // length.
  const size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  // zlib's crc32, starting from 0, over the type and body just appended.
  PutBe32(out, static_cast<uint32_t>(crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The 8-byte PNG signature.
inline std::vector<uint8_t> Signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

inline std::vector<uint8_t> Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, uint8_t interlace) {
  std::vector<uint8_t> b;
  PutBe32(b, w);
  PutBe32(b, h);
  // Compression method and filter method 0 are the only ones PNG defines; the body is 13 bytes.
  b.insert(b.end(), {depth, color, 0, 0, interlace});
  return b;
}

inline std::vector<uint8_t> Zlib(const std::vector<uint8_t>& raw, int level = 6) {
  // compressBound is the worst-case size, and the buffer is cut to what compress2 wrote. A failure
  // aborts, since no fixture can be made without it.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> out(n);
  if (compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) std::abort();
  out.resize(n);
  return out;
}

// 2 maps to 3 (RGB), 4 to 2 (grey-alpha) and 6 to 4 (RGBA); grey and palette indices have one
// channel.
inline int ChannelsOf(uint8_t color) { return color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 1; }

// Sample (x, y, channel) in the file's depth.
using SampleFn = std::function<uint16_t(uint32_t, uint32_t, int)>;

struct Recipe {
  uint32_t width = 1;
  uint32_t height = 1;
  uint8_t color = 6;
  uint8_t depth = 8;
  bool interlace = false;
  // Must be set before Encode; it is called once per pixel and channel, and its value must fit the
  // depth.
  SampleFn sample;
  // Written in order between IHDR and the first IDAT.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> before_idat;  // e.g. PLTE, tRNS, tEXt
};

inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // Ties go to a, then b, then c.
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Filtered scanlines for one (sub)image; the filter of row r is (r + seed) % 5, so every
// filter meets every kind of row.
inline void AppendFiltered(std::vector<uint8_t>& raw, const Recipe& s, uint32_t x0, uint32_t y0, uint32_t dx,
                           uint32_t dy, int seed) {
  // A pass whose origin lies outside the image writes nothing, not even a filter byte; e.g. width
  // 1 has no pass 2, which starts at x 4.
  if (x0 >= s.width || y0 >= s.height) return;
  // Ceiling division: width 11 in pass 2 (x0 4, dx 8) gives (7 + 7) / 8 = 1 column.
  const uint32_t w = (s.width - x0 + dx - 1) / dx, h = (s.height - y0 + dy - 1) / dy;
  const int channels = ChannelsOf(s.color);
  const size_t bits = size_t{static_cast<unsigned>(channels)} * s.depth;
  // Rows round up to whole bytes: 5 pixels at 2 bits are 10 bits, so 2 bytes.
  const size_t rowbytes = (w * bits + 7) / 8;
  // The distance to the byte on the left: whole pixel bytes, or 1 for pixels under a byte; 16-bit
  // RGB gives 6.
  const size_t bpp = std::max<size_t>(1, bits / 8);
  // prev starts at zero, so the first row of each pass sees no row above.
  std::vector<uint8_t> prev(rowbytes, 0), cur(rowbytes);
  for (uint32_t r = 0; r < h; ++r) {
    // Cleared because sub-byte samples are ORed in and the padding bits must stay zero.
    std::fill(cur.begin(), cur.end(), 0);
    for (uint32_t i = 0; i < w; ++i) {
      for (int c = 0; c < channels; ++c) {
        const uint16_t v = s.sample(x0 + i * dx, y0 + r * dy, c);
        const size_t bit = (size_t{i} * channels + static_cast<size_t>(c)) * s.depth;
        if (s.depth == 16) {
          cur[bit / 8] = static_cast<uint8_t>(v >> 8);
          cur[bit / 8 + 1] = static_cast<uint8_t>(v);
        } else {
          // Packs from the most significant bit: at depth 2, bit offset 2 is shifted left by 4.
          cur[bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
        }
      }
    }
    // The seed is the pass number, so each pass starts on a different filter.
    const int filter = static_cast<int>((r + static_cast<uint32_t>(seed)) % 5);
    raw.push_back(static_cast<uint8_t>(filter));
    for (size_t i = 0; i < rowbytes; ++i) {
      // a is the byte on the left, b the byte above and c the one above-left; bytes before the row
      // start count as zero.
      const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      int pred = 0;
      switch (filter) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        // The sum is taken in int, then the average is rounded down.
        case 3: pred = (a + b) / 2; break;
        case 4: pred = Paeth(a, b, c); break;
        default: break;
      }
      // The uint8_t cast wraps: 5 - 10 is stored as 251.
      raw.push_back(static_cast<uint8_t>(cur[i] - pred));
    }
    // The next row is predicted from this row's unfiltered bytes.
    prev = cur;
  }
}

// The filtered, uncompressed image data of a request.
inline std::vector<uint8_t> RawImageData(const Recipe& s) {
  std::vector<uint8_t> raw;
  if (!s.interlace) {
    AppendFiltered(raw, s, 0, 0, 1, 1, 0);
  } else {
    // Adam7 origin and step of each of the seven passes.
    static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) AppendFiltered(raw, s, x0[p], y0[p], dx[p], dy[p], p);
  }
  return raw;
}

// A whole file; the compressed data is split into idat_parts IDAT chunks.
inline std::vector<uint8_t> Encode(const Recipe& s, int idat_parts = 1) {
  std::vector<uint8_t> out = Signature();
  PutChunk(out, "IHDR", Ihdr(s.width, s.height, s.depth, s.color, s.interlace ? 1 : 0));
  for (const auto& [type, body] : s.before_idat) PutChunk(out, type, body);
  const std::vector<uint8_t> z = Zlib(RawImageData(s));
  // Ceiling division: 10 bytes in 3 parts gives chunks of 4, 4 and 2. A short stream can give
  // fewer chunks than asked: 4 bytes in 3 parts gives 2 and 2.
  const size_t part = (z.size() + static_cast<size_t>(idat_parts) - 1) / static_cast<size_t>(idat_parts);
  for (size_t off = 0; off < z.size(); off += part)
    PutChunk(out, "IDAT", std::vector<uint8_t>(z.begin() + static_cast<long>(off),
                                               z.begin() + static_cast<long>(std::min(z.size(), off + part))));
  PutChunk(out, "IEND", {});
  return out;
}

}  // namespace pngtest
