// The push button: the control base's paint buffer, the button base's state machine, and the
// skinnable button's themed and classic looks with the caption.
#include "skin/SeSkinButton.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/draw.h"

namespace skin {

using namespace vcl;

// ---- TSeCustomControl ----

TSeCustomControl::TSeCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}

void TSeCustomControl::PaintWindow(TCanvas& window) {
  const int w = width_, h = height_;
  if (w <= 0 || h <= 0) return;
  if (Performance == kspNoBuffer) {
    window.Font.Assign(Font);
    Paint(window);
    return;
  }
  const plat::Surface32& dst = window.Surface();
  const plat::Point o = window.Origin();  // control coordinates of the surface's (0, 0)
  if (Performance == kspDoubleBuffer && !Transparent && o.x == 0 && o.y == 0 && dst.LogicalWidth() == w &&
      dst.LogicalHeight() == h && dst.bits) {
    // The paint's surface is itself an off-screen buffer of the control's size that goes to the
    // window in one step, and the face covers every pixel of it: composing there gives the
    // same pixels as a fresh buffer, without making one and copying it over.
    TCanvas canvas(dst, plat::Point{0, 0});
    canvas.Font.Assign(Font);
    Paint(canvas);
    return;
  }
  if (dst.Scaled()) {
    PaintScaledBuffer(window);
    return;
  }
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::unique_ptr<uint32_t[]> fresh;
  uint32_t* bits = nullptr;
  if (Performance == kspDoubleBuffer) {
    fresh.reset(new (std::nothrow) uint32_t[n]());
    bits = fresh.get();
  } else {
    static std::vector<uint32_t> shared;
    if (shared.size() < n) shared.resize(n);
    bits = shared.data();
  }
  if (!bits) throw EOutOfResources("Out of system resources");
  const plat::Surface32 buffer{bits, w, h, w};
  TCanvas canvas(buffer, plat::Point{0, 0});
  canvas.Font.Assign(Font);
  Paint(canvas);
  // One copy of the part being painted into the window's surface, which the platform puts on
  // the screen in one request: the screen never shows a half-drawn button.
  const int x0 = std::max(0, o.x), x1 = std::min(w, o.x + dst.width);
  const int y0 = std::max(0, o.y), y1 = std::min(h, o.y + dst.height);
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y)
    std::memcpy(dst.Row(y - o.y) + (x0 - o.x), buffer.Row(y) + x0, static_cast<size_t>(x1 - x0) * 4);
}

void TSeCustomControl::PaintScaledBuffer(TCanvas& window) {
  // The same buffered paint on a scaled window's surface: the buffer holds the whole control
  // in the surface's pixels, and the part being painted is copied over.
  const plat::Surface32& dst = window.Surface();
  const plat::Point o = window.Origin();
  std::vector<uint32_t> storage;
  const plat::Surface32 buffer = plat::SurfaceLike(dst, width_, height_, storage);
  if (!buffer.bits) throw EOutOfResources("Out of system resources");
  TCanvas canvas(buffer, plat::Point{0, 0});
  canvas.Font.Assign(Font);
  Paint(canvas);
  // The surface's pixel (0, 0) is the control's logical point o: in the buffer, the pixel
  // where that point's device position falls.
  const int bx = plat::ToDevicePixels(o.x, dst.scale), by = plat::ToDevicePixels(o.y, dst.scale);
  const int x0 = std::max(0, -bx), x1 = std::min(dst.width, buffer.width - bx);
  if (x0 >= x1) return;
  for (int y = std::max(0, -by); y < std::min(dst.height, buffer.height - by); ++y)
    std::memcpy(dst.Row(y) + x0, buffer.Row(y + by) + bx + x0, static_cast<size_t>(x1 - x0) * 4);
}

// ---- TSeCustomButton ----

TSeCustomButton::TSeCustomButton(TComponent* AOwner) : TSeCustomControl(AOwner) {
  TabStop = true;
  Color = clBtnFace;
  width_ = 75;
  height_ = 25;
}

void TSeCustomButton::Click() {
  if (CanClick()) TSeCustomControl::Click();
}

void TSeCustomButton::SetPressed(bool pressed) {
  const TSeButtonState s = pressed ? kbsPressed : kbsNormal;
  if (State == s) return;
  State = s;
  Invalidate();
}

void TSeCustomButton::SetHot(bool hot) {
  hot_ = hot;
  Invalidate();
}

void TSeCustomButton::EndPress() {
  const bool had_capture = tracking_;
  tracking_ = false;
  space_down_ = false;
  if (had_capture && HandleAllocated() && plat::GetCapture() == HandleIfAllocated()) plat::ReleaseCapture();
  SetPressed(false);
}

