// The SIMD row unfilters against the scalar reference: every filter type and pixel size, rows
// of random bytes and of the extreme values where Paeth ties and sums wrap, with guard bytes
// past the row end that neither version may touch.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "png_unfilter.h"

namespace {

namespace uf = pngdec::unfilter;

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

struct Rows {
  std::vector<uint8_t> cur, prev;  // each row followed by kGuard guard bytes
};

Rows MakeRows(size_t n, bool extremes, std::mt19937& rng) {
  static constexpr uint8_t kExtremes[] = {0, 1, 2, 127, 128, 129, 254, 255};
  auto byte = [&] {
    return extremes ? kExtremes[rng() % sizeof kExtremes] : static_cast<uint8_t>(rng());
  };
  Rows r;
  for (auto* row : {&r.cur, &r.prev}) {
    for (size_t i = 0; i < n; ++i) row->push_back(byte());
    row->insert(row->end(), kGuard, kGuardByte);
  }
  return r;
}

TEST(PngUnfilter, FastMatchesScalarForEveryFilterAndPixelSize) {
  std::mt19937 rng(20240611);
  for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
    for (uint8_t type = 0; type <= 4; ++type) {
      for (size_t pixels : {1, 2, 3, 5, 16, 77}) {
        for (bool extremes : {false, true}) {
          for (bool first_row : {false, true}) {
            const size_t n = pixels * bpp;
            Rows rows = MakeRows(n, extremes, rng);
            if (first_row) std::fill(rows.prev.begin(), rows.prev.begin() + static_cast<ptrdiff_t>(n), 0);
            std::vector<uint8_t> scalar = rows.cur, fast = rows.cur;
            const std::vector<uint8_t> prev_before = rows.prev;
            uf::ScalarFor(bpp)(type, scalar.data(), rows.prev.data(), n);
            uf::FastFor(bpp)(type, fast.data(), rows.prev.data(), n);
            SCOPED_TRACE(testing::Message() << "bpp " << bpp << ", filter " << int{type} << ", " << pixels
                                            << " pixels" << (extremes ? ", extreme values" : "")
                                            << (first_row ? ", first row" : ""));
            EXPECT_EQ(fast, scalar);
            EXPECT_EQ(rows.prev, prev_before);
            for (size_t i = n; i < n + kGuard; ++i) ASSERT_EQ(fast[i], kGuardByte) << "byte " << i << " past the row";
          }
        }
      }
    }
  }
}

// The scalar reference itself, on hand-worked pixels: Paeth's tie order (left, then up, then
// up-left), the average rounding down, and byte sums wrapping.
TEST(PngUnfilter, ScalarReferenceOnWorkedPixels) {
  struct Case {
    uint8_t type;
    std::vector<uint8_t> cur, prev, want;
  };
  const Case cases[] = {
      {1, {10, 250, 20}, {0, 0, 0}, {10, 4, 24}},         // Sub wraps
      {2, {10, 250, 20}, {1, 10, 255}, {11, 4, 19}},      // Up wraps
      {3, {10, 1, 0}, {5, 4, 255}, {12, 9, 132}},         // Average rounds down, without wrapping the sum
      {4, {252, 0}, {10, 12}, {6, 6}},                    // a 6, b 12, c 10: a and c tie, a wins
      {4, {2, 0}, {10, 6}, {12, 6}},                      // a 12, b 6, c 10: b and c tie, b wins
      {4, {2, 100}, {3, 1}, {5, 103}},                    // a 5, b 1, c 3: c is nearest
      {4, {1, 1, 1}, {200, 10, 250}, {201, 11, 251}},     // first byte takes b; then b twice
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> row = c.cur;
    uf::ScalarFor(1)(c.type, row.data(), c.prev.data(), row.size());
    EXPECT_EQ(row, c.want) << "filter " << int{c.type};
  }
}

}  // namespace
