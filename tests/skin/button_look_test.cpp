// The push button's looks rendered into bitmaps: the classic face pixel by pixel at its
// edges, the focus dots, the themed part's states and their priority, the caption's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "skin/SeSkinButton.h"
#include "vcl/Forms.h"

using namespace vcl;
using namespace plat;
using skin::TSeButtonFlags;
using skin::TSeSkinButton;

namespace {

#if defined(_WIN32)
// Windows: the classic face in the system's own colours, and uxtheme's looks are the installed
// style's, not the ones our drawer is tested for here.
const uint32_t kFace = GetSysColor(COLOR_BTNFACE), kHighlight = GetSysColor(COLOR_BTNHIGHLIGHT),
               kShadow = GetSysColor(COLOR_BTNSHADOW), kBlack = 0x000000;
#define SKIP_WITHOUT_OWN_THEME_DRAWER() GTEST_SKIP() << "uxtheme draws the installed visual style here"
#else
constexpr uint32_t kFace = 0xF0F0F0, kHighlight = 0xFFFFFF, kShadow = 0xA0A0A0, kBlack = 0x000000;
#define SKIP_WITHOUT_OWN_THEME_DRAWER() static_cast<void>(0)
#endif

// A button whose four flags a test sets directly.
class TFlagButton : public TSeSkinButton {
 public:
  using TSeSkinButton::TSeSkinButton;
  void Set(const TSeButtonFlags& f) {
    Perform(f.focused ? WM_SETFOCUS : WM_KILLFOCUS);  // a focus loss ends a press: first
    Perform(f.hot ? CM_MOUSEENTER : CM_MOUSELEAVE);
    SetEnabled(f.enabled);
    State = f.pressed ? skin::kbsPressed : skin::kbsNormal;
  }
};

struct Bitmap {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x] & 0xFFFFFF; }
  bool operator==(const Bitmap& o) const { return w == o.w && h == o.h && px == o.px; }
};

bool HaveFont() {
  TFont f;
  return f.Handle() != nullptr;
}

class ButtonLooks : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.Brush.Style = bsClear;
    button_ = new TFlagButton(&form_);
    button_->SetParent(&form_);
    button_->SetBounds(440, 256, 81, 25);
  }
  void TearDown() override { SetThemeActiveForTesting(-1); }

  Bitmap Render(const TSeButtonFlags& f, bool themed, std::u16string caption = u"") {
    SetThemeActiveForTesting(themed ? 1 : 0);
    button_->SetCaption(caption);
    button_->Set(f);
    Bitmap b{button_->Width(), button_->Height(), {}};
    b.px.assign(static_cast<size_t>(b.w) * b.h, 0xFF123456u);  // not a colour the button uses
    TCanvas canvas(Surface32{b.px.data(), b.w, b.h, b.w}, Point{0, 0});
    button_->PaintTo(canvas);
    return b;
  }

  TForm form_{nullptr};
  TFlagButton* button_ = nullptr;
};

const TSeButtonFlags kNormal{false, false, false, true};
const TSeButtonFlags kPressed{true, false, false, true};
const TSeButtonFlags kFocused{false, true, false, true};
const TSeButtonFlags kFocusedPressed{true, true, false, true};
const TSeButtonFlags kHot{false, false, true, true};
const TSeButtonFlags kDisabled{false, false, false, false};

TEST_F(ButtonLooks, ClassicNormalIsARaisedBevelWithBlackOutsideBottomRight) {
  const Bitmap b = Render(kNormal, false);
  const int w = b.w, h = b.h;
  for (int x = 0; x < w - 1; ++x) EXPECT_EQ(b.At(x, 0), kHighlight) << "top " << x;
  for (int y = 0; y < h - 1; ++y) EXPECT_EQ(b.At(0, y), kHighlight) << "left " << y;
  for (int x = 0; x < w; ++x) EXPECT_EQ(b.At(x, h - 1), kBlack) << "bottom " << x;
  for (int y = 0; y < h; ++y) EXPECT_EQ(b.At(w - 1, y), kBlack) << "right " << y;
  for (int x = 1; x < w - 1; ++x) EXPECT_EQ(b.At(x, h - 2), kShadow) << "inner bottom " << x;
  for (int y = 1; y < h - 1; ++y) EXPECT_EQ(b.At(w - 2, y), kShadow) << "inner right " << y;
  for (int x = 1; x < w - 2; ++x) EXPECT_EQ(b.At(x, 1), kFace) << "inner top " << x;
  for (int y = 1; y < h - 2; ++y) EXPECT_EQ(b.At(1, y), kFace) << "inner left " << y;
  // Without a caption everything else is face, and nothing is left of what the buffer held.
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) ASSERT_EQ(b.At(x, y), kFace) << x << "," << y;
}

