// The text label.
#include "vcl/StdCtrls.h"

namespace vcl {

// Starting size, kept until AdjustBounds finds AutoSize set and a font handle.
TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  width_ = 65;
  height_ = 17;
}

void TLabel::SetCaption(const std::u16string& text) {
  TControl::SetCaption(text);
  // While the form is being read the caption is only stored; Loaded sizes the label once, after
  // AutoSize and the font have been read too.
  if (!Loading) AdjustBounds();
}

void TLabel::Loaded() {
  TGraphicControl::Loaded();
  AdjustBounds();
}

void TLabel::FontChanged() {
  AdjustBounds();
  Invalidate();
}

void TLabel::AdjustBounds() {
  // Keeps left and top and takes the measured caption width and the font's line height; nothing
  // changes with AutoSize off, while loading, or without a font handle.
  if (!AutoSize || Loading) return;
  auto font = Font.Handle();
  if (!font) return;
  SetBounds(left_, top_, font->TextWidth(caption_, true), font->Metrics().height);
}

void TLabel::Paint(TCanvas& canvas) {
  if (!Transparent) {
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = Color;
    canvas.FillRect(plat::Rect{0, 0, width_, height_});
  }
  plat::Rect r{0, 0, width_, height_};
  canvas.Font.Assign(Font);
  canvas.DrawText(caption_, r, plat::DT_LEFT | plat::DT_EXPANDTABS | plat::DT_NOPREFIX | plat::DT_SINGLELINE);
}

namespace {

void RegisterStdCtrls() {
  RegisterClass("TLabel", "TGraphicControl", [](TComponent* owner) { return new TLabel(owner); })
      .Property("AutoSize", BoolField(&TLabel::AutoSize))
      .Property("Transparent", BoolField(&TLabel::Transparent));
}
TRegistrar g_registrar(&RegisterStdCtrls);

}  // namespace

}  // namespace vcl
