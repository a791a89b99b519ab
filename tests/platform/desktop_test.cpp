// The X11 backend's choices about the desktop, as pure functions: which monitor is primary,
// which visual the windows use, how composed colours become the visual's pixels, and what the
// desktop's startup notification is told.
#include <gtest/gtest.h>

#include "x11/monitors.h"
#include "x11/startup.h"
#include "x11/visual.h"

using plat::Rect;
using plat::x11::ChoosePrimaryMonitor;
using plat::x11::MonitorArea;
using plat::x11::PixelFormat;
using plat::x11::VisualCandidate;

namespace {

// Formats a rect as WIDTHxHEIGHT+LEFT+TOP, so `right` below becomes "1280x1024+1920+0" and a
// failed comparison prints readable geometry.
std::string Show(const Rect& r) {
  return std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + "+" + std::to_string(r.left) + "+" +
         std::to_string(r.top);
}

}  // namespace

TEST(PrimaryMonitor, MarkedThenAtTheOriginThenFirstThenXineramaThenTheRoot) {
  const Rect root{0, 0, 3840, 1080};
  const Rect left{0, 0, 1920, 1080}, right{1920, 0, 3200, 1024};
  const Rect small_left{0, 0, 1280, 1024}, big_right{1280, 0, 3200, 1080};
  struct Case {
    const char* what;
    std::vector<MonitorArea> randr;
    std::vector<Rect> xinerama;
    Rect want;
  };
  // Each MonitorArea pairs an area with its primary mark, and the cases step down the fallback
  // order one rule at a time. In "empty monitors count as absent" the marked 0x0 area is passed
  // over, so `right` is the first monitor left, even though it is not at the origin.
  const Case cases[] = {
      {"the marked one, though not at the origin", {{left, false}, {right, true}}, {}, right},
      {"none marked: the one at the origin", {{right, false}, {left, false}}, {}, left},
      {"none marked, the small one at the origin", {{small_left, false}, {big_right, false}}, {}, small_left},
      {"none marked, none at the origin: the first",
       {{Rect{100, 0, 900, 600}, false}, {Rect{900, 0, 1700, 600}, false}}, {}, Rect{100, 0, 900, 600}},
      {"empty monitors count as absent", {{Rect{0, 0, 0, 0}, true}, {right, false}}, {}, right},
      {"RandR before Xinerama", {{left, false}}, {right}, left},
      {"no RandR monitors: Xinerama screen 0", {}, {right, left}, right},
      {"no RandR monitors, an empty Xinerama screen 0: the root", {}, {Rect{}}, root},
      {"neither: the root", {}, {}, root},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(ChoosePrimaryMonitor(c.randr, c.xinerama, root)), Show(c.want)) << c.what;
}

TEST(WindowVisual, DefaultIfTrueColorElseTrueColorOfTheDefaultDepthElseTheDeepestElseNone) {
  constexpr int kPseudo = 3, kDirect = 5, kStaticGray = 0, kTrue = plat::x11::kTrueColorClass;
  struct Case {
    const char* what;
    std::vector<VisualCandidate> visuals;
    int default_index;
    int want_index;
    bool want_own_colormap;
  };
  // Each VisualCandidate is given as {class, depth}, and want_index -1 means no visual is chosen.
  // own_colormap is expected exactly when the choice is not the default. In the second case the
  // default is depth-8 PseudoColor, so the 8-bit TrueColor at index 2 beats the deeper 24-bit one.
  const Case cases[] = {
      {"TrueColor default", {{kDirect, 24}, {kTrue, 24}, {kTrue, 32}}, 1, 1, false},
      {"depth 8 PseudoColor beside an 8-bit TrueColor", {{kPseudo, 8}, {kTrue, 24}, {kTrue, 8}}, 0, 2, true},
      {"no TrueColor of the default depth: the deepest",
       {{kPseudo, 8}, {kTrue, 16}, {kTrue, 24}, {kTrue, 15}}, 0, 2, true},
      {"no TrueColor visual at all", {{kPseudo, 8}, {kStaticGray, 8}, {kDirect, 24}}, 0, -1, false},
      {"no visuals", {}, 0, -1, false},
  };
  for (const Case& c : cases) {
    const auto choice = plat::x11::ChooseVisual(c.visuals, c.default_index);
    EXPECT_EQ(choice.index, c.want_index) << c.what;
    EXPECT_EQ(choice.own_colormap, c.want_own_colormap) << c.what;
  }
}