TEST_F(ButtonLooks, ClassicPressedIsFlatWithAShadowFrame) {
  const Bitmap b = Render(kPressed, false);
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) {
      const bool edge = x == 0 || y == 0 || x == b.w - 1 || y == b.h - 1;
      ASSERT_EQ(b.At(x, y), edge ? kShadow : kFace) << x << "," << y;
    }
}

TEST_F(ButtonLooks, ClassicFocusedHasABlackFrameTheFaceInsideAndDotsInsetByFour) {
  for (const bool pressed : {false, true}) {
    const Bitmap b = Render(pressed ? kFocusedPressed : kFocused, false);
    const int w = b.w, h = b.h;
    SCOPED_TRACE(pressed ? "pressed" : "not pressed");
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(b.At(x, 0), kBlack);
      EXPECT_EQ(b.At(x, h - 1), kBlack);
    }
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(b.At(0, y), kBlack);
      EXPECT_EQ(b.At(w - 1, y), kBlack);
    }
    // The face one pixel further in.
    EXPECT_EQ(b.At(1, 1), pressed ? kShadow : kHighlight);
    EXPECT_EQ(b.At(w - 2, h - 2), pressed ? kShadow : kBlack);
    EXPECT_EQ(b.At(w - 3, h - 3), pressed ? kFace : kShadow);
    // Dots: every other pixel of the rectangle 4 pixels in from each edge is the face inverted.
    std::set<std::pair<int, int>> ring;
    for (int x = 4; x < w - 4; ++x) ring.insert({x, 4}), ring.insert({x, h - 5});
    for (int y = 4; y < h - 4; ++y) ring.insert({4, y}), ring.insert({w - 5, y});
    for (auto [x, y] : ring) EXPECT_EQ(b.At(x, y), (x + y) % 2 == 0 ? (~kFace & 0xFFFFFF) : kFace) << x << "," << y;
    // Nothing else inside the face changes.
    for (int y = 3; y < h - 3; ++y)
      for (int x = 3; x < w - 3; ++x) {
        if (!ring.count({x, y})) {
          ASSERT_EQ(b.At(x, y), kFace) << x << "," << y;
        }
      }
  }
}

TEST_F(ButtonLooks, ClassicHoverChangesNoPixelThemedHoverDoes) {
  EXPECT_EQ(Render(kHot, false, u"Close"), Render(kNormal, false, u"Close"));
  EXPECT_FALSE(Render(kHot, true, u"Close") == Render(kNormal, true, u"Close"));
}

uint32_t Sum(uint32_t c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF); }

TEST_F(ButtonLooks, ThemedStatesFollowTheirPriorityAndLooks) {
  SKIP_WITHOUT_OWN_THEME_DRAWER();
  // The state drawn is the first that applies: disabled, pressed, hot, focused, normal.
  struct Case {
    TSeButtonFlags flags, same_as;
  };
  const Case cases[] = {
      {{true, true, true, false}, kDisabled},
      {{false, true, true, false}, kDisabled},
      {{true, true, true, true}, kPressed},
      {{true, false, true, true}, kPressed},
      {{false, true, true, true}, kHot},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(Render(c.flags, true) == Render(c.same_as, true))
        << c.flags.pressed << c.flags.focused << c.flags.hot << c.flags.enabled;

  const Bitmap normal = Render(kNormal, true), hot = Render(kHot, true), pressed = Render(kPressed, true);
  const Bitmap focused = Render(kFocused, true), disabled = Render(kDisabled, true);
  const int w = normal.w, h = normal.h, mx = w / 2;
  // A 1-pixel border, then a gentle gradient running darker downwards.
  EXPECT_LT(Sum(normal.At(mx, 0)), Sum(normal.At(mx, 1)) - 30);
  EXPECT_EQ(normal.At(mx, 0), normal.At(mx, h - 1));
  EXPECT_EQ(normal.At(0, h / 2), normal.At(w - 1, h / 2));
  EXPECT_GT(Sum(normal.At(mx, 1)), Sum(normal.At(mx, h - 2)));
  EXPECT_LT(Sum(normal.At(mx, 1)) - Sum(normal.At(mx, h - 2)), 3 * 40);
  // Hot lighter, pressed darker, disabled paler, in the middle of the face.
  EXPECT_GT(Sum(hot.At(mx, h / 2)), Sum(normal.At(mx, h / 2)));
  EXPECT_LT(Sum(pressed.At(mx, h / 2)), Sum(normal.At(mx, h / 2)));
  EXPECT_LT(Sum(normal.At(mx, 0)), Sum(disabled.At(mx, 0)));
  // Focused is drawn as the defaulted button: an accent-coloured (blue) border, the same face,
  // and no focus dots.
  const uint32_t accent = focused.At(mx, 0);
  EXPECT_GT(accent & 0xFF, ((accent >> 16) & 0xFF) + 60) << std::hex << accent;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x)
      if (x > 3 && x < w - 4 && y > 3 && y < h - 4) {
        ASSERT_EQ(focused.At(x, y), normal.At(x, y)) << x << "," << y;
      }
}

