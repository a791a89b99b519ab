// The decoder's own Adler-32 against zlib's: lengths around the 16-byte steps and the 5552-byte
// runs between reductions, running values carried in, and bytes that make the sums largest.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "png_adler32.h"

namespace {

TEST(PngAdler32, MatchesZlib) {
  std::mt19937 rng(7);
  for (bool all_ff : {false, true}) {
    for (size_t n : {0, 1, 15, 16, 17, 31, 33, 5551, 5552, 5553, 5552 * 2 + 16, 70001}) {
      for (uint32_t start : {1u, (65520u << 16) | 65520u, (40000u << 16) | 12345u}) {
        std::vector<uint8_t> data(n + 1);  // never empty: zlib answers 1 for a null buffer
        for (auto& b : data) b = all_ff ? 0xFF : static_cast<uint8_t>(rng());
        const uint32_t want = static_cast<uint32_t>(adler32(start, data.data(), static_cast<uInt>(n)));
        EXPECT_EQ(pngdec::Adler32(start, data.data(), n), want) << n << " bytes from " << start;
      }
    }
  }
}

}  // namespace