TEST(PixelFormat, ConvertsByTheMasksExactAt8BitsAndToTheVisualsPrecisionBelowAndAbove) {
  struct Case {
    const char* what;
    uint32_t red, green, blue;
    uint32_t rgb, pixel;  // the colour and its pixel
    uint32_t back;        // what the pixel reads back as
  };
  // Channels are rescaled with rounding rather than shifted. In 5-6-5, green 0x7F becomes
  // 127*63/255 ≈ 31.4, rounded to 31, and reads back as 31*255/63 ≈ 125.48, rounded to 125 (0x7D).
  // In 3-3-2 grey, red 0x80 gives 128*7/255 ≈ 3.51, rounded to 4, and reads back as 4*255/7 ≈
  // 145.7, rounded to 146 (0x92).
  const Case cases[] = {
      {"24/32-bit", 0xFF0000, 0x00FF00, 0x0000FF, 0x3A7F2C, 0x3A7F2C, 0x3A7F2C},
      {"32-bit BGR", 0x0000FF, 0x00FF00, 0xFF0000, 0x3A7F2C, 0x2C7F3A, 0x3A7F2C},
      {"16-bit 5-6-5", 0xF800, 0x07E0, 0x001F, 0x3A7F2C, (7u << 11) | (31u << 5) | 5u, 0x3A7D29},
      {"16-bit white", 0xF800, 0x07E0, 0x001F, 0xFFFFFF, 0xFFFF, 0xFFFFFF},
      {"15-bit 5-5-5", 0x7C00, 0x03E0, 0x001F, 0x808080, (16u << 10) | (16u << 5) | 16u, 0x848484},
      {"30-bit 10-10-10", 0x3FF00000, 0x000FFC00, 0x000003FF, 0x3A7F2C,
       (233u << 20) | (509u << 10) | 177u, 0x3A7F2C},
      {"30-bit white", 0x3FF00000, 0x000FFC00, 0x000003FF, 0xFFFFFF, 0x3FFFFFFF, 0xFFFFFF},
      {"8-bit 3-3-2", 0xE0, 0x1C, 0x03, 0xF0F0F0, (7u << 5) | (7u << 2) | 3u, 0xFFFFFF},
      {"8-bit 3-3-2 mid grey", 0xE0, 0x1C, 0x03, 0x808080, (4u << 5) | (4u << 2) | 2u, 0x9292AA},
      {"8-bit as Xvfb has it, red low", 0x07, 0x38, 0xC0, 0xFF0000, 0x07, 0xFF0000},
      {"black", 0xF800, 0x07E0, 0x001F, 0x000000, 0x0000, 0x000000},
  };
  for (const Case& c : cases) {
    const PixelFormat f(c.red, c.green, c.blue);
    EXPECT_EQ(f.FromRgb(c.rgb), c.pixel) << c.what;
    // ToRgb returns an opaque colour, so the expected value sets alpha 0xFF above the 24 colour
    // bits.
    EXPECT_EQ(f.ToRgb(c.pixel), 0xFF000000u | c.back) << c.what;
  }
  // Exact at 8 bits a channel and at 10: every channel value comes back unchanged.
  for (const PixelFormat& f : {PixelFormat(0xFF0000, 0xFF00, 0xFF), PixelFormat(0x3FF00000, 0xFFC00, 0x3FF)})
    for (uint32_t v = 0; v < 256; ++v)
      ASSERT_EQ(f.ToRgb(f.FromRgb(v * 0x010101u)) & 0xFFFFFF, v * 0x010101u) << v;
}

TEST(StartupNotification, TheLaunchTimeIsTheNumberAfterTheLastTime) {
  struct Case {
    const char* id;
    unsigned long want;
  };
  // Only the digits after the last "_TIME" count, and they must run to the end of the id and fit
  // in 32 bits. No digits, a sign, trailing text or 4294967296 (2^32) all give 0.
  const Case cases[] = {
      {"xfce4-panel/|usr|bin|launcher/123-0-host_TIME4021336", 4021336},
      {"a_TIME1_TIME99", 99},                 // the last one counts
      {"launcher_TIME4294967295", 4294967295ul},
      {"launcher_TIME4294967296", 0},         // does not fit the X time's 32 bits
      {"launcher_TIME", 0},
      {"launcher_TIME12x", 0},
      {"launcher_TIME-5", 0},
      {"no time at all", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::x11::StartupIdTime(c.id), c.want) << c.id;
}

TEST(StartupNotification, RemoveQuotesTheIdAndTravelsInTwentyBytePiecesWithItsNul) {
  EXPECT_EQ(plat::x11::StartupRemoveMessage("a b"), R"(remove: ID="a b")");
  // Inside the quotes, a double quote and a backslash are each escaped with a backslash, so q"\z
  // is sent as "q\"\\z".
  EXPECT_EQ(plat::x11::StartupRemoveMessage(R"(q"\z)"), R"(remove: ID="q\"\\z")");

  // Put back together, the pieces are the message and one nul; a message that fills its last
  // piece exactly needs one more for the nul.
  for (size_t length : {0u, 1u, 19u, 20u, 21u, 39u, 40u, 95u}) {
    const std::string message(length, 'm');
    const auto pieces = plat::x11::StartupMessagePieces(message);
    // The message plus its nul takes length + 1 bytes, cut into 20-byte pieces. A 19-character
    // message fits one piece along with its nul. A 20-character message fills the first piece and
    // pushes the nul into a second. An empty message still sends one piece holding only the nul.
    ASSERT_EQ(pieces.size(), length / 20 + 1) << length;
    std::string joined;
    // Pieces are appended whole, so any bytes after the nul go unchecked. Only the message prefix
    // and the nul at index `length` are compared.
    for (const auto& p : pieces) joined.append(p.data(), p.size());
    EXPECT_EQ(joined.substr(0, length), message);
    EXPECT_EQ(joined[length], '\0') << length;
  }
}