TEST_F(ButtonLooks, ThemedCornersAreAntialiasedOverTheFaceAndTheHollowFormPaintsNothing) {
  SKIP_WITHOUT_OWN_THEME_DRAWER();
  const Bitmap b = Render(kNormal, true);
  const uint32_t border = b.At(b.w / 2, 0);
  EXPECT_EQ(b.At(0, 0), kFace);  // outside the rounded corner: the face, filled first
  EXPECT_EQ(b.At(b.w - 1, b.h - 1), kFace);
  // Along the corner's curve, pixels lie strictly between the face and the border.
  int blended = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const uint32_t p = b.At(x, y);
      if (Sum(p) < Sum(kFace) && Sum(p) > Sum(border)) ++blended;
    }
  EXPECT_GE(blended, 2);
  // With a solid brush the form's background would show behind the corners instead.
  form_.Brush.Style = bsSolid;
  form_.Brush.Color = clRed;
  const Bitmap on_red = Render(kNormal, true);
  EXPECT_EQ(on_red.At(0, 0), 0xFF0000u);
  EXPECT_EQ(on_red.At(b.w / 2, b.h / 2), b.At(b.w / 2, b.h / 2));
}

// The bounding box of pixels that differ from `ground` inside the face (frame left out).
struct Box {
  int l = 1 << 20, t = 1 << 20, r = -1, b = -1;
  bool Empty() const { return r < l; }
};
Box Ink(const Bitmap& m, const Bitmap& ground) {
  Box box;
  for (int y = 3; y < m.h - 3; ++y)
    for (int x = 3; x < m.w - 3; ++x)
      if (m.At(x, y) != ground.At(x, y)) {
        box.l = std::min(box.l, x), box.t = std::min(box.t, y);
        box.r = std::max(box.r, x + 1), box.b = std::max(box.b, y + 1);
      }
  return box;
}

TEST_F(ButtonLooks, CaptionIsCentredInTheFontColourAndMovesByOneWhenPressed) {
  if (!HaveFont()) GTEST_SKIP() << "no font on this machine";
  for (const bool themed : {false, true}) {
    SCOPED_TRACE(themed ? "themed" : "classic");
    const Bitmap ground = Render(kNormal, themed), pressed_ground = Render(kPressed, themed);
    const Bitmap text = Render(kNormal, themed, u"Close"), pressed = Render(kPressed, themed, u"Close");
    const Box a = Ink(text, ground), p = Ink(pressed, pressed_ground);
    ASSERT_FALSE(a.Empty());
    EXPECT_EQ(p.l, a.l + 1);
    EXPECT_EQ(p.t, a.t + 1);
    EXPECT_EQ(p.r, a.r + 1);
    EXPECT_EQ(p.b, a.b + 1);
    // The text cell (advance width x cell height) is centred with truncated halves, and the
    // ink lies inside it.
    TCanvas measure(Surface32{}, Point{});
    measure.Font.Assign(button_->Font);
    const int tw = measure.TextWidth(u"Close"), th = measure.TextHeight();
    const int cx = (text.w - tw) / 2, cy = (text.h - th) / 2;
    EXPECT_GE(a.l, cx);
    EXPECT_LE(a.r, cx + tw + 1);
    EXPECT_GE(a.t, cy);
    EXPECT_LE(a.b, cy + th);
    // Drawn in the font's colour (window text: black) on a transparent background.
    int dark = 0;
    for (int y = a.t; y < a.b; ++y)
      for (int x = a.l; x < a.r; ++x) {
        if (text.At(x, y) == kBlack) ++dark;
        if (text.At(x, y) != ground.At(x, y)) {
          EXPECT_LT(Sum(text.At(x, y)), Sum(ground.At(x, y)));
        }
      }
    EXPECT_GT(dark, 10);
  }
}

