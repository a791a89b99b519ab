// The desktop's scale and what it does to coordinates and pixels, without a display: which of
// GDK_SCALE, Xft/DPI and the Xft.dpi resource decides (malformed values passed over, silly ones
// clamped), logical <-> device rounding, the drawing primitives on a scaled surface, the
// picture resampler and text rendered at the scaled size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/text.h"
#include "x11/scale.h"

namespace {

using plat::Rect;
using plat::Surface32;
using namespace plat::scaling;

constexpr int32_t Dpi(double dpi) { return static_cast<int32_t>(dpi * 1024); }

TEST(DesktopScale, TheFirstWellFormedSourceDecidesWithinOneToFour) {
  struct Case {
    const char* what;
    std::optional<std::string_view> gdk;
    std::optional<int32_t> xsettings;
    std::optional<std::string_view> resources;
    double want;
  };
  const Case cases[] = {
      {"nothing said", std::nullopt, std::nullopt, std::nullopt, 1.0},
      {"GDK_SCALE", "2", std::nullopt, std::nullopt, 2.0},
      {"GDK_SCALE with spaces", " 3 ", std::nullopt, std::nullopt, 3.0},
      {"GDK_SCALE before Xft/DPI and Xft.dpi", "2", Dpi(120), "Xft.dpi:\t144\n", 2.0},
      {"GDK_SCALE 1 keeps 96 dpi though Xft/DPI says more", "1", Dpi(192), std::nullopt, 1.0},
      {"GDK_SCALE 0 counts as 1", "0", Dpi(192), std::nullopt, 1.0},
      {"GDK_SCALE below 1", "-2", Dpi(192), std::nullopt, 1.0},
      {"GDK_SCALE above 4", "9", std::nullopt, std::nullopt, 4.0},
      {"GDK_SCALE far above 4", "99999999999999999999", Dpi(120), std::nullopt, 1.25},
      {"GDK_SCALE not whole: Xft/DPI decides", "1.5", Dpi(120), std::nullopt, 1.25},
      {"GDK_SCALE not a number: Xft/DPI decides", "two", Dpi(192), std::nullopt, 2.0},
      {"GDK_SCALE with junk after it", "2x", std::nullopt, std::nullopt, 1.0},
      {"GDK_SCALE empty", "", Dpi(144), std::nullopt, 1.5},
      {"Xft/DPI 192 dpi", std::nullopt, 196608, std::nullopt, 2.0},
      {"Xft/DPI 120 dpi", std::nullopt, 122880, std::nullopt, 1.25},
      {"Xft/DPI 96 dpi", std::nullopt, 98304, "Xft.dpi: 192\n", 1.0},
      {"Xft/DPI below 96 dpi", std::nullopt, Dpi(72), std::nullopt, 1.0},
      {"Xft/DPI beyond reason", std::nullopt, INT32_MAX, std::nullopt, 4.0},
      {"Xft/DPI -1 (the desktop's default): the resource decides", std::nullopt, -1, "Xft.dpi: 144\n", 1.5},
      {"Xft/DPI 0: the resource decides", std::nullopt, 0, "Xft.dpi: 120\n", 1.25},
      {"Xft.dpi among other resources", std::nullopt, std::nullopt,
       "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0},
      {"Xft.dpi with a fraction", std::nullopt, std::nullopt, "Xft.dpi: 132.0\n", 1.375},
      {"Xft.dpi, the last line wins", std::nullopt, std::nullopt, "Xft.dpi: 120\nXft.dpi: 192\n", 2.0},
      {"Xft.dpi empty", std::nullopt, std::nullopt, "Xft.dpi:\n", 1.0},
      {"Xft.dpi not a number", std::nullopt, std::nullopt, "Xft.dpi: big\n", 1.0},
      {"Xft.dpi as an exponent", std::nullopt, std::nullopt, "Xft.dpi: 1e3\n", 1.0},
      {"Xft.dpi infinite", std::nullopt, std::nullopt, "Xft.dpi: inf\n", 1.0},
      {"Xft.dpi negative", std::nullopt, std::nullopt, "Xft.dpi: -192\n", 1.0},
      {"Xft.dpi two points", std::nullopt, std::nullopt, "Xft.dpi: 1.9.2\n", 1.0},
      {"Xft.dpi without its colon", std::nullopt, std::nullopt, "Xft.dpi 192\n", 1.0},
      {"another program's dpi", std::nullopt, std::nullopt, "Xterm.dpi: 192\n", 1.0},
      {"Xft.dpi huge", std::nullopt, std::nullopt, "Xft.dpi: 99999999999999999999999\n", 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(DesktopScale(c.gdk, c.xsettings, c.resources), c.want);
  }
}

TEST(DesktopScale, AnyBytesInTheResourcesGiveAScaleWithinBounds) {
  // The resource text is another program's: no byte sequence may crash or escape the bounds.
  std::string text = "Xft.dpi:";
  for (int i = 0; i < 2000; ++i) {
    text.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    const double s = DesktopScale(std::nullopt, std::nullopt, text);
    ASSERT_GE(s, kMinScale);
    ASSERT_LE(s, kMaxScale);
  }
}

TEST(ScaleMapping, TheWindowsSizesAtEachScale) {
  struct Case {
    double scale;
    int w, h;
  };
  for (const Case& c : {Case{1.0, 546, 319}, Case{1.25, 683, 399}, Case{1.5, 819, 479}, Case{2.0, 1092, 638}}) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(ToDevice(546, c.scale), c.w);
    EXPECT_EQ(ToDevice(319, c.scale), c.h);
  }
}

TEST(ScaleMapping, LogicalPositionsSurviveTheRoundTripAndEveryPixelMapsIntoItsUnit) {
  for (double s : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0, 193.0 / 96}) {
    SCOPED_TRACE(s);
    for (int v = -300; v <= 3000; ++v) {
      ASSERT_EQ(ToLogicalRound(ToDevice(v, s), s), v) << v;
      // The pixels [ToDevice(v), ToDevice(v + 1)) are the logical unit v's: a pointer there
      // reaches the program as v.
      for (int px = ToDevice(v, s); px < ToDevice(v + 1, s); ++px) ASSERT_EQ(ToLogicalFloor(px, s), v) << px;
      ASSERT_EQ(ToLogicalCeil(ToDevice(v, s), s), v);
    }
  }
}

// A scaled paint's surface: `logical` is the window's area it covers, in logical coordinates.
struct ScaledSurface {
  std::vector<uint32_t> pixels;
  Surface32 s;
  ScaledSurface(double scale, Rect logical, uint32_t fill = 0) {
    const int w = ToDevice(logical.right, scale) - ToDevice(logical.left, scale);
    const int h = ToDevice(logical.bottom, scale) - ToDevice(logical.top, scale);
    pixels.assign(static_cast<size_t>(w) * h, fill);
    s = Surface32{pixels.data(), w, h, w};
    s.scale = scale;
    s.origin = plat::Point{logical.left, logical.top};
    s.logical_width = logical.Width();
    s.logical_height = logical.Height();
  }
};

TEST(ScaledDrawing, NeighbouringFillsTileThePixelsAndAPartialPaintMatchesTheWholeOne) {
  // Columns of alternating colour, each one logical unit wide, over a 40 x 10 window: every
  // pixel is painted exactly once, and a paint of a part of the window (any origin) gives the
  // same pixels there as the paint of the whole window.
  const auto paint = [](const Surface32& s) {
    for (int x = -s.origin.x; x < s.logical_width; ++x)
      plat::FillPixels(s, Rect{x, -s.origin.y, x + 1, s.logical_height}, x + s.origin.x);
  };
  for (double scale : {1.25, 1.5, 2.0, 1.75}) {
    SCOPED_TRACE(scale);
    ScaledSurface whole(scale, Rect{0, 0, 40, 10}, 0xDEADBEEF);
    paint(whole.s);
    for (uint32_t p : whole.pixels) ASSERT_NE(p, 0xDEADBEEFu);
    // Each logical column's pixels hold its number, in order, with widths that differ by at most 1.
    for (int x = 0; x < whole.s.width; ++x) ASSERT_EQ(whole.pixels[static_cast<size_t>(x)], static_cast<uint32_t>(ToLogicalFloor(x, scale)));
    for (int left : {1, 3, 7}) {
      ScaledSurface part(scale, Rect{left, 2, 31, 9});
      paint(part.s);
      const int dx = ToDevice(left, scale), dy = ToDevice(2, scale);
      for (int y = 0; y < part.s.height; ++y)
        for (int x = 0; x < part.s.width; ++x)
          ASSERT_EQ(part.pixels[static_cast<size_t>(y) * part.s.width + x],
                    whole.pixels[static_cast<size_t>(y + dy) * whole.s.width + x + dx])
              << "left " << left << " at " << x << "," << y;
    }
  }
}

TEST(ScaledDrawing, ASubSurfaceDrawsWhereTheWholeSurfaceWould) {
  ScaledSurface whole(1.25, Rect{0, 0, 30, 20});
  plat::FillPixels(whole.s, Rect{5, 4, 17, 13}, 0xFF0000FF);
  ScaledSurface via_sub(1.25, Rect{0, 0, 30, 20});
  const Surface32 sub = plat::SubSurface(via_sub.s, Rect{3, 2, 25, 15});
  plat::FillPixels(sub, Rect{2, 2, 14, 11}, 0xFF0000FF);
  EXPECT_EQ(via_sub.pixels, whole.pixels);
}

TEST(ScaledDrawing, TheDottedFrameComesOffAgainAndItsDotsAreWholeUnits) {
  ScaledSurface s(2.0, Rect{0, 0, 12, 8}, 0xFF808080);
  const std::vector<uint32_t> before = s.pixels;
  plat::InvertDottedFrame(s.s, Rect{1, 1, 11, 7}, plat::Point{0, 0});
  // The top edge: logical (2, 1) is a dot ((2 + 1) odd: no), (1, 1) is one: pixels 2..3 of rows 2..3.
  EXPECT_EQ(s.pixels[2 * 24 + 2], 0xFF7F7F7Fu);
  EXPECT_EQ(s.pixels[3 * 24 + 3], 0xFF7F7F7Fu);
  EXPECT_EQ(s.pixels[2 * 24 + 4], 0xFF808080u);
  plat::InvertDottedFrame(s.s, Rect{1, 1, 11, 7}, plat::Point{0, 0});
  EXPECT_EQ(s.pixels, before);
}

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

TEST(Resample, SmoothNotBlockyAndTransparentNeighboursAddNoColour) {
  // Black | white, two pixels, at 4x: a ramp with grey between, not two blocks.
  const uint32_t bw[] = {Argb(255, 0, 0, 0), Argb(255, 255, 255, 255)};
  const std::vector<uint32_t> ramp = plat::ResampleBilinear(bw, 2, 1, 2, 8, 1);
  ASSERT_EQ(ramp.size(), 8u);
  EXPECT_EQ(ramp.front(), bw[0]);  // edges clamp: the outer pixels keep their colour
  EXPECT_EQ(ramp.back(), bw[1]);
  int greys = 0;
  for (size_t i = 1; i < ramp.size(); ++i) {
    EXPECT_GE(ramp[i] & 0xFF, ramp[i - 1] & 0xFF);
    greys += (ramp[i] & 0xFF) > 0 && (ramp[i] & 0xFF) < 255;
  }
  EXPECT_GE(greys, 4);
  // Red beside a fully transparent pixel (whose colour bytes are black): the blend between them
  // fades red's alpha, and its colour stays red rather than darkening towards black.
  const uint32_t edge[] = {Argb(255, 200, 0, 0), Argb(0, 0, 0, 0)};
  const std::vector<uint32_t> faded = plat::ResampleBilinear(edge, 2, 1, 2, 4, 1);
  for (uint32_t p : faded) {
    if ((p >> 24) == 0) continue;
    EXPECT_EQ((p >> 16) & 0xFF, 200u) << std::hex << p;
  }
  EXPECT_GT(faded[1] >> 24, faded[2] >> 24);
  // A flat translucent picture stays exactly that at any size.
  std::vector<uint32_t> flat(5 * 3, Argb(219, 30, 60, 90));
  for (uint32_t p : plat::ResampleBilinear(flat.data(), 5, 3, 5, 7, 4)) EXPECT_EQ(p, flat[0]);
  EXPECT_TRUE(plat::ResampleBilinear(flat.data(), 5, 3, 5, 0, 4).empty());
}

// Rows that hold ink of the text colour (black on white), and the share of inked pixels that
// are wholly black.
struct Ink {
  int rows = 0;
  double full_share = 0;
};
Ink Measure(const std::vector<uint32_t>& px) {
  int top = -1, bottom = -1, inked = 0, full = 0;
  const int w = 200;
  for (int y = 0; y < static_cast<int>(px.size()) / w; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = px[static_cast<size_t>(y) * w + x] & 0xFF;
      if (v > 200) continue;
      if (top < 0) top = y;
      bottom = y;
      ++inked;
      full += v < 40;
    }
  return Ink{top < 0 ? 0 : bottom - top + 1, inked ? static_cast<double>(full) / inked : 0};
}

TEST(ScaledText, DrawnByTheFontAtTheScaledSizeNotStretched) {
  const auto font = plat::Font::Create(plat::FontRequest{});
  ASSERT_NE(font, nullptr);
  ScaledSurface one(1.0, Rect{0, 0, 200, 40}, 0xFFFFFFFF), two(2.0, Rect{0, 0, 100, 20}, 0xFFFFFFFF);
  one.s.scale = 1.0;
  font->Draw(one.s, 4, 2, u"Close", 0x000000, Rect{0, 0, 200, 40});
  font->Draw(two.s, 2, 1, u"Close", 0x000000, Rect{0, 0, 100, 20});
  const Ink a = Measure(one.pixels), b = Measure(two.pixels);
  ASSERT_GT(a.rows, 5);
  EXPECT_NEAR(b.rows, 2 * a.rows, 2);
  // Strokes two pixels wide at 2x are wholly covered; a stretched 1x bitmap smoothed to 2x has
  // almost no fully black pixel.
  EXPECT_GT(b.full_share, 0.3);
  // Glyphs drawn at 22 pixels are not the 11-pixel ones doubled: some 2 x 2 block on the even
  // grid is not of one colour.
  int mixed = 0;
  for (int y = 0; y + 1 < two.s.height; y += 2)
    for (int x = 0; x + 1 < two.s.width; x += 2) {
      const uint32_t p = two.pixels[static_cast<size_t>(y) * 200 + x];
      mixed += p != two.pixels[static_cast<size_t>(y) * 200 + x + 1] || p != two.pixels[static_cast<size_t>(y + 1) * 200 + x] ||
               p != two.pixels[static_cast<size_t>(y + 1) * 200 + x + 1];
    }
  EXPECT_GT(mixed, 10);
}

}  // namespace
