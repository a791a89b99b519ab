// The built-in fallback font, seen through the text layer on a machine that lacks fonts. Built
// twice, each a process of its own (fontconfig starts once per process):
//   text_nofonts_test  fontconfig configured with no font folder at all;
//   text_nocjk_test    only DejaVu installed: Latin from it, Chinese from the built-in font.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "font_config.h"
#include "form_captions.h"
#include "platform/text.h"

#ifndef FALLBACK_FONT_DIR
#error "FALLBACK_FONT_DIR: the one font folder fontconfig sees, or empty for none"
#endif

namespace {

using namespace plat;

constexpr bool kNoFonts = sizeof(FALLBACK_FONT_DIR) == 1;

// Our own fontconfig set-up, before anything asks for a font.
const bool kConfigured = testsupport::UseOwnFontConfig(
    kNoFonts ? std::vector<std::string>{} : std::vector<std::string>{FALLBACK_FONT_DIR});

// One line drawn in black on a fresh white canvas that has room for it.
std::vector<uint32_t> Rendered(const Font& font, std::u16string_view text) {
  const int w = font.TextWidth(text) + 8, h = font.Metrics().height + 4;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0xFFFFFFFF);
  const Surface32 surface{pixels.data(), w, h, w};
  font.Draw(surface, 2, 2, text, 0x000000, Rect{0, 0, w, h});
  return pixels;
}

bool HasInk(const std::vector<uint32_t>& pixels) {
  for (uint32_t p : pixels) {
    if (p != 0xFFFFFFFF) return true;
  }
  return false;
}

std::shared_ptr<Font> FormFont() {
  EXPECT_TRUE(kConfigured);
  return Font::Create(FontRequest{});
}

TEST(FallbackFont, FormFontKeepsTheLayoutsTextHeight) {
  const auto font = FormFont();
  ASSERT_NE(font, nullptr) << "no font although one is built in";
  EXPECT_EQ(font->Metrics().height, 13);
  EXPECT_GT(font->Metrics().average_char_width, 0);
}

TEST(FallbackFont, EveryCharacterOfTheCaptionsDrawsItsOwnGlyph) {
  // A missing glyph draws the same empty box for every character, so distinct characters
  // drawing distinct pixels means none of them fell through to the box.
  const auto font = FormFont();
  ASSERT_NE(font, nullptr);
  std::map<std::vector<uint32_t>, char16_t> seen;
  for (const char16_t c : testsupport::FormCharacters()) {
    if (c == u' ') continue;
    const std::u16string text(1, c);
    const std::vector<uint32_t> pixels = Rendered(*font, text);
    EXPECT_TRUE(HasInk(pixels)) << "U+" << std::hex << int(c) << " draws nothing";
    EXPECT_GT(font->TextWidth(text), 0) << "U+" << std::hex << int(c);
    const auto [it, fresh] = seen.emplace(pixels, c);
    EXPECT_TRUE(fresh) << "U+" << std::hex << int(c) << " draws the same as U+" << int(it->second);
  }
  EXPECT_GT(seen.size(), 20u) << "Unit1.dfm's captions were not read";
}

TEST(FallbackFont, StyledAndUnknownFacesStillDrawTheCaptions) {
  const auto regular = FormFont();
  ASSERT_NE(regular, nullptr);
  const std::u16string close = u"关闭 / Close";
  struct Case {
    const char* what;
    FontRequest request;
  } cases[] = {
      {"bold", FontRequest{.bold = true}},
      {"italic", FontRequest{.italic = true}},
      {"unknown face", FontRequest{.name = "No Such Face Anywhere", .height = -12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto font = Font::Create(c.request);
    ASSERT_NE(font, nullptr);
    for (std::u16string_view text : {std::u16string_view(u"关闭"), std::u16string_view(u"Close")}) {
      const std::vector<uint32_t> pixels = Rendered(*font, text);
      EXPECT_TRUE(HasInk(pixels));
      EXPECT_NE(pixels, Rendered(*regular, text)) << "drawn exactly as the regular face";
    }
  }
  const auto bold = Font::Create(FontRequest{.bold = true});
  EXPECT_GT(bold->TextWidth(close), regular->TextWidth(close));
}

TEST(FallbackFont, InstalledFontsComeFirst) {
  // 'Z' and 'Q' are in no caption, so the built-in font lacks them: with no fonts installed
  // they draw the same missing-glyph box; with DejaVu installed, their own letters.
  const auto font = FormFont();
  ASSERT_NE(font, nullptr);
  const std::vector<uint32_t> z = Rendered(*font, u"Z");
  const std::vector<uint32_t> q = Rendered(*font, u"Q");
  EXPECT_TRUE(HasInk(z));
  if (kNoFonts) {
    EXPECT_EQ(z, q) << "a character no font has should draw the missing-glyph box";
  } else {
    EXPECT_NE(z, q) << "the installed DejaVu should draw Z and Q";
    // While the Chinese characters, which DejaVu lacks, still come from the built-in font.
    EXPECT_NE(Rendered(*font, u"关"), Rendered(*font, u"闭"));
    EXPECT_NE(Rendered(*font, u"关"), z);
  }
}

}  // namespace