TEST_F(ButtonLooks, DisabledCaptionIsEmbossedHighlightBelowRightShadowInPlace) {
  if (!HaveFont()) GTEST_SKIP() << "no font on this machine";
  const Bitmap ground = Render(kDisabled, false), text = Render(kDisabled, false, u"Close");
  const Box box = Ink(text, ground);
  ASSERT_FALSE(box.Empty());
  int shadow = 0, highlight = 0, lit_below_shadow = 0;
  for (int y = box.t; y < box.b; ++y)
    for (int x = box.l; x < box.r; ++x) {
      const uint32_t p = text.At(x, y);
      EXPECT_NE(p, kBlack) << "the font colour shows at " << x << "," << y;
      if (p == kShadow) {
        ++shadow;
#if !defined(_WIN32)  // GDI may smooth the glyphs' edges with the system's font smoothing
        // The highlight copy lies one pixel right and down, under the shadow copy.
        const uint32_t q = text.At(x + 1, y + 1);
        EXPECT_TRUE(q == kHighlight || q == kShadow) << x << "," << y;
#endif
      }
      if (p == kHighlight) {
        ++highlight;
        if (text.At(x - 1, y - 1) == kShadow) ++lit_below_shadow;
      }
    }
  EXPECT_GT(shadow, 10);
  EXPECT_GT(highlight, 5);
  EXPECT_GT(lit_below_shadow, 5);
}

TEST_F(ButtonLooks, EveryBufferModeDrawsTheSameAndAPartialPaintCopiesOnlyItsPart) {
  const Bitmap whole = Render(kFocused, false, u"Close");
  for (auto mode : {skin::kspNoBuffer, skin::kspSharedBuffer, skin::kspDoubleBuffer}) {
    button_->Performance = mode;
    EXPECT_TRUE(Render(kFocused, false, u"Close") == whole) << mode;
    // A paint of the part (30..50, 5..20) into a surface of that size.
    std::vector<uint32_t> part(20 * 15, 0xFF123456u);
    TCanvas c(Surface32{part.data(), 20, 15, 20}, Point{30, 5});
    button_->PaintTo(c);
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(part[y * 20 + x] & 0xFFFFFF, whole.At(30 + x, 5 + y)) << mode;
  }
}

TEST(ThemeDrawer, KnowsTheButtonClassAndRejectsWhatItCannotDraw) {
  SKIP_WITHOUT_OWN_THEME_DRAWER();
  EXPECT_NE(OpenThemeData(nullptr, u"Button"), nullptr);
  EXPECT_NE(OpenThemeData(nullptr, u"BUTTON"), nullptr);
  EXPECT_NE(OpenThemeData(nullptr, u"Explorer::Edit;Button"), nullptr);
  EXPECT_EQ(OpenThemeData(nullptr, u"Edit"), nullptr);
  EXPECT_EQ(OpenThemeData(nullptr, u""), nullptr);
  HTHEME t = OpenThemeData(nullptr, u"Button");
  std::vector<uint32_t> px(10 * 10, 0xFF000000u);
  const Surface32 s{px.data(), 10, 10, 10};
  EXPECT_EQ(DrawThemeBackground(t, s, 2, PBS_NORMAL, Rect{0, 0, 10, 10}), E_INVALIDARG);
  EXPECT_EQ(DrawThemeBackground(t, s, BP_PUSHBUTTON, 0, Rect{0, 0, 10, 10}), E_INVALIDARG);
  EXPECT_EQ(DrawThemeBackground(t, s, BP_PUSHBUTTON, 6, Rect{0, 0, 10, 10}), E_INVALIDARG);
  EXPECT_EQ(DrawThemeBackground(nullptr, s, BP_PUSHBUTTON, PBS_NORMAL, Rect{0, 0, 10, 10}), E_INVALIDARG);
  for (uint32_t p : px) ASSERT_EQ(p, 0xFF000000u);
  // A rectangle partly off the surface, and a clip: nothing outside both changes.
  const Rect clip{2, 0, 10, 10};
  EXPECT_EQ(DrawThemeBackground(t, s, BP_PUSHBUTTON, PBS_HOT, Rect{-5, 3, 8, 40}, &clip), S_OK);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 8 && y >= 3;
      if (!inside) {
        EXPECT_EQ(px[y * 10 + x], 0xFF000000u) << x << "," << y;
      }
    }
  EXPECT_NE(px[5 * 10 + 4], 0xFF000000u);
  EXPECT_EQ(CloseThemeData(t), S_OK);
}

}  // namespace
