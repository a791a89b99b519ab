// Fonts and text drawing on FreeType: Windows-style metrics, a line laid out glyph by glyph,
// coverage blended into our surfaces, and DrawTextW for one line. The faces that draw a font
// are in faces.cpp, its rendered glyphs in glyphs.cpp, fontconfig's choices in fontconfig.cpp.
//
// Implements: Font::Create (one font object per request, shared), metrics as Windows measures
// a TrueType face, advance widths with DrawText's tab stops, coverage blending into 32-bit
// surfaces, UTF-16 with surrogate pairs, DrawTextW's alignment, clipping, prefix and
// measuring flags for one line. Not implemented: kerning, shaping of complex scripts,
// multi-line layout and word breaks.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "faces.h"
#include "glyphs.h"
#include "platform/draw.h"
#include "platform/text.h"
#include "text_internal.h"

namespace plat {

namespace {

using textimpl::FaceChoice;
using textimpl::FaceSet;
using textimpl::FontLibrary;
using textimpl::Glyph;
using textimpl::GlyphCache;

constexpr int kTabChars = 8;  // DrawText's default tab stop, in average character widths

int ClampToInt(long long v) {
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Decodes UTF-16; an unpaired surrogate becomes U+FFFD, as Windows shows it.
template <typename Fn>
void ForEachCodePoint(std::u16string_view text, Fn&& fn) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    fn(c);
  }
}

// Coverage-weighted blend of `color` over the surface's pixels inside `area`, the glyph's
// top left at (gx, gy); the destination's alpha byte stays.
void BlendGlyph(const Surface32& dst, const Rect& area, long long gx, long long gy, const Glyph& glyph,
                uint32_t color) {
  const long long x0 = std::max<long long>(gx, area.left);
  const long long x1 = std::min<long long>(gx + glyph.width, area.right);
  const long long y0 = std::max<long long>(gy, area.top);
  const long long y1 = std::min<long long>(gy + glyph.rows, area.bottom);
  if (x0 >= x1 || y0 >= y1) return;
  for (long long y = y0; y < y1; ++y) {
    uint32_t* row = dst.Row(static_cast<int>(y));
    const uint8_t* cov = &glyph.coverage[static_cast<size_t>((y - gy) * glyph.width + (x0 - gx))];
    for (long long x = x0; x < x1; ++x, ++cov) {
      const uint32_t a = *cov;
      if (a == 0) continue;
      uint32_t& p = row[x];
      if (a == 255) {
        p = (p & 0xFF000000u) | (color & 0x00FFFFFFu);
        continue;
      }
      p = BlendRgb(p, color, a, 255);
    }
  }
}

class FontImpl;
// The font of a request drawn at a scale (see FontRegistry).
std::shared_ptr<FontImpl> ScaledFont(const FontRequest& request, double scale);

// A font: its metrics, the layout of a line and the drawing of it, over a glyph cache that
// holds the face set.
class FontImpl final : public Font {
 public:
  // `scale` above 1: the font that draws the request's text on a scaled window's pixels.
  static std::shared_ptr<FontImpl> Open(std::shared_ptr<FontLibrary> library, const FontRequest& request,
                                        const FaceChoice& choice, double scale = 1.0) {
    std::optional<FaceSet> faces = FaceSet::Open(std::move(library), request, choice, scale);
    if (!faces) return nullptr;
    return std::shared_ptr<FontImpl>(new FontImpl(request, std::move(*faces)));
  }

  const TextMetrics& Metrics() const override { return metrics_; }

  // Measures the text one character at a time, with fontconfig's search outside the lock.
  void Prepare(std::u16string_view text) const override {
    ForEachCodePoint(text, [&](char32_t c) {
      if (glyphs_.Lock().OfWithoutSearch(c) != nullptr) return;
      const std::optional<FaceChoice> choice = glyphs_.Search(c);
      glyphs_.Lock().OfWith(c, choice);
    });
  }

  int TextWidth(std::u16string_view text, bool expand_tabs) const override {
    int width = 0;
    Layout(text, expand_tabs, [](long long, const Glyph&) {}, &width);
    return width;
  }

  void Draw(const Surface32& dst, int x, int y, std::u16string_view text, uint32_t color,
            const Rect& clip, bool expand_tabs) const override {
    if (dst.Scaled()) {
      // Rendered by FreeType at the scaled size, never a stretched bitmap: crisp at any scale.
      if (const std::shared_ptr<FontImpl> device = Scaled(dst.scale))
        device->Draw(dst.Pixels(), dst.DeviceX(x), dst.DeviceY(y), text, color, dst.DeviceRect(clip), expand_tabs);
      return;
    }
    const Rect area = clip.Intersect(dst.PixelBounds());
    if (dst.bits == nullptr || area.Empty()) return;
    const long long baseline = static_cast<long long>(y) + metrics_.ascent;
    Layout(text, expand_tabs, [&](long long pen, const Glyph& glyph) {
      BlendGlyph(dst, area, static_cast<long long>(x) + pen + glyph.left, baseline - glyph.top, glyph, color);
    });
  }

