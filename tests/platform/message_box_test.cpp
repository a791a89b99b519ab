// The message box's text layout, with a font of fixed advances so that every width is known:
// paragraphs at the text's line breaks, each wrapped at spaces to the box's text width, words
// wider than a line broken, and the box growing taller rather than wider.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "x11/message_box_window.h"

namespace {

using plat::Font;
using Lines = std::vector<std::u16string>;

// Every character of the Basic Multilingual Plane 10 pixels wide, a supplementary character
// (a surrogate pair) 30, an unpaired surrogate 10 (the replacement character a real font draws).
class FixedFont : public Font {
 public:
  FixedFont() { metrics_.height = 13; }
  const plat::TextMetrics& Metrics() const override { return metrics_; }
  int TextWidth(std::u16string_view text, bool = false) const override {
    int w = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                        text[i + 1] <= 0xDFFF;
      w += pair ? 30 : 10;
      if (pair) ++i;
    }
    return w;
  }
  void Draw(const plat::Surface32&, int, int, std::u16string_view, uint32_t, const plat::Rect&, bool) const override {}

 private:
  plat::TextMetrics metrics_;
};

std::string Show(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += "[" + plat::Utf16ToUtf8(l) + "]";
  return s;
}

TEST(MessageBoxText, WrapsAtSpacesBreaksLongWordsAndKeepsLineBreaks) {
  struct Case {
    const char* what;
    std::u16string text;
    Lines want;
  };
  // Ten characters to a line of 100 pixels.
  const Case cases[] = {
      {"fits", u"short text", {u"short text"}},
      {"fits exactly", u"aaaaa bbbb", {u"aaaaa bbbb"}},
      {"wraps at the last space that fits", u"aaaa bbbb cccc dd", {u"aaaa bbbb", u"cccc dd"}},
      {"the space at the break goes", u"aaaaaaaaaa bbbb", {u"aaaaaaaaaa", u"bbbb"}},
      {"a word wider than a line is broken", u"abcdefghijklmnopqrstuvwxy", {u"abcdefghij", u"klmnopqrst", u"uvwxy"}},
      {"a long word starts its own line", u"ab abcdefghijklmno", {u"ab", u"abcdefghij", u"klmno"}},
      {"line feeds", u"one\ntwo", {u"one", u"two"}},
      {"carriage return and line feed", u"one two\r\nthree", {u"one two", u"three"}},
      {"blank lines inside are kept", u"a\r\n\r\nb", {u"a", u"", u"b"}},
      {"trailing line breaks are dropped", u"a\r\n\r\n", {u"a"}},
      {"each paragraph wraps by itself", u"aaaa bbbb cccc\nd", {u"aaaa bbbb", u"cccc", u"d"}},
      {"empty", u"", {u""}},
      // Characters beyond the Basic Multilingual Plane: three of them and half of a fourth would
      // fit, but a break between the halves of a pair shows two replacement characters.
      {"a long word is never broken inside a character", u"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600",
       {u"\U0001F600\U0001F600\U0001F600", u"\U0001F600\U0001F600"}},
  };
  const FixedFont font;
  for (const Case& c : cases) {
    const Lines got = plat::WrapMessageText(font, c.text, 100);
    EXPECT_EQ(got, c.want) << c.what << ": " << Show(got);
    for (const auto& line : got) EXPECT_LE(font.TextWidth(line), 100) << c.what << ": " << Show(got);
  }
}

TEST(MessageBoxText, ALongMessageMakesTheBoxTallerNotWider) {
  auto box_for = [](int words) {
    std::u16string text;
    for (int i = 0; i < words; ++i) text += i ? u" word" : u"word";
    auto box = std::make_unique<plat::MessageBoxWindow>(text, std::make_shared<FixedFont>());
    box->Layout();
    return box;
  };
  const auto two = box_for(2), forty = box_for(40), eighty = box_for(80);
  EXPECT_GT(forty->width, two->width);
  EXPECT_LT(forty->width, 40 * 50) << "the text did not wrap";
  EXPECT_EQ(eighty->width, forty->width);
  // Taller by whole lines of text.
  EXPECT_GT(eighty->height, forty->height);
  EXPECT_EQ((eighty->height - forty->height) % 13, 0) << eighty->height << " against " << forty->height;
}

}  // namespace