void TSeCustomButton::MouseDown(TMouseButton b, int x, int y) {
  if (b != mbLeft || !CanClick()) return;
  SetFocus();
  if (!CanClick()) return;  // a focus handler hid or disabled it
  space_down_ = false;      // the mouse takes the press over: a later Space key-up does not click
  tracking_ = true;
  if (HandleAllocated()) plat::SetCapture(HandleIfAllocated());
  SetPressed(Inside(x, y));
}

void TSeCustomButton::MouseMove(int x, int y) {
  if (tracking_) SetPressed(Inside(x, y));
}

void TSeCustomButton::MouseUp(TMouseButton b, int x, int y) {
  if (b != mbLeft || !tracking_) return;
  EndPress();
  if (Inside(x, y)) Click();
}

void TSeCustomButton::KeyDown(int& key, TShiftState shift) {
  if (key == plat::VK_SPACE) {
    if (shift & ssAlt) return;  // Alt+Space belongs to the system
    key = 0;
    if (CanClick() && !tracking_ && !space_down_) {
      space_down_ = true;
      SetPressed(true);
    }
  } else if (key == plat::VK_RETURN && shift == 0) {
    // Every key-down clicks, the keyboard's auto-repeat included.
    key = 0;
    Click();
  }
}

void TSeCustomButton::KeyUp(int& key, TShiftState) {
  if (key != plat::VK_SPACE || !space_down_) return;  // a key-up whose key-down was elsewhere
  key = 0;
  space_down_ = false;
  SetPressed(false);
  Click();
}

void TSeCustomButton::DoEnter() {
  focused_ = true;
  Invalidate();
}

void TSeCustomButton::DoExit() {
  focused_ = false;
  EndPress();  // Space held while the focus leaves: no click
  Invalidate();
}

void TSeCustomButton::Dispatch(TMessage& m) {
  switch (m.Msg) {
    case CM_MOUSEENTER:
      SetHot(true);
      return;
    case CM_MOUSELEAVE:
      SetHot(false);
      return;
    case plat::WM_CANCELMODE:
      EndPress();
      break;  // the default releases the capture
    case plat::WM_CAPTURECHANGED:
      // Another window took the capture (or it was taken from us): the press is over.
      if (tracking_ && reinterpret_cast<HWND>(m.LParam) != HandleIfAllocated()) EndPress();
      break;
    case plat::WM_ENABLE:
      if (!m.WParam) EndPress();
      Invalidate();
      break;
    case CM_ENABLEDCHANGED:
      if (!Enabled()) EndPress();
      break;
    case CM_VISIBLECHANGED:
      if (!Visible()) {
        EndPress();
        hot_ = false;
      }
      break;
    default:
      break;
  }
  TSeCustomControl::Dispatch(m);
}

// ---- TSeSkinButton ----

TSeSkinButton::TSeSkinButton(TComponent* AOwner) : TSeCustomButton(AOwner) {}

TSeSkinButton::~TSeSkinButton() {
  if (theme_) plat::CloseThemeData(theme_);
}

void TSeSkinButton::Dispatch(TMessage& m) {
  if (m.Msg == plat::WM_THEMECHANGED) {
    // The desktop's look changed: open the theme again and repaint in the new look.
    if (theme_) plat::CloseThemeData(theme_);
    theme_ = nullptr;
    Invalidate();
    return;
  }
  TSeCustomButton::Dispatch(m);
}

void TSeSkinButton::Paint(TCanvas& canvas) {
  const TSeButtonFlags f = DrawFlags();
  if (!Transparent) {
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = clBtnFace;  // the class fixes the face colour
    canvas.FillRect(plat::Rect{0, 0, width_, height_});
  }
  if (plat::IsThemeActive()) {
    if (!theme_) theme_ = plat::OpenThemeData(HandleIfAllocated(), u"Button");
    if (theme_) PaintThemed(canvas, f);
    else PaintClassic(canvas, f);
  } else {
    PaintClassic(canvas, f);
  }
  PaintCaption(canvas, f);
}

void TSeSkinButton::PaintThemed(TCanvas& canvas, const TSeButtonFlags& f) {
  // What shows behind the rounded corners is the form's background; its hollow brush paints
  // nothing, so the face stays.
  if (parent_) parent_->PaintBackgroundFor(canvas, BoundsRect());
  const int state = !f.enabled  ? plat::PBS_DISABLED
                    : f.pressed ? plat::PBS_PRESSED
                    : f.hot     ? plat::PBS_HOT
                    : f.focused ? plat::PBS_DEFAULTED
                                : plat::PBS_NORMAL;
  const plat::Point o = canvas.Origin();
  plat::DrawThemeBackground(theme_, canvas.Surface(), plat::BP_PUSHBUTTON, state,
                            plat::Rect{-o.x, -o.y, width_ - o.x, height_ - o.y});
}