 private:
  FontImpl(FontRequest request, FaceSet faces) : request_(std::move(request)), glyphs_(std::move(faces)) {
    ComputeMetrics();
  }

  // The font at a scale, made on first use and kept.
  std::shared_ptr<FontImpl> Scaled(double scale) const {
    std::lock_guard lock(scaled_mutex_);
    if (!scaled_ || scaled_scale_ != scale) {
      scaled_ = ScaledFont(request_, scale);
      scaled_scale_ = scale;
    }
    return scaled_;
  }

  void ComputeMetrics() {
    auto glyphs = glyphs_.Lock();
    const FaceSet& faces = glyphs.Faces();
    FT_Face face = faces.Own().face.get();
    const long ppem64 = faces.PixelsPerEm64();
    if (FT_IS_SCALABLE(face)) {
      const auto [ascent, descent] = textimpl::DesignExtent(face);
      metrics_.ascent = textimpl::ScaleRound64(ascent, ppem64, face->units_per_EM);
      metrics_.descent = textimpl::ScaleRound64(descent, ppem64, face->units_per_EM);
      const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      if (os2 != nullptr && os2->version != 0xFFFF && os2->xAvgCharWidth > 0) {
        metrics_.average_char_width = textimpl::ScaleRound64(os2->xAvgCharWidth, ppem64, face->units_per_EM);
      }
    } else {
      metrics_.ascent = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
      metrics_.descent = static_cast<int>((-face->size->metrics.descender + 32) >> 6);
    }
    metrics_.height = metrics_.ascent + metrics_.descent;
    if (metrics_.average_char_width <= 0) metrics_.average_char_width = std::max(1, glyphs.Of(U'x').advance);
  }

  // Walks one line: calls fn(pen, glyph) for each drawn glyph with the pen relative to the
  // line's start. `end`, when given, receives the pen after the last character, tabs included
  // (held at INT_MAX for a line too long to measure in an int).
  template <typename Fn>
  void Layout(std::u16string_view text, bool expand_tabs, Fn&& fn, int* end = nullptr) const {
    const int tab = std::max(1, kTabChars * metrics_.average_char_width);
    auto glyphs = glyphs_.Lock();
    long long pen = 0;
    ForEachCodePoint(text, [&](char32_t c) {
      if (c == U'\t' && expand_tabs) {
        pen = (pen / tab + 1) * tab;
        return;
      }
      const Glyph& glyph = glyphs.Of(c);
      fn(pen, glyph);
      pen += glyph.advance;
    });
    if (end != nullptr) *end = static_cast<int>(std::min<long long>(pen, INT_MAX));
  }

  FontRequest request_;
  TextMetrics metrics_;
  // Filled while text is measured and drawn, under its own lock: the fonts are shared.
  mutable GlyphCache glyphs_;
  mutable std::mutex scaled_mutex_;
  mutable std::shared_ptr<FontImpl> scaled_;
  mutable double scaled_scale_ = 0;
};

// One font object per request for the whole process: fonts are asked for by every control
// that paints text, and matching and opening a face is far slower than a map look-up.
class FontRegistry {
 public:
  static FontRegistry& Get() {
    // Never destroyed: tearing down every face and fontconfig's configuration at exit would only
    // free memory that the end of the process frees anyway (close to a million instructions).
    static FontRegistry& registry = *new FontRegistry;
    return registry;
  }

  std::shared_ptr<FontImpl> Create(const FontRequest& request, double scale = 1.0) {
    std::lock_guard lock(mutex_);
    const Key key{request.name, request.height, request.bold, request.italic, scale};
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    std::shared_ptr<FontLibrary> library = FontLibrary::Instance();
    if (!library) return nullptr;
    std::shared_ptr<FontImpl> font;
    if (const std::optional<FaceChoice> choice = library->Match(request, std::nullopt)) {
      font = FontImpl::Open(library, request, *choice, scale);
    }
    // No installed font at all (or an unreadable one): the built-in font draws the captions.
    if (!font) font = FontImpl::Open(std::move(library), request, FontLibrary::Bundled(request), scale);
    if (font) fonts_.emplace(key, font);
    return font;
  }

