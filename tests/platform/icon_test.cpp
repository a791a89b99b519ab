// The .ico reader behind the window icon: bytes in, _NET_WM_ICON cardinals out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "x11/icon.h"

using plat::x11::NetWmIconFromIco;

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct Image {
  uint32_t width, height, bpp;
};

// An .ico with the given images; pixel (x, y) of image i is 0xAARRGGBB = (i << 24) | (y << 8) | x,
// stored bottom-up as BGRA like the format has it.
std::vector<uint8_t> MakeIco(const std::vector<Image>& images) {
  std::vector<uint8_t> b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(images.size()));
  std::vector<std::vector<uint8_t>> bitmaps;
  for (size_t i = 0; i < images.size(); ++i) {
    const Image& im = images[i];
    std::vector<uint8_t> bmp;
    Put32(bmp, 40);
    Put32(bmp, im.width);
    Put32(bmp, im.height * 2);
    Put16(bmp, 1);
    Put16(bmp, im.bpp);
    bmp.resize(40, 0);
    for (uint32_t y = im.height; y-- > 0;)
      for (uint32_t x = 0; x < im.width; ++x) Put32(bmp, (static_cast<uint32_t>(i) << 24) | (y << 8) | x);
    bitmaps.push_back(bmp);
  }
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    b.push_back(static_cast<uint8_t>(images[i].width));
    b.push_back(static_cast<uint8_t>(images[i].height));
    b.push_back(0);
    b.push_back(0);
    Put16(b, 1);
    Put16(b, images[i].bpp);
    Put32(b, static_cast<uint32_t>(bitmaps[i].size()));
    Put32(b, offset);
    offset += static_cast<uint32_t>(bitmaps[i].size());
  }
  for (auto& bmp : bitmaps) b.insert(b.end(), bmp.begin(), bmp.end());
  return b;
}

// What the property should hold for one image: width, height, rows top-down.
std::vector<unsigned long> Expected(uint32_t index, uint32_t w, uint32_t h) {
  std::vector<unsigned long> out{w, h};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) out.push_back((index << 24) | (y << 8) | x);
  return out;
}

}  // namespace

TEST(IcoReader, ThirtyTwoBitImagesTopDownOthersLeftOutBrokenFilesEmpty) {
  const std::vector<uint8_t> two = MakeIco({{3, 2, 32}, {2, 2, 32}});
  std::vector<unsigned long> want = Expected(0, 3, 2);
  const std::vector<unsigned long> second = Expected(1, 2, 2);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(NetWmIconFromIco(two.data(), two.size()), want);

  // An 8-bit image beside a 32-bit one: only the 32-bit one.
  std::vector<uint8_t> mixed = MakeIco({{2, 2, 8}, {2, 2, 32}});
  EXPECT_EQ(NetWmIconFromIco(mixed.data(), mixed.size()), Expected(1, 2, 2));

  struct Broken {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<unsigned long> want;  // empty: nothing usable
  };
  std::vector<uint8_t> not_icon = two;
  not_icon.at(2) = 2;  // a cursor file
  std::vector<uint8_t> past_end = two;
  past_end[6 + 12] = 0xF0;  // the first image's offset far beyond the file
  std::vector<uint8_t> short_pixels = MakeIco({{2, 2, 32}});
  short_pixels.resize(short_pixels.size() - 1);
  std::vector<uint8_t> zero_width = MakeIco({{2, 2, 32}});
  zero_width[6 + 16 + 4] = 0;
  std::vector<uint8_t> too_wide = MakeIco({{2, 2, 32}});
  too_wide[6 + 16 + 5] = 0x10;  // 4098 pixels wide
  const Broken cases[] = {
      {"empty", {}, {}},
      {"shorter than the header", {0, 0, 1, 0, 1}, {}},
      {"not an icon", not_icon, {}},
      {"directory cut short", std::vector<uint8_t>(two.begin(), two.begin() + 20), {}},
      {"an image beyond the end, the other fine: only the fine one", past_end, Expected(1, 2, 2)},
      {"pixels cut short", short_pixels, {}},
      {"zero width", zero_width, {}},
      {"wider than 256", too_wide, {}},
      {"no images", {0, 0, 1, 0, 0, 0}, {}},
  };
  for (const Broken& c : cases) EXPECT_EQ(NetWmIconFromIco(c.bytes.data(), c.bytes.size()), c.want) << c.what;
}

TEST(IcoReader, EntriesSharingOneImageGiveItOnce) {
  // Eight directory entries that all point at one 16x16 image: the file holds its pixels once, so
  // the property holds them once, and a small file cannot ask for a huge property.
  std::vector<uint8_t> shared = MakeIco(std::vector<Image>(8, {16, 16, 32}));
  for (size_t i = 1; i < 8; ++i) std::copy_n(shared.begin() + 6 + 12, 4, shared.begin() + 6 + 16 * i + 12);
  shared.resize(6 + 16 * 8 + 40 + 16 * 16 * 4);  // only the first image's bytes are left
  EXPECT_EQ(NetWmIconFromIco(shared.data(), shared.size()), Expected(0, 16, 16));
}