void TSeSkinButton::PaintClassic(TCanvas& canvas, const TSeButtonFlags& f) {
  plat::Rect r{0, 0, width_, height_};
  auto line = [&](int l, int t, int rr, int b, TColor c) {
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = c;
    canvas.FillRect(plat::Rect{l, t, rr, b});
  };
  if (f.focused) {
    canvas.FrameRect(r, clBlack);
    r = plat::Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
  if (r.Empty()) return;
  if (f.pressed) {
    canvas.FrameRect(r, clBtnShadow);
  } else {
    // Raised: highlight top and left, black bottom and right (corners included) outside;
    // shadow bottom and right inside.
    line(r.left, r.top, r.right - 1, r.top + 1, clBtnHighlight);
    line(r.left, r.top, r.left + 1, r.bottom - 1, clBtnHighlight);
    line(r.left, r.bottom - 1, r.right, r.bottom, clBlack);
    line(r.right - 1, r.top, r.right, r.bottom, clBlack);
    line(r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1, clBtnShadow);
    line(r.right - 2, r.top + 1, r.right - 1, r.bottom - 1, clBtnShadow);
  }
  if (f.focused) canvas.DrawFocusRect(plat::Rect{4, 4, width_ - 4, height_ - 4});
}

void TSeSkinButton::PaintCaption(TCanvas& canvas, const TSeButtonFlags& f) {
  if (caption_.empty()) return;
  // Centred to within a pixel: both halves truncated; no room kept for a glyph.
  const int tw = canvas.TextWidth(caption_), th = canvas.TextHeight();
  int x = (width_ - tw) / 2, y = (height_ - th) / 2;
  if (f.pressed) ++x, ++y;
  const uint32_t format = plat::DT_LEFT | plat::DT_SINGLELINE | plat::DT_NOPREFIX | plat::DT_NOCLIP;
  auto text = [&](int tx, int ty, TColor colour) {
    canvas.Font.Color = colour;
    plat::Rect tr{tx, ty, tx + tw, ty + th};
    canvas.DrawText(caption_, tr, format);
  };
  if (f.enabled) {
    text(x, y, Font.Color);
  } else {
    text(x + 1, y + 1, clBtnHighlight);  // embossed: the light copy first, the shadow on top
    text(x, y, clBtnShadow);
  }
  canvas.Font.Color = Font.Color;
}

namespace {

void RegisterSkinClasses() {
  RegisterClass("TSeCustomControl", "TWinControl", nullptr)
      .Property("Performance", EnumField(&TSeCustomControl::Performance,
                                         std::vector<std::pair<const char*, TSePerformance>>{
                                             {"kspNoBuffer", kspNoBuffer}, {"kspSharedBuffer", kspSharedBuffer},
                                             {"kspDoubleBuffer", kspDoubleBuffer}}))
      .Property("Transparent", BoolField(&TSeCustomControl::Transparent))
      .Property("SkinObject", [](TObject* o, const dfm::Value& v, TReadContext&) {
        dynamic_cast<TSeCustomControl&>(*o).SkinObject = ReadString(v, "SkinObject");
      });
  RegisterClass("TSeCustomButton", "TSeCustomControl", nullptr)
      .Property("State", EnumField(&TSeCustomButton::State, std::vector<std::pair<const char*, TSeButtonState>>{
                                       {"kbsNormal", kbsNormal}, {"kbsPressed", kbsPressed}}))
      .Property("BlackAndWhiteGlyph", BoolField(&TSeCustomButton::BlackAndWhiteGlyph))
      .Property("WordWrap", BoolField(&TSeCustomButton::WordWrap))
      .Property("ShowCaption", BoolField(&TSeCustomButton::ShowCaption))
      .Property("ShowGlyph", BoolField(&TSeCustomButton::ShowGlyph))
      .Property("Default", BoolField(&TSeCustomButton::Default))
      .Property("Cancel", BoolField(&TSeCustomButton::Cancel));
  RegisterClass("TSeSkinButton", "TSeCustomButton", [](TComponent* owner) { return new TSeSkinButton(owner); });
}

TRegistrar g_registrar(&RegisterSkinClasses);

}  // namespace

}  // namespace skin
