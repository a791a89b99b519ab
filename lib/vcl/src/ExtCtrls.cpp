// The image control.
#include "vcl/ExtCtrls.h"

namespace vcl {

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
  width_ = 105;
  height_ = 105;
  // Any picture change repaints the control; with AutoSize on and a non-empty picture, it first
  // resizes the control to the picture's width and height while keeping its left and top.
  Picture.OnChange = [this] {
    if (AutoSize && !Picture.Empty()) SetBounds(left_, top_, Picture.Width(), Picture.Height());
    Invalidate();
  };
}

void TImage::Paint(TCanvas& canvas) {
  // Natural size at the control's top left: no stretching and no centring.
  canvas.Draw(0, 0, Picture.Graphic());
}

namespace {

void RegisterExtCtrls() {
  // Streamed images are built through this factory; the Picture.Data bytes are loaded into the
  // picture, and Transparent is accepted but has no effect.
  RegisterClass("TImage", "TGraphicControl", [](TComponent* owner) { return new TImage(owner); })
      .Property("AutoSize", BoolField(&TImage::AutoSize))
      .Property("Picture.Data", [](TObject* o, const dfm::Value& v, TReadContext&) {
        const std::vector<uint8_t>& bytes = ReadBinary(v, "");
        dynamic_cast<TImage&>(*o).Picture.LoadFromData(bytes.data(), bytes.size());
      })
      .Property("Transparent", IgnoredProp());
}
TRegistrar g_registrar(&RegisterExtCtrls);

}  // namespace

}  // namespace vcl
