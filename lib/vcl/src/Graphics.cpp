// Colours, fonts and the canvas.
#include "vcl/Graphics.h"

#include <algorithm>
#include <cstring>

#include "platform/draw.h"
#include "platform/names.h"

namespace vcl {

uint32_t ColorToRGB(TColor color) {
  // A top byte of 0xFF marks a system colour whose index is the low byte. Any other value has its
  // low and third bytes swapped, so 0x00332211 becomes 0x112233.
  const auto c = static_cast<uint32_t>(color);
  if ((c & 0xFF000000u) == 0xFF000000u) return plat::GetSysColor(static_cast<int>(c & 0xFF));
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

bool IdentToColor(std::string_view ident, TColor* color) {
  static const std::pair<const char*, TColor> kNames[] = {
      {"clBtnFace", clBtnFace},     {"clBtnText", clBtnText},   {"clWindowText", clWindowText},
      {"clWindow", clWindow},       {"clBtnShadow", clBtnShadow}, {"clBtnHighlight", clBtnHighlight},
      {"clBlack", clBlack},         {"clWhite", clWhite},       {"clRed", clRed},
      {"clNone", clNone},
  };
  // Matching ignores ASCII case. On a miss, *color is left unchanged.
  for (auto& [n, c] : kNames) {
    if (plat::EqualsIgnoringAsciiCase(n, ident)) {
      *color = c;
      return true;
    }
  }
  return false;
}

void TFont::Assign(const TFont& o) {
  Name = o.Name;
  Height = o.Height;
  Color = o.Color;
  Bold = o.Bold;
  Italic = o.Italic;
  Charset = o.Charset;
  Changed();
}

void TFont::Changed() {
  if (OnChange) OnChange();
}

std::shared_ptr<plat::Font> TFont::Handle() const {
  // Only name, height, bold and italic form the key, so changing Color or Charset keeps the cached
  // handle. A new font is created only when the key changes.
  const std::string key = Name + '\n' + std::to_string(Height) + (Bold ? "b" : "") + (Italic ? "i" : "");
  if (!handle_ || key != handle_key_) {
    plat::FontRequest request;
    request.name = Name;
    request.height = Height;
    request.bold = Bold;
    request.italic = Italic;
    handle_ = plat::Font::Create(request);
    handle_key_ = key;
  }
  return handle_;
}

// The pixels go through the platform's primitives, which cover what a logical rectangle maps
// to on a scaled window's surface.
void TCanvas::FillRect(const plat::Rect& r) {
  // A clear brush paints nothing.
  if (Brush.Style == bsClear) return;
  // The alpha byte is forced to fully opaque.
  plat::FillPixels(surface_, Shifted(r), 0xFF000000u | ColorToRGB(Brush.Color));
}

void TCanvas::FrameRect(const plat::Rect& r, TColor color) {
  plat::FramePixels(surface_, Shifted(r), 0xFF000000u | ColorToRGB(color));
}

void TCanvas::DrawFocusRect(const plat::Rect& r) {
  // The dots' parity is taken in canvas coordinates.
  plat::InvertDottedFrame(surface_, Shifted(r), origin_);
}

void TCanvas::Draw(int x, int y, const TGraphic* graphic) {
  // Canvas coordinates are shifted by the origin into surface coordinates.
  if (graphic && !graphic->Empty()) graphic->Draw(surface_, x - origin_.x, y - origin_.y);
}

int TCanvas::DrawText(std::u16string_view text, plat::Rect& r, uint32_t format) {
  auto font = Font.Handle();
  // Without a font, nothing is drawn and 0 is returned.
  if (!font) return 0;
  plat::Rect sr{r.left - origin_.x, r.top - origin_.y, r.right - origin_.x, r.bottom - origin_.y};
  const int h = plat::DrawTextW(surface_, *font, text, sr, format, ColorToRGB(Font.Color));
  // With DT_CALCRECT, the measured rectangle is shifted back so the caller gets canvas
  // coordinates.
  if (format & plat::DT_CALCRECT) r = plat::Rect{sr.left + origin_.x, sr.top + origin_.y, sr.right + origin_.x, sr.bottom + origin_.y};
  return h;
}

int TCanvas::TextWidth(std::u16string_view text, bool expand_tabs) {
  auto font = Font.Handle();
  // Returns 0 when no font could be created.
  return font ? font->TextWidth(text, expand_tabs) : 0;
}

int TCanvas::TextHeight() {
  auto font = Font.Handle();
  return font ? font->Metrics().height : 0;
}

}  // namespace vcl