 private:
  using Key = std::tuple<std::string, int, bool, bool, double>;
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<FontImpl>> fonts_;
};

std::shared_ptr<FontImpl> ScaledFont(const FontRequest& request, double scale) {
  return FontRegistry::Get().Create(request, scale);
}

}  // namespace

std::shared_ptr<Font> Font::Create(const FontRequest& request) {
  return FontRegistry::Get().Create(request);
}

void Font::StartLibrary() { textimpl::FontLibrary::Instance(); }

namespace {

// Prefix processing: "&x" draws x underlined, "&&" draws one "&"; a final lone "&" stays. The
// text to draw goes to `shown`; returns where the underlined character starts in it (npos: none).
size_t StripPrefixes(std::u16string_view text, std::u16string& shown) {
  size_t underline = std::u16string::npos;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != u'&') underline = shown.size();
    }
    shown.push_back(text[i]);
  }
  return underline;
}

// The mnemonic underline under the character at `underline` of a line drawn with its cell's top
// left at (x, y): one row under the baseline, as wide as the character's advance.
void DrawUnderline(const Surface32& dst, const Font& font, std::u16string_view text, size_t underline, long long x,
                   long long y, const Rect& clip, bool expand_tabs, uint32_t color) {
  const long long row = y + font.Metrics().ascent + 1;
  const long long from = x + font.TextWidth(text.substr(0, underline), expand_tabs);
  if (dst.Scaled()) {
    // One logical row through the scaled primitives.
    const long long to = x + font.TextWidth(text.substr(0, underline + 1), expand_tabs);
    const Rect line{ClampToInt(std::max<long long>(from, clip.left)), ClampToInt(std::max<long long>(row, clip.top)),
                    ClampToInt(std::min<long long>(to, clip.right)), ClampToInt(std::min<long long>(row + 1, clip.bottom))};
    FillPixels(dst, line, 0xFF000000u | color);
    return;
  }
  size_t after = underline + 1;
  if (after < text.size() && text[underline] >= 0xD800 && text[underline] <= 0xDBFF &&
      text[after] >= 0xDC00 && text[after] <= 0xDFFF) {
    ++after;  // the whole surrogate pair
  }
  const long long to = x + font.TextWidth(text.substr(0, after), expand_tabs);
  const long long x0 = std::max<long long>({from, clip.left, 0});
  const long long x1 = std::min<long long>({to, clip.right, dst.width});
  if (row >= std::max(clip.top, 0) && row < std::min(clip.bottom, dst.height)) {
    uint32_t* p = dst.Row(static_cast<int>(row));
    for (long long i = x0; i < x1; ++i) p[i] = (p[i] & 0xFF000000u) | (color & 0x00FFFFFFu);
  }
}

}  // namespace

int DrawTextW(const Surface32& dst, const Font& font, std::u16string_view text, Rect& rect,
              uint32_t format, uint32_t color) {
  const bool expand_tabs = (format & DT_EXPANDTABS) != 0;
  const int height = font.Metrics().height;

  std::u16string shown;
  size_t underline = std::u16string::npos;
  if ((format & DT_NOPREFIX) == 0 && text.find(u'&') != std::u16string_view::npos) {
    underline = StripPrefixes(text, shown);
    text = shown;
  }

  // Positions are worked out wide: the rect may be anywhere in int's range.
  const long long width = font.TextWidth(text, expand_tabs);
  const long long left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
  if (format & DT_CALCRECT) {
    rect.right = ClampToInt(left + width);
    rect.bottom = ClampToInt(top + height);
    return height;
  }

  long long x = left;
  if (format & DT_CENTER) {
    x = left + (right - left - width) / 2;
  } else if (format & DT_RIGHT) {
    x = right - width;
  }
  long long y = top;
  if (format & DT_VCENTER) {
    y = top + (bottom - top - height) / 2;
  } else if (format & DT_BOTTOM) {
    y = bottom - height;
  }

  const Rect clip = (format & DT_NOCLIP) ? Rect{0, 0, dst.LogicalWidth(), dst.LogicalHeight()} : rect;
  font.Draw(dst, ClampToInt(x), ClampToInt(y), text, color, clip, expand_tabs);
  if (underline != std::u16string::npos && dst.bits != nullptr)
    DrawUnderline(dst, font, text, underline, x, y, clip, expand_tabs, color);

  // As on Windows: with vertical centring or bottom alignment, the offset from the rect's top
  // to the bottom of the text.
  if (format & (DT_VCENTER | DT_BOTTOM)) return ClampToInt(y + height - top);
  return height;
}

}  // namespace plat
